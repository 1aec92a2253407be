// ATTENTION: a batch abandoned by the client, and the cursor it leaves behind.
#include "OdbcClient.h"
#include "SqlTexts.h"
#include "TdsServer.h"

#include <gtest/gtest.h>

#include <thread>

using namespace tdstest;

namespace {

const char* const CursorExists = "[FreeTDS][SQL Server]A cursor with the name 'authors_cursor' already exists.";

tds::Model shop()
{
    tds::Model m;
    m.saPassword = "pw";
    m.databases = {{"Shop", true, std::nullopt, {{"t1", "dbo", 1}, {"t2", "dbo", 2}, {"t3", "dbo", 3}}}};
    for (int i = 0; i < 5000; ++i)
        m.databases.push_back({"db" + std::to_string(i), true, std::nullopt, {}});
    return m;
}

void waitForBatches(const tds::Server& server, size_t n)
{
    while (server.batches().size() < n)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

size_t attentions(const tds::Server& server)
{
    size_t n = 0;
    for (const auto& e : server.events())
        n += e.kind == tds::Event::Kind::Attention;
    return n;
}

// Runs the rebuild, reads every result; returns the first result's code and message.
std::pair<SQLRETURN, std::string> rebuildAll(Connection& c)
{
    Statement s(c);
    const SQLRETURN first = s.exec(RebuildScript);
    const auto diags = s.diags();
    for (SQLRETURN rc = first; rc != SQL_NO_DATA;)
        rc = s.more();
    return {first, diags.empty() ? "" : diags[0].text};
}

class Attention : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.start();
        ASSERT_TRUE(SQL_SUCCEEDED(c.connect(server.port(), "Shop", "pw")));
    }
    tds::Server server{shop(), 0};
    Connection c;
};

TEST_F(Attention, CancelWhileTheServerWorksLeavesTheCursorForTheNextRebuild)
{
    tds::Faults slow;
    slow.batchDelay = std::chrono::hours(1);
    slow.delayBatchContains = "DBCC DBREINDEX"; // spent in the first table's rebuild
    server.setFaults(slow);
    {
        Statement s(c);
        SQLRETURN rc = SQL_SUCCESS;
        std::thread client([&] { rc = s.exec(RebuildScript); });
        waitForBatches(server, 1);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLCancel(s.h)));
        client.join();
        EXPECT_EQ(rc, SQL_ERROR);
        ASSERT_FALSE(s.diags().empty());
        EXPECT_EQ(s.diags()[0].state, "HY008");
    }
    server.setFaults({});
    EXPECT_EQ(attentions(server), 1u);
    EXPECT_EQ(rebuildCounts(server), (std::vector<int>{0, 0, 0}));

    // The abandoned batch's cursor is still declared on this connection: the next rebuild
    // fails at once. On the server it carries on with the old cursor's remaining rows.
    EXPECT_EQ(rebuildAll(c), std::make_pair(SQLRETURN(SQL_ERROR), std::string(CursorExists)));
    EXPECT_EQ(rebuildCounts(server), (std::vector<int>{0, 1, 1}));

    // That batch ran to its end and deallocated the cursor.
    EXPECT_EQ(rebuildAll(c).first, SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(rebuildCounts(server), (std::vector<int>{1, 2, 2}));

    // A new connection never sees another connection's cursor.
    Connection other;
    ASSERT_TRUE(SQL_SUCCEEDED(other.connect(server.port(), "Shop", "pw")));
    EXPECT_EQ(rebuildAll(other).first, SQL_SUCCESS_WITH_INFO);
}

TEST_F(Attention, ClosingWithResultsUnreadAbandonsTheBatch)
{
    tds::Faults slow;
    slow.batchDelay = std::chrono::hours(1);
    slow.delayBatchContains = "DBCC DBREINDEX";
    slow.delayAfterResults = 1; // the first table's result arrives, then the server works on
    server.setFaults(slow);
    {
        Statement s(c);
        ASSERT_EQ(s.exec(RebuildScript), SQL_SUCCESS_WITH_INFO);
        ASSERT_EQ(s.diags().at(0).native, 2528);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFreeStmt(s.h, SQL_CLOSE)));
    }
    server.setFaults({});
    EXPECT_EQ(attentions(server), 1u);
    EXPECT_EQ(rebuildCounts(server), (std::vector<int>{1, 0, 0}));

    EXPECT_EQ(rebuildAll(c), std::make_pair(SQLRETURN(SQL_ERROR), std::string(CursorExists)));
    EXPECT_EQ(rebuildCounts(server), (std::vector<int>{1, 0, 1}));
}

TEST_F(Attention, ClosingAListHalfReadKeepsTheConnectionUsable)
{
    for (int round = 0; round < 3; ++round) {
        Statement s(c);
        ASSERT_EQ(s.exec(ListQuery), SQL_SUCCESS);
        for (int i = 0; i < 10; ++i)
            ASSERT_EQ(SQLFetch(s.h), SQL_SUCCESS);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFreeStmt(s.h, SQL_CLOSE)));
    }
    Statement s(c);
    ASSERT_EQ(s.exec(ListQuery), SQL_SUCCESS);
    EXPECT_EQ(s.column().size(), 5001u);
    EXPECT_EQ(attentions(server), 3u);
}

TEST_F(Attention, CancelDuringASlowListThenTheListWorks)
{
    tds::Faults slow;
    slow.batchDelay = std::chrono::hours(1);
    server.setFaults(slow);
    {
        Statement s(c);
        SQLRETURN rc = SQL_SUCCESS;
        std::thread client([&] { rc = s.exec(ListQuery); });
        waitForBatches(server, 1);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLCancel(s.h)));
        client.join();
        EXPECT_EQ(rc, SQL_ERROR);
    }
    server.setFaults({});
    Statement s(c);
    ASSERT_EQ(s.exec(ListQuery), SQL_SUCCESS);
    EXPECT_EQ(s.column().size(), 5001u);
}

} // namespace
