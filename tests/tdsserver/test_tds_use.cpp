// USE [name] switches the session's database, as SQL Server does.
#include "OdbcClient.h"
#include "SqlTexts.h"
#include "TdsServer.h"

#include <gtest/gtest.h>

using namespace tdstest;

namespace {

using Rows = std::vector<std::optional<int64_t>>;

// Four databases for the USE cases: Sales with rows, one whose name holds a ']', one that is
// offline, and one with a non-ASCII name containing a space that holds rows 5, 6, 7.
tds::Model model()
{
    tds::Model m;
    m.saPassword = "pw";
    m.databases = {{"Sales", true, Rows{1, 2}, {}},
                   {"x]y", true, std::nullopt, {}},
                   {"Closed", false, std::nullopt, {}},
                   {"销售 2019", true, Rows{5, 6, 7}, {}}};
    return m;
}

// A case is the statement sent, the return code and first diagnostic (native number and message)
// expected, and the database the session is in afterwards.
struct UseCase {
    const char* name;
    const char* text;
    SQLRETURN rc;
    long native;
    const char* message;
    const char* databaseAfter;
};

class Use : public ::testing::TestWithParam<UseCase> {};

TEST_P(Use, SwitchesOrReportsAsSqlServer)
{
    const UseCase& p = GetParam();
    tds::Server server(model(), 0);
    server.start();
    Connection c;
    // The login asks for "Master", and failing cases expect "master" afterwards, so a failed USE
    // leaves the session in the database it started in.
    ASSERT_TRUE(SQL_SUCCEEDED(c.connect(server.port(), "Master", "pw")));
    {
        Statement s(c);
        // A successful USE still returns SQL_SUCCESS_WITH_INFO with message 5701, so every case
        // has a first diagnostic to check.
        ASSERT_EQ(s.exec(p.text), p.rc);
        const auto diags = s.diags();
        ASSERT_FALSE(diags.empty());
        EXPECT_EQ(diags[0].native, p.native);
        EXPECT_EQ(diags[0].text, std::string("[FreeTDS][SQL Server]") + p.message);
    }
    Statement s(c);
    // A second statement makes the server record an event carrying the session's current database;
    // it produces no result, hence SQL_NO_DATA.
    ASSERT_EQ(s.exec("SET NOCOUNT OFF"), SQL_NO_DATA);
    EXPECT_EQ(server.events().back().database, p.databaseAfter);
}

// For example, "USE [x]]y]" reads the doubled bracket as one ']' and opens x]y. "USE [sALES]"
// matches whatever the case, and the message gives the stored spelling 'Sales'.
INSTANTIATE_TEST_SUITE_P(
    All, Use,
    ::testing::Values(
        UseCase{"Bracketed", "USE [Sales]", SQL_SUCCESS_WITH_INFO, 5701, "Changed database context to 'Sales'.",
                "Sales"},
        UseCase{"OtherCase", "USE [sALES]", SQL_SUCCESS_WITH_INFO, 5701, "Changed database context to 'Sales'.",
                "Sales"},
        UseCase{"Plain", "use Sales", SQL_SUCCESS_WITH_INFO, 5701, "Changed database context to 'Sales'.", "Sales"},
        UseCase{"DoubledBracket", "USE [x]]y]", SQL_SUCCESS_WITH_INFO, 5701, "Changed database context to 'x]y'.",
                "x]y"},
        UseCase{"System", "USE [TempDB]", SQL_SUCCESS_WITH_INFO, 5701, "Changed database context to 'tempdb'.",
                "tempdb"},
        UseCase{"Unknown", "USE [Nowhere]", SQL_ERROR, 911,
                "Database 'Nowhere' does not exist. Make sure that the name is entered correctly.", "master"},
        UseCase{"Offline", "USE [closed]", SQL_ERROR, 942, "Database 'Closed' cannot be opened because it is offline.",
                "master"},
        UseCase{"Unclosed", "USE [Sales", SQL_ERROR, 102, "Incorrect syntax near 'USE'.", "master"},
        UseCase{"SomethingElse", "SELECT 1", SQL_ERROR, 102, "Incorrect syntax near 'SELECT'.", "master"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UseCatalog, TheDriverSendsUseAndTheScriptsActOnTheNewDatabase)
{
    tds::Server server(model(), 0);
    server.start();
    Connection c;
    ASSERT_TRUE(SQL_SUCCEEDED(c.connect(server.port(), "Sales", "pw")));
    // The catalog is set through the wide-character API; the length passed is in bytes, not
    // characters.
    auto name = wide("销售 2019");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttrW(c.dbc, SQL_ATTR_CURRENT_CATALOG, name.data(),
                                                 static_cast<SQLINTEGER>(name.size() * sizeof(SQLWCHAR)))));
    // Setting the attribute reaches the server as exactly one batch, the name in brackets after
    // USE.
    ASSERT_EQ(server.batches().size(), 1u);
    EXPECT_EQ(server.batches()[0], "USE [销售 2019]");

    // The driver learnt the new name from the server's ENVCHANGE.
    SQLWCHAR buf[64];
    SQLINTEGER len = 0;
    // len comes back in bytes, so it is divided by sizeof(SQLWCHAR) to get the character count for
    // narrow.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetConnectAttrW(c.dbc, SQL_ATTR_CURRENT_CATALOG, buf, sizeof buf, &len)));
    EXPECT_EQ(narrow(buf, static_cast<size_t>(len) / sizeof(SQLWCHAR)), "销售 2019");

    Statement s(c);
    // The purge now acts on the new database: of 5, 6, 7 the two below 7 go, and Sales keeps 1, 2.
    ASSERT_EQ(s.exec(PurgeScript), SQL_SUCCESS);
    ASSERT_EQ(s.more(), SQL_SUCCESS);
    EXPECT_EQ(s.rowCount(), 2);
    const tds::Model after = server.model();
    EXPECT_EQ(*after.databases[0].modifyLog, (Rows{1, 2}));
    EXPECT_EQ(*after.databases[3].modifyLog, (Rows{7}));
}

} // namespace
