/*
 * Drives Connection against a tds::Server that records each login, failed login, batch and
 * disconnect. The tests check what the server actually receives: the database and password at
 * login, any USE batch sent after it, and the DriverError, UsageError or UnusablePassword thrown
 * when an open cannot proceed. Before each test the fixture seeds the server with Sales, Old and
 * every name in kOddNames. Further tests cover the static helpers chooseDriver and isFreeTds, the
 * check that the session landed in the database asked for, and how a kept driver choice is dropped
 * after an open fails.
 */
#include "SqlTexts.h"
#include "data/Query.h"
#include "support/StandIn.h"
#include <QTest>
#include <gtest/gtest.h>

using namespace platform::data;
using namespace testsupport;
using Kind = tds::Event::Kind;

namespace {

// The names hold spaces, quotes, '=', ';', braces, closing brackets, non-Latin characters, and one
// runs to 128 characters. Those holding "};" cannot go into a FreeTDS connection string, so they
// must arrive by a USE batch instead.
const QStringList kOddNames = {
    QStringLiteral("  padded  "),  QStringLiteral("it's \"quoted\""),
    QStringLiteral("a=b;c"),       QStringLiteral("{braced}"),
    QStringLiteral("x}y"),         QStringLiteral("[bracket]]"),
    QStringLiteral("销售数据"),    QStringLiteral("x}};Database=master;"),
    QStringLiteral("semi};colon"), QString(128, QLatin1Char('n')),
};

class ConnectionTest : public ::testing::Test {
protected:
    // SetUp runs for every test, so each one starts from a fresh model. Old is the entry the
    // offline-database case expects to be refused with the offline message.
    void SetUp() override
    {
        tds::Model m;
        m.saPassword = kPassword;
        m.databases.push_back({"Sales", true, {}, {}});
        m.databases.push_back({"Old", false, {}, {}});
        for (const QString& n : kOddNames)
            m.databases.push_back({utf8(n), true, {}, {}});
        server.setModel(m);
        server.start();
    }

    // Where the login went, and the USE batches sent after it.
    std::string loginDatabase()
    {
        auto logins = eventsOf(server, Kind::Login);
        return logins.empty() ? "<none>" : logins.back().database;
    }
    std::vector<std::string> useBatches()
    {
        // rfind with position 0 is a prefix test, so only batches beginning with "USE " are kept,
        // in the order they were sent.
        std::vector<std::string> out;
        for (auto& t : server.batches())
            if (t.rfind("USE ", 0) == 0)
                out.push_back(t);
        return out;
    }

    // Port 0 lets the server pick a free port, which the tests read back through server.port().
    tds::Server server{tds::Model{}, 0};
    Connection conn;
};

TEST_F(ConnectionTest, OpensOnTheNamedDatabase)
{
    setParams(conn, server.port(), "Sales");
    conn.setConnected(true);
    EXPECT_TRUE(conn.Connected());
    auto logins = eventsOf(server, Kind::Login);
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].database, "Sales");
    EXPECT_EQ(logins[0].user, "sa");
    EXPECT_EQ(logins[0].password, kPassword);
    conn.Close();
    EXPECT_FALSE(conn.Connected());
    // Calling Close a second time must neither throw nor change the state.
    conn.Close(); // closing a closed connection does nothing
}

