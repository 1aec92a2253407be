// Script runs through the real stack: the runner and its dialog, unixODBC, FreeTDS and the
// stand-in on a free port.
#include "SqlTexts.h"
#include "data/Errors.h"
#include "data/Script.h"
#include "data/WaitCursor.h"
#include "support/ModalBoxes.h"
#include "support/StandIn.h"
#include "ui/ScriptDialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

using namespace platform::data;
using platform::ui::ScriptDialog;
using namespace testsupport;
using Kind = tds::Event::Kind;

namespace {

constexpr int kPatienceMs = 10000;

// The two stored texts, line for line as the window holds them, and as the server gets them.
const std::string kRebuildBatch = tdstest::RebuildScript;
const std::string kPurgeBatch = tdstest::PurgeScript;
const QStringList kRebuildLines = linesOf(kRebuildBatch);
const QStringList kPurgeLines = linesOf(kPurgeBatch);

// The echo lines as the dialog shows them: each CR LF is two blanks.
const QString kRebuildEcho = "DECLARE @name varchar(100)  DECLARE authors_cursor ...";
const QString kPurgeEcho = "declare @maxsysindex INTEGER  select @maxsysindex  ...";

const QString kOpening = "Running script [sqlScript] ...";
const QString kQuestion = "Do you really want to cancel script execution ?";

using Log = std::vector<std::optional<int64_t>>;

// "<text> [h:mm:ss.zzz]." with any elapsed time.
bool timed(const QString& line, const QString& text)
{
    static const QRegularExpression elapsed(R"(^ \[\d+:\d\d:\d\d\.\d\d\d\]\.$)");
    return line.startsWith(text) && elapsed.match(line.mid(text.size())).hasMatch();
}

#define EXPECT_TIMED(line, text) EXPECT_TRUE(timed(line, text)) << (line).toStdString()

// Answers every confirmation box that comes up while it lives, and notes for each question
// the number of output lines the dialog showed at that moment.
class Answerer : public BoxAnswerer {
public:
    Answerer(QMessageBox::StandardButton answer, const ScriptDialog& dialog) : BoxAnswerer(answer)
    {
        beforeAnswer = [this, &dialog](QMessageBox&) { linesWhenAsked.append(int(dialog.lines().size())); };
    }
    QList<int> linesWhenAsked;
};

// Counts the times a widget was shown.
class ShowCounter : public QObject {
public:
    explicit ShowCounter(QWidget* w) { w->installEventFilter(this); }
    int shows = 0;
    int hides = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Show)
            ++shows;
        else if (e->type() == QEvent::Hide)
            ++hides;
        return false;
    }
};

class ScriptRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.setModel(model({}));
        server.start();
        main = std::make_unique<QWidget>();
        main->setGeometry(60, 40, 700, 500);
        main->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(main.get()));
        dialog = std::make_unique<ScriptDialog>(main.get());
        rebuild = makeScript(kRebuildLines);
        purge = makeScript(kPurgeLines);
    }

    void TearDown() override
    {
        rebuild.reset();
        purge.reset();
        conn.Close();
        dialog.reset();
        main.reset();
        server.stop();
    }

    static tds::Model model(std::vector<tds::Database> dbs)
    {
        tds::Model m;
        m.saPassword = kPassword;
        m.databases = std::move(dbs);
        return m;
    }

    std::unique_ptr<Script> makeScript(const QStringList& lines)
    {
        auto s = std::make_unique<Script>();
        s->setConnection(&conn);
        s->progress = dialog.get();
        s->SQLScripts.push_back({"sqlScript", lines});
        return s;
    }

    void open(const QString& database)
    {
        conn.Close();
        setParams(conn, server.port(), database);
        conn.open();
        server.clearEvents();
    }

    bool waitHidden() const
    {
        return QTest::qWaitFor([this] { return !dialog->isVisible(); }, kPatienceMs);
    }

    QPushButton* cancel() const { return dialog->findChild<QPushButton*>("cancel"); }
    QString errorsShown() const { return dialog->findChild<QLabel*>("totalErrors")->text(); }

    // Presses Cancel at the dialog's next moment of event processing, like a user whose
    // click is waiting in the queue. Safe to call from any thread.
    void pressCancelSoon()
    {
        QPushButton* button = cancel();
        QMetaObject::invokeMethod(
            button, [button] { QTest::mouseClick(button, Qt::LeftButton); }, Qt::QueuedConnection);
    }

    tds::Server server{tds::Model{}, 0};
    Connection conn;
    std::unique_ptr<QWidget> main;
    std::unique_ptr<ScriptDialog> dialog;
    std::unique_ptr<Script> rebuild;
    std::unique_ptr<Script> purge;
};

} // namespace

