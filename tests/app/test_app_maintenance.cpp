// The maintenance run, driven through the window against the stand-in: what the log pane
// shows, what reaches the server in which order, and what is left in each database.
#include "SqlTexts.h"
#include "support/AppFixture.h"
#include "support/GridTyping.h"
#include "ui/BindClick.h"
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QLineEdit>
#include <QListWidget>
#include <QWindow>
#include <atomic>
#include <map>
#include <thread>

using namespace testsupport;

namespace {

using LogRows = std::vector<std::optional<int64_t>>;

const std::string kNoScriptItem = "The script holds no script item.";

} // namespace

class Maintenance : public AppFixture {
protected:
    // The list request, checked, then a clean slate of server events for the run.
    void listDatabases(const QStringList& expected)
    {
        ASSERT_EQ(click(form->BitBtn1), "");
        ASSERT_EQ(gridNames(), expected);
        ASSERT_TRUE(form->BitBtn2->isVisible());
        ASSERT_TRUE(form->BitBtn2->isEnabled());
        server.clearEvents();
    }

    QString runMaintenance()
    {
        const QString box = click(form->BitBtn2);
        waitUntilIdle();
        return box;
    }

    int currentRow() const { return form->ClientDataSet1->currentRow(); }

    // Makes a row current by clicking its cell.
    void clickRow(int row)
    {
        const QRect cell = form->DBGrid1->visualRect(form->DBGrid1->model()->index(row, 0));
        ASSERT_EQ(answered([&] { QTest::mouseClick(form->DBGrid1->viewport(), Qt::LeftButton, {}, cell.center()); }),
                  "");
        ASSERT_EQ(currentRow(), row);
    }

    // Types a new name over a row's cell in the grid; with pressEnter false the editor stays open.
    void editName(int row, const QString& text, bool pressEnter)
    {
        ASSERT_NO_FATAL_FAILURE(clickRow(row));
        auto typed = ::testing::AssertionFailure();
        ASSERT_EQ(answered([&] { typed = typeIntoCurrentCell(form->DBGrid1, text, pressEnter); }), "");
        ASSERT_TRUE(typed);
    }
};

TEST_F(Maintenance, MaintainsEveryListedDatabaseInOrder)
{
    setDatabases({
        database("orders", LogRows{4, 9, 2}, {{"Orders", "dbo", 300}}),
        database("Accounts", LogRows{5, 7, std::nullopt, 7, 1}, {{"Ledger", "dbo", 20}, {"Journal", "dbo", 10}}),
        database("Beta 数据", LogRows{1}),
        database("empty", LogRows{}),
    });
    ASSERT_NO_FATAL_FAILURE(listDatabases({"Accounts", "Beta 数据", "empty", "orders"}));

    EXPECT_EQ(runMaintenance(), "");

    EXPECT_EQ(logLines(), cleanLines({"Accounts", "Beta 数据", "empty", "orders"}));
    EXPECT_EQ(traffic(), maintained({"Accounts", "Beta 数据", "empty", "orders"}));
    // Every row below the highest F_sysindex goes; the highest ones and NULLs stay.
    EXPECT_EQ(rowsLeft("Accounts"), (LogRows{7, std::nullopt, 7}));
    EXPECT_EQ(rowsLeft("Beta 数据"), (LogRows{1}));
    EXPECT_EQ(rowsLeft("empty"), LogRows{});
    EXPECT_EQ(rowsLeft("orders"), (LogRows{9}));
    EXPECT_EQ(rebuilds("Accounts"), (std::map<std::string, int>{{"dbo.Journal", 1}, {"dbo.Ledger", 1}}));
    EXPECT_EQ(rebuilds("orders"), (std::map<std::string, int>{{"dbo.Orders", 1}}));

    // The list stands at its end on its last row; the connection stays on the last database.
    EXPECT_TRUE(form->ClientDataSet1->Eof());
    EXPECT_EQ(currentRow(), 3);
    EXPECT_EQ(form->DBGrid1->currentIndex().row(), 3);
    EXPECT_TRUE(form->dbconn->Connected());
    EXPECT_EQ(form->dbconn->Params.value("Database"), "orders");
}

