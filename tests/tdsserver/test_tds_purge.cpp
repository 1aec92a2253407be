// The log purge script on the stand-in's T_MODIFYLOG rows.
#include "OdbcClient.h"
#include "SqlTexts.h"
#include "TdsServer.h"

#include <gtest/gtest.h>

using namespace tdstest;

namespace {

using Rows = std::vector<std::optional<int64_t>>;
// NUL stands for a NULL row, so the case table below reads as column values with NULLs among them.
constexpr std::nullopt_t NUL = std::nullopt;

// One case is the T_MODIFYLOG rows before the script and the rows expected after it. It also holds
// either a failure (native error number, SQLSTATE and text after the driver prefix) or, on
// success, the delete's row count.
struct PurgeCase {
    const char* name;
    std::optional<Rows> before; // nullopt: no T_MODIFYLOG
    Rows after;
    long error;          // 0: the batch succeeds
    const char* state;   // of the error
    const char* message; // of the error
    SQLLEN deleted;      // row count of the delete when it succeeds
};

class Purge : public ::testing::TestWithParam<PurgeCase> {};

TEST_P(Purge, DeletesBelowTheHighestValueAsSqlServerDoes)
{
    const PurgeCase& p = GetParam();
    tds::Model m;
    m.saPassword = "pw";
    // "Other" holds rows of its own and is checked at the end to be unchanged, so the script may
    // touch only the connected database; Shop is databases[1].
    m.databases = {{"Other", true, Rows{1, 2}, {}}, {"Shop", true, p.before, {}}};
    tds::Server server(m, 0);
    server.start();

    Connection c;
    ASSERT_TRUE(SQL_SUCCEEDED(c.connect(server.port(), "Shop", "pw")));
    Statement s(c);
    const SQLRETURN rc = s.exec(PurgeScript);
    if (p.error != 0) {
        ASSERT_EQ(rc, SQL_ERROR);
        const auto diags = s.diags();
        ASSERT_FALSE(diags.empty());
        EXPECT_EQ(diags[0].native, p.error);
        EXPECT_EQ(diags[0].state, p.state);
        EXPECT_EQ(diags[0].text, std::string("[FreeTDS][SQL Server]") + p.message);
    } else {
        // The assignment is a result of its own with one row; the delete follows.
        ASSERT_EQ(rc, SQL_SUCCESS);
        // On success the assignment comes first as its own result with one row; more() then moves
        // to the delete, whose count is checked, and nothing follows.
        EXPECT_EQ(s.rowCount(), 1);
        ASSERT_EQ(s.more(), SQL_SUCCESS);
        EXPECT_EQ(s.rowCount(), p.deleted);
        EXPECT_EQ(s.more(), SQL_NO_DATA);
    }
    const tds::Model after = server.model();
    // The table must neither appear nor vanish; failing cases list the same rows after as before,
    // so a failed batch deletes nothing.
    EXPECT_EQ(after.databases[1].modifyLog.has_value(), p.before.has_value());
    if (p.before) {
        EXPECT_EQ(*after.databases[1].modifyLog, p.after);
    }
    EXPECT_EQ(*after.databases[0].modifyLog, (Rows{1, 2})) << "another database was touched";
    ASSERT_EQ(server.batches().size(), 1u);
    // Exactly one batch reaches the server, and it is PurgeScript unchanged, 143 characters long.
    EXPECT_EQ(server.batches()[0].size(), 143u);
    EXPECT_EQ(server.batches()[0], PurgeScript);
}

const char* const Overflow = "Arithmetic overflow error converting expression to data type int.";

// For example, SeveralMaximaAndNulls has 5 as its highest value: 1 and 3 lie below it and go (2
// deleted), while both 5s and the NULLs stay. OverflowAbove fails with 8115 because 2147483648
// does not fit an int, and the rows stay as they were.
INSTANTIATE_TEST_SUITE_P(
    All, Purge,
    ::testing::Values(
        PurgeCase{"SeveralMaximaAndNulls", Rows{1, 5, NUL, 5, 3, NUL}, Rows{5, NUL, 5, NUL}, 0, "", "", 2},
        PurgeCase{"SingleRow", Rows{7}, Rows{7}, 0, "", "", 0},
        PurgeCase{"OnlyNulls", Rows{NUL, NUL}, Rows{NUL, NUL}, 0, "", "", 0},
        PurgeCase{"EmptyTable", Rows{}, Rows{}, 0, "", "", 0},
        PurgeCase{"Negatives", Rows{-5, NUL, -2, -9}, Rows{NUL, -2}, 0, "", "", 2},
        PurgeCase{"Int32Limits", Rows{INT32_MIN, 2147483647, 0}, Rows{2147483647}, 0, "", "", 2},
        PurgeCase{"OverflowAbove", Rows{1, 2147483648LL, NUL}, Rows{1, 2147483648LL, NUL}, 8115, "HY019", Overflow, 0},
        PurgeCase{"OverflowBelow", Rows{-2147483649LL}, Rows{-2147483649LL}, 8115, "HY019", Overflow, 0},
        PurgeCase{"NoTable", std::nullopt, Rows{}, 208, "42S02", "Invalid object name 'T_MODIFYLOG'.", 0}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
