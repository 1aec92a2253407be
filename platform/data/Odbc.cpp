/*
 * Wraps the ODBC C API for this layer. It gathers diagnostic records into DiagRecord lists, turns
 * failed return codes into DriverError, owns handles through Handle and OpenConnection, and lists
 * the installed drivers. Handle's constructor counts each allocation by type, and reset uncounts a
 * handle only when SQLFreeHandle succeeds, so heldHandles also shows handles the driver manager
 * refused to free. environment() makes the process's single ODBC 3 environment on first use;
 * installedDrivers enumerates through it.
 */
#include "Odbc.h"
#include <atomic>
#include <type_traits>

namespace platform::data::odbc {

// OdbcHandles.h declares the handle owners without <sql.h>, on these terms.
static_assert(std::is_same_v<SQLHANDLE, RawHandle> && std::is_same_v<SQLHDBC, RawHandle> &&
                  std::is_same_v<SQLHSTMT, RawHandle>,
              "an ODBC handle must be a void pointer");
static_assert(std::is_same_v<SQLSMALLINT, short> && std::is_same_v<SQLRETURN, short>,
              "ODBC's handle types and return codes must be shorts");

std::vector<DiagRecord> diagnostics(SQLSMALLINT handleType, SQLHANDLE handle)
{
    std::vector<DiagRecord> records;
    if (handle == SQL_NULL_HANDLE)
        return records;
    // Diagnostic records are numbered from 1; the loop ends at SQL_NO_DATA or at any failure.
    for (SQLSMALLINT i = 1;; ++i) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        // The first call passes no message buffer and only learns the message length in
        // characters.
        SQLRETURN rc = SQLGetDiagRecW(handleType, handle, i, state, &native, nullptr, 0, &length);
        if (rc == SQL_NO_DATA || !succeeded(rc))
            break;
        // One more character than the length leaves room for the terminator the driver writes.
        std::vector<SQLWCHAR> text(size_t(length) + 1);
        rc = SQLGetDiagRecW(handleType, handle, i, state, &native, text.data(), SQLSMALLINT(text.size()), &length);
        if (!succeeded(rc))
            break;
        // A SQLSTATE is five characters.
        records.push_back({fromWide(state, 5), int(native), fromWide(text.data(), length)});
    }
    return records;
}

void check(SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle, const char* call)
{
    // SQL_NO_DATA passes, so the end of a fetch or an empty result is not an error.
    if (succeeded(rc) || rc == SQL_NO_DATA)
        return;
    throw DriverError(diagnostics(handleType, handle), QStringLiteral("%1 failed (return code %2)").arg(call).arg(rc));
}

namespace {

// Indexed 0, 1 and 2 for environment, connection and statement; atomic, so a handle on any thread
// can count.
std::atomic<int> g_held[3];

std::atomic<int>* heldCounter(SQLSMALLINT type)
{
    switch (type) {
    case SQL_HANDLE_ENV:
        return &g_held[0];
    case SQL_HANDLE_DBC:
        return &g_held[1];
    case SQL_HANDLE_STMT:
        return &g_held[2];
    default:
        // Other handle types, such as descriptors, are not counted.
        return nullptr;
    }
}

} // namespace

HandleCounts heldHandles()
{
    return {g_held[0].load(), g_held[1].load(), g_held[2].load()};
}

Handle::Handle(SQLSMALLINT type, SQLHANDLE parent) : type_(type)
{
    SQLRETURN rc = SQLAllocHandle(type, parent, &h_);
    if (!succeeded(rc)) {
        h_ = nullptr;
        // After a failed allocation the diagnostics sit on the parent: a statement's parent is a
        // connection, and anything else is taken as a child of the environment. An environment has
        // a null parent, which yields no records.
        SQLSMALLINT parentType = type == SQL_HANDLE_STMT ? SQL_HANDLE_DBC : SQL_HANDLE_ENV;
        odbc::check(rc, parentType, parent, "SQLAllocHandle");
        // Reached when check lets the code through, which for a failed allocation means
        // SQL_NO_DATA.
        throw DriverError({}, QStringLiteral("Could not allocate an ODBC handle"));
    }
    if (auto* held = heldCounter(type_))
        ++*held;
}

Handle& Handle::operator=(Handle&& o) noexcept
{
    if (this != &o) {
        // Frees this handle before taking the other's; the moved-from object is left null, so its
        // destructor frees nothing.
        reset();
        type_ = o.type_;
        h_ = std::exchange(o.h_, nullptr);
    }
    return *this;
}

void Handle::reset()
{
    if (h_ == SQL_NULL_HANDLE)
        return;
    // h_ is nulled before the free, so a refused free is not retried and the handle stays counted.
    if (succeeded(SQLFreeHandle(type_, std::exchange(h_, nullptr))))
        if (auto* held = heldCounter(type_))
            --*held;
}

OpenConnection& OpenConnection::operator=(OpenConnection&& o) noexcept
{
    if (this != &o) {
        // close disconnects before the old handle is freed.
        close();
        dbc_ = std::move(o.dbc_);
    }
    return *this;
}

void OpenConnection::close()
{
    if (!dbc_)
        return;
    // A dead link must not keep the handle: disconnect as far as the driver can, then free it.
    SQLDisconnect(dbc_.get());
    dbc_.reset();
}

SQLHENV environment()
{
    // Made on first use and kept for the process: drivers stay loaded between connections.
    static Handle env = [] {
        Handle h(SQL_HANDLE_ENV, SQL_NULL_HANDLE);
        // The ODBC version must be set on the environment before any connection is allocated from
        // it.
        h.check(SQLSetEnvAttr(h.get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
                "SQLSetEnvAttr");
        return h;
    }();
    return env.get();
}

std::vector<InstalledDriver> installedDrivers()
{
    std::vector<InstalledDriver> drivers;
    SQLHENV env = environment();
    // The first call starts the list and later calls continue it; the loop ends at SQL_NO_DATA or
    // at any failure.
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    for (;;) {
        SQLWCHAR name[512];
        SQLWCHAR attributes[4096];
        SQLSMALLINT nameLength = 0, attrLength = 0;
        SQLRETURN rc = SQLDriversW(env, direction, name, SQLSMALLINT(std::size(name)), &nameLength, attributes,
                                   SQLSMALLINT(std::size(attributes)), &attrLength);
        if (!succeeded(rc))
            break;
        InstalledDriver driver;
        // A truncated name reports its full length, so it is clamped to the buffer less the
        // terminator: 600 becomes 511.
        driver.name = fromWide(name, qMin<qsizetype>(nameLength, qsizetype(std::size(name)) - 1));
        // The attributes are keyword=value pairs, each ended by a NUL.
        const QString pairs = fromWide(attributes, qMin<qsizetype>(attrLength, qsizetype(std::size(attributes)) - 1));
        for (const QString& pair : pairs.split(QChar(u'\0'), Qt::SkipEmptyParts)) {
            if (pair.startsWith(QLatin1String("Driver="), Qt::CaseInsensitive)) {
                // 7 is the length of "Driver=".
                driver.library = pair.mid(7).trimmed();
                break;
            }
        }
        drivers.push_back(std::move(driver));
        direction = SQL_FETCH_NEXT;
    }
    return drivers;
}

} // namespace platform::data::odbc