TEST_F(Maintenance, TheProgressDialogStaysUpFromTheFirstScriptToTheLast)
{
    setDatabases({database("A", LogRows{1, 2}), database("B", LogRows{3})});
    ASSERT_NO_FATAL_FAILURE(listDatabases({"A", "B"}));

    // At each log line: is the dialog up, and is the window disabled under it?
    std::vector<std::pair<bool, bool>> seen;
    QObject::connect(form->mmoLog, &QPlainTextEdit::textChanged, form.get(),
                     [&] { seen.emplace_back(form->FDGUIxScriptDialog1->isVisible(), !form->isEnabled()); });
    EXPECT_EQ(click(form->BitBtn2), "");
    const auto linesAfterHandler = seen.size();
    waitUntilIdle();

    ASSERT_EQ(linesAfterHandler, 8u);
    EXPECT_EQ(seen.front(), std::make_pair(false, false)); // before the first script
    for (size_t i = 1; i < seen.size(); ++i)
        EXPECT_EQ(seen[i], std::make_pair(true, true)) << "at line " << i;
    EXPECT_EQ(logLines(), cleanLines({"A", "B"}));
}

TEST_F(Maintenance, ADatabaseWithoutTheChangeLogIsLoggedLikeACleanOne)
{
    setDatabases({database("Clean", LogRows{1, 2}, {{"T", "dbo", 5}}),
                  database("NoLog", std::nullopt, {{"T1", "dbo", 10}, {"T2", "dbo", 11}})});
    ASSERT_NO_FATAL_FAILURE(listDatabases({"Clean", "NoLog"}));

    // The purge's failure shows only in the dialog, where it stands when the step closes.
    QStringList dialogAtPurgeEnd;
    int errorsAtPurgeEnd = -1;
    QObject::connect(form->mmoLog, &QPlainTextEdit::textChanged, form.get(), [&] {
        if (form->mmoLog->toPlainText().endsWith("NoLog完成Modity清除\n")) {
            dialogAtPurgeEnd = form->FDGUIxScriptDialog1->lines();
            errorsAtPurgeEnd = form->FDGUIxScriptDialog1->totalErrors();
        }
    });
    EXPECT_EQ(runMaintenance(), "");

    EXPECT_EQ(logLines(), cleanLines({"Clean", "NoLog"}));
    EXPECT_EQ(traffic(), maintained({"Clean", "NoLog"}));
    EXPECT_EQ(rebuilds("NoLog"), (std::map<std::string, int>{{"dbo.T1", 1}, {"dbo.T2", 1}}));
    EXPECT_FALSE(dbIn(server.model(), "NoLog").modifyLog.has_value());
    EXPECT_EQ(errorsAtPurgeEnd, 1);
    EXPECT_TRUE(dialogAtPurgeEnd.filter("ERROR: ").join("\n").contains("Invalid object name 'T_MODIFYLOG'."))
        << dialogAtPurgeEnd.join("\n").toStdString();
}

TEST_F(Maintenance, ADatabaseThatCannotBeOpenedEndsTheRunAtItsRowEveryTime)
{
    setDatabases({database("A", LogRows{1, 2}), database("B", LogRows{3, 4}), database("C", LogRows{5, 6}, {}, false),
                  database("D", LogRows{7, 8})});
    ASSERT_NO_FATAL_FAILURE(listDatabases({"A", "B", "C", "D"}));

    const std::vector<std::string> oneRun = concat(maintained({"A", "B"}), std::vector<std::string>{"refused C"});
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        const QString box = click(form->BitBtn2);
        waitUntilIdle();
        EXPECT_TRUE(box.contains("Database 'C' cannot be opened because it is offline.")) << box.toStdString();
        QStringList expectedLog;
        for (int i = 0; i < run; ++i)
            expectedLog << cleanLines({"A", "B"});
        EXPECT_EQ(logLines(), expectedLog);
        EXPECT_EQ(currentRow(), 2);
        EXPECT_EQ(form->DBGrid1->currentIndex().row(), 2);
        EXPECT_FALSE(form->ClientDataSet1->Eof());
        EXPECT_FALSE(form->dbconn->Connected());
        EXPECT_EQ(traffic(), run == 1 ? oneRun : concat(oneRun, oneRun));
    }
    EXPECT_EQ(rowsLeft("C"), (LogRows{5, 6}));
    EXPECT_EQ(rowsLeft("D"), (LogRows{7, 8}));
}

