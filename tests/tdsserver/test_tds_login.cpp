// Logging in to the stand-in through unixODBC and FreeTDS.
#include "OdbcClient.h"
#include "TdsServer.h"

#include <gtest/gtest.h>

using namespace tdstest;

namespace {

tds::Model loginModel()
{
    tds::Model m;
    // The password mixes connection-string punctuation, a space and CJK characters; the tests
    // check that it reaches the server unchanged.
    m.saPassword = "s3cret;={}]x 密码";
    m.databases = {{"Sales", true, std::nullopt, {}},
                   {"Closed Books", false, std::nullopt, {}},
                   {"销售 2019", true, std::nullopt, {}}};
    return m;
}

class Login : public ::testing::Test {
protected:
    void SetUp() override { server.start(); }
    tds::Server server{loginModel(), 0};
};

TEST_F(Login, SucceedsAndRecordsWhatTheClientSent)
{
    Connection c;
    // The extra APP= setting reaches the server as appName.
    ASSERT_TRUE(SQL_SUCCEEDED(c.connect(server.port(), "Sales", "s3cret;={}]x 密码", "APP=dbmaint-test;")))
        << (c.diags().empty() ? "" : c.diags()[0].text);
    const auto events = server.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, tds::Event::Kind::Login);
    EXPECT_EQ(events[0].database, "Sales");
    EXPECT_EQ(events[0].user, "sa");
    EXPECT_EQ(events[0].password, "s3cret;={}]x 密码");
    EXPECT_EQ(events[0].appName, "dbmaint-test");
    // Session numbers are at least 51.
    EXPECT_GE(events[0].session, 51);
}

struct LoginCase {
    const char* name;
    const char* user;
    const char* database;
    const char* password;
    long native;        // 0: the login works
    const char* expect; // works: the session's database; fails: the first message
};

class LoginCases : public Login, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(LoginCases, AnswersAsSqlServer)
{
    const LoginCase& p = GetParam();
    Connection c;
    const SQLRETURN rc = c.connect(server.port(), p.database, p.password, "", p.user);
    const auto diags = c.diags();
    if (p.native == 0) {
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << (diags.empty() ? "" : diags[0].text);
        Statement s(c);
        // The session's database is the one the model stores, whatever the case asked for.
        EXPECT_EQ(s.exec("SET TEXTSIZE 2147483647"), SQL_NO_DATA);
        ASSERT_EQ(server.events().back().kind, tds::Event::Kind::Batch);
        EXPECT_EQ(server.events().back().database, p.expect);
        return;
    }
    ASSERT_EQ(rc, SQL_ERROR);
    // The driver manager may list the server's messages in another order than they came.
    const Diag* d = nullptr;
    // The last diagnostic with the expected native code is kept, whatever position the driver
    // manager gave it.
    for (const auto& x : diags)
        if (x.native == p.native)
            d = &x;
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->state, "42000");
    EXPECT_EQ(d->text, std::string("[FreeTDS][SQL Server]") + p.expect);
    const auto events = server.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, tds::Event::Kind::LoginFailed);
    // The event text is the server's message without the driver's prefix.
    EXPECT_EQ(events.back().text, p.expect);
}

// Database and user names match case-insensitively, while the password does not: WrongPassword
// differs only in its first letter, "S3cret". Master and an empty database both give "master", and
// OfflineDatabase shows the message using the stored spelling "Closed Books".
INSTANTIATE_TEST_SUITE_P(
    All, LoginCases,
    ::testing::Values(
        LoginCase{"Ok", "sa", "Sales", "s3cret;={}]x 密码", 0, "Sales"},
        LoginCase{"CaseInsensitiveDatabase", "sa", "sALES", "s3cret;={}]x 密码", 0, "Sales"},
        LoginCase{"CaseInsensitiveUser", "SA", "Sales", "s3cret;={}]x 密码", 0, "Sales"},
        LoginCase{"MasterWithCapital", "sa", "Master", "s3cret;={}]x 密码", 0, "master"},
        LoginCase{"EmptyDatabaseIsMaster", "sa", "", "s3cret;={}]x 密码", 0, "master"},
        LoginCase{"UnicodeName", "sa", "销售 2019", "s3cret;={}]x 密码", 0, "销售 2019"},
        LoginCase{"WrongPassword", "sa", "Sales", "S3cret;={}]x 密码", 18456, "Login failed for user 'sa'."},
        LoginCase{"EmptyPassword", "sa", "Sales", "", 18456, "Login failed for user 'sa'."},
        LoginCase{"OtherUser", "guest", "Sales", "s3cret;={}]x 密码", 18456, "Login failed for user 'guest'."},
        LoginCase{"UnknownDatabase", "sa", "Nowhere", "s3cret;={}]x 密码", 4060,
                  "Cannot open database \"Nowhere\" requested by the login. The login failed."},
        LoginCase{"OfflineDatabase", "sa", "closed books", "s3cret;={}]x 密码", 942,
                  "Database 'Closed Books' cannot be opened because it is offline."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Login, UnknownDatabaseIsFollowedByLoginFailed)
{
    Connection c;
    ASSERT_EQ(c.connect(server.port(), "Nowhere", "s3cret;={}]x 密码"), SQL_ERROR);
    const auto diags = c.diags();
    bool saw18456 = false;
    for (const auto& d : diags)
        saw18456 = saw18456 || (d.native == 18456 && d.text.find("Login failed for user 'sa'.") != std::string::npos);
    EXPECT_TRUE(saw18456);
}

TEST_F(Login, EveryTdsVersionFrom71To74)
{
    // Each TDS version gets its own connection and must report a change of database on USE.
    for (const char* version : {"7.1", "7.2", "7.3", "7.4"}) {
        Connection c;
        ASSERT_TRUE(SQL_SUCCEEDED(
            c.connect(server.port(), "Sales", "s3cret;={}]x 密码", std::string("TDS_Version=") + version + ";")))
            << version;
        Statement s(c);
        ASSERT_EQ(s.exec("USE [master]"), SQL_SUCCESS_WITH_INFO) << version;
        const auto diags = s.diags();
        ASSERT_FALSE(diags.empty()) << version;
        EXPECT_EQ(diags[0].native, 5701);
        EXPECT_NE(diags[0].text.find("Changed database context to 'master'."), std::string::npos);
    }
}

TEST_F(Login, RefusedLoginFailsEvenWithTheRightPassword)
{
    tds::Faults f;
    // refuseLogin fails the login even though the password is right.
    f.refuseLogin = true;
    server.setFaults(f);
    Connection c;
    ASSERT_EQ(c.connect(server.port(), "Sales", "s3cret;={}]x 密码"), SQL_ERROR);
    ASSERT_FALSE(c.diags().empty());
    EXPECT_EQ(c.diags()[0].native, 18456);
}

TEST_F(Login, NothingListensAfterStop)
{
    // The port is read before stop, and after stop a connect to it fails.
    const uint16_t port = server.port();
    server.stop();
    Connection c;
    EXPECT_EQ(c.connect(port, "Sales", "s3cret;={}]x 密码"), SQL_ERROR);
}

} // namespace
