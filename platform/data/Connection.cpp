#include "Connection.h"
#include "BlockingCall.h"
#include "ConnectionClient.h"
#include "ConnectionString.h"
#include "Odbc.h"
#include <algorithm>

namespace platform::data {

QString ConnectionParams::value(const QString& name) const
{
    for (const QString& line : lines_) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        const QString lineName = eq < 0 ? line : line.left(eq);
        if (lineName.compare(name, Qt::CaseInsensitive) == 0)
            return eq < 0 ? QString("") : line.mid(eq + 1);
    }
    return QString();
}

Connection::Connection(QObject* parent) : QObject(parent) {}

Connection::~Connection()
{
    Close();
}

const QStringList& Connection::driverPreference()
{
    static const QStringList names = {
        "SQL SERVER NATIVE CLIENT 11.0",
        "ODBC DRIVER 11 FOR SQL SERVER",
        "SQL SERVER NATIVE CLIENT 10.0",
        "SQL NATIVE CLIENT",
        "SQL SERVER",
        // Where none of Microsoft's Windows drivers exists: the current ones, then FreeTDS.
        "ODBC Driver 18 for SQL Server",
        "ODBC Driver 17 for SQL Server",
        "FreeTDS",
    };
    return names;
}

QString Connection::chooseDriver(const QStringList& installed)
{
    for (const QString& wanted : driverPreference())
        for (const QString& name : installed)
            if (name.compare(wanted, Qt::CaseInsensitive) == 0)
                return name;
    return QString();
}

bool Connection::isFreeTds(const QString& name, const QString& library)
{
    if (library.isEmpty())
        return name.compare(QLatin1String("FreeTDS"), Qt::CaseInsensitive) == 0;
    // libtdsodbc.so, libtdsodbc.so.0, libtdsodbc.dylib, tdsodbc.dll, with or without a directory.
    QString file =
        library.mid(qMax(library.lastIndexOf(QLatin1Char('/')), library.lastIndexOf(QLatin1Char('\\'))) + 1).toLower();
    if (file.startsWith(QLatin1String("lib")))
        file.remove(0, 3);
    return file == QLatin1String("tdsodbc") || file.startsWith(QLatin1String("tdsodbc."));
}

bool Connection::sameDatabaseName(const QString& a, const QString& b)
{
    auto withoutTrailingBlanks = [](const QString& s) {
        qsizetype n = s.size();
        while (n > 0 && s.at(n - 1) == QLatin1Char(' '))
            --n;
        return QStringView(s).left(n);
    };
    return withoutTrailingBlanks(a).compare(withoutTrailingBlanks(b), Qt::CaseInsensitive) == 0;
}

void Connection::setConnected(bool value)
{
    if (value)
        open();
    else
        Close();
}

void Connection::attach(ConnectionClient* client)
{
    if (std::find(clients_.begin(), clients_.end(), client) == clients_.end())
        clients_.push_back(client);
}

void Connection::detach(ConnectionClient* client)
{
    std::erase(clients_, client);
}

void Connection::Close()
{
    if (!dbc_)
        return;
    for (ConnectionClient* client : std::vector(clients_))
        client->connectionClosing();
    dbc_.close();
    driver_.clear();
}

namespace {

// The connection's current database as the driver knows it; null when it cannot tell.
QString currentCatalog(SQLHDBC dbc)
{
    std::vector<SQLWCHAR> buffer(256);
    for (int attempt = 0; attempt < 2; ++attempt) {
        SQLINTEGER bytes = 0;
        const SQLRETURN rc = SQLGetConnectAttrW(dbc, SQL_ATTR_CURRENT_CATALOG, buffer.data(),
                                                SQLINTEGER(buffer.size() * sizeof(SQLWCHAR)), &bytes);
        if (!odbc::succeeded(rc) || bytes < 0)
            return QString();
        const size_t units = size_t(bytes) / sizeof(SQLWCHAR);
        if (units == 0)
            return QLatin1String("");
        if (units < buffer.size())
            return odbc::fromWide(buffer.data(), qsizetype(units));
        buffer.resize(units + 1); // cut short: once more with room for all of it
    }
    return QString();
}

// Messages must never carry the password, even when a driver echoes its connection string.
void scrub(std::vector<DiagRecord>& records, const QString& connectionString, const QString& masked,
           const QString& password)
{
    for (DiagRecord& r : records) {
        r.message.replace(connectionString, masked);
        if (!password.isEmpty()) {
            for (Dialect d : {Dialect::Standard, Dialect::FreeTds})
                r.message.replace(QLatin1String("PWD=") + quotedValue(d, password), QLatin1String("PWD=****"));
        }
    }
}

} // namespace