TEST_F(ConnectionTest, FailuresCarryTheDriverMessageAndLeaveItClosed)
{
    struct Case {
        const char* what;
        QString database;
        QString password;
        bool stopServer;
        const char* expected;
    };
    // The wrong password mixes braces, ';' and non-Latin characters, so the check below that the
    // message never repeats it is a hard one.
    const Case cases[] = {
        {"wrong password", "Sales", "Wr0ng;pw=}{ 口令", false, "Login failed for user 'sa'."},
        {"unknown database", "Nope", QString::fromStdString(kPassword), false,
         "Cannot open database \"Nope\" requested by the login. The login failed."},
        {"offline database", "Old", QString::fromStdString(kPassword), false,
         "Database 'Old' cannot be opened because it is offline."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The events are cleared per case, so exactly one LoginFailed is expected each time round.
        server.clearEvents();
        setParams(conn, server.port(), c.database, c.password);
        try {
            conn.setConnected(true);
            FAIL() << "no exception";
        } catch (const DriverError& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
            // Whatever password was sent, refused or not, the message does not carry it.
            EXPECT_EQ(std::string(e.what()).find(utf8(c.password)), std::string::npos) << e.what();
        }
        EXPECT_FALSE(conn.Connected());
        const auto refused = eventsOf(server, Kind::LoginFailed);
        ASSERT_EQ(refused.size(), 1u);
        // This confirms that the password looked for in the message is the very one the server
        // received, so the earlier absence check means something.
        EXPECT_EQ(refused[0].password, utf8(c.password)) << "the password searched for is the one sent";
        // The next call works.
        setParams(conn, server.port(), "Sales");
        conn.setConnected(true);
        EXPECT_TRUE(conn.Connected());
        conn.Close();
    }
}

TEST_F(ConnectionTest, NoServerListening)
{
    // The port is read before stop(), so the open aims at a port where nothing listens any more.
    const uint16_t port = server.port();
    server.stop();
    setParams(conn, port, "Sales");
    EXPECT_THROW(conn.setConnected(true), DriverError);
    EXPECT_FALSE(conn.Connected());
}

TEST_F(ConnectionTest, OddNamesReachTheServerExactly)
{
    for (const QString& name : kOddNames) {
        SCOPED_TRACE(utf8(name));
        server.clearEvents();
        setParams(conn, server.port(), name);
        conn.setConnected(true);
        if (name.contains("};")) {
            // FreeTDS cannot carry "};" in its connection string: the name goes as USE after the login.
            QString quoted = name;
            // Brackets are doubled for the bracketed USE identifier. "x}};Database=master;" has
            // none, so it goes out as "USE [x}};Database=master;]".
            quoted.replace("]", "]]");
            EXPECT_EQ(loginDatabase(), "");
            EXPECT_EQ(useBatches(), std::vector<std::string>{utf8("USE [" + quoted + "]")});
        } else {
            EXPECT_EQ(loginDatabase(), utf8(name));
            EXPECT_TRUE(useBatches().empty());
        }
        conn.Close();
    }
}

TEST_F(ConnectionTest, NameThatOnlyLooksLikeAnOptionNeverOpensAnotherDatabase)
{
    // No database of this name exists: the open must fail rather than land in master.
    setParams(conn, server.port(), "zz}};Database=master;");
    EXPECT_THROW(conn.setConnected(true), DriverError);
    EXPECT_FALSE(conn.Connected());
    // Failing is not enough on its own: no login may have named master either.
    for (auto& e : eventsOf(server, Kind::Login))
        EXPECT_NE(e.database, "master");
}

TEST_F(ConnectionTest, PasswordThatFreeTdsCannotTakeIsRefusedBeforeAnythingIsSent)
{
    setParams(conn, server.port(), "Sales", "ab};cd");
    try {
        conn.setConnected(true);
        FAIL() << "no exception";
    } catch (const UnusablePassword& e) {
        EXPECT_NE(std::string(e.what()).find("};"), std::string::npos);
        EXPECT_EQ(std::string(e.what()).find("ab};cd"), std::string::npos);
    }
    // No event at all means the password was refused before any connection was made.
    EXPECT_TRUE(server.events().empty());
}

TEST_F(ConnectionTest, EmptyPasswordIsTriedAsEmpty)
{
    setParams(conn, server.port(), "Sales", "");
    // The model's password is kPassword, so an empty password sent as it stands is refused by the
    // server, not filled in.
    EXPECT_THROW(conn.setConnected(true), DriverError);
    auto failed = eventsOf(server, Kind::LoginFailed);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].password, "");
}

TEST_F(ConnectionTest, SameNameTwiceIsTwoLogins)
{
    for (int i = 0; i < 2; ++i) {
        // The first Close acts on a connection that was never opened.
        conn.Close();
        setParams(conn, server.port(), "Sales");
        conn.setConnected(true);
    }
    EXPECT_EQ(eventsOf(server, Kind::Login).size(), 2u);
}

