// The window survives a dying server, a silent one, malformed answers and odd names,
// and never gives the password away.
#include "support/AppFixture.h"
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QListWidget>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <cstdio>
#include <unistd.h>

using namespace testsupport;
using Kind = tds::Event::Kind;

namespace {

// Substrings that fault rules match to pick the batch they hit: the database listing, the purge
// and the rebuild.
const char* kListText = "SysDatabases";
const char* kPurgeText = "T_MODIFYLOG";
const char* kRebuildText = "DBREINDEX";

// Builds a row list with no NULLs from plain values.
std::vector<std::optional<int64_t>> rows(std::initializer_list<int64_t> values)
{
    return {values.begin(), values.end()};
}

// The four log lines expected, in order, for one maintained database: purge begins, purge done,
// index work begins, index work done.
QStringList stepLines(const QString& db)
{
    return {db + "开始Modity清除....", db + "完成Modity清除", db + "开始索引优化....", db + "完成索引优化"};
}

// Each test starts with two databases, A and B, each holding log rows and one dbo table.
class AppFaults : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        setDatabases({database("A", rows({1, 2, 3}), {{"T1", "dbo", 10}}), database("B", rows({5, 6}), {{"T2", "dbo", 20}})});
        // Every line the dialog shows, kept beyond the dialog's own clearing.
        auto* output = form->FDGUIxScriptDialog1->findChild<QListWidget*>("output");
        // The dialog clears its own list, so every inserted row is copied into dialogLines as it
        // arrives; tests read lines the dialog no longer shows.
        QObject::connect(output->model(), &QAbstractItemModel::rowsInserted,
                         [this, output](const QModelIndex&, int first, int last) {
                             for (int i = first; i <= last; ++i)
                                 dialogLines << output->item(i)->text();
                         });
    }

    // Lists the databases, then runs the maintenance; returns the boxes' texts.
    QStringList listAndMaintain()
    {
        QStringList boxes;
        boxes << click(form->BitBtn1);
        boxes << click(form->BitBtn2);
        // A click that raised no box gives an empty text; dropping those leaves only the boxes
        // actually shown.
        boxes.removeAll(QString());
        return boxes;
    }

    QStringList dialogLines;
};

TEST_F(AppFaults, DroppedWhileTheListIsReadGoesToTheErrorBoxAndTheNextClickWorks)
{
    struct Case {
        const char* what;
        tds::Faults faults;
    };
    tds::Faults atLogin;
    atLogin.dropAtLogin = true;
    tds::Faults inRows;
    // The connection is dropped partway through the reply to the listing batch.
    inRows.dropInReply = tds::DropRule{kListText, 30};  // well inside the reply
    for (const Case& c : {Case{"during the login", atLogin}, Case{"in the middle of the rows", inRows}}) {
        SCOPED_TRACE(c.what);
        server.setFaults(c.faults);
        // The faulty click must show a box; with faults cleared, the next click must show none and
        // list both databases, so the broken connection leaves nothing behind.
        EXPECT_FALSE(click(form->BitBtn1).isEmpty());
        server.setFaults({});
        EXPECT_EQ(click(form->BitBtn1), "");
        EXPECT_EQ(gridNames(), (QStringList{"A", "B"}));
    }
}

TEST_F(AppFaults, DroppedInTheMiddleOfABatchShowsInTheDialogAndTheRunGoesOn)
{
    // Each pass drops the connection in the middle of the reply to one batch, first the purge,
    // then the rebuild.
    for (const char* batch : {kPurgeText, kRebuildText}) {
        SCOPED_TRACE(batch);
        form->mmoLog->clear();
        dialogLines.clear();
        EXPECT_EQ(click(form->BitBtn1), "");
        tds::Faults f;
        f.dropInReply = tds::DropRule{batch, 20};
        server.setFaults(f);
        // A statement that fails raises nothing: both steps of A close as usual, and B is
        // maintained on a new connection.
        EXPECT_EQ(click(form->BitBtn2), "");
        // All four steps are logged for both A and B, and at least one "ERROR: " line reaches the
        // dialog.
        EXPECT_EQ(logLines(), stepLines("A") + stepLines("B"));
        EXPECT_GE(dialogLines.filter(QRegularExpression("^ERROR: ")).size(), 1) << dialogLines.join("\n").toStdString();
        server.setFaults({});
    }
}

