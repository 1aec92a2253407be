// The window survives a dying server, a silent one, malformed answers and odd names,
// and never gives the password away. The log lines read the same whether a statement ran or
// not, so each case also checks at the stand-in which batches arrived in which database and
// what is left there.
#include "support/AppFixture.h"
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using namespace testsupport;
using Kind = tds::Event::Kind;

namespace {

using LogRows = std::vector<std::optional<int64_t>>;
using Rebuilds = std::map<std::string, int>;

// The list request: the login names "Master" as the window writes it, the batch runs in
// the database as the server spells it.
const std::vector<std::string> kListed{"login Master", "list master"};

class AppFaults : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        setDatabases(twoDatabases());
        // Every line the dialog shows, kept beyond the dialog's own clearing.
        auto* output = form->FDGUIxScriptDialog1->findChild<QListWidget*>("output");
        QObject::connect(output->model(), &QAbstractItemModel::rowsInserted,
                         [this, output](const QModelIndex&, int first, int last) {
                             for (int i = first; i <= last; ++i)
                                 dialogLines << output->item(i)->text();
                         });
    }

    static std::vector<tds::Database> twoDatabases()
    {
        return {database("A", LogRows{1, 2, 3}, {{"T1", "dbo", 10}}),
                database("B", LogRows{5, 6}, {{"T2", "dbo", 20}})};
    }

    // The list request, then a clean slate of server events, log and dialog lines.
    void listDatabases()
    {
        ASSERT_EQ(click(form->BitBtn1), "");
        ASSERT_EQ(gridNames(), (QStringList{"A", "B"}));
        waitUntilIdle();
        server.clearEvents();
        form->mmoLog->clear();
        dialogLines.clear();
    }

    QString runMaintenance()
    {
        const QString box = click(form->BitBtn2);
        waitUntilIdle();
        return box;
    }

    QStringList errorLines() const { return dialogLines.filter(QRegularExpression("^ERROR: ")); }

    // A reply that breaks in one of A's batches ends that connection after the stand-in has
    // done the batch's work: A's later batch never reaches the server, and B is maintained on
    // a new connection.
    struct BrokenReply {
        const char* what;
        const std::string& batch;
        std::vector<std::string> traffic;
        LogRows rowsLeftInA;
        Rebuilds rebuildsInA;
    };
    static inline const BrokenReply kBrokenReplies[] = {
        {"purge",
         tdstest::PurgeScript,
         {"login A", "purge A", "login B", "purge B", "rebuild B"},
         {3},
         {{"dbo.T1", 0}}},
        {"rebuild", tdstest::RebuildScript, maintained({"A", "B"}), {3}, {{"dbo.T1", 1}}},
    };

    // With the fault set: a statement that fails raises nothing, both steps of A close as
    // usual, the dialog shows the error, and the run goes on with B.
    void expectTheRunGoesOn(const BrokenReply& b)
    {
        EXPECT_EQ(runMaintenance(), "");
        server.setFaults({});
        EXPECT_EQ(logLines(), cleanLines({"A", "B"}));
        EXPECT_GE(errorLines().size(), 1) << dialogLines.join("\n").toStdString();
        EXPECT_EQ(traffic(), b.traffic);
        EXPECT_EQ(rowsLeft("A"), b.rowsLeftInA);
        EXPECT_EQ(rebuilds("A"), b.rebuildsInA);
        EXPECT_EQ(rowsLeft("B"), LogRows{6});
        EXPECT_EQ(rebuilds("B"), (Rebuilds{{"dbo.T2", 1}}));
    }

    QStringList dialogLines;
};

