// Injected faults: dropped connections, malformed replies, delays, a server that never answers.
#include "OdbcClient.h"
#include "SqlTexts.h"
#include "TdsServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace tdstest;

namespace {

// Shop starts with modify log {1, 2, 3} and one dbo table, and Other has neither. Tests compare
// the log after a purge against these values and expect the list to give exactly these two names.
tds::Model shop()
{
    tds::Model m;
    m.saPassword = "pw";
    m.databases = {{"Shop", true, std::vector<std::optional<int64_t>>{1, 2, 3}, {{"t1", "dbo", 1}}},
                   {"Other", true, std::nullopt, {}}};
    return m;
}

class Faults : public ::testing::Test {
protected:
    // The server is built on port 0, and every test reaches it through server.port().
    void SetUp() override { server.start(); }

    // A fresh connection that runs the list query: the server is fine again.
    void expectListWorks()
    {
        Connection c;
        ASSERT_TRUE(SQL_SUCCEEDED(c.connect(server.port(), "Shop", "pw")));
        Statement s(c);
        ASSERT_EQ(s.exec(ListQuery), SQL_SUCCESS);
        EXPECT_EQ(s.column(), (std::vector<std::string>{"Other", "Shop"}));
    }

    tds::Server server{shop(), 0};
};

class DropInReply : public Faults, public ::testing::WithParamInterface<size_t> {};

TEST_P(DropInReply, TheClientSeesTheConnectionEndOnce)
{
    // Each setFaults call passes a whole Faults value, so every field not named here takes its
    // default. The drop is tied to the text T_MODIFYLOG, with the cut position as the parameter.
    server.setFaults({.dropInReply = tds::DropRule{"T_MODIFYLOG", GetParam()}});
    Connection c;
    ASSERT_TRUE(SQL_SUCCEEDED(c.connect(server.port(), "Shop", "pw")));
    {
        // Another batch on the same connection is not affected.
        Statement s(c);
        ASSERT_EQ(s.exec(ListQuery), SQL_SUCCESS);
    }
    Statement s(c);
    SQLRETURN rc = s.exec(PurgeScript);
    // Results are read one after another until one is not SQL_SUCCESS. Wherever the reply is cut,
    // that result must be SQL_ERROR rather than SQL_NO_DATA.
    while (rc == SQL_SUCCESS)
        rc = s.more();
    ASSERT_EQ(rc, SQL_ERROR);
    const auto diags = s.diags();
    ASSERT_FALSE(diags.empty());
    EXPECT_EQ(diags[0].native, 20017);
    EXPECT_EQ(diags[0].text, "[FreeTDS][SQL Server]Unexpected EOF from the server");
    // The server has done its work before the reply was cut.
    EXPECT_EQ(*server.model().databases[0].modifyLog, (std::vector<std::optional<int64_t>>{3}));
    // A connection cut mid-reply must not stop the server from serving new clients.
    expectListWorks();
}

// Nothing; inside the first packet's header; inside the select's DONE; just before the final DONE.
INSTANTIATE_TEST_SUITE_P(All, DropInReply, ::testing::Values(0, 5, 12, 34));

TEST_F(Faults, DropAtLoginFailsTheConnect)
{
    server.setFaults({.dropAtLogin = true});
    Connection c;
    ASSERT_EQ(c.connect(server.port(), "Shop", "pw"), SQL_ERROR);
    ASSERT_FALSE(server.events().empty());
    // A dropped login is still recorded, as a LoginFailed event.
    EXPECT_EQ(server.events().back().kind, tds::Event::Kind::LoginFailed);
    server.setFaults({});
    expectListWorks();
}

TEST_F(Faults, ASilentServerRunsIntoTheLoginTimeout)
{
    server.setFaults({.silent = true});
    // With a fixed TDS version the driver reports its time-out. With "auto" it tries again
    // with TDS 5.0, which the stand-in closes at once, and reports that it could not connect.
    for (const auto& [extra, state] : {std::pair<std::string, std::string>{"TDS_Version=7.4;", "HYT00"},
                                       std::pair<std::string, std::string>{"", "08001"}}) {
        Connection c;
        // A one-second login timeout keeps each round short.
        SQLSetConnectAttr(c.dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0);
        ASSERT_EQ(c.connect(server.port(), "Shop", "pw", extra), SQL_ERROR);
        ASSERT_FALSE(c.diags().empty());
        EXPECT_EQ(c.diags()[0].state, state) << c.diags()[0].text;
    }
    // A silent server records nothing, not even a failed login.
    EXPECT_TRUE(server.events().empty());
}

struct MangleCase {
    const char* name;
    tds::Mangle::How how;
};

class Mangled : public Faults, public ::testing::WithParamInterface<MangleCase> {};

TEST_P(Mangled, ReplyIsAnErrorForTheClientAndTheServerGoesOn)
{
    // expectListWorks later sends this same query and must get good rows, so the damage does not
    // reach that later reply.
    server.setFaults({.mangle = tds::Mangle{GetParam().how, ListQuery}});
    {
        Connection c;
        ASSERT_TRUE(SQL_SUCCEEDED(c.connect(server.port(), "Shop", "pw")));
        Statement s(c);
        SQLRETURN rc = s.exec(ListQuery);
        if (SQL_SUCCEEDED(rc)) {
            // The damage may sit behind the rows: it shows when the client reads on.
            s.column();
            rc = s.more();
        }
        EXPECT_EQ(rc, SQL_ERROR);
        EXPECT_FALSE(s.diags().empty());
    }
    expectListWorks();
}

INSTANTIATE_TEST_SUITE_P(All, Mangled,
                         ::testing::Values(MangleCase{"Truncate", tds::Mangle::How::Truncate},
                                           MangleCase{"UnknownToken", tds::Mangle::How::UnknownToken},
                                           MangleCase{"WrongLength", tds::Mangle::How::WrongLength}),
                         [](const auto& info) { return std::string(info.param.name); });

// Each round rebuilds the model because the purge changes Shop's modify log. Without this, the
// second round would not give the row counts 1 and 2 again.
TEST_F(Faults, DelaysLeaveTheAnswersAlone)
{
    // Before the first result, between the purge's two results, and after the last one.
    for (size_t after : {0, 1, 2}) {
        server.setModel(shop());
        // The same 20 ms delays apply in every round; only the point after which the batch is
        // delayed changes.
        server.setFaults({.loginDelay = std::chrono::milliseconds(20),
                          .batchDelay = std::chrono::milliseconds(20),
                          .delayAfterResults = after});
        Connection c;
        ASSERT_TRUE(SQL_SUCCEEDED(c.connect(server.port(), "Shop", "pw")));
        {
            Statement s(c);
            ASSERT_EQ(s.exec(PurgeScript), SQL_SUCCESS) << after;
            EXPECT_EQ(s.rowCount(), 1);
            ASSERT_EQ(s.more(), SQL_SUCCESS);
            EXPECT_EQ(s.rowCount(), 2);
            EXPECT_EQ(s.more(), SQL_NO_DATA);
        }
        {
            Statement s(c);
            ASSERT_EQ(s.exec(ListQuery), SQL_SUCCESS) << after;
            EXPECT_EQ(s.column(), (std::vector<std::string>{"Other", "Shop"}));
            EXPECT_EQ(s.more(), SQL_NO_DATA);
        }
        Statement s(c);
        EXPECT_EQ(s.exec(RebuildScript), SQL_SUCCESS_WITH_INFO) << after;
        EXPECT_EQ(s.more(), SQL_NO_DATA);
    }
}

TEST_F(Faults, StopEndsADelayedBatch)
{
    server.setFaults({.batchDelay = std::chrono::hours(1)});
    Connection c;
    ASSERT_TRUE(SQL_SUCCEEDED(c.connect(server.port(), "Shop", "pw")));
    Statement s(c);
    SQLRETURN rc = SQL_SUCCESS;
    std::thread client([&] { rc = s.exec(ListQuery); });
    // Waits until the server has recorded the batch, so stop falls inside the hour-long delay
    // rather than before the batch arrives.
    while (server.batches().empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    server.stop(); // must not wait for the hour
    client.join();
    EXPECT_EQ(rc, SQL_ERROR);
}

TEST_F(Faults, StopEndsADelayedLogin)
{
    server.setFaults({.loginDelay = std::chrono::hours(1)});
    SQLRETURN rc = SQL_SUCCESS;
    Connection c;
    std::thread client([&] { rc = c.connect(server.port(), "Shop", "pw"); });
    // Stopped while the login waits out its delay.
    const bool held = server.waitUntilHeld(std::chrono::seconds(10));
    server.stop();
    client.join();
    EXPECT_TRUE(held);
    EXPECT_EQ(rc, SQL_ERROR);
}

TEST_F(Faults, AHeldBatchWaitsUntilReleased)
{
    server.setFaults({.holdBatch = ListQuery});
    Connection c;
    ASSERT_TRUE(SQL_SUCCEEDED(c.connect(server.port(), "Shop", "pw")));
    Statement s(c);
    // atomic because the client thread writes it while the test thread reads it.
    std::atomic<bool> answered{false};
    SQLRETURN rc = SQL_ERROR;
    std::thread client([&] {
        rc = s.exec(ListQuery);
        answered = true;
    });
    const bool held = server.waitUntilHeld(std::chrono::seconds(10));
    // The flag is read before release, so it shows whether any answer got through while the batch
    // was held.
    const bool answeredWhileHeld = answered;
    server.release();
    client.join();
    EXPECT_TRUE(held);
    EXPECT_FALSE(answeredWhileHeld);
    ASSERT_EQ(rc, SQL_SUCCESS);
    EXPECT_EQ(s.column(), (std::vector<std::string>{"Other", "Shop"}));
    // Only the first matching batch is held.
    Statement again(c);
    EXPECT_EQ(again.exec(ListQuery), SQL_SUCCESS);
}

TEST_F(Faults, CannedMessagesTakeThePlaceOfTheBatch)
{
    // As measured with FreeTDS: a class of 11 or more is an error even in an INFO token.
    struct Case {
        const char* what;
        std::vector<tds::ServerMessage> messages;
        SQLRETURN rc;
        std::vector<long> natives;
    };
    // Each case gives the canned messages, the return code expected from exec, and the native
    // codes expected in the order they are reported.
    const Case cases[] = {
        {"two errors", {{true, 547, 16, "a"}, {true, 3621, 16, "b"}}, SQL_ERROR, {547, 3621}},
        {"class 16 as information", {{false, 50000, 16, "c"}}, SQL_ERROR, {50000}},
        {"class 10 as information", {{false, 50000, 10, "d"}}, SQL_SUCCESS_WITH_INFO, {50000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh model in each case, so the log check below starts again from {1, 2, 3}.
        server.setModel(shop());
        server.setFaults({.answerWith = tds::CannedReply{PurgeScript, c.messages}});
        Connection conn;
        ASSERT_TRUE(SQL_SUCCEEDED(conn.connect(server.port(), "Shop", "pw")));
        Statement s(conn);
        EXPECT_EQ(s.exec(PurgeScript), c.rc);
        std::vector<long> natives;
        for (const Diag& d : s.diags())
            natives.push_back(d.native);
        EXPECT_EQ(natives, c.natives);
        // The canned messages replace the purge, so Shop's modify log stays as the model built it.
        EXPECT_EQ(*server.model().databases[0].modifyLog, (std::vector<std::optional<int64_t>>{1, 2, 3}));
        // Other batches are answered as usual.
        Statement list(conn);
        EXPECT_EQ(list.exec(ListQuery), SQL_SUCCESS);
    }
}

TEST_F(Faults, AClientThatSendsGarbageLosesOnlyItsOwnConnection)
{
    Connection good;
    ASSERT_TRUE(SQL_SUCCEEDED(good.connect(server.port(), "Shop", "pw")));
    // Each of these byte strings goes over its own raw TCP connection, alongside the good ODBC
    // one.
    for (const std::string& garbage : {std::string("\x12\x01\x00\x04junk", 8), std::string(64, '\xff'),
                                       std::string("\x10\x01\x00\x10\x00\x00\x01\x00shortlog", 16)}) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(server.port());
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(::send(fd, garbage.data(), garbage.size(), MSG_NOSIGNAL), static_cast<ssize_t>(garbage.size()));
        ::shutdown(fd, SHUT_WR);
        char buf[256];
        while (::recv(fd, buf, sizeof buf, 0) > 0) {
        }
        ::close(fd);
    }
    // The connection opened before the garbage must still answer.
    Statement s(good);
    ASSERT_EQ(s.exec(ListQuery), SQL_SUCCESS);
    EXPECT_EQ(s.column().size(), 2u);
}

TEST_F(Faults, ALoginDelayCanHoldOneDatabaseOnly)
{
    // Only logins that ask for Other wait out the delay; the Shop login goes through at once.
    server.setFaults({.loginDelay = std::chrono::hours(1), .loginDelayDatabase = "Other"});
    Connection shopConn;
    ASSERT_TRUE(SQL_SUCCEEDED(shopConn.connect(server.port(), "Shop", "pw"))); // not held
    SQLRETURN rc = SQL_SUCCESS;
    Connection otherConn;
    std::thread client([&] { rc = otherConn.connect(server.port(), "Other", "pw"); });
    // The held login is never answered until the server stops.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Only the Shop login has been recorded; the login for Other is still waiting and has no event
    // yet.
    EXPECT_EQ(server.events().size(), 1u);
    server.stop();
    client.join();
    EXPECT_EQ(rc, SQL_ERROR);
}

TEST_F(Faults, TheLoginReplyCanNameAnotherDatabase)
{
    server.setFaults({.loginReplyDatabase = "master"});
    Connection c;
    ASSERT_TRUE(SQL_SUCCEEDED(c.connect(server.port(), "Shop", "pw")));
    SQLWCHAR name[256] = {};
    SQLINTEGER bytes = 0;
    // SQLGetConnectAttrW reports the length in bytes, so it is divided by the size of SQLWCHAR to
    // get the character count for narrow.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetConnectAttrW(c.dbc, SQL_ATTR_CURRENT_CATALOG, name, sizeof name, &bytes)));
    EXPECT_EQ(narrow(name, static_cast<size_t>(bytes) / sizeof(SQLWCHAR)), "master");
    // The session itself stays where the login asked to go.
    Statement s(c);
    ASSERT_EQ(s.exec(PurgeScript), SQL_SUCCESS);
    // The last event is the purge batch, and it carries the database the login asked for, not the
    // name the login reply gave.
    EXPECT_EQ(server.events().back().database, "Shop");
}

TEST_F(Faults, TheListQueryCanBeRefused)
{
    server.setFaults({.refuseList = true});
    Connection c;
    // The refused list is tried from master.
    ASSERT_TRUE(SQL_SUCCEEDED(c.connect(server.port(), "master", "pw")));
    {
        Statement s(c);
        ASSERT_EQ(s.exec(ListQuery), SQL_ERROR);
        const auto diags = s.diags();
        ASSERT_EQ(diags.size(), 1u);
        EXPECT_EQ(diags[0].native, 229);
        EXPECT_EQ(diags[0].text, "[FreeTDS][SQL Server]The SELECT permission was denied on the object 'sysdatabases', "
                                 "database 'mssqlsystemresource', schema 'sys'.");
    }
    // The connection stays usable.
    Statement s(c);
    // A batch after the refusal still gets an answer on the same connection.
    EXPECT_EQ(s.exec(RebuildScript), SQL_NO_DATA);
}

} // namespace