// Looked up once and then kept: each lookup reads the driver manager's configuration, and
// unixODBC keeps what it reads where every later connect searches it, so a lookup per open
// made each connect a little slower as a long run went on, bare ODBC ones too. A failed
// open drops the choice, so that a driver removed meanwhile is looked up anew.
std::optional<Connection::DriverChoice>& Connection::knownDriver()
{
    static std::optional<DriverChoice> known;
    return known;
}

Connection::DriverChoice Connection::driverChoice()
{
    std::optional<DriverChoice>& known = knownDriver();
    if (known)
        return *known;
    const std::vector<odbc::InstalledDriver> installed = odbc::installedDrivers();
    QStringList installedNames;
    for (const odbc::InstalledDriver& d : installed)
        installedNames << d.name;
    const QString driver = chooseDriver(installedNames);
    if (driver.isEmpty())
        throw DriverError({}, QStringLiteral("No ODBC driver for SQL Server is installed. Looked for: %1.")
                                  .arg(driverPreference().join(QLatin1String(", "))));
    QString library;
    for (const odbc::InstalledDriver& d : installed)
        if (d.name == driver)
            library = d.library;
    // FreeTDS is often registered under Microsoft's names; its parser must get its own quoting.
    known = DriverChoice{driver, isFreeTds(driver, library)};
    return *known;
}

void Connection::plantDriverChoice(const QString& name, bool freetds)
{
    if (name.isEmpty())
        knownDriver().reset();
    else
        knownDriver() = DriverChoice{name, freetds};
}

void Connection::open()
{
    if (Connected())
        return;

    const QString driverId = Params.value("DriverID");
    if (driverId.compare(QLatin1String("MSSQL"), Qt::CaseInsensitive) != 0)
        throw UsageError(QStringLiteral("Unsupported driver ID \"%1\"; only MSSQL is available.").arg(driverId));

    const DriverChoice chosen = driverChoice();
    // A driver removed or registered anew since the choice may fail anywhere in the open,
    // after the login too (a dialect that sends the database name wrongly), so every failure
    // drops the choice.
    try {
        openWith(chosen);
    } catch (...) {
        knownDriver().reset();
        throw;
    }
}

void Connection::openWith(const DriverChoice& chosen)
{
    const QString& driver = chosen.name;
    const bool freetds = chosen.freetds;

    const ConnectionParts parts{driver, Params.value("Server"), Params.value("Database"), Params.value("User_Name"),
                                Params.value("Password")};
    const ConnectionPlan plan = connectionString(freetds ? Dialect::FreeTds : Dialect::Standard, parts);
    const QString& database = parts.database;

    odbc::Handle dbc(SQL_HANDLE_DBC, odbc::environment());
    if (loginTimeout > 0)
        dbc.check(SQLSetConnectAttrW(dbc.get(), SQL_ATTR_LOGIN_TIMEOUT,
                                     reinterpret_cast<SQLPOINTER>(SQLULEN(loginTimeout)), 0),
                  "SQLSetConnectAttr");
    dbc.check(SQLSetConnectAttrW(dbc.get(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0),
              "SQLSetConnectAttr");

    SQLSMALLINT outLength = 0;
    beforeBlockingCall();
    SQLRETURN rc = SQLDriverConnectW(dbc.get(), nullptr, const_cast<SQLWCHAR*>(odbc::wide(plan.text)), SQL_NTS, nullptr,
                                     0, &outLength, SQL_DRIVER_NOPROMPT);
    if (!odbc::succeeded(rc)) {
        auto records = odbc::diagnostics(SQL_HANDLE_DBC, dbc.get());
        scrub(records, plan.text, plan.masked, parts.password);
        throw DriverError(std::move(records), QStringLiteral("The connection could not be opened."));
    }
    // From here on, every way out disconnects.
    odbc::OpenConnection open(std::move(dbc));

    if (plan.catalogAfterLogin) {
        rc = SQLSetConnectAttrW(open.get(), SQL_ATTR_CURRENT_CATALOG, const_cast<SQLWCHAR*>(odbc::wide(database)),
                                SQL_NTS);
        if (!odbc::succeeded(rc))
            throw DriverError(odbc::diagnostics(SQL_HANDLE_DBC, open.get()),
                              QStringLiteral("Cannot open database \"%1\".").arg(database));
    }

    // Whatever the driver made of the string, the work must run in the database asked for
    // and nowhere else.
    const QString current = currentCatalog(open.get());
    if (current.isNull()) {
        throw DriverError(
            {}, QStringLiteral("The driver cannot tell which database the connection went to, so it cannot be "
                               "confirmed to be \"%1\"; the connection has been closed.")
                    .arg(database));
    }
    if (!sameDatabaseName(current, database)) {
        throw DriverError({},
                          QStringLiteral("The connection went to the database \"%1\" instead of \"%2\"; it has been "
                                         "closed.")
                              .arg(current, database));
    }

    dbc_ = std::move(open);
    driver_ = driver;
}

} // namespace platform::data