TEST_F(ConnectionTest, CloseClosesAnOpenQueryFirst)
{
    setParams(conn, server.port(), "master");
    conn.setConnected(true);
    Query q;
    q.setConnection(&conn);
    q.SQL = linesOf(tdstest::ListQuery);
    q.open();
    EXPECT_TRUE(q.isActive());
    conn.Close();
    // Closing the connection must first deactivate a query still open on it.
    EXPECT_FALSE(q.isActive());
}

TEST(DriverChoice, FollowsThePreferenceNotTheInstalledOrder)
{
    struct Case {
        QStringList installed;
        QString expected;
    };
    // The preference order decides, not the order in the list. "SQL Server" wins even though it is
    // listed second, and 11.0 beats 10.0, whose name is in lower case. "11.0x" matches nothing, so
    // names must match whole, and an empty list gives an empty name.
    const Case cases[] = {
        {{"FreeTDS", "SQL Server"}, "SQL Server"},
        {{"sql server native client 10.0", "SQL Server Native Client 11.0"}, "SQL Server Native Client 11.0"},
        {{"ODBC Driver 17 for SQL Server", "ODBC Driver 18 for SQL Server", "FreeTDS"},
         "ODBC Driver 18 for SQL Server"},
        {{"FreeTDS"}, "FreeTDS"},
        {{"SQL Server Native Client 11.0x", "PostgreSQL"}, ""},
        {{}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Connection::chooseDriver(c.installed), c.expected) << c.installed.join(",").toStdString();
}

} // namespace

namespace {

TEST_F(ConnectionTest, ServerThatNeverAnswersTheLoginTimesOut)
{
    tds::Faults f;
    // A silent server accepts the connection but never replies, so the open can only end by the
    // login timeout. "HYT00" is the ODBC timeout state.
    f.silent = true;
    server.setFaults(f);
    conn.loginTimeout = 1;
    setParams(conn, server.port(), "Sales");
    try {
        conn.setConnected(true);
        FAIL() << "no exception";
    } catch (const DriverError& e) {
        ASSERT_FALSE(e.records().empty());
        EXPECT_EQ(e.records().front().sqlState, "HYT00") << e.what();
    }
    EXPECT_FALSE(conn.Connected());
}

TEST_F(ConnectionTest, ConnectionDroppedDuringTheLogin)
{
    tds::Faults f;
    f.dropAtLogin = true;
    server.setFaults(f);
    setParams(conn, server.port(), "Sales");
    EXPECT_THROW(conn.setConnected(true), DriverError);
    EXPECT_FALSE(conn.Connected());
    // Clearing the faults and reopening shows that the dropped login left no state behind that
    // blocks the next open.
    server.setFaults({});
    conn.setConnected(true);
    EXPECT_TRUE(conn.Connected());
}

} // namespace

namespace {

TEST_F(ConnectionTest, EmptyDatabaseNameFailsInsteadOfOpeningTheDefault)
{
    setParams(conn, server.port(), "");
    // An empty name is a UsageError, raised before the server sees anything.
    EXPECT_THROW(conn.setConnected(true), UsageError);
    EXPECT_FALSE(conn.Connected());
    EXPECT_TRUE(server.events().empty());
}

} // namespace