TEST_F(AppFaults, ServerThatNeverAnswersTheLoginEndsInTheErrorBox)
{
    tds::Faults f;
    f.silent = true;
    server.setFaults(f);
    // A one-second login timeout bounds the wait on the silent server; afterwards the list works
    // again and the second button is visible.
    form->dbconn->loginTimeout = 1;
    const QString box = click(form->BitBtn1);
    EXPECT_TRUE(box.contains("Timeout expired")) << box.toStdString();
    server.setFaults({});
    EXPECT_EQ(click(form->BitBtn1), "");
    EXPECT_TRUE(form->BitBtn2->isVisible());
}

TEST_F(AppFaults, SlowBatchIsWaitedFor)
{
    EXPECT_EQ(click(form->BitBtn1), "");
    tds::Faults f;
    // Only batches containing DBREINDEX are delayed, by 500 ms; the run must still finish all
    // steps, with A's table rebuilt once.
    f.batchDelay = std::chrono::milliseconds(500);
    f.delayBatchContains = kRebuildText;
    server.setFaults(f);
    EXPECT_EQ(click(form->BitBtn2), "");
    EXPECT_EQ(logLines(), stepLines("A") + stepLines("B"));
    EXPECT_EQ(server.model().databases[0].tables[0].rebuilds, 1);
}

TEST_F(AppFaults, MalformedAnswersGiveAnErrorNeverACrash)
{
    using How = tds::Mangle::How;
    // Each way of mangling is tried on the listing reply first, then on each maintenance batch;
    // the listing's failure must show a box, while the maintenance must still log every step.
    for (How how : {How::Truncate, How::UnknownToken, How::WrongLength}) {
        SCOPED_TRACE(int(how));
        server.setFaults({});
        tds::Faults f;
        f.mangle = tds::Mangle{how, kListText};
        server.setFaults(f);
        EXPECT_FALSE(click(form->BitBtn1).isEmpty());
        server.setFaults({});
        EXPECT_EQ(click(form->BitBtn1), "");
        for (const char* batch : {kPurgeText, kRebuildText}) {
            f.mangle = tds::Mangle{how, batch};
            server.setFaults(f);
            form->mmoLog->clear();
            EXPECT_EQ(click(form->BitBtn2), "");
            EXPECT_EQ(logLines(), stepLines("A") + stepLines("B"));
        }
    }
}

TEST_F(AppFaults, OddNamesLogInToExactlyThatDatabase)
{
    // These names hold spaces, quotes, ';', '=', braces, brackets, non-ASCII text, 128 characters,
    // and texts shaped like connection-string pairs naming master.
    const QStringList names = {
        " lead", "trail ", "it's", "a\"b", "semi;colon", "x=y", "{brace}", "x}};Database=master;", "[br]]acket",
        "数据库", QString(128, 'z'), "x;Database=master",
    };
    std::vector<tds::Database> dbs;
    for (const QString& n : names)
        dbs.push_back(database(n.toStdString(), rows({1, 2})));
    setDatabases(dbs);
    EXPECT_EQ(click(form->BitBtn1), "");
    const QStringList listed = gridNames();
    ASSERT_EQ(listed.size(), names.size());
    // Events are cleared after listing so the counts below cover only the maintenance run.
    server.clearEvents();
    EXPECT_EQ(click(form->BitBtn2), "");

    QStringList expected;
    for (const QString& n : listed)
        expected += stepLines(n);
    EXPECT_EQ(logLines(), expected);

    // Each name's two batches ran in that database, and nothing ran in master.
    std::map<std::string, int> batchesIn;
    for (const auto& e : server.events())
        if (e.kind == Kind::Batch && e.text.rfind("USE ", 0) != 0) {
            ++batchesIn[e.database];
        }
    for (const QString& n : names)
        EXPECT_EQ(batchesIn[n.toStdString()], 2) << n.toStdString();
    EXPECT_EQ(batchesIn.count("master"), 0u);
    // Each log held 1, 2, so after the purge only the row with 2 is left.
    for (const auto& db : server.model().databases)
        EXPECT_EQ(db.modifyLog->size(), 1u) << db.name;
}

