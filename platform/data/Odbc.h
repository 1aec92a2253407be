#pragma once
// Thin RAII owners of ODBC handles and the wide-character helpers around them.
#include "Errors.h"
#include <QString>
#include <QStringList>
#include <sql.h>
#include <sqlext.h>
#include <utility>
#include <vector>

namespace platform::data::odbc {

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "SQLWCHAR must be UTF-16");

inline const SQLWCHAR* wide(const QString& s)
{
    return reinterpret_cast<const SQLWCHAR*>(s.utf16());
}
inline QString fromWide(const SQLWCHAR* s, qsizetype length)
{
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(s), length);
}

// A stored SQL text as the server gets it: every line followed by CR LF, the last one too.
inline QString sqlText(const QStringList& lines)
{
    QString text;
    for (const QString& line : lines)
        text += line + QLatin1String("\r\n");
    return text;
}

std::vector<DiagRecord> diagnostics(SQLSMALLINT handleType, SQLHANDLE handle);

inline bool succeeded(SQLRETURN rc)
{
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

// Throws DriverError with the handle's diagnostics unless rc is a success.
void check(SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle, const char* call);

// The handles this layer holds: allocated and not (yet successfully) freed. A handle that
// the driver manager refuses to free (a connection still connected, say) stays counted, so
// a handle left behind shows here even though it stays reachable inside the driver manager.
struct HandleCounts {
    int environments = 0;
    int connections = 0;
    int statements = 0;
};
HandleCounts heldHandles();

class Handle {
public:
    Handle() = default;
    Handle(SQLSMALLINT type, SQLHANDLE parent);
    ~Handle() { reset(); }
    Handle(Handle&& o) noexcept : type_(o.type_), h_(std::exchange(o.h_, nullptr)) {}
    Handle& operator=(Handle&& o) noexcept;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    SQLHANDLE get() const { return h_; }
    SQLSMALLINT type() const { return type_; }
    explicit operator bool() const { return h_ != SQL_NULL_HANDLE; }
    void reset();
    void check(SQLRETURN rc, const char* call) const { odbc::check(rc, type_, h_, call); }

private:
    SQLSMALLINT type_ = 0;
    SQLHANDLE h_ = nullptr;
};

// A connection handle that is connected: it disconnects, as far as the driver can, before the
// handle is freed, so no path out of an open connection can leave the login behind.
class OpenConnection {
public:
    OpenConnection() = default;
    // Takes a handle on which SQLDriverConnect has succeeded.
    explicit OpenConnection(Handle dbc) : dbc_(std::move(dbc)) {}
    ~OpenConnection() { close(); }
    OpenConnection(OpenConnection&& o) noexcept = default;
    OpenConnection& operator=(OpenConnection&& o) noexcept;
    OpenConnection(const OpenConnection&) = delete;
    OpenConnection& operator=(const OpenConnection&) = delete;

    SQLHDBC get() const { return dbc_.get(); }
    explicit operator bool() const { return bool(dbc_); }
    void close();

private:
    Handle dbc_;
};

// The process's one ODBC 3 environment.
SQLHENV environment();

// An installed ODBC driver: its registered name and the library its Driver= entry names
// (empty when the driver manager reports none).
struct InstalledDriver {
    QString name;
    QString library;
};

// The installed ODBC drivers, as the driver manager lists them.
std::vector<InstalledDriver> installedDrivers();

} // namespace platform::data::odbc
