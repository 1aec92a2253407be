// The list query and its provider against the stand-in, through unixODBC and FreeTDS.
#include "SqlTexts.h"
#include "data/Errors.h"
#include "data/Odbc.h" // reads the statement's attributes
#include "data/Provider.h"
#include "data/Query.h"
#include "support/StandIn.h"
#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>

using namespace platform::data;
using namespace testsupport;

namespace {

// The list query as the window stores it: one line, without the CR LF that goes with it.
const QString kListQuery = linesOf(tdstest::ListQuery).front();

QString numbered(int i)
{
    char name[16];
    std::snprintf(name, sizeof name, "db%05d", i);
    return QString::fromLatin1(name);
}

class QueryTest : public ::testing::Test {
protected:
    void SetUp() override { server.start(); }

    // Loads the names (in any order) and opens the connection and the query's link to it.
    void serve(const QStringList& names)
    {
        tds::Model m;
        m.saPassword = kPassword;
        for (const QString& n : names)
            m.databases.push_back({utf8(n), true, {}, {}});
        server.setModel(m);
        setParams(conn, server.port(), "Master");
        conn.setConnected(true);
        query.setConnection(&conn);
        query.SQL = QStringList{kListQuery};
    }

    static QStringList namesUpTo(int count)
    {
        QStringList out;
        for (int i = 1; i <= count; ++i)
            out << numbered(i);
        return out;
    }

    static QStringList reversed(QStringList l)
    {
        std::reverse(l.begin(), l.end());
        return l;
    }

    static QStringList packetNames(const DataPacket& p)
    {
        QStringList out;
        for (int r = 0; r < p.rowCount(); ++r)
            out << p.value(r, 0);
        return out;
    }

    tds::Server server{tds::Model{}, 0};
    Connection conn;
    Query query;
};

} // namespace

TEST_F(QueryTest, ReadsEveryRowAcrossRowsetBoundaries)
{
    for (int count : {0, 1, 49, 50, 51, 100, 101, 333}) {
        SCOPED_TRACE(count);
        const QStringList expected = namesUpTo(count);
        serve(reversed(expected));

        query.open();
        ASSERT_TRUE(query.isActive());
        ASSERT_EQ(query.fields().size(), 1u);
        EXPECT_EQ(query.fields()[0].name, "Name");
        QStringList seen;
        for (; !query.eof(); query.next()) {
            EXPECT_FALSE(query.isNull(0));
            seen << query.value(0).toString();
        }
        EXPECT_EQ(seen, expected);
        query.next(); // past the end: stays there
        EXPECT_TRUE(query.eof());
        query.Close();

        DataPacket packet = Provider(&query).Data();
        ASSERT_EQ(packet.fieldCount(), 1);
        EXPECT_EQ(packet.field(0).name, "Name");
        EXPECT_EQ(packetNames(packet), expected);
        EXPECT_FALSE(query.isActive());
        conn.Close();
    }
}

TEST_F(QueryTest, FetchesFiftyRowsAtATimeOnDemand)
{
    serve(namesUpTo(120));
    query.open();
    SQLULEN arraySize = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetStmtAttr(query.handle(), SQL_ATTR_ROW_ARRAY_SIZE, &arraySize, 0, nullptr)));
    EXPECT_EQ(arraySize, 50u);
    SQLULEN* fetched = nullptr;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetStmtAttr(query.handle(), SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0, nullptr)));
    ASSERT_NE(fetched, nullptr);

    // The driver's count of rows in the rowset in hand: a new rowset only when one is used up.
    const std::pair<int, SQLULEN> steps[] = {{0, 50}, {49, 50}, {50, 50}, {99, 50}, {100, 20}, {119, 20}};
    int at = 0;
    for (auto [row, rowsInRowset] : steps) {
        for (; at < row; ++at)
            query.next();
        SCOPED_TRACE(row);
        EXPECT_EQ(*fetched, rowsInRowset);
        EXPECT_EQ(query.value(0).toString(), numbered(row + 1));
    }
}

TEST_F(QueryTest, NamesArriveExactly)
{
    const QStringList names = {QString(128, QLatin1Char('n')),         "销售数据", "x]y'z", "  padded  ", "a\"b",
                               QString::fromUtf16(u"emoji \U0001F600")};
    serve(names);
    const DataPacket packet = Provider(&query).Data();
    QStringList got = packetNames(packet);
    QStringList want = names;
    got.sort();
    want.sort();
    EXPECT_EQ(got, want);
    ASSERT_EQ(server.batches().size(), 1u);
    EXPECT_EQ(server.batches()[0], utf8(kListQuery + "\r\n"));
}

// The provider closes a query it opened, whether the read succeeds or fails where it fails.
TEST_F(QueryTest, ProviderClosesTheQueryItOpenedAlsoOnFailure)
{
    struct Case {
        const char* what;
        size_t dropAfterBytes; // of the reply; SIZE_MAX: the server refuses the text instead
        const char* message;
    };
    const Case cases[] = {
        {"dropped before the reply", 0, "Unexpected EOF from the server"},
        {"dropped after a few rowsets", 6000, "Unexpected EOF from the server"},
        {"refused by the server", SIZE_MAX, "Incorrect syntax near"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        serve(namesUpTo(1000));
        if (c.dropAfterBytes == SIZE_MAX)
            query.SQL = QStringList{"SELECT Name FROM Master..SysDatabases"};
        else
            server.setFaults({.dropInReply = tds::DropRule{tdstest::ListQuery, c.dropAfterBytes}});
        Provider provider(&query);
        try {
            provider.Data();
            ADD_FAILURE() << "no error";
        } catch (const DriverError& e) {
            EXPECT_TRUE(e.message().contains(c.message)) << e.what();
        }
        EXPECT_FALSE(query.isActive());
        conn.Close();
    }
}

TEST_F(QueryTest, ProviderLeavesAQueryOpenedByOthersOpen)
{
    serve(namesUpTo(3));
    query.open();
    const DataPacket packet = Provider(&query).Data();
    EXPECT_EQ(packetNames(packet), namesUpTo(3));
    EXPECT_TRUE(query.isActive());
    EXPECT_TRUE(query.eof());
}

TEST_F(QueryTest, ClosedOrMissingConnectionIsAClearError)
{
    Query lone;
    lone.SQL = QStringList{kListQuery};
    EXPECT_THROW(Provider(&lone).Data(), UsageError);
    lone.setConnection(&conn); // never opened
    EXPECT_THROW(lone.open(), UsageError);
    EXPECT_FALSE(lone.isActive());
}

// An owner frees its children in creation order, so the connection can go before its query.
TEST_F(QueryTest, AConnectionDestroyedFirstLeavesTheQueryClosedAndHarmless)
{
    serve(namesUpTo(60));
    auto* owner = new QObject;
    auto* first = new Connection(owner);
    auto* second = new Query(owner);
    setParams(*first, server.port(), "Master");
    first->setConnected(true);
    second->setConnection(first);
    second->SQL = QStringList{kListQuery};
    second->open();
    ASSERT_TRUE(second->isActive());
    delete first;
    EXPECT_FALSE(second->isActive());
    EXPECT_EQ(second->connection(), nullptr);
    EXPECT_THROW(Provider(second).Data(), UsageError);
    delete owner;
}