TEST_F(ScriptRun, CleanRunOfEitherText)
{
    struct Case {
        const char* what;
        bool purgeText;
        tds::Database db;
        QString result;
    };
    const Case cases[] = {
        {"purge deleting one row", true, {"db", true, Log{1, 2}, {}}, "1 row processed"},
        {"purge deleting two rows", true, {"db", true, Log{3, 1, 2, std::nullopt}, {}}, "2 rows processed"},
        {"purge of a log with one row", true, {"db", true, Log{7}, {}}, "no rows processed"},
        {"purge of an empty log", true, {"db", true, Log{}, {}}, "no rows processed"},
        {"rebuild of two tables", false, {"db", true, Log{}, {{"T1", "dbo", 7}, {"T2", "dbo", 5}}}, "Ok"},
        {"rebuild without user tables", false, {"db", true, Log{}, {}}, "Ok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.setModel(model({c.db}));
        open("db");
        Script& script = c.purgeText ? *purge : *rebuild;

        bool ok = false;
        ASSERT_NO_THROW(ok = script.ExecuteAll());
        EXPECT_TRUE(ok);

        const QStringList lines = dialog->lines();
        ASSERT_EQ(lines.size(), 5) << lines.join('\n').toStdString();
        EXPECT_EQ(lines[0], kOpening);
        EXPECT_EQ(lines[1], c.purgeText ? kPurgeEcho : kRebuildEcho);
        EXPECT_TIMED(lines[2], c.result);
        EXPECT_TIMED(lines[3], "Script [sqlScript] finished without errors");
        EXPECT_EQ(lines[4], "");
        EXPECT_EQ(dialog->totalErrors(), 0);
        EXPECT_EQ(errorsShown(), "0");
        EXPECT_FALSE(dialog->runInProgress());

        // One batch, exactly the stored text with CR LF after every line.
        EXPECT_EQ(server.batches(), std::vector<std::string>{c.purgeText ? kPurgeBatch : kRebuildBatch});
        EXPECT_TRUE(eventsOf(server, Kind::Attention).empty()) << "every result was read";
        ASSERT_TRUE(waitHidden());
    }
}

TEST_F(ScriptRun, CleanRunsChangeTheDatabase)
{
    server.setModel(model({{"db", true, Log{3, 1, 3, std::nullopt, 2}, {{"T1", "dbo", 7}, {"T2", "dbo", 5}}}}));
    open("db");
    EXPECT_TRUE(purge->ExecuteAll());
    EXPECT_TRUE(rebuild->ExecuteAll());
    const tds::Model after = server.model();
    EXPECT_EQ(*after.databases[0].modifyLog, (Log{3, 3, std::nullopt}));
    EXPECT_EQ(after.databases[0].tables[0].rebuilds, 1);
    EXPECT_EQ(after.databases[0].tables[1].rebuilds, 1);
}

TEST_F(ScriptRun, PurgeWithoutModifyLogIsListedNotRaised)
{
    server.setModel(model({{"nolog", true, std::nullopt, {{"T1", "dbo", 1}}}}));
    open("nolog");
    // Twice on the same connection: the failed statement must have been closed in between.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        bool ok = true;
        ASSERT_NO_THROW(ok = purge->ExecuteAll());
        EXPECT_FALSE(ok);

        const QStringList lines = dialog->lines();
        ASSERT_EQ(lines.size(), 5) << lines.join('\n').toStdString();
        EXPECT_EQ(lines[0], kOpening);
        EXPECT_EQ(lines[1], kPurgeEcho);
        EXPECT_TRUE(lines[2].startsWith("ERROR: ")) << lines[2].toStdString();
        EXPECT_TRUE(lines[2].endsWith("Invalid object name 'T_MODIFYLOG'.")) << lines[2].toStdString();
        EXPECT_TIMED(lines[3], "Script [sqlScript] finished with [1] error");
        EXPECT_EQ(lines[4], "");
        EXPECT_EQ(dialog->totalErrors(), 1);
        EXPECT_EQ(errorsShown(), "1");
    }
    EXPECT_EQ(server.batches(), (std::vector<std::string>{kPurgeBatch, kPurgeBatch}));

    // The connection stays usable, and the next run starts with a clean output.
    EXPECT_TRUE(rebuild->ExecuteAll());
    EXPECT_EQ(dialog->lines().size(), 5);
    EXPECT_EQ(dialog->totalErrors(), 0);
    EXPECT_EQ(errorsShown(), "0");
    EXPECT_EQ(server.model().databases[0].tables[0].rebuilds, 1);
}

