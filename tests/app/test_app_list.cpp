// The database list: the first button, through the window, ODBC and the stand-in.
#include "data/WaitCursor.h"
#include "support/AppFixture.h"
#include "support/GridTyping.h"
#include <QCursor>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <cstdio>

using namespace testsupport;
using platform::data::TableModel;
using platform::data::WaitCursor;
using Kind = tds::Event::Kind;

namespace {

std::vector<tds::Database> named(const QStringList& names)
{
    std::vector<tds::Database> out;
    for (const QString& n : names)
        out.push_back(database(utf8(n)));
    return out;
}

class AppList : public AppFixture {
protected:
    QString columnTitle() const { return form->DBGrid1->model()->headerData(0, Qt::Horizontal).toString(); }
    // The rows whose indicator shows the current-row marker.
    std::vector<int> markedRows() const
    {
        std::vector<int> out;
        auto* model = form->DBGrid1->model();
        for (int r = 0; r < model->rowCount(); ++r)
            if (model->headerData(r, Qt::Vertical).toString() == TableModel::CurrentRowMarker)
                out.push_back(r);
        return out;
    }
    void expectFirstRowCurrent() const
    {
        EXPECT_EQ(form->ClientDataSet1->currentRow(), 0);
        EXPECT_EQ(form->DBGrid1->currentIndex().row(), 0);
        EXPECT_EQ(markedRows(), std::vector<int>{0});
    }
    void expectMaintenanceButton(bool on) const
    {
        EXPECT_EQ(form->BitBtn2->isVisible(), on);
        EXPECT_EQ(form->BitBtn2->isEnabled(), on);
    }
    static bool defaultPointer() { return QGuiApplication::overrideCursor() == nullptr; }
    static bool waitPointer()
    {
        const QCursor* c = QGuiApplication::overrideCursor();
        return c && c->shape() == Qt::WaitCursor && WaitCursor::isWaitShown();
    }
};

} // namespace

TEST_F(AppList, ListsUserDatabasesInOrderWithTheFirstCurrent)
{
    auto dbs = named({"Sales", "hr", "Archive", "apple", "Zeta", "销售", "Offline"});
    dbs.back().online = false; // listed whatever its state
    setDatabases(std::move(dbs));
    EXPECT_FALSE(form->BitBtn2->isVisible());

    EXPECT_EQ(click(form->BitBtn1), "");
    EXPECT_EQ(gridNames(), (QStringList{"apple", "Archive", "hr", "Offline", "Sales", "Zeta", "销售"}));
    EXPECT_EQ(form->DBGrid1->model()->columnCount(), 1);
    EXPECT_EQ(columnTitle(), "Name");
    expectFirstRowCurrent();
    expectMaintenanceButton(true);
    EXPECT_EQ(form->ClientDataSet1->RecordCount(), 7);

    // One login to Master, then the query exactly as stored, each line ending in CR LF.
    auto logins = eventsOf(server, Kind::Login);
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].database, "Master");
    ASSERT_EQ(server.batches().size(), 1u);
    EXPECT_EQ(server.batches()[0], tdstest::ListQuery);
    EXPECT_EQ(server.batches()[0].size(), 110u);
}

TEST_F(AppList, OnlySystemDatabasesGiveTheHeadingAlone)
{
    setDatabases({});
    EXPECT_EQ(click(form->BitBtn1), "");
    EXPECT_TRUE(gridNames().isEmpty());
    EXPECT_TRUE(form->ClientDataSet1->isActive());
    EXPECT_EQ(form->ClientDataSet1->RecordCount(), 0);
    EXPECT_EQ(form->DBGrid1->model()->columnCount(), 1);
    EXPECT_EQ(columnTitle(), "Name");
    EXPECT_TRUE(form->DBGrid1->horizontalHeader()->isVisible());
    EXPECT_FALSE(form->DBGrid1->currentIndex().isValid());
    expectMaintenanceButton(false);
}

// Each request replaces the list whole and sets the button from the new count.
TEST_F(AppList, EachRequestReplacesTheList)
{
    const QStringList steps[] = {{"b", "a"}, {}, {"c"}, {"d", "e", "f"}, {}};
    for (const QStringList& names : steps) {
        SCOPED_TRACE(names.join(',').toStdString());
        setDatabases(named(names));
        EXPECT_EQ(click(form->BitBtn1), "");
        QStringList sorted = names;
        sorted.sort();
        EXPECT_EQ(gridNames(), sorted);
        expectMaintenanceButton(!names.isEmpty());
        if (!names.isEmpty())
            expectFirstRowCurrent();
    }
}

