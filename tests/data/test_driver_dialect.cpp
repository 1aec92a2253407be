// The FreeTDS library registered under one of Microsoft's driver names, as Linux machines often
// have it: the connection string must still follow FreeTDS's own parser, so that every name and
// password reaches the server exactly and no name can send the work to another database.
//
// The driver manager reads its driver list once per process, so the registration is made
// before anything talks ODBC, under the name in DBMAINT_TEST_DRIVER_NAME ("SQL Server" when
// unset); ctest runs this program once for each name.
#include "data/Odbc.h"
#include "support/StandIn.h"
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <gtest/gtest.h>

using namespace platform::data;
using namespace testsupport;
using Kind = tds::Event::Kind;

namespace {

QString registeredName()
{
    const QString name = qEnvironmentVariable("DBMAINT_TEST_DRIVER_NAME");
    return name.isEmpty() ? QStringLiteral("SQL Server") : name;
}

class DriverRegistration : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        QFile ini(dir_.filePath("odbcinst.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        // As the system's own FreeTDS entry names the library.
        const QString entry =
            "[" + registeredName() + "]\nDescription=FreeTDS under another name\nDriver=libtdsodbc.so\n";
        ini.write(entry.toUtf8());
        ini.close();
        setenv("ODBCSYSINI", QFile::encodeName(dir_.path()).constData(), 1);
    }

private:
    QTemporaryDir dir_;
};

[[maybe_unused]] ::testing::Environment* const registration =
    ::testing::AddGlobalTestEnvironment(new DriverRegistration);

struct NameCase {
    QString name;
    bool exists;
};

const NameCase kNames[] = {
    {QStringLiteral("  padded  "), true},
    {QStringLiteral("it's \"quoted\""), true},
    {QStringLiteral("a;b"), true},
    {QStringLiteral("a=b"), true},
    {QStringLiteral("{braced}"), true},
    {QStringLiteral("x}y"), true},
    {QStringLiteral("brace at end}"), true},
    {QStringLiteral("[bracket]]"), true},
    {QStringLiteral("销售数据"), true},
    {QString(128, QLatin1Char('n')), true},
    {QStringLiteral("x;Database=master"), true},
    {QStringLiteral("x}};Database=master;"), true},
    {QStringLiteral("zz};Database=master;"), true},
    // The same texts where no such database exists: the open fails, it never lands in master.
    {QStringLiteral("y;Database=master"), false},
    {QStringLiteral("y}};Database=master;"), false},
    {QStringLiteral("yy};Database=master;"), false},
};

// The name cases log in with a password that any quoting carries, so that they show the names alone.
const std::string kPlainPassword = "plain";

class DriverDialect : public ::testing::Test {
protected:
    void SetUp() override
    {
        tds::Model m;
        m.saPassword = kPlainPassword;
        m.databases.push_back({"Sales", true, {}, {}});
        for (const NameCase& c : kNames)
            if (c.exists)
                m.databases.push_back({utf8(c.name), true, {}, {}});
        server.setModel(m);
        server.start();
    }

    // A batch on the open connection; the stand-in records the database it ran in.
    void probe()
    {
        odbc::Handle stmt(SQL_HANDLE_STMT, conn.handle());
        const QString text = QStringLiteral("SET NOCOUNT OFF");
        stmt.check(SQLExecDirectW(stmt.get(), const_cast<SQLWCHAR*>(odbc::wide(text)), SQL_NTS), "SQLExecDirect");
    }

    // The databases that batches other than the driver's own USE ran in.
    std::vector<std::string> batchDatabases() const
    {
        std::vector<std::string> out;
        for (const tds::Event& e : eventsOf(server, Kind::Batch))
            if (e.text.rfind("USE ", 0) != 0)
                out.push_back(e.database);
        return out;
    }

    tds::Server server{tds::Model{}, 0};
    Connection conn;
};

TEST_F(DriverDialect, TheDriverIsFoundUnderItsRegisteredName)
{
    const auto installed = odbc::installedDrivers();
    ASSERT_EQ(installed.size(), 1u);
    EXPECT_EQ(installed[0].name, registeredName());
    EXPECT_EQ(installed[0].library, "libtdsodbc.so");
    setParams(conn, server.port(), "Sales", QString::fromStdString(kPlainPassword));
    conn.setConnected(true);
    EXPECT_EQ(conn.driverName(), registeredName());
}

TEST_F(DriverDialect, EveryNameReachesExactlyItsDatabase)
{
    for (const NameCase& c : kNames) {
        SCOPED_TRACE(utf8(c.name));
        conn.Close();
        server.clearEvents();
        setParams(conn, server.port(), c.name, QString::fromStdString(kPlainPassword));
        if (!c.exists) {
            EXPECT_THROW(conn.setConnected(true), DriverError);
            EXPECT_FALSE(conn.Connected());
            for (const tds::Event& e : eventsOf(server, Kind::Login))
                EXPECT_NE(e.database, "master");
            EXPECT_TRUE(batchDatabases().empty());
            continue;
        }
        try {
            conn.setConnected(true);
            probe();
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        EXPECT_EQ(batchDatabases(), std::vector<std::string>{utf8(c.name)});
        const auto logins = eventsOf(server, Kind::Login);
        ASSERT_EQ(logins.size(), 1u);
        // Either the login carried the name, or (for a name FreeTDS cannot quote) it went in by USE.
        EXPECT_TRUE(logins[0].database == utf8(c.name) || logins[0].database.empty()) << logins[0].database;
        conn.Close();
    }
}

TEST_F(DriverDialect, PasswordsWithBracesAndSemicolonsArriveExactly)
{
    for (const std::string& password : {kPassword, std::string("}"), std::string("pw}"), std::string(";}{;"),
                                        std::string("a}}b"), std::string("{x};")}) {
        SCOPED_TRACE(password);
        server.clearEvents();
        tds::Model m = server.model();
        m.saPassword = password;
        server.setModel(m);
        setParams(conn, server.port(), "Sales", QString::fromStdString(password));
        if (password.find("};") != std::string::npos) {
            // FreeTDS cannot carry these two characters together: refused before anything is sent.
            EXPECT_THROW(conn.setConnected(true), UsageError);
            EXPECT_TRUE(eventsOf(server, Kind::Login).empty());
            EXPECT_TRUE(eventsOf(server, Kind::LoginFailed).empty());
            continue;
        }
        conn.setConnected(true);
        const auto logins = eventsOf(server, Kind::Login);
        ASSERT_EQ(logins.size(), 1u);
        EXPECT_EQ(logins[0].password, password);
        EXPECT_EQ(logins[0].database, "Sales");
        conn.Close();
    }
}

} // namespace