TEST_F(AppFaults, DroppedWhileTheListIsReadGoesToTheErrorBoxAndTheNextClickWorks)
{
    struct Case {
        const char* what;
        tds::Faults faults;
        std::vector<std::string> traffic;
    };
    const Case cases[] = {
        {"during the login", {.dropAtLogin = true}, {"refused Master"}},
        {"in the middle of the rows", {.dropInReply = tds::DropRule{tdstest::ListQuery, 30}}, kListed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.clearEvents();
        server.setFaults(c.faults);
        EXPECT_FALSE(click(form->BitBtn1).isEmpty());
        EXPECT_EQ(traffic(), c.traffic);
        EXPECT_TRUE(gridNames().isEmpty());

        server.setFaults({});
        server.clearEvents();
        EXPECT_EQ(click(form->BitBtn1), "");
        EXPECT_EQ(gridNames(), (QStringList{"A", "B"}));
        EXPECT_EQ(traffic(), kListed);
    }
}

TEST_F(AppFaults, DroppedInTheMiddleOfABatchShowsInTheDialogAndTheRunGoesOn)
{
    for (const BrokenReply& b : kBrokenReplies) {
        SCOPED_TRACE(b.what);
        setDatabases(twoDatabases());
        ASSERT_NO_FATAL_FAILURE(listDatabases());
        server.setFaults({.dropInReply = tds::DropRule{b.batch, 20}});
        ASSERT_NO_FATAL_FAILURE(expectTheRunGoesOn(b));
    }
}

TEST_F(AppFaults, ServerThatNeverAnswersTheLoginEndsInTheErrorBox)
{
    server.setFaults({.silent = true});
    form->dbconn->loginTimeout = 1;
    const QString box = click(form->BitBtn1);
    EXPECT_TRUE(box.contains("Timeout expired")) << box.toStdString();
    EXPECT_EQ(traffic(), std::vector<std::string>{});
    server.setFaults({});
    EXPECT_EQ(click(form->BitBtn1), "");
    EXPECT_TRUE(form->BitBtn2->isVisible());
    EXPECT_EQ(traffic(), kListed);
}

// The window gives a server 30 seconds to answer a login, and the driver gets that value.
TEST_F(AppFaults, TheLoginTimeOutIsThirtySecondsByDefault)
{
    EXPECT_EQ(form->dbconn->loginTimeout, 30);
    ASSERT_EQ(click(form->BitBtn1), "");
    SQLULEN seconds = 0;
    ASSERT_TRUE(
        SQL_SUCCEEDED(SQLGetConnectAttrW(form->dbconn->handle(), SQL_ATTR_LOGIN_TIMEOUT, &seconds, 0, nullptr)));
    EXPECT_EQ(seconds, 30u);
}

// A batch has no time limit: held on the server for longer than any driver's default, it
// completes, also when the login time-out is shorter than the wait.
TEST_F(AppFaults, ABatchHeldForSecondsCompletes)
{
    struct Case {
        const char* what;
        int loginTimeout; // 0: the window's own setting
        std::chrono::seconds held;
    };
    const Case cases[] = {
        {"with the window's settings", 0, std::chrono::seconds(5)},
        {"with a login time-out shorter than the wait", 1, std::chrono::seconds(3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setDatabases({database("A", LogRows{1, 2, 3}, {{"T1", "dbo", 10}})});
        if (c.loginTimeout)
            form->dbconn->loginTimeout = c.loginTimeout;
        ASSERT_EQ(click(form->BitBtn1), "");
        waitUntilIdle();
        server.clearEvents();
        dialogLines.clear();
        server.setFaults({.batchDelay = c.held, .delayBatchContains = tdstest::RebuildScript});

        EXPECT_EQ(click(form->BitBtn2), "");
        waitUntilIdle();
        server.setFaults({});

        EXPECT_EQ(errorLines(), QStringList()) << dialogLines.join("\n").toStdString();
        EXPECT_EQ(traffic(), maintained({"A"}));
        EXPECT_EQ(rowsLeft("A"), LogRows{3});
        EXPECT_EQ(rebuilds("A"), (Rebuilds{{"dbo.T1", 1}}));
    }
}

TEST_F(AppFaults, MalformedAnswersGiveAnErrorNeverACrash)
{
    using How = tds::Mangle::How;
    for (How how : {How::Truncate, How::UnknownToken, How::WrongLength}) {
        SCOPED_TRACE(int(how));
        server.clearEvents();
        server.setFaults({.mangle = tds::Mangle{how, tdstest::ListQuery}});
        EXPECT_FALSE(click(form->BitBtn1).isEmpty());
        EXPECT_EQ(traffic(), kListed);
        EXPECT_TRUE(gridNames().isEmpty());
        server.setFaults({});

        for (const BrokenReply& b : kBrokenReplies) {
            SCOPED_TRACE(b.what);
            setDatabases(twoDatabases());
            ASSERT_NO_FATAL_FAILURE(listDatabases());
            server.setFaults({.mangle = tds::Mangle{how, b.batch}});
            ASSERT_NO_FATAL_FAILURE(expectTheRunGoesOn(b));
        }
    }
}

TEST_F(AppFaults, OddNamesLogInToExactlyThatDatabase)
{
    const QStringList names = {
        " lead",
        "trail ",
        "it's",
        "a\"b",
        "semi;colon",
        "x=y",
        "{brace}",
        "x}};Database=master;",
        "[br]]acket",
        "数据库",
        QString(128, 'z'),
        "x;Database=master",
    };
    std::vector<tds::Database> dbs;
    for (const QString& n : names)
        dbs.push_back(database(n.toStdString(), LogRows{1, 2}));
    setDatabases(dbs);
    EXPECT_EQ(click(form->BitBtn1), "");
    const QStringList listed = gridNames();
    ASSERT_EQ(listed.size(), names.size());
    server.clearEvents();
    EXPECT_EQ(click(form->BitBtn2), "");

    QStringList expected;
    for (const QString& n : listed)
        expected += cleanLines(n);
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
    for (const auto& db : server.model().databases)
        EXPECT_EQ(db.modifyLog->size(), 1u) << db.name;
}

// A home, temp and working folder of the process's own while it lives: whatever the program
// writes meanwhile lands there, and nothing else is in them. The old ones come back after.
class PrivateFolders {
public:
    PrivateFolders()
    {
        savedCwd_ = QDir::currentPath();
        for (const char* name : kVariables)
            saved_.push_back({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
        const QString base = root_.path();
        for (const char* sub : {"home", "tmp", "work", "runtime"})
            QDir(base).mkpath(sub);
        QFile::setPermissions(base + "/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("HOME", QFile::encodeName(base + "/home"));
        qputenv("TMPDIR", QFile::encodeName(base + "/tmp"));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(base + "/home/.config"));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(base + "/home/.cache"));
        qputenv("XDG_DATA_HOME", QFile::encodeName(base + "/home/.local/share"));
        qputenv("XDG_STATE_HOME", QFile::encodeName(base + "/home/.local/state"));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(base + "/runtime"));
        QDir::setCurrent(base + "/work");
    }
    ~PrivateFolders()
    {
        QDir::setCurrent(savedCwd_);
        for (const Saved& s : saved_) {
            if (s.set)
                qputenv(s.name, s.value);
            else
                qunsetenv(s.name);
        }
    }
    QString root() const { return root_.path(); }

private:
    static constexpr const char* kVariables[] = {"HOME",          "TMPDIR",         "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                                                 "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"};
    struct Saved {
        const char* name;
        QByteArray value;
        bool set;
    };
    QTemporaryDir root_;
    QString savedCwd_;
    std::vector<Saved> saved_;
};

// Collects what the process writes to its standard output and error meanwhile.
class CapturedOutput {
public:
    explicit CapturedOutput(const QString& file) : path_(file)
    {
        const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::fflush(stdout);
        std::fflush(stderr);
        savedOut_ = dup(1);
        savedErr_ = dup(2);
        dup2(fd, 1);
        dup2(fd, 2);
        ::close(fd);
    }
    QByteArray finish()
    {
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(savedOut_, 1);
        dup2(savedErr_, 2);
        close(savedOut_);
        close(savedErr_);
        QFile f(path_);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }

private:
    QString path_;
    int savedOut_ = -1, savedErr_ = -1;
};

// The regular files the process holds open for writing, its standard streams aside.
QStringList filesOpenForWriting()
{
    QStringList out;
    for (const QFileInfo& fd :
         QDir("/proc/self/fd").entryInfoList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
        if (fd.fileName().toInt() <= 2)
            continue;
        const QString target = fd.symLinkTarget();
        QFile flags("/proc/self/fdinfo/" + fd.fileName());
        if (target.isEmpty() || !QFileInfo(target).isFile() || !flags.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : flags.readAll().split('\n'))
            if (line.startsWith("flags:") && (line.mid(6).trimmed().toInt(nullptr, 8) & O_ACCMODE) != O_RDONLY)
                out << target;
    }
    return out;
}

TEST_F(AppFaults, PasswordAppearsNowhere)
{
    const QString password = QString::fromStdString(kPassword);
    ASSERT_TRUE(password.contains(';') && password.contains('}') && password.contains('=') && password.contains(' '));
    const QByteArray needle = password.toUtf8();

    setDatabases({database("A", LogRows{1, 2}, {{"T1", "dbo", 10}, {"T2", "other", 11}}),
                  database("NoLog", std::nullopt), database("Off", LogRows{1}, {}, false)});
    QStringList boxes;
    QByteArray printed;
    QStringList written;
    {
        PrivateFolders folders;
        CapturedOutput captured(folders.root() + "/output");
        boxes << click(form->BitBtn1);
        boxes << click(form->BitBtn2); // logs in with the password; Off fails to open
        waitUntilIdle();
        server.setFaults({.refuseLogin = true});
        boxes << click(form->BitBtn1);
        server.setFaults({});
        boxes.removeAll(QString());
        written = filesOpenForWriting();
        printed = captured.finish();

        // Every file written under the private folders, and every one still open for writing.
        QDirIterator it(folders.root(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext())
            written << it.next();
        written.removeAll(folders.root() + "/output");
        for (const QString& path : written) {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly)) {
                EXPECT_FALSE(file.readAll().contains(needle)) << path.toStdString();
            }
        }
    }

    ASSERT_GE(eventsOf(server, Kind::Login).size(), 3u); // the password did its work
    EXPECT_EQ(boxes.size(), 2) << boxes.join("\n").toStdString();
    EXPECT_FALSE(form->mmoLog->text().contains(password));
    EXPECT_FALSE(boxes.join("\n").contains(password)) << boxes.join("\n").toStdString();
    EXPECT_FALSE(dialogLines.join("\n").contains(password));
    EXPECT_FALSE(printed.contains(needle)) << printed.toStdString();
}

} // namespace