namespace {

TEST(DriverDialect, FreeTdsIsToldByItsLibraryWhateverItsName)
{
    struct Case {
        QString name;
        QString library;
        bool freetds;
    };
    // The library file decides whenever one is given: a path, a ".so.0" suffix, a Windows
    // "tdsodbc.dll" or an upper-case ".dylib" all count as FreeTDS. "libmyodbc" and "libtdsodbcx"
    // do not, so the stem must match exactly. Only when the library is empty does the driver name
    // "FreeTDS" count.
    const Case cases[] = {
        {"SQL Server", "libtdsodbc.so", true},
        {"SQL Server", "/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so", true},
        {"ODBC Driver 18 for SQL Server", "/usr/local/lib/libtdsodbc.so.0", true},
        {"SQL Native Client", "C:\\FreeTDS\\bin\\tdsodbc.dll", true},
        {"FreeTDS", "/opt/homebrew/lib/LIBTDSODBC.dylib", true},
        {"FreeTDS", "", true},
        {"ODBC Driver 18 for SQL Server", "/opt/microsoft/msodbcsql18/lib64/libmsodbcsql-18.3.so.2.1", false},
        {"SQL Server", "SQLSRV32.dll", false},
        {"FreeTDS", "/usr/lib/libmyodbc8w.so", false},
        {"SQL Server", "", false},
        {"SQL Server", "/opt/libtdsodbcx.so", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Connection::isFreeTds(c.name, c.library), c.freetds) << utf8(c.name) << " / " << utf8(c.library);
}

// The stand-in tells the driver, in its login reply, that the session is in `told`.
TEST_F(ConnectionTest, AnOpenIsKeptOnlyInTheDatabaseAskedFor)
{
    struct Case {
        std::string told;
        bool kept;
    };
    // "SALES" and "sales   " are kept, so the comparison ignores case and trailing spaces. A
    // leading space, a longer name, a shorter name and master are all refused. An empty value
    // keeps the session as it was opened.
    const Case cases[] = {
        {"", true},        {"SALES", true},   {"sales   ", true}, {"master", false},
        {" Sales", false}, {"Sales2", false}, {"Sale", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.told);
        server.clearEvents();
        tds::Faults f;
        f.loginReplyDatabase = c.told;
        server.setFaults(f);
        setParams(conn, server.port(), "Sales");
        if (c.kept) {
            conn.setConnected(true);
            EXPECT_TRUE(conn.Connected());
            conn.Close();
            continue;
        }
        try {
            conn.setConnected(true);
            FAIL() << "no exception";
        } catch (const DriverError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("The connection went to the database \"%1\" instead of \"Sales\"; it "
                                                  "has been closed.")
                                       .arg(QString::fromStdString(c.told)));
        }
        EXPECT_FALSE(conn.Connected());
        // Logged out at once, and nothing was sent in between.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !eventsOf(server, Kind::Disconnect).empty(); }, 5000));
        EXPECT_TRUE(server.batches().empty());
    }
}

} // namespace

namespace {

// A kept driver choice gone stale: the FreeTDS library kept as if it followed the ODBC standard,
// as a "SQL Server" entry that was Microsoft's driver when chosen would be. It still logs in, but
// sends a name holding "};" wrongly. However the open fails after the login, the next open looks
// the driver up again and reaches the database asked for.
TEST_F(ConnectionTest, AnOpenThatFailsAfterTheLoginDropsTheDriverChoice)
{
    // A password that either quoting carries, so that the stale choice logs in.
    const QString plain = QStringLiteral("plain");
    // The model's password is changed to plain, a password both quotings carry, so that the stale
    // choice can log in.
    tds::Model m = server.model();
    m.saPassword = utf8(plain);
    server.setModel(m);
    setParams(conn, server.port(), "Sales", plain);
    conn.setConnected(true);
    // This records the driver name that a normal lookup finds, to plant later as a stale choice.
    const QString driver = conn.driverName();
    conn.Close();

    const QString odd = QStringLiteral("x}};Database=master;");
    struct Case {
        const char* what;
        QString database;
        std::string told; // what the login reply names; "" = the database logged in to
    };
    const Case cases[] = {
        {"the stale quoting lands in master", odd, ""},
        {"the login reply names another database", "Sales", "master"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case plants the stale choice again, because the previous case's failed open dropped
        // it.
        Connection::plantDriverChoice(driver, false);
        server.setFaults({.loginReplyDatabase = c.told});
        setParams(conn, server.port(), c.database, plain);
        try {
            conn.setConnected(true);
            FAIL() << "no exception";
        } catch (const DriverError& e) {
            EXPECT_TRUE(e.message().startsWith("The connection went to the database \"master\" instead of"))
                << e.what();
        }
        EXPECT_FALSE(conn.Connected());

        server.setFaults({});
        server.clearEvents();
        // The follow-up open with the odd name must reach it by USE, which shows the driver was
        // looked up again and quoted as FreeTDS.
        setParams(conn, server.port(), odd, plain);
        EXPECT_NO_THROW(conn.setConnected(true));
        EXPECT_TRUE(conn.Connected());
        EXPECT_EQ(useBatches(), std::vector<std::string>{"USE [x}};Database=master;]"});
        conn.Close();
    }
    // The planted choice is cleared so that later tests in this process do not inherit it.
    Connection::plantDriverChoice(QString(), false);
}

} // namespace
