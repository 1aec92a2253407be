// The database list query on the stand-in.
#include "OdbcClient.h"
#include "SqlTexts.h"
#include "TdsServer.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tdstest;

namespace {

// Every database gets no modify log and no tables; the password is always "pw".
tds::Model modelWith(const std::vector<std::pair<std::string, bool>>& dbs)
{
    tds::Model m;
    m.saPassword = "pw";
    for (const auto& [name, online] : dbs)
        m.databases.push_back({name, online, std::nullopt, {}});
    return m;
}

// Uses EXPECT rather than ASSERT, because gtest's fatal assertions only work in functions that
// return void. Checks that the list is the only result of the batch.
std::vector<std::string> runList(tds::Server& server, const std::string& database = "Master")
{
    Connection c;
    EXPECT_TRUE(SQL_SUCCEEDED(c.connect(server.port(), database, "pw")));
    Statement s(c);
    EXPECT_EQ(s.exec(ListQuery), SQL_SUCCESS);
    auto rows = s.column();
    EXPECT_EQ(s.more(), SQL_NO_DATA);
    return rows;
}

TEST(ListQuery, ListsUserDatabasesInCaseInsensitiveOrderOfflineToo)
{
    // This set covers upper and lower case, an accent, CJK, '_', an offline database, and a name
    // with ']' and a quote.
    tds::Server server(modelWith({{"Sales", true},
                                  {"hr", true},
                                  {"Archive 2019", true},
                                  {"销售", true},
                                  {"Zeta-1", true},
                                  {"_under", true},
                                  {"Äpfel", true},
                                  {"apple", true},
                                  {"Offline One", false},
                                  {"x]y'z", true},
                                  {"HR2", true}}),
                       0);
    server.start();
    // Accents weigh less than letters ("Äpfel" comes before "apple"); other characters go by
    // code point ('_' before letters, CJK after Latin).
    const std::vector<std::string> expected = {"_under",      "Äpfel", "apple", "Archive 2019", "hr",  "HR2",
                                               "Offline One", "Sales", "x]y'z", "Zeta-1",       "销售"};
    EXPECT_EQ(runList(server), expected);
    // It names master itself, so it works from any database.
    EXPECT_EQ(runList(server, "Sales"), expected);
}

TEST(ListQuery, OnlySystemDatabasesGiveTheColumnAndNoRows)
{
    // There are no user databases, yet the reply still describes its one column.
    tds::Server server(modelWith({}), 0);
    server.start();
    Connection c;
    ASSERT_TRUE(SQL_SUCCEEDED(c.connect(server.port(), "Master", "pw")));
    Statement s(c);
    ASSERT_EQ(s.exec(ListQuery), SQL_SUCCESS);
    SQLSMALLINT columns = 0;
    SQLNumResultCols(s.h, &columns);
    ASSERT_EQ(columns, 1);
    SQLWCHAR name[64];
    SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLDescribeColW(s.h, 1, name, 64, &nameLen, &type, &size, &digits, &nullable)));
    EXPECT_EQ(narrow(name, static_cast<size_t>(nameLen)), "Name");
    EXPECT_EQ(type, SQL_WVARCHAR);
    EXPECT_EQ(size, 128u);
    EXPECT_TRUE(s.column().empty());
}

TEST(ListQuery, StreamsThirtyTwoThousandDatabases)
{
    std::vector<std::pair<std::string, bool>> dbs;
    // Names are added in descending order, so the server has to sort them. Every seventh database
    // is offline, and all 32767 must still be listed.
    for (int i = 32767; i >= 1; --i) {
        char name[16];
        // %05d pads with zeros, so byte order matches numeric order, e.g. db00009 before db00010;
        // that is what is_sorted checks.
        std::snprintf(name, sizeof name, "db%05d", i);
        dbs.push_back({name, i % 7 != 0});
    }
    tds::Server server(modelWith(dbs), 0);
    server.start();
    const auto rows = runList(server);
    ASSERT_EQ(rows.size(), 32767u);
    EXPECT_EQ(rows.front(), "db00001");
    EXPECT_EQ(rows.back(), "db32767");
    EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end()));
}

TEST(ListQuery, ArrivesExactlyAndAChangedTextFails)
{
    tds::Server server(modelWith({{"Sales", true}}), 0);
    server.start();
    // The first batch on a fresh server, so batches() holds exactly this text.
    runList(server);
    ASSERT_EQ(server.batches().size(), 1u);
    EXPECT_EQ(server.batches()[0], ListQuery);
    EXPECT_EQ(server.batches()[0].size(), 110u);
    // The list's event names "master", the stored spelling, although runList connected with
    // "Master".
    EXPECT_EQ(server.events().back().database, "master");

    Connection c;
    ASSERT_TRUE(SQL_SUCCEEDED(c.connect(server.port(), "Master", "pw")));
    Statement s(c);
    // Without its trailing blank the text is no longer the one the stand-in knows.
    std::string changed = ListQuery;
    // With the length pinned at 110 above, this removes the character at index 107.
    changed.erase(changed.size() - 3, 1);
    ASSERT_EQ(s.exec(changed), SQL_ERROR);
    const auto diags = s.diags();
    ASSERT_FALSE(diags.empty());
    EXPECT_EQ(diags[0].native, 102);
    EXPECT_EQ(diags[0].text, "[FreeTDS][SQL Server]Incorrect syntax near 'SELECT'.");
}

} // namespace
