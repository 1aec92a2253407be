#include "ConnectionString.h"
#include "Errors.h"

namespace platform::data {

namespace {
const QLatin1String kFreeTdsBreak("};");
} // namespace

QString quotedValue(Dialect dialect, const QString& value)
{
    // FreeTDS takes a braced value unchanged, so it must not hold "};" (connectionString keeps
    // such values out); the standard doubles a "}".
    QString v = value;
    if (dialect == Dialect::Standard)
        v.replace(QLatin1Char('}'), QLatin1String("}}"));
    return QLatin1Char('{') + v + QLatin1Char('}');
}

ConnectionPlan connectionString(Dialect dialect, const ConnectionParts& p)
{
    // No database has an empty name, but the driver would take one as the login's default
    // database and the work meant for another would run there.
    if (p.database.isEmpty())
        throw UsageError(QStringLiteral("Cannot open the database: no database name given."));

    const bool freetds = dialect == Dialect::FreeTds;
    ConnectionPlan plan;
    if (freetds) {
        if (p.password.contains(kFreeTdsBreak))
            throw UnusablePassword(
                QStringLiteral("The password holds the characters \"};\", which the FreeTDS ODBC driver cannot take: "
                               "it would cut the password there. Choose a password without them."));
        if (p.user.contains(kFreeTdsBreak) || p.server.contains(kFreeTdsBreak))
            throw UsageError(
                QStringLiteral("The server or user name holds \"};\", which the FreeTDS ODBC driver cannot take."));
        // Such a name is set as the current catalog after the login; the driver then sends
        // USE with the name quoted as the server expects.
        plan.catalogAfterLogin = p.database.contains(kFreeTdsBreak);
    }
    auto quoted = [dialect](const QString& v) { return quotedValue(dialect, v); };
    auto build = [&](const QString& pwd) {
        QString s = QLatin1String("DRIVER=") + quoted(p.driver) + QLatin1String(";SERVER=") + quoted(p.server) +
                    QLatin1String(";UID=") + quoted(p.user) + QLatin1String(";PWD=") + pwd + QLatin1Char(';');
        if (!plan.catalogAfterLogin)
            s += QLatin1String("DATABASE=") + quoted(p.database) + QLatin1Char(';');
        // A fixed protocol version makes the login one attempt: left to choose, FreeTDS tries
        // again with older versions after a time-out, each with a time-out of its own.
        if (freetds)
            s += QLatin1String("TDS_Version=7.4;");
        return s;
    };
    plan.text = build(quoted(p.password));
    plan.masked = build(QStringLiteral("****"));
    return plan;
}

} // namespace platform::data
