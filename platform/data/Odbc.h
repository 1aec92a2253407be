#pragma once
// ODBC's headers, the owners of its handles, and the wide-character helpers around them.
#include "Errors.h"
#include "OdbcHandles.h"
#include <QString>
#include <QStringList>
#include <sql.h>
#include <sqlext.h>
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
