// The index rebuild script on the stand-in's user tables.
#include "OdbcClient.h"
#include "SqlTexts.h"
#include "TdsServer.h"

#include <gtest/gtest.h>

using namespace tdstest;

namespace {

const std::string Completed =
    "[FreeTDS][SQL Server]DBCC execution completed. If DBCC printed error messages, contact your system "
    "administrator.";

std::string notFound(const std::string& name)
{
    return "[FreeTDS][SQL Server]Cannot find a table or object with the name \"" + name +
           "\". Check the system catalog.";
}

// One result as the client sees it: the return code and the first message's number.
struct Result {
    SQLRETURN rc;
    long native;
    std::string text;
    bool operator==(const Result&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Result& r)
{
    return os << "{" << r.rc << ", " << r.native << ", " << r.text << "}";
}

// Runs the rebuild and reads every result, going on after errors.
std::vector<Result> rebuild(Connection& c)
{
    Statement s(c);
    std::vector<Result> out;
    SQLRETURN rc = s.exec(RebuildScript);
    while (rc != SQL_NO_DATA) {
        const auto diags = s.diags();
        out.push_back({rc, diags.empty() ? 0 : diags[0].native, diags.empty() ? "" : diags[0].text});
        if (SQL_SUCCEEDED(rc)) {
            EXPECT_EQ(s.rowCount(), -1);
        }
        if (out.size() > 100)
            break;
        rc = s.more();
    }
    return out;
}

tds::Server serve(std::vector<tds::UserTable> tables)
{
    tds::Model m;
    m.saPassword = "pw";
    m.databases = {{"Shop", true, std::nullopt, std::move(tables)}};
    return tds::Server(m, 0);
}

TEST(Rebuild, EachTableIsAResultOfItsOwnAndAMissingOneAnError)
{
    // Object ids decide the order, not the model's order.
    tds::Server server = serve({{"t4", "dbo", 40}, {"t1", "dbo", 10}, {"missing", "sales", 20}, {"t3", "dbo", 30}});
    server.start();
    Connection c;
    ASSERT_TRUE(SQL_SUCCEEDED(c.connect(server.port(), "Shop", "pw")));
    const std::vector<Result> expected = {{SQL_SUCCESS_WITH_INFO, 2528, Completed},
                                          {SQL_ERROR, 2501, notFound("missing")},
                                          {SQL_SUCCESS_WITH_INFO, 2528, Completed},
                                          {SQL_SUCCESS_WITH_INFO, 2528, Completed}};
    EXPECT_EQ(rebuild(c), expected);
    EXPECT_EQ(rebuildCounts(server), (std::vector<int>{1, 1, 0, 1}));
    ASSERT_EQ(server.batches().size(), 1u);
    EXPECT_EQ(server.batches()[0].size(), 347u);
    EXPECT_EQ(server.batches()[0], RebuildScript);

    // The batch ran to its end, so the cursor is gone and the next rebuild works alike.
    EXPECT_EQ(rebuild(c), expected);
    EXPECT_EQ(rebuildCounts(server), (std::vector<int>{2, 2, 0, 2}));
}

struct NameCase {
    const char* name;
    std::vector<tds::UserTable> tables;
    std::vector<Result> results;
    std::vector<int> rebuilds;
};

class RebuildNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(RebuildNames, AreLookedUpAsVarchar100InDbo)
{
    const NameCase& p = GetParam();
    tds::Server server = serve(p.tables);
    server.start();
    Connection c;
    ASSERT_TRUE(SQL_SUCCEEDED(c.connect(server.port(), "Shop", "pw")));
    EXPECT_EQ(rebuild(c), p.results);
    EXPECT_EQ(rebuildCounts(server), p.rebuilds);
}

const std::string Long100(100, 'L');

INSTANTIATE_TEST_SUITE_P(
    All, RebuildNames,
    ::testing::Values(
        NameCase{"NoTables", {}, {}, {}},
        NameCase{"HundredCharactersFit", {{Long100, "dbo", 1}}, {{SQL_SUCCESS_WITH_INFO, 2528, Completed}}, {1}},
        NameCase{"LongerNameIsCut", {{Long100 + "x", "dbo", 1}}, {{SQL_ERROR, 2501, notFound(Long100)}}, {0}},
        // The cut name is that of another dbo table, which is rebuilt in its place.
        NameCase{"CutNameHitsAnotherTable",
                 {{Long100 + "x", "dbo", 1}, {Long100, "dbo", 2}},
                 {{SQL_SUCCESS_WITH_INFO, 2528, Completed}, {SQL_SUCCESS_WITH_INFO, 2528, Completed}},
                 {0, 2}},
        NameCase{"OutsideDbo", {{"Orders", "sales", 1}}, {{SQL_ERROR, 2501, notFound("Orders")}}, {0}},
        // dbo holds a table of the same name: that one is rebuilt twice.
        NameCase{"OutsideDboWithDboNamesake",
                 {{"Orders", "sales", 1}, {"orders", "dbo", 2}},
                 {{SQL_SUCCESS_WITH_INFO, 2528, Completed}, {SQL_SUCCESS_WITH_INFO, 2528, Completed}},
                 {0, 2}},
        // Characters outside the code page do not survive varchar(100).
        NameCase{"OutsideCodePage",
                 {{"Café", "dbo", 1}, {"销售", "dbo", 2}},
                 {{SQL_SUCCESS_WITH_INFO, 2528, Completed}, {SQL_ERROR, 2501, notFound("??")}},
                 {1, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