TEST_F(AppList, ARequestAfterAMaintenanceRunStartsAgainAtTheFirstRow)
{
    setDatabases(named({"one", "two", "three"}));
    EXPECT_EQ(click(form->BitBtn1), "");
    EXPECT_EQ(click(form->BitBtn2), "");
    EXPECT_EQ(form->ClientDataSet1->currentRow(), 2); // the run leaves the last row current
    // The script dialog keeps the window disabled until it has hidden itself.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->isEnabled() && !form->FDGUIxScriptDialog1->isVisible(); }, 5000));
    server.clearEvents();

    EXPECT_EQ(click(form->BitBtn1), "");
    EXPECT_EQ(gridNames(), (QStringList{"one", "three", "two"}));
    expectFirstRowCurrent();
    auto logins = eventsOf(server, Kind::Login);
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].database, "Master");
    // The connection the run left on its last database is closed (the stand-in notes it
    // on its own thread, so it may come a little later).
    ASSERT_TRUE(QTest::qWaitFor([&] { return !eventsOf(server, Kind::Disconnect).empty(); }, 5000));
    auto ends = eventsOf(server, Kind::Disconnect);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].database, "two");
}

TEST_F(AppList, ThirtyTwoThousandDatabasesAreAllListed)
{
    std::vector<tds::Database> dbs;
    for (int i = 32767; i >= 1; --i) {
        char name[16];
        std::snprintf(name, sizeof name, "db%05d", i);
        dbs.push_back(database(name));
    }
    setDatabases(std::move(dbs));
    EXPECT_EQ(click(form->BitBtn1), "");
    const QStringList names = gridNames();
    ASSERT_EQ(names.size(), 32767);
    EXPECT_EQ(form->ClientDataSet1->RecordCount(), 32767);
    for (int i = 0; i < names.size(); ++i)
        if (names[i] != QStringLiteral("db%1").arg(i + 1, 5, 10, QLatin1Char('0'))) {
            ADD_FAILURE() << "row " << i << ": " << names[i].toStdString();
            break;
        }
    expectFirstRowCurrent();
    expectMaintenanceButton(true);
}

struct ConnectFailure {
    const char* what;
    tds::Faults faults;
    bool stopServer;
    const char* message;
};

void PrintTo(const ConnectFailure& c, std::ostream* os)
{
    *os << c.what;
}

class AppListCannotConnect : public AppList, public ::testing::WithParamInterface<ConnectFailure> {};

TEST_P(AppListCannotConnect, AFirstClickLeavesTheGridEmpty)
{
    const ConnectFailure& c = GetParam();
    setDatabases(named({"a"}));
    server.setFaults(c.faults);
    if (c.stopServer)
        server.stop();
    const bool enabledBefore = form->BitBtn2->isEnabled();
    const QString box = click(form->BitBtn1);
    EXPECT_TRUE(box.contains(c.message)) << box.toStdString();
    EXPECT_FALSE(form->ClientDataSet1->isActive());
    EXPECT_EQ(form->DBGrid1->model()->columnCount(), 0);
    EXPECT_TRUE(gridNames().isEmpty());
    EXPECT_FALSE(form->BitBtn2->isVisible());
    EXPECT_EQ(form->BitBtn2->isEnabled(), enabledBefore);
    EXPECT_FALSE(form->dbconn->Connected());
    EXPECT_TRUE(server.batches().empty());
}

