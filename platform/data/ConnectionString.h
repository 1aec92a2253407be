#pragma once
#include <QString>

namespace platform::data {

// How a driver parses a connection string. Microsoft's drivers follow the ODBC standard;
// FreeTDS ends a braced value at the first "};" and does not undouble "}}".
enum class Dialect { Standard, FreeTds };

// The values that go into a connection string.
struct ConnectionParts {
    QString driver;
    QString server;
    QString database;
    QString user;
    QString password;
};

// What to hand the driver: the string, the same string with the password masked (for
// messages), and whether the database must be set as the current catalog after the login
// because the dialect cannot carry its name.
struct ConnectionPlan {
    QString text;
    QString masked;
    bool catalogAfterLogin = false;
};

// A value quoted for the dialect, so that no character in it can add or change an option.
QString quotedValue(Dialect dialect, const QString& value);

// Builds the connection string. Throws UsageError when no database name is given, or when a
// value holds what the dialect cannot carry.
ConnectionPlan connectionString(Dialect dialect, const ConnectionParts& parts);

} // namespace platform::data