// The first listed database cannot be opened, for each of the reasons a login fails.
struct FirstFails {
    const char* name;
    std::function<void(tds::Server&, std::vector<tds::Database>&)> arrange;
    const char* message;
};

class MaintenanceFirstFails : public Maintenance, public ::testing::WithParamInterface<FirstFails> {};

TEST_P(MaintenanceFirstFails, NothingIsLogged)
{
    std::vector<tds::Database> dbs{database("First", LogRows{1, 2}), database("Second", LogRows{3, 4})};
    setDatabases(dbs);
    ASSERT_NO_FATAL_FAILURE(listDatabases({"First", "Second"}));
    GetParam().arrange(server, dbs);
    setDatabases(dbs);

    const QString box = click(form->BitBtn2);
    waitUntilIdle();

    EXPECT_TRUE(box.contains(GetParam().message)) << box.toStdString();
    EXPECT_EQ(logLines(), QStringList());
    EXPECT_EQ(currentRow(), 0);
    EXPECT_FALSE(form->dbconn->Connected());
    EXPECT_EQ(traffic(), std::vector<std::string>{"refused First"});
    EXPECT_EQ(rowsLeft("Second"), (LogRows{3, 4}));
}

INSTANTIATE_TEST_SUITE_P(Reasons, MaintenanceFirstFails,
                         ::testing::Values(FirstFails{"Offline",
                                                      [](tds::Server&, std::vector<tds::Database>& dbs) {
                                                          dbs[0].online = false;
                                                      },
                                                      "Database 'First' cannot be opened because it is offline."},
                                           FirstFails{"Dropped",
                                                      [](tds::Server&, std::vector<tds::Database>& dbs) {
                                                          dbs[0].name = "Renamed"; // the listed name no longer exists
                                                      },
                                                      "Cannot open database \"First\" requested by the login."},
                                           FirstFails{"LoginRefused",
                                                      [](tds::Server& s, std::vector<tds::Database>&) {
                                                          s.setFaults({.refuseLogin = true});
                                                      },
                                                      "Login failed for user 'sa'."}),
                         [](const auto& info) { return std::string(info.param.name); });

// Steps that raise: the error line takes the closing line's place and the run goes on.
struct Raising {
    const char* name;
    bool purgeRaises;
    bool rebuildRaises;
};

class MaintenanceRaising : public Maintenance, public ::testing::WithParamInterface<Raising> {};

TEST_P(MaintenanceRaising, ErrorLinesTakeTheClosingLinesPlace)
{
    const Raising c = GetParam();
    setDatabases({database("A", LogRows{1, 2}, {{"TA", "dbo", 1}}), database("B", LogRows{3, 4}, {{"TB", "dbo", 1}}),
                  database("C", LogRows{5, 6}, {{"TC", "dbo", 1}})});
    ASSERT_NO_FATAL_FAILURE(listDatabases({"A", "B", "C"}));
    // No failure outside the statements can happen with the stored components; a script
    // without its item is one that ExecuteAll refuses.
    if (c.purgeRaises)
        form->FDScript2->SQLScripts.clear();
    if (c.rebuildRaises)
        form->FDScript1->SQLScripts.clear();

    EXPECT_EQ(runMaintenance(), "");

    const QString error = "异常:  " + QString::fromStdString(kNoScriptItem);
    QStringList expected;
    std::vector<std::string> expectedTraffic;
    for (const char* n : {"A", "B", "C"}) {
        const QString db = n;
        expected << db + "开始Modity清除...." << (c.purgeRaises ? error : db + "完成Modity清除");
        expected << db + "开始索引优化...." << (c.rebuildRaises ? error : db + "完成索引优化");
        expectedTraffic.push_back(std::string("login ") + n);
        if (!c.purgeRaises)
            expectedTraffic.push_back(std::string("purge ") + n);
        if (!c.rebuildRaises)
            expectedTraffic.push_back(std::string("rebuild ") + n);
    }
    EXPECT_EQ(logLines(), expected);
    EXPECT_EQ(traffic(), expectedTraffic);
    EXPECT_EQ(rowsLeft("B"), c.purgeRaises ? (LogRows{3, 4}) : (LogRows{4}));
    EXPECT_EQ(rebuilds("C").at("dbo.TC"), c.rebuildRaises ? 0 : 1);
    // The run walked the whole list and left the connection on the last database.
    EXPECT_TRUE(form->ClientDataSet1->Eof());
    EXPECT_TRUE(form->dbconn->Connected());
    EXPECT_EQ(form->dbconn->Params.value("Database"), "C");
}