// Collects what the process writes to its standard output and error meanwhile.
class CapturedOutput {
public:
    // Buffered output is flushed first so that only output written afterwards lands in the
    // temporary file. Descriptors 1 and 2 are then saved and pointed at that file.
    CapturedOutput()
    {
        file_.open();
        std::fflush(stdout);
        std::fflush(stderr);
        savedOut_ = dup(1);
        savedErr_ = dup(2);
        dup2(file_.handle(), 1);
        dup2(file_.handle(), 2);
    }
    // Flushes again, puts the saved descriptors back on 1 and 2, closes the copies, and reads the
    // file through a fresh QFile opened by name.
    QByteArray finish()
    {
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(savedOut_, 1);
        dup2(savedErr_, 2);
        close(savedOut_);
        close(savedErr_);
        QFile f(file_.fileName());
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }

private:
    QTemporaryFile file_;
    int savedOut_ = -1, savedErr_ = -1;
};

TEST_F(AppFaults, PasswordAppearsNowhere)
{
    const QString password = QString::fromStdString(kPassword);
    // The password holds ';', '}', '=' and a space, characters with meaning in connection strings,
    // so any place that embeds it is exercised.
    ASSERT_TRUE(password.contains(';') && password.contains('}') && password.contains('=') && password.contains(' '));
    // Starting one second early lets files written right at the start pass the modification-time
    // filter below.
    const QDateTime started = QDateTime::currentDateTime().addSecs(-1);

    // A has a table outside dbo, NoLog has no log table, and Off is offline, so the run produces
    // error boxes and messages in which the password must not appear.
    setDatabases({database("A", rows({1, 2}), {{"T1", "dbo", 10}, {"T2", "other", 11}}), database("NoLog", std::nullopt),
                  database("Off", rows({1}), {}, false)});
    CapturedOutput captured;
    QStringList boxes = listAndMaintain();  // logs in with the password; Off fails to open
    tds::Faults f;
    f.refuseLogin = true;
    server.setFaults(f);
    boxes << click(form->BitBtn1);
    server.setFaults({});
    const QByteArray printed = captured.finish();

    // At least three logins prove the password was really used during the run.
    ASSERT_GE(eventsOf(server, Kind::Login).size(), 3u);  // the password did its work
    EXPECT_GE(boxes.size(), 2);
    EXPECT_FALSE(form->mmoLog->Text().contains(password));
    EXPECT_FALSE(boxes.join("\n").contains(password)) << boxes.join("\n").toStdString();
    EXPECT_FALSE(dialogLines.join("\n").contains(password));
    EXPECT_FALSE(QString::fromUtf8(printed).contains(password));

    // No file written meanwhile under the places a program writes to holds it.
    const QByteArray needle = password.toUtf8();
    for (const QString& root : {QDir::homePath(), QDir::tempPath(), QDir::currentPath()}) {
        QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo info(it.next());
            // Files last modified before the run or larger than 50 MiB are skipped.
            if (info.lastModified() < started || info.size() > 50 * 1024 * 1024)
                continue;
            QFile file(info.filePath());
            if (file.open(QIODevice::ReadOnly)) {
                EXPECT_FALSE(file.readAll().contains(needle)) << info.filePath().toStdString();
            }
        }
    }
}

} // namespace