INSTANTIATE_TEST_SUITE_P(
    All, AppListCannotConnect,
    ::testing::Values(ConnectFailure{"LoginRefused", {.refuseLogin = true}, false, "Login failed for user 'sa'."},
                      ConnectFailure{"NobodyListening", {}, true, "Unable to connect"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(AppList, AConnectionFailureKeepsTheEarlierList)
{
    setDatabases(named({"a", "b"}));
    EXPECT_EQ(click(form->BitBtn1), "");
    server.setFaults({.refuseLogin = true});
    EXPECT_TRUE(click(form->BitBtn1).contains("Login failed for user 'sa'."));
    EXPECT_EQ(gridNames(), (QStringList{"a", "b"}));
    expectFirstRowCurrent();
    expectMaintenanceButton(true);
    EXPECT_FALSE(form->dbconn->Connected());
}

// The query fails before any row arrives, or after several rowsets have been read.
class AppListQueryFails : public AppList, public ::testing::WithParamInterface<size_t> {};

TEST_P(AppListQueryFails, TheListClosesAndTheButtonStaysUntilItFailsAtOnce)
{
    std::vector<tds::Database> dbs;
    for (int i = 0; i < 1000; ++i)
        dbs.push_back(database("db" + std::to_string(1000 + i)));
    setDatabases(std::move(dbs));
    EXPECT_EQ(click(form->BitBtn1), "");
    ASSERT_EQ(gridNames().size(), 1000);

    server.setFaults({.dropInReply = tds::DropRule{tdstest::ListQuery, GetParam()}});
    const QString box = click(form->BitBtn1);
    EXPECT_TRUE(box.contains("Unexpected EOF from the server")) << box.toStdString();
    EXPECT_FALSE(form->ClientDataSet1->isActive());
    EXPECT_TRUE(gridNames().isEmpty());
    EXPECT_EQ(form->DBGrid1->model()->columnCount(), 0);
    expectMaintenanceButton(true);
    EXPECT_FALSE(form->FDQuery1->isActive());

    // The run stops at its first move, before it connects anywhere.
    server.clearEvents();
    EXPECT_FALSE(click(form->BitBtn2).isEmpty());
    EXPECT_TRUE(server.events().empty());
    EXPECT_TRUE(logLines().isEmpty());

    // A new request repeats the whole road and works again.
    EXPECT_EQ(click(form->BitBtn1), "");
    EXPECT_EQ(gridNames().size(), 1000);
    expectFirstRowCurrent();
}

INSTANTIATE_TEST_SUITE_P(Drop, AppListQueryFails, ::testing::Values(size_t(0), size_t(10000)));

TEST_F(AppList, AnEditStaysInMemoryAndTheNextRequestDropsIt)
{
    setDatabases(named({"alpha", "beta"}));
    EXPECT_EQ(click(form->BitBtn1), "");
    server.clearEvents();

    auto* grid = form->DBGrid1;
    grid->setFocus();
    grid->setCurrentRow(1);
    auto typed = ::testing::AssertionFailure();
    EXPECT_EQ(answered([&] { typed = typeIntoCurrentCell(grid, QStringLiteral("renamed")); }), "");
    ASSERT_TRUE(typed);

    EXPECT_EQ(gridNames(), (QStringList{"alpha", "renamed"}));
    EXPECT_EQ(form->ClientDataSet1->value(1, 0), "renamed");
    EXPECT_TRUE(server.events().empty());
    EXPECT_EQ(server.model().databases[1].name, "beta");

    EXPECT_EQ(click(form->BitBtn1), "");
    EXPECT_EQ(gridNames(), (QStringList{"alpha", "beta"}));
    expectFirstRowCurrent();

    // An edit still open when the list is requested again goes with the old list.
    grid->setFocus();
    EXPECT_EQ(answered([&] { QTest::keyClicks(grid, QStringLiteral("typed")); }), "");
    ASSERT_TRUE(grid->isEditing());
    EXPECT_EQ(click(form->BitBtn1), "");
    EXPECT_FALSE(grid->isEditing());
    EXPECT_EQ(gridNames(), (QStringList{"alpha", "beta"}));
    expectFirstRowCurrent();
    EXPECT_EQ(server.model().databases[0].name, "alpha");
}

// The wait pointer: not while connecting; from the query's read until events run again.
TEST_F(AppList, TheWaitPointerShowsFromTheReadUntilEventsRunAgain)
{
    setDatabases(named({"a", "b"}));
    ASSERT_TRUE(QTest::qWaitFor(defaultPointer, 5000));
    EXPECT_EQ(click(form->BitBtn1), ""); // the list is open now, so the next request closes it
    ASSERT_TRUE(QTest::qWaitFor(defaultPointer, 5000));

    // Closing the list (after ConnDB) and loading it (after the read) both reset it.
    std::vector<bool> atReset;
    const auto spy = QObject::connect(form->ClientDataSet1, &platform::data::MemTable::aboutToBeReset, form.get(),
                                      [&] { atReset.push_back(waitPointer()); });
    const QString box = answered([&] {
        QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
        EXPECT_TRUE(waitPointer()); // no events processed since the handler returned
    });
    EXPECT_EQ(box, "");
    QObject::disconnect(spy);
    EXPECT_EQ(atReset, (std::vector<bool>{false, true}));
    EXPECT_TRUE(QTest::qWaitFor(defaultPointer, 5000));
    EXPECT_FALSE(WaitCursor::isWaitShown());

    // Also when the read fails: the error box runs events, and the pointer goes back.
    server.setFaults({.dropInReply = tds::DropRule{tdstest::ListQuery, 0}});
    EXPECT_FALSE(click(form->BitBtn1).isEmpty());
    EXPECT_TRUE(QTest::qWaitFor(defaultPointer, 5000));
}

TEST_F(AppList, AListQueryTheServerRefusesClosesTheListAndKeepsTheConnection)
{
    setDatabases(named({"a", "b"}));
    EXPECT_EQ(click(form->BitBtn1), "");
    server.setFaults({.refuseList = true});
    server.clearEvents();

    const QString box = click(form->BitBtn1);
    EXPECT_EQ(box, "[FreeTDS][SQL Server]The SELECT permission was denied on the object 'sysdatabases', database "
                   "'mssqlsystemresource', schema 'sys'.");
    EXPECT_FALSE(form->ClientDataSet1->isActive());
    EXPECT_TRUE(gridNames().isEmpty());
    expectMaintenanceButton(true);
    EXPECT_FALSE(form->FDQuery1->isActive());
    // The error came in a reply: the connection is sound and stays open on Master.
    EXPECT_TRUE(form->dbconn->Connected());
    EXPECT_EQ(form->dbconn->Params.value("Database"), "Master");
    const auto logins = eventsOf(server, Kind::Login);
    ASSERT_EQ(logins.size(), 1u);
    QTest::qWait(50); // a logout, had there been one, would have reached the stand-in by now
    for (const tds::Event& e : eventsOf(server, Kind::Disconnect))
        EXPECT_NE(e.session, logins[0].session);

    server.setFaults({});
    EXPECT_EQ(click(form->BitBtn1), "");
    EXPECT_EQ(gridNames(), (QStringList{"a", "b"}));
    expectFirstRowCurrent();
}
