#pragma once
#include "Errors.h" // what its operations throw
#include "OdbcHandles.h"
#include <QObject>
#include <QStringList>
#include <optional>
#include <vector>

namespace platform::data {

class ConnectionClient;

// Ordered name=value lines; the name is the text before the first "=".
class ConnectionParams {
public:
    // Named as in the design, which app/ follows.
    void Clear() { lines_.clear(); }
    void Add(const QString& line) { lines_ << line; }

    const QStringList& lines() const { return lines_; }
    // The value of the first line named `name` (case-insensitive); null when absent.
    QString value(const QString& name) const;

private:
    QStringList lines_;
};

// The database connection: parameters, the open state and the ODBC connection handle.
class Connection : public QObject {
    Q_OBJECT
public:
    explicit Connection(QObject* parent = nullptr);
    ~Connection() override;

    // Named as in the design, which app/ follows.
    ConnectionParams Params;
    bool LoginPrompt = true;
    bool Connected() const { return bool(dbc_); }
    void Close();

    void setConnected(bool value);
    void open();

    odbc::RawHandle handle() const { return dbc_.get(); }
    QString driverName() const { return driver_; }

    void attach(ConnectionClient* client);
    void detach(ConnectionClient* client);

    // Seconds the driver may take to log in. FreeTDS's own default waits for ever on a
    // server that accepts the connection and never answers; 0 leaves the driver's default.
    int loginTimeout = 30;

    // The driver chosen from the installed ones: Microsoft's names first, in their order,
    // compared as whole names without regard to case. Empty when none is installed.
    static QString chooseDriver(const QStringList& installed);
    static const QStringList& driverPreference();

    // Whether a driver is FreeTDS, whose connection-string parser differs from the ODBC
    // standard. Told by its library, whatever name it is registered under; by the name only
    // when the driver manager reports no library.
    static bool isFreeTds(const QString& name, const QString& library);

    // Database names as SQL Server compares them: without regard to case and trailing blanks.
    static bool sameDatabaseName(const QString& a, const QString& b);

    // For tests: keeps this choice as if an earlier open had made it, so that a stale one can
    // be tried; an empty name forgets the kept one.
    static void plantDriverChoice(const QString& name, bool freetds);

private:
    struct DriverChoice {
        QString name;
        bool freetds = false;
    };
    static std::optional<DriverChoice>& knownDriver();
    static DriverChoice driverChoice();
    void openWith(const DriverChoice& chosen);

    odbc::OpenConnection dbc_;
    QString driver_;
    std::vector<ConnectionClient*> clients_;
};

} // namespace platform::data