// The shapes in which SQL Server reports a statement's messages, and the dialog lines and
// count that each gives: several messages with one error, a message of class 11 or more sent
// as information, and information that comes together with an error.
TEST_F(ScriptRun, MessageShapesGiveTheirLinesAndCount)
{
    using M = tds::ServerMessage;
    const QString driver = "[FreeTDS][SQL Server]";
    struct Case {
        const char* what;
        std::vector<M> messages;
        QStringList shown; // the lines between the echo and the closing line
        int errors;
    };
    const Case cases[] = {
        {"an error with several messages",
         {{true, 547, 16, "The DELETE statement conflicted with the REFERENCE constraint \"FK_1\"."},
          {true, 3621, 16, "The statement has been terminated."}},
         {"ERROR: " + driver + "The DELETE statement conflicted with the REFERENCE constraint \"FK_1\".",
          driver + "The statement has been terminated."},
         1},
        {"class 16 sent as information",
         {{false, 50000, 16, "Raised as information."}},
         {"ERROR: " + driver + "Raised as information."},
         1},
        {"class 11 sent as information",
         {{false, 50000, 11, "The lowest class of an error."}},
         {"ERROR: " + driver + "The lowest class of an error."},
         1},
        {"class 10 sent as information", {{false, 50000, 10, "The highest class of information."}}, {"Ok"}, 0},
        // The driver manager reports the error first and the information after it.
        {"information together with an error",
         {{false, 5701, 0, "Before the error."},
          {true, 50000, 16, "The error."},
          {false, 50000, 10, "After the error."}},
         {"ERROR: " + driver + "The error.", driver + "After the error.", driver + "Before the error."},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.setModel(model({{"db", true, Log{1, 2}, {}}}));
        server.setFaults({.answerWith = tds::CannedReply{tdstest::PurgeScript, c.messages}});
        open("db");

        bool ok = false;
        ASSERT_NO_THROW(ok = purge->ExecuteAll());
        EXPECT_EQ(ok, c.errors == 0);
        const QStringList lines = dialog->lines();
        EXPECT_EQ(dialog->totalErrors(), c.errors);
        EXPECT_EQ(errorsShown(), QString::number(c.errors));
        if (lines.size() != 4 + c.shown.size()) {
            ADD_FAILURE() << lines.join('\n').toStdString();
            ASSERT_TRUE(waitHidden());
            continue;
        }
        EXPECT_EQ(lines[0], kOpening);
        EXPECT_EQ(lines[1], kPurgeEcho);
        if (c.errors == 0) {
            EXPECT_TIMED(lines[2], c.shown[0]);
        } else {
            // The first message carries the prefix; the others follow in the driver's order.
            EXPECT_EQ(lines[2], c.shown[0]);
            QStringList further = lines.mid(3, c.shown.size() - 1), expected = c.shown.mid(1);
            further.sort();
            expected.sort();
            EXPECT_EQ(further, expected);
        }
        EXPECT_TIMED(lines[2 + c.shown.size()], c.errors ? "Script [sqlScript] finished with [1] error"
                                                         : "Script [sqlScript] finished without errors");
        EXPECT_EQ(lines.back(), "");
        EXPECT_EQ(server.batches(), std::vector<std::string>{kPurgeBatch});
        // The answer took the place of the batch: nothing was deleted.
        EXPECT_EQ(server.model().databases[0].modifyLog->size(), 2u);
        ASSERT_TRUE(waitHidden());
    }
}

TEST_F(ScriptRun, RebuildErrorStopsTheReading)
{
    // The failing table is not in dbo. The stand-in holds back what follows the failing
    // result until the client asks for more or sends an attention.
    struct Case {
        const char* what;
        std::vector<tds::UserTable> tables;
        size_t failing;
    };
    const Case cases[] = {
        {"in the middle", {{"T1", "dbo", 1}, {"T2", "sales", 2}, {"T3", "dbo", 3}, {"T4", "dbo", 4}}, 1},
        {"first", {{"T1", "sales", 1}, {"T2", "dbo", 2}, {"T3", "dbo", 3}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.setModel(model({{"db", true, Log{}, c.tables}}));
        tds::Faults f;
        f.batchDelay = std::chrono::seconds(60);
        f.delayBatchContains = "DBCC";
        f.delayAfterResults = c.failing + 1;
        server.setFaults(f);
        open("db");

        bool ok = true;
        ASSERT_NO_THROW(ok = rebuild->ExecuteAll());
        EXPECT_FALSE(ok);

        QStringList lines = dialog->lines();
        ASSERT_EQ(lines.size(), 5) << lines.join('\n').toStdString();
        EXPECT_EQ(lines[1], kRebuildEcho);
        const QString missing = QString::fromStdString(c.tables[c.failing].name);
        EXPECT_TRUE(lines[2].startsWith("ERROR: ")) << lines[2].toStdString();
        EXPECT_TRUE(lines[2].endsWith("Cannot find a table or object with the name \"" + missing +
                                      "\". Check the system catalog."))
            << lines[2].toStdString();
        EXPECT_TIMED(lines[3], "Script [sqlScript] finished with [1] error");
        EXPECT_EQ(lines[4], "");
        EXPECT_EQ(dialog->totalErrors(), 1);

        // The statement was closed with its results unread: the driver sent an attention, and
        // the server never got to the later tables.
        const auto events = server.events();
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events[0].kind, Kind::Batch);
        EXPECT_EQ(eventsOf(server, Kind::Attention).size(), 1u);
        const tds::Model after = server.model();
        for (size_t i = 0; i < c.tables.size(); ++i)
            EXPECT_EQ(after.databases[0].tables[i].rebuilds, i < c.failing ? 1 : 0) << c.tables[i].name;

        // Run again on the same connection, the batch reaches the server and meets the cursor
        // that the abandoned batch left declared.
        server.clearEvents();
        ASSERT_NO_THROW(ok = rebuild->ExecuteAll());
        EXPECT_FALSE(ok);
        lines = dialog->lines();
        ASSERT_EQ(lines.size(), 5) << lines.join('\n').toStdString();
        EXPECT_TRUE(lines[2].endsWith("A cursor with the name 'authors_cursor' already exists."))
            << lines[2].toStdString();
        EXPECT_EQ(server.batches(), std::vector<std::string>{kRebuildBatch});

        // On a fresh connection the rebuild is clean again.
        server.setFaults({});
        server.setModel(model({{"db", true, Log{}, {{"T1", "dbo", 1}}}}));
        open("db");
        EXPECT_TRUE(rebuild->ExecuteAll());
    }
}

TEST_F(ScriptRun, EachStatementOfATextRunsAndFailuresAreCounted)
{
    server.setModel(model({{"db", true, Log{1, 2}, {{"T1", "dbo", 1}}}}));
    open("db");
    QStringList lines = kPurgeLines;
    lines << "GO"
          << "SELEC 1"
          << "go " << kRebuildLines << "Go"
          << "oops"
          << "GO";
    auto script = makeScript(lines);

    bool ok = true;
    ASSERT_NO_THROW(ok = script->ExecuteAll());
    EXPECT_FALSE(ok);

    const QStringList out = dialog->lines();
    ASSERT_EQ(out.size(), 11) << out.join('\n').toStdString();
    EXPECT_EQ(out[0], kOpening);
    EXPECT_EQ(out[1], kPurgeEcho);
    EXPECT_TIMED(out[2], "1 row processed");
    EXPECT_EQ(out[3], "SELEC 1  ");
    EXPECT_TRUE(out[4].startsWith("ERROR: ") && out[4].endsWith("Incorrect syntax near 'SELEC'."))
        << out[4].toStdString();
    EXPECT_EQ(out[5], kRebuildEcho);
    EXPECT_TIMED(out[6], "Ok");
    EXPECT_EQ(out[7], "oops  ");
    EXPECT_TRUE(out[8].startsWith("ERROR: ") && out[8].endsWith("Incorrect syntax near 'oops'."))
        << out[8].toStdString();
    EXPECT_TIMED(out[9], "Script [sqlScript] finished with [2] errors");
    EXPECT_EQ(out[10], "");
    EXPECT_EQ(dialog->totalErrors(), 2);
    EXPECT_EQ(errorsShown(), "2");

    EXPECT_EQ(server.batches(), (std::vector<std::string>{kPurgeBatch, "SELEC 1\r\n", kRebuildBatch, "oops\r\n"}));
    EXPECT_EQ(server.model().databases[0].tables[0].rebuilds, 1);
}

TEST_F(ScriptRun, StopConfirmedBeforeTheBatchIsSent)
{
    struct Case {
        QMessageBox::StandardButton answer;
        bool sent;
    };
    for (const Case c : {Case{QMessageBox::Yes, false}, Case{QMessageBox::No, true}}) {
        SCOPED_TRACE(c.sent ? "No" : "Yes");
        server.setModel(model({{"db", true, Log{1, 2}, {}}}));
        open("db");
        Answerer answerer(c.answer, *dialog);
        // The press waits in the queue until the dialog shows the opening line.
        QListWidget* output = dialog->findChild<QListWidget*>("output");
        auto hook = QObject::connect(output->model(), &QAbstractItemModel::rowsInserted,
                                     [&](const QModelIndex&, int first, int) {
                                         if (first == 0)
                                             pressCancelSoon();
                                     });

        bool ok = false;
        ASSERT_NO_THROW(ok = purge->ExecuteAll());
        QObject::disconnect(hook);
        EXPECT_TRUE(ok);
        EXPECT_EQ(answerer.texts(), QStringList{kQuestion});
        EXPECT_EQ(answerer.linesWhenAsked, QList<int>{1});

        const QStringList lines = dialog->lines();
        if (c.sent) {
            ASSERT_EQ(lines.size(), 5) << lines.join('\n').toStdString();
            EXPECT_EQ(server.batches(), std::vector<std::string>{kPurgeBatch});
        } else {
            ASSERT_EQ(lines.size(), 3) << lines.join('\n').toStdString();
            EXPECT_EQ(lines[0], kOpening);
            EXPECT_TIMED(lines[1], "Script [sqlScript] finished without errors");
            EXPECT_EQ(lines[2], "");
            EXPECT_TRUE(server.events().empty()) << "nothing reached the server";
            EXPECT_EQ(server.model().databases[0].modifyLog->size(), 2u);
        }
        ASSERT_TRUE(waitHidden());
    }
}

TEST_F(ScriptRun, CancelWhileTheBatchRunsComesTooLateForThatRun)
{
    server.setModel(model({{"db", true, Log{}, {{"T1", "dbo", 1}}}}));
    server.setFaults({.holdBatch = kRebuildBatch});
    open("db");
    Answerer answerer(QMessageBox::Yes, *dialog);

    // The user presses Cancel while the server holds the batch, which then goes on.
    std::atomic<bool> pressed{false};
    std::thread user([&] {
        if (server.waitUntilHeld(std::chrono::milliseconds(kPatienceMs))) {
            pressCancelSoon();
            pressed = true;
        }
        server.release();
    });
    bool ok = false;
    EXPECT_NO_THROW(ok = rebuild->ExecuteAll());
    user.join();
    ASSERT_TRUE(pressed);
    EXPECT_TRUE(ok);

    // The question came once the batch had returned, after its result line.
    EXPECT_EQ(answerer.texts(), QStringList{kQuestion});
    EXPECT_EQ(answerer.linesWhenAsked, QList<int>{3});
    QStringList lines = dialog->lines();
    ASSERT_EQ(lines.size(), 5) << lines.join('\n').toStdString();
    EXPECT_TIMED(lines[2], "Ok");
    EXPECT_TIMED(lines[3], "Script [sqlScript] finished without errors");
    EXPECT_EQ(server.model().databases[0].tables[0].rebuilds, 1);

    // The next run starts without a stop request.
    server.setFaults({});
    server.clearEvents();
    EXPECT_TRUE(rebuild->ExecuteAll());
    EXPECT_EQ(server.batches(), std::vector<std::string>{kRebuildBatch});
    lines = dialog->lines();
    ASSERT_EQ(lines.size(), 5) << lines.join('\n').toStdString();
    EXPECT_TIMED(lines[2], "Ok");
    EXPECT_EQ(answerer.texts().size(), 1);
}

TEST_F(ScriptRun, CancelAfterTheRunHidesAtOnce)
{
    server.setModel(model({{"db", true, Log{1}, {}}}));
    open("db");
    Answerer answerer(QMessageBox::Yes, *dialog);
    EXPECT_TRUE(purge->ExecuteAll());
    ASSERT_TRUE(dialog->isVisible());
    ASSERT_TRUE(dialog->hidePending());
    EXPECT_FALSE(main->isEnabled());

    // A question would be answered inside the click, before it returns.
    QTest::mouseClick(cancel(), Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(main->isEnabled());
    EXPECT_TRUE(answerer.texts().isEmpty());

    // The next run shows it again.
    EXPECT_TRUE(purge->ExecuteAll());
    EXPECT_TRUE(dialog->isVisible());
    ASSERT_TRUE(waitHidden());
}

TEST_F(ScriptRun, DialogStaysUpAcrossRunsThatFollowEachOther)
{
    server.setModel(model({{"db", true, std::nullopt, {{"T1", "dbo", 1}}}}));
    open("db");
    ShowCounter counter(dialog.get());

    // Two runs back to back, as one click handler makes them.
    EXPECT_FALSE(purge->ExecuteAll());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(rebuild->ExecuteAll());
    QElapsedTimer sinceReturn;
    sinceReturn.start();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(main->isEnabled());
    EXPECT_EQ(counter.shows, 1);
    EXPECT_EQ(counter.hides, 0);

    // Only the last run's lines are left.
    const QStringList lines = dialog->lines();
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[1], kRebuildEcho);
    EXPECT_EQ(dialog->totalErrors(), 0);

    // Once events are processed it hides after the delay and gives the windows back.
    ASSERT_TRUE(waitHidden());
    EXPECT_GE(sinceReturn.elapsed(), 100);
    EXPECT_EQ(counter.hides, 1);
    EXPECT_TRUE(main->isEnabled());
    EXPECT_TRUE(dialog->lines().isEmpty());
}

TEST_F(ScriptRun, FailuresOutsideTheStatementsRaiseBeforeTheDialogShows)
{
    server.setModel(model({{"db", true, Log{1, 2}, {}}}));
    open("db");
    ShowCounter counter(dialog.get());

    struct Case {
        const char* what;
        std::function<void(Script&)> spoil;
        std::function<void()> restore;
    };
    const Case cases[] = {
        {"no connection", [](Script& s) { s.setConnection(nullptr); }, [] {}},
        {"no script item", [](Script& s) { s.SQLScripts.clear(); }, [] {}},
        {"connection closed", [this](Script&) { conn.Close(); }, [this] { open("db"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto script = makeScript(kPurgeLines);
        c.spoil(*script);
        EXPECT_THROW(script->ExecuteAll(), UsageError);
        EXPECT_EQ(counter.shows, 0);
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_TRUE(main->isEnabled());
        EXPECT_TRUE(QTest::qWaitFor([] { return !WaitCursor::isWaitShown() && !QGuiApplication::overrideCursor(); },
                                    kPatienceMs))
            << "wait pointer left on";
        c.restore();
    }
    EXPECT_TRUE(server.batches().empty());
    EXPECT_EQ(server.model().databases[0].modifyLog->size(), 2u);

    // The component is ready for a proper run afterwards.
    EXPECT_TRUE(purge->ExecuteAll());
}

TEST_F(ScriptRun, LettingGoOfTheConnectionKeepsLaterRunsWorking)
{
    server.setModel(model({{"a", true, Log{1, 2}, {}}, {"b", true, Log{5, 6, 7}, {}}}));
    open("a");
    EXPECT_TRUE(purge->ExecuteAll());

    // Closing and opening again between runs.
    conn.Close();
    setParams(conn, server.port(), "b");
    conn.open();
    server.clearEvents();
    EXPECT_TRUE(purge->ExecuteAll());
    auto batches = eventsOf(server, Kind::Batch);
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].database, "b");
    EXPECT_TIMED(dialog->lines()[2], "2 rows processed");

    // Pointed at another connection, the next run goes there and not to the old one.
    Connection other;
    setParams(other, server.port(), "a");
    other.open();
    server.clearEvents();
    purge->setConnection(&other);
    EXPECT_TRUE(purge->ExecuteAll());
    batches = eventsOf(server, Kind::Batch);
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].database, "a");

    // Set again to the same, open connection.
    server.clearEvents();
    purge->setConnection(&other);
    EXPECT_TRUE(purge->ExecuteAll());
    EXPECT_EQ(eventsOf(server, Kind::Batch).size(), 1u);

    // The other connection goes away first; the script holds on to nothing of it.
    other.Close();
    purge->setConnection(&conn);
    EXPECT_TRUE(purge->ExecuteAll());
}

TEST_F(ScriptRun, ConnectionLostInTheReplyIsAFailedStatement)
{
    server.setModel(model({{"db", true, Log{1, 2}, {{"T1", "dbo", 1}}}}));
    tds::Faults f;
    f.dropInReply = tds::DropRule{"DBCC", 0};
    server.setFaults(f);
    open("db");

    bool ok = true;
    ASSERT_NO_THROW(ok = rebuild->ExecuteAll());
    EXPECT_FALSE(ok);
    QStringList lines = dialog->lines();
    ASSERT_EQ(lines.size(), 5) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[2].startsWith("ERROR: ")) << lines[2].toStdString();
    EXPECT_TIMED(lines[3], "Script [sqlScript] finished with [1] error");

    // On the dead link the next run fails the same way, raising nothing.
    ASSERT_NO_THROW(ok = purge->ExecuteAll());
    EXPECT_FALSE(ok);
    lines = dialog->lines();
    ASSERT_EQ(lines.size(), 5) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[2].startsWith("ERROR: ")) << lines[2].toStdString();

    // Opened again, the same components work.
    open("db");
    EXPECT_TRUE(purge->ExecuteAll());
    EXPECT_TRUE(rebuild->ExecuteAll());
    EXPECT_EQ(server.batches(), (std::vector<std::string>{kPurgeBatch, kRebuildBatch}));
}

TEST_F(ScriptRun, ConnectionDestroyedBeforeTheScript)
{
    server.setModel(model({{"db", true, Log{1, 2}, {}}}));
    auto own = std::make_unique<Connection>();
    setParams(*own, server.port(), "db");
    own->open();
    auto script = makeScript(kPurgeLines);
    script->setConnection(own.get());
    EXPECT_TRUE(script->ExecuteAll());
    ASSERT_TRUE(waitHidden());

    own.reset(); // as when the window frees its components, the connection first
    EXPECT_THROW(script->ExecuteAll(), UsageError);
    EXPECT_FALSE(dialog->isVisible());
    script.reset();
}
