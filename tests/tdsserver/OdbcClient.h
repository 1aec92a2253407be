// A few lines of raw ODBC (unixODBC + FreeTDS) for the stand-in's own tests.
#pragma once

#include "TdsServer.h"
#include "TdsWire.h"

#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

namespace tdstest {

// One diagnostic record: the five-character SQLSTATE, the native error number and the message.
struct Diag {
    std::string state;
    long native = 0;
    std::string text;
};

// Goes through UTF-16 so that non-ASCII text, such as the test password, reaches the wide ODBC
// calls intact.
inline std::basic_string<SQLWCHAR> wide(const std::string& utf8)
{
    const auto s = tds::wire::utf8ToUtf16(utf8);
    return std::basic_string<SQLWCHAR>(s.begin(), s.end());
}

// n counts characters, not bytes.
inline std::string narrow(const SQLWCHAR* p, size_t n)
{
    return tds::wire::utf16ToUtf8(std::u16string(p, p + n));
}

inline std::vector<Diag> diagnostics(SQLSMALLINT type, SQLHANDLE h)
{
    std::vector<Diag> out;
    // Record numbers start at 1, and the first call that does not succeed ends the list.
    for (SQLSMALLINT i = 1;; ++i) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLWCHAR text[2048];
        SQLSMALLINT len = 0;
        const SQLRETURN rc = SQLGetDiagRecW(type, h, i, state, &native, text, 2048, &len);
        if (!SQL_SUCCEEDED(rc))
            break;
        out.push_back({narrow(state, 5), native, narrow(text, static_cast<size_t>(len))});
    }
    return out;
}

class Connection {
public:
    // The ODBC version must be set on the environment before a connection handle can be allocated
    // from it; the login timeout is 10 seconds.
    Connection()
    {
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
        SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(10), 0);
    }
    ~Connection()
    {
        // Disconnects only after a successful connect, then frees the connection before the
        // environment it came from.
        if (connected)
            SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    SQLRETURN connect(uint16_t port, const std::string& database, const std::string& password,
                      const std::string& extra = "", const std::string& user = "sa")
    {
        // Braces around PWD and DATABASE keep semicolons in those values from ending the
        // attribute; extra is appended as is.
        const std::string cs = "DRIVER={FreeTDS};SERVER=127.0.0.1," + std::to_string(port) + ";UID=" + user + ";PWD={" +
                               password + "};DATABASE={" + database + "};" + extra;
        auto w = wide(cs);
        SQLWCHAR out[1024];
        SQLSMALLINT outLen = 0;
        // NOPROMPT makes the driver fail instead of asking for anything that is missing; the
        // completed string it writes to out is not used.
        const SQLRETURN rc = SQLDriverConnectW(dbc, nullptr, w.data(), static_cast<SQLSMALLINT>(w.size()), out, 1024,
                                               &outLen, SQL_DRIVER_NOPROMPT);
        connected = SQL_SUCCEEDED(rc);
        return rc;
    }
    std::vector<Diag> diags() const { return diagnostics(SQL_HANDLE_DBC, dbc); }

    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    bool connected = false;
};

class Statement {
public:
    explicit Statement(Connection& c) { SQLAllocHandle(SQL_HANDLE_STMT, c.dbc, &h); }
    ~Statement() { SQLFreeHandle(SQL_HANDLE_STMT, h); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    SQLRETURN exec(const std::string& text)
    {
        auto w = wide(text);
        return SQLExecDirectW(h, w.data(), static_cast<SQLINTEGER>(w.size()));
    }
    SQLRETURN more() { return SQLMoreResults(h); }
    SQLLEN rowCount()
    {
        // Starts at -2 so that a failed SQLRowCount can be told apart from the -1 a driver reports
        // when no count applies.
        SQLLEN n = -2;
        SQLRowCount(h, &n);
        return n;
    }
    // Every remaining row of the current result set, column 1 as text.
    std::vector<std::string> column()
    {
        std::vector<std::string> out;
        // Stops at the end of the result set or on the first fetch that fails.
        while (SQL_SUCCEEDED(SQLFetch(h))) {
            SQLWCHAR buf[512];
            SQLLEN ind = 0;
            SQLGetData(h, 1, SQL_C_WCHAR, buf, sizeof buf, &ind);
            // ind is a length in bytes, so dividing by sizeof(SQLWCHAR) gives characters; a NULL
            // comes out as the text <NULL>.
            out.push_back(ind == SQL_NULL_DATA ? std::string("<NULL>")
                                               : narrow(buf, static_cast<size_t>(ind) / sizeof(SQLWCHAR)));
        }
        return out;
    }
    std::vector<Diag> diags() const { return diagnostics(SQL_HANDLE_STMT, h); }

    SQLHSTMT h = SQL_NULL_HSTMT;
};

// How often each table of the model's first database has been rebuilt.
inline std::vector<int> rebuildCounts(const tds::Server& server)
{
    std::vector<int> out;
    // Works on a copy taken under the server's lock; at(0) throws when the model has no database.
    const tds::Model m = server.model();
    for (const auto& t : m.databases.at(0).tables)
        out.push_back(t.rebuilds);
    return out;
}

} // namespace tdstest
