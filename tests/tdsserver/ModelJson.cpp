#include "ModelJson.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <climits>
#include <stdexcept>

namespace tds {

namespace {

[[noreturn]] void fail(const QString& what)
{
    throw std::runtime_error(what.toStdString());
}

// A missing optional key gives an empty string, but a key that is present must be a string even
// when it is optional.
std::string text(const QJsonObject& o, const char* key, const QString& where, bool required)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() && !required)
        return {};
    if (!v.isString())
        fail(where + ": \"" + key + "\" must be a string");
    return v.toString().toStdString();
}

// Numbers, or strings of digits for values a double cannot carry exactly.
int64_t integer(const QJsonValue& v, const QString& where)
{
    // The string form lets values past 2^53, such as 9007199254740993, arrive exactly; toLongLong
    // rejects any text that is not a whole number.
    if (v.isString()) {
        bool ok = false;
        const qlonglong n = v.toString().toLongLong(&ok);
        if (!ok)
            fail(where + ": not an integer: " + v.toString());
        return n;
    }
    if (!v.isDouble())
        fail(where + ": not an integer");
    // A fractional number such as 1.5 does not survive the trip to an integer and back unchanged,
    // so the comparison below rejects it.
    const double d = v.toDouble();
    const qint64 n = v.toInteger();
    if (static_cast<double>(n) != d)
        fail(where + ": not an integer");
    return n;
}

} // namespace

Model parseModel(const QByteArray& json)
{
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &err);
    if (err.error != QJsonParseError::NoError)
        fail("model: " + err.errorString() + " at offset " + QString::number(err.offset));
    if (!doc.isObject())
        fail("model: the top level must be an object");
    const QJsonObject top = doc.object();
    Model m;
    // saPassword is the only required top-level key; an absent databases reads as an empty array
    // and so gives a model with no databases.
    m.saPassword = text(top, "saPassword", "model", true);
    const QJsonValue dbs = top.value(QLatin1String("databases"));
    if (!dbs.isUndefined() && !dbs.isArray())
        fail("model: \"databases\" must be an array");
    int i = 0;
    for (const QJsonValue dv : dbs.toArray()) {
        const QString where = "databases[" + QString::number(i++) + "]";
        if (!dv.isObject())
            fail(where + ": must be an object");
        const QJsonObject d = dv.toObject();
        Database db;
        db.name = text(d, "name", where, true);
        const QJsonValue online = d.value(QLatin1String("online"));
        if (!online.isUndefined() && !online.isBool())
            fail(where + ": \"online\" must be true or false");
        // An absent online reads as true.
        db.online = online.toBool(true);
        const QJsonValue log = d.value(QLatin1String("modifyLog"));
        // An absent modifyLog leaves the field as it is; null entries become empty rows, so [1,
        // null] gives 1 and nullopt.
        if (!log.isUndefined()) {
            if (!log.isArray())
                fail(where + ": \"modifyLog\" must be an array");
            std::vector<std::optional<int64_t>> rows;
            for (const QJsonValue v : log.toArray())
                rows.push_back(v.isNull() ? std::nullopt : std::optional<int64_t>(integer(v, where + ".modifyLog")));
            db.modifyLog = std::move(rows);
        }
        const QJsonValue tables = d.value(QLatin1String("tables"));
        if (!tables.isUndefined() && !tables.isArray())
            fail(where + ": \"tables\" must be an array");
        int j = 0;
        for (const QJsonValue tv : tables.toArray()) {
            const QString twhere = where + ".tables[" + QString::number(j++) + "]";
            if (!tv.isObject())
                fail(twhere + ": must be an object");
            const QJsonObject t = tv.toObject();
            UserTable table;
            table.name = text(t, "name", twhere, true);
            const std::string schema = text(t, "schema", twhere, false);
            // An empty schema counts as absent, so the table keeps its default schema.
            if (!schema.empty())
                table.schema = schema;
            const QJsonValue id = t.value(QLatin1String("objectId"));
            if (!id.isUndefined()) {
                const int64_t n = integer(id, twhere + ".objectId");
                // The check runs on the 64-bit value before narrowing, so 3000000000 fails instead
                // of wrapping.
                if (n < INT32_MIN || n > INT32_MAX)
                    fail(twhere + ": \"objectId\" is out of range");
                table.objectId = static_cast<int>(n);
            }
            db.tables.push_back(std::move(table));
        }
        m.databases.push_back(std::move(db));
    }
    return m;
}

Model loadModel(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        fail("cannot read the model " + path + ": " + f.errorString());
    return parseModel(f.readAll());
}

} // namespace tds