INSTANTIATE_TEST_SUITE_P(Steps, MaintenanceRaising,
                         ::testing::Values(Raising{"Purge", true, false}, Raising{"Rebuild", false, true},
                                           Raising{"Both", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Maintenance, AClosedListFailsAtItsFirstRowWithoutConnecting)
{
    setDatabases({database("A", LogRows{1, 2})});
    ASSERT_NO_FATAL_FAILURE(listDatabases({"A"}));
    // The next list request loses its connection while the rows come in: the list stays closed.
    server.setFaults({.dropInReply = tds::DropRule{"SysDatabases", 0}});
    EXPECT_NE(click(form->BitBtn1), "");
    ASSERT_FALSE(form->ClientDataSet1->isActive());
    ASSERT_TRUE(form->BitBtn2->isVisible());
    ASSERT_TRUE(form->BitBtn2->isEnabled());
    server.clearEvents();

    const QString box = click(form->BitBtn2);
    EXPECT_TRUE(box.contains("closed dataset")) << box.toStdString();
    EXPECT_EQ(logLines(), QStringList());
    EXPECT_EQ(traffic(), std::vector<std::string>{});
    EXPECT_EQ(rowsLeft("A"), (LogRows{1, 2}));
}

TEST_F(Maintenance, AnEmptyListConnectsNowhere)
{
    // The user deletes the only row in the grid; the button stays as the list request left it.
    setDatabases({database("Solo", LogRows{1, 2})});
    ASSERT_NO_FATAL_FAILURE(listDatabases({"Solo"}));
    {
        BoxAnswerer ok(QMessageBox::Ok);
        form->DBGrid1->setFocus();
        QTest::keyClick(form->DBGrid1, Qt::Key_Delete, Qt::ControlModifier);
        ASSERT_EQ(ok.texts(), QStringList{"Delete record?"});
    }
    ASSERT_EQ(form->ClientDataSet1->RecordCount(), 0);
    ASSERT_TRUE(form->BitBtn2->isVisible());

    EXPECT_EQ(runMaintenance(), "");
    EXPECT_EQ(logLines(), QStringList());
    EXPECT_EQ(traffic(), std::vector<std::string>{});
    EXPECT_TRUE(form->ClientDataSet1->Eof());
    EXPECT_EQ(rowsLeft("Solo"), (LogRows{1, 2}));
}

TEST_F(Maintenance, AnEmptyListFromTheServerHidesTheButtonAndARunDoesNothing)
{
    setDatabases({});
    EXPECT_EQ(click(form->BitBtn1), "");
    EXPECT_FALSE(form->BitBtn2->isVisible());
    EXPECT_FALSE(form->BitBtn2->isEnabled());
    server.clearEvents();

    // The button is hidden, so the handler is called as its click would call it.
    EXPECT_EQ(answered([&] { platform::ui::callGuarded([&] { form->BitBtn2Click(form->BitBtn2); }); }), "");
    EXPECT_EQ(logLines(), QStringList());
    EXPECT_EQ(traffic(), std::vector<std::string>{});
}

TEST_F(Maintenance, ASecondRunStartsAtTheFirstRowAndAppendsBelow)
{
    setDatabases({database("A", LogRows{1, 2, 3}, {{"T", "dbo", 1}}), database("B", LogRows{4}), database("C")});
    ASSERT_NO_FATAL_FAILURE(listDatabases({"A", "B", "C"}));
    EXPECT_EQ(runMaintenance(), "");
    ASSERT_TRUE(form->ClientDataSet1->Eof());
    // The user picks a row in the middle; the run still starts at the top.
    ASSERT_NO_FATAL_FAILURE(clickRow(1));
    setDatabases({database("A", LogRows{5, 6}, {{"T", "dbo", 1}}), database("B", LogRows{4}), database("C")});

    EXPECT_EQ(runMaintenance(), "");

    EXPECT_EQ(logLines(), cleanLines({"A", "B", "C", "A", "B", "C"}));
    EXPECT_EQ(traffic(), concat(maintained({"A", "B", "C"}), maintained({"A", "B", "C"})));
    EXPECT_EQ(rowsLeft("A"), (LogRows{6}));
    EXPECT_EQ(rebuilds("A").at("dbo.T"), 1);
}

// An edit in the grid changes the list in memory only, and the run uses the name as it stands.
struct Edit {
    const char* name;
    bool pressEnter; // else the editor is still open when the button is clicked
};

class MaintenanceEditedName : public Maintenance, public ::testing::WithParamInterface<Edit> {};

TEST_P(MaintenanceEditedName, IsTheNameConnectedTo)
{
    setDatabases({database("Alpha", LogRows{1, 2}), database("Beta", LogRows{3, 4})});
    ASSERT_NO_FATAL_FAILURE(listDatabases({"Alpha", "Beta"}));
    const QString edited = "  Gamma 2 "; // blanks and all: nothing is trimmed
    setDatabases({database("Alpha", LogRows{1, 2}), database("Beta", LogRows{3, 4}),
                  database(edited.toStdString(), LogRows{5, 6})});

    ASSERT_NO_FATAL_FAILURE(editName(1, edited, GetParam().pressEnter));

    EXPECT_EQ(runMaintenance(), "");

    EXPECT_EQ(gridNames(), (QStringList{"Alpha", edited}));
    EXPECT_EQ(logLines(), cleanLines({"Alpha", edited}));
    EXPECT_EQ(traffic(), maintained({"Alpha", edited.toStdString()}));
    EXPECT_EQ(rowsLeft(edited.toStdString()), (LogRows{6}));
    EXPECT_EQ(rowsLeft("Beta"), (LogRows{3, 4}));
}

INSTANTIATE_TEST_SUITE_P(Edits, MaintenanceEditedName,
                         ::testing::Values(Edit{"Committed", true}, Edit{"LeftOpen", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Maintenance, AnEmptyNameIsADatabaseThatCannotBeOpened)
{
    // Left to the driver, an empty name would log in to the login's default database (master)
    // and purge and rebuild there.
    setDatabases({database("Alpha", LogRows{1, 2}), database("Beta", LogRows{3, 4})});
    ASSERT_NO_FATAL_FAILURE(listDatabases({"Alpha", "Beta"}));
    ASSERT_NO_FATAL_FAILURE(editName(1, QString(), true));
    ASSERT_EQ(gridNames(), (QStringList{"Alpha", ""}));

    const QString box = click(form->BitBtn2);
    waitUntilIdle();

    EXPECT_TRUE(box.contains("no database name")) << box.toStdString();
    EXPECT_EQ(logLines(), cleanLines(QString("Alpha")));
    EXPECT_EQ(traffic(), maintained({"Alpha"}));
    EXPECT_EQ(currentRow(), 1);
    EXPECT_FALSE(form->dbconn->Connected());
    EXPECT_EQ(form->dbconn->Params.lines(),
              (QStringList{"DriverID=MSSQL", "Server=127.0.0.1,4311", "Database=", "User_Name=sa",
                           "Password=" + QString::fromStdString(kPassword)}));
}

TEST_F(Maintenance, PurgedRowsStayDeletedWhenTheRebuildFails)
{
    // A table outside dbo cannot be found by its one-part name: the rebuild batch fails there.
    setDatabases(
        {database("Mixed", LogRows{1, 2, 3}, {{"Early", "dbo", 10}, {"Foreign", "sales", 20}, {"Late", "dbo", 30}}),
         database("Next", LogRows{8, 9}, {{"T", "dbo", 5}})});
    ASSERT_NO_FATAL_FAILURE(listDatabases({"Mixed", "Next"}));

    QStringList dialogAtRebuildEnd;
    QObject::connect(form->mmoLog, &QPlainTextEdit::textChanged, form.get(), [&] {
        if (form->mmoLog->toPlainText().endsWith("Mixed完成索引优化\n"))
            dialogAtRebuildEnd = form->FDGUIxScriptDialog1->lines();
    });
    EXPECT_EQ(runMaintenance(), "");

    EXPECT_EQ(logLines(), cleanLines({"Mixed", "Next"}));
    EXPECT_EQ(traffic(), maintained({"Mixed", "Next"}));
    EXPECT_TRUE(dialogAtRebuildEnd.join("\n").contains("with [1] error"))
        << dialogAtRebuildEnd.join("\n").toStdString();
    EXPECT_EQ(rowsLeft("Mixed"), (LogRows{3}));
    EXPECT_EQ(rebuilds("Mixed").at("dbo.Early"), 1);
    EXPECT_EQ(rebuilds("Mixed").at("sales.Foreign"), 0);
    // A cursor left behind by the failed batch stays with its connection, not the next database's.
    EXPECT_EQ(rowsLeft("Next"), (LogRows{9}));
    EXPECT_EQ(rebuilds("Next").at("dbo.T"), 1);
}

TEST_F(Maintenance, ACancelConfirmedBeforeTheBatchIsSentSkipsOnlyThatBatch)
{
    setDatabases({database("A", LogRows{1, 2}, {{"TA", "dbo", 1}}), database("B", LogRows{3, 4}, {{"TB", "dbo", 1}})});
    ASSERT_NO_FATAL_FAILURE(listDatabases({"A", "B"}));

    // Cancel is pressed while the first run shows its opening line alone, and confirmed.
    platform::ui::ScriptDialog* dialog = form->FDGUIxScriptDialog1;
    auto* output = dialog->findChild<QListWidget*>("output");
    auto* cancel = dialog->findChild<QPushButton*>("cancel");
    ASSERT_NE(output, nullptr);
    ASSERT_NE(cancel, nullptr);
    bool pressed = false;
    QObject::connect(output->model(), &QAbstractItemModel::rowsInserted, output,
                     [&](const QModelIndex&, int first, int) {
                         if (!pressed && output->item(first)->text() == "Running script [sqlScript] ...") {
                             pressed = true;
                             QMetaObject::invokeMethod(
                                 cancel, [cancel] { QTest::mouseClick(cancel, Qt::LeftButton); }, Qt::QueuedConnection);
                         }
                     });
    {
        BoxAnswerer yes(QMessageBox::Yes);
        QTest::mouseClick(form->BitBtn2, Qt::LeftButton);
        EXPECT_EQ(yes.texts(), QStringList{"Do you really want to cancel script execution ?"});
    }
    waitUntilIdle();

    // The purge of A was never sent; everything else ran, and the log tells nothing of it.
    EXPECT_EQ(logLines(), cleanLines({"A", "B"}));
    EXPECT_EQ(traffic(), (std::vector<std::string>{"login A", "rebuild A", "login B", "purge B", "rebuild B"}));
    EXPECT_EQ(rowsLeft("A"), (LogRows{1, 2}));
    EXPECT_EQ(rowsLeft("B"), (LogRows{4}));
    EXPECT_EQ(rebuilds("A").at("dbo.TA"), 1);
}

TEST_F(Maintenance, ClicksThatArriveDuringARunStartNothing)
{
    setDatabases({database("A", LogRows{1, 2}, {{"TA", "dbo", 1}}), database("B", LogRows{3, 4}, {{"TB", "dbo", 1}}),
                  database("C", LogRows{5, 6}, {{"TC", "dbo", 1}})});
    ASSERT_NO_FATAL_FAILURE(listDatabases({"A", "B", "C"}));
    tds::Faults f;
    f.loginDelay = std::chrono::seconds(2);
    f.loginDelayDatabase = "B";
    server.setFaults(f);

    // While B's login is held, the operator presses Cancel and then both buttons. The clicks
    // wait in the queue until the dialog next lets events through; Cancel then finds no run in
    // progress, so the dialog hides and gives the window back, and the button clicks follow.
    platform::ui::ScriptDialog* dialog = form->FDGUIxScriptDialog1;
    auto* cancel = dialog->findChild<QPushButton*>("cancel");
    ASSERT_NE(cancel, nullptr);
    bool afterLoginB = false, cancelled = false, windowFreed = false;
    // Set by A's last log line, right before the run calls ConnDB for B.
    std::atomic<bool> aDone{false}, stop{false};
    QObject::connect(form->mmoLog, &QPlainTextEdit::textChanged, form.get(), [&] {
        if (form->mmoLog->toPlainText().endsWith("A完成索引优化\n"))
            aDone = true;
    });
    std::thread operatorHand([&] {
        while (!stop && !aDone)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!aDone)
            return;
        // Queued while the window's thread waits for B's login: handled at the dialog's next
        // moment, when the run for B shows it and no run counts as in progress yet.
        QMetaObject::invokeMethod(
            cancel,
            [&] {
                afterLoginB = traffic().back() == "login B";
                QTest::mouseClick(cancel, Qt::LeftButton);
                cancelled = !dialog->isVisible();
                windowFreed = form->isEnabled();
                QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
                QTest::mouseClick(form->BitBtn2, Qt::LeftButton);
            },
            Qt::QueuedConnection);
    });
    const QString box = click(form->BitBtn2);
    stop = true;
    operatorHand.join();
    waitUntilIdle();
    QTest::qWait(100); // anything left queued would show now

    EXPECT_EQ(box, "");
    EXPECT_TRUE(afterLoginB);
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(windowFreed);
    EXPECT_EQ(traffic(), maintained({"A", "B", "C"}));
    EXPECT_EQ(logLines(), cleanLines({"A", "B", "C"}));
    EXPECT_EQ(rowsLeft("B"), (LogRows{4}));
    EXPECT_EQ(rebuilds("B").at("dbo.TB"), 1);
    // The buttons work again once the run is over.
    EXPECT_EQ(click(form->BitBtn1), "");
    EXPECT_EQ(gridNames(), (QStringList{"A", "B", "C"}));
}

TEST_F(Maintenance, ACloseRequestDuringARunIsRefusedAndTheRunCompletes)
{
    setDatabases({database("A", LogRows{1, 2}), database("B", LogRows{3, 4})});
    ASSERT_NO_FATAL_FAILURE(listDatabases({"A", "B"}));

    // The window manager's close button, pressed while the first script runs.
    auto* output = form->FDGUIxScriptDialog1->findChild<QListWidget*>("output");
    ASSERT_NE(output, nullptr);
    bool requested = false, closed = true, disabledThen = false;
    QObject::connect(output->model(), &QAbstractItemModel::rowsInserted, output,
                     [&](const QModelIndex&, int first, int) {
                         if (!requested && output->item(first)->text() == "Running script [sqlScript] ...") {
                             requested = true;
                             disabledThen = !form->isEnabled();
                             closed = form->windowHandle()->close();
                         }
                     });
    EXPECT_EQ(runMaintenance(), "");

    ASSERT_TRUE(requested);
    EXPECT_TRUE(disabledThen);
    EXPECT_FALSE(closed);
    QTest::qWait(50); // a quit request, had one been made, would have been taken by now
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(logLines(), cleanLines({"A", "B"}));
    EXPECT_EQ(traffic(), maintained({"A", "B"}));
}
