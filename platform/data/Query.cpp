/*
 * Runs a query's text on its connection and binds every column as UTF-16 text in arrays of
 * RowsetSize rows. Rows are then served from those arrays, and the next block is fetched when the
 * position runs past the rows the driver returned. open allocates, executes, describes and binds
 * everything on a local statement and hands it to statement_ only at the end, so a failure before
 * that frees the statement and leaves the query closed. value and isNull read the cell at the
 * current position, so a returned view lasts only until next fetches over its buffer. Close frees
 * the statement and buffers and leaves eof_ set.
 */
#include "Query.h"
#include "BlockingCall.h"
#include "Odbc.h"
#include "WaitCursor.h"

namespace platform::data {

namespace {
constexpr qsizetype kMaxWidth = 65535;

qsizetype textWidth(SQLSMALLINT type, SQLULEN columnSize)
{
    switch (type) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
        // Text columns take their declared size, capped at 65535, and 0 (no stated size) also
        // takes the cap: varchar(30) gives 30.
        return columnSize == 0 || columnSize > SQLULEN(kMaxWidth) ? kMaxWidth : qsizetype(columnSize);
    default:
        // Numbers, dates and the like as text: room for sign, point and exponent.
        return qBound<qsizetype>(40, qsizetype(qMin<SQLULEN>(columnSize, kMaxWidth)) + 8, kMaxWidth);
    }
}
} // namespace

struct Query::Rowset {
    struct ColumnBuffer {
        qsizetype width = 0; // characters, without the terminator
        std::vector<SQLWCHAR> data;
        std::vector<SQLLEN> indicator;
    };
    std::vector<ColumnBuffer> buffers;
    // Its address is handed to the driver, which is why rowset_ is a const unique_ptr that never
    // moves.
    SQLULEN fetched = 0; // the driver writes it at every fetch
    SQLULEN position = 0;
};

Query::Query(QObject* parent) : ConnectionClient(parent), rowset_(std::make_unique<Rowset>()) {}

Query::~Query()
{
    Close();
}

void Query::open()
{
    // Opening an open query does nothing.
    if (isActive())
        return;
    if (!connection_)
        throw UsageError(QStringLiteral("The query has no connection."));
    if (!connection_->Connected())
        throw UsageError(QStringLiteral("The connection is not open."));

    WaitCursor::Period wait;
    odbc::Handle stmt(SQL_HANDLE_STMT, connection_->handle());
    const QString text = odbc::sqlText(SQL);
    beforeBlockingCall();
    stmt.check(SQLExecDirectW(stmt.get(), const_cast<SQLWCHAR*>(odbc::wide(text)), SQL_NTS), "SQLExecDirect");

    SQLSMALLINT columns = 0;
    stmt.check(SQLNumResultCols(stmt.get(), &columns), "SQLNumResultCols");
    if (columns <= 0)
        throw UsageError(QStringLiteral("The query returned no result set."));

    std::vector<FieldDef> fields;
    std::vector<Rowset::ColumnBuffer> buffers(static_cast<size_t>(columns));
    for (SQLUSMALLINT c = 1; c <= SQLUSMALLINT(columns); ++c) {
        SQLWCHAR name[256] = {};
        SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        stmt.check(SQLDescribeColW(stmt.get(), c, name, SQLSMALLINT(std::size(name)), &nameLength, &type, &size,
                                   &digits, &nullable),
                   "SQLDescribeCol");
        SQLLEN updatable = SQL_ATTR_READWRITE_UNKNOWN;
        // The result is not checked: a driver that does not answer leaves
        // SQL_ATTR_READWRITE_UNKNOWN, and the field is not read-only.
        SQLColAttributeW(stmt.get(), c, SQL_DESC_UPDATABLE, nullptr, 0, nullptr, &updatable);
        FieldDef field{odbc::fromWide(name, qMin<qsizetype>(nameLength, qsizetype(std::size(name)) - 1)), type,
                       qint64(size), updatable == SQL_ATTR_READONLY};
        Rowset::ColumnBuffer& b = buffers[c - 1];
        b.width = textWidth(type, size);
        // RowsetSize rows of width plus terminator: width 40 gives 50 * 41 = 2050 SQLWCHARs.
        b.data.resize(size_t(RowsetSize) * size_t(b.width + 1));
        b.indicator.resize(RowsetSize);
        // The stride is given in bytes: (40 + 1) * 2 = 82 for width 40.
        stmt.check(SQLBindCol(stmt.get(), c, SQL_C_WCHAR, b.data.data(), SQLLEN((b.width + 1) * sizeof(SQLWCHAR)),
                              b.indicator.data()),
                   "SQLBindCol");
        fields.push_back(std::move(field));
    }
    stmt.check(
        SQLSetStmtAttrW(stmt.get(), SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(SQLULEN(RowsetSize)), 0),
        "SQLSetStmtAttr");
    stmt.check(SQLSetStmtAttrW(stmt.get(), SQL_ATTR_ROWS_FETCHED_PTR, &rowset_->fetched, 0), "SQLSetStmtAttr");

    statement_ = std::move(stmt);
    fields_ = std::move(fields);
    rowset_->buffers = std::move(buffers);
    try {
        // Only this first fetch can fail after the statement is stored, so only here is Close
        // needed to free it.
        fetchRowset();
    } catch (...) {
        Close();
        throw;
    }
}

void Query::fetchRowset()
{
    WaitCursor::Period wait;
    Rowset& r = *rowset_;
    // Reset first, so an empty or failed fetch leaves no rows to serve.
    r.fetched = 0;
    r.position = 0;
    SQLRETURN rc = SQLFetch(statement_.get());
    if (rc == SQL_NO_DATA) {
        eof_ = true;
        return;
    }
    statement_.check(rc, "SQLFetch");
    eof_ = r.fetched == 0;
    for (SQLULEN row = 0; row < r.fetched; ++row)
        for (size_t c = 0; c < r.buffers.size(); ++c) {
            const SQLLEN ind = r.buffers[c].indicator[row];
            // The indicator is a byte count; an unknown length or one over width * 2 bytes (80 for
            // width 40) means the driver truncated the value, so the fetch fails instead of
            // serving a cut text.
            if (ind != SQL_NULL_DATA && (ind == SQL_NO_TOTAL || ind > SQLLEN(r.buffers[c].width * sizeof(SQLWCHAR))))
                throw DriverError({}, QStringLiteral("A value of column \"%1\" is longer than %2 characters.")
                                          .arg(fields_[c].name)
                                          .arg(r.buffers[c].width));
        }
}

void Query::next()
{
    if (!isActive() || eof_)
        return;
    // With 50 rows fetched, positions 0 to 49 are served and position 50 fetches the next block,
    // which starts again at 0.
    if (++rowset_->position < rowset_->fetched)
        return;
    fetchRowset();
}

bool Query::isNull(int column) const
{
    // at() throws for a bad column, including every column while closed, since the buffers are
    // then empty.
    return rowset_->buffers.at(size_t(column)).indicator[rowset_->position] == SQL_NULL_DATA;
}

QStringView Query::value(int column) const
{
    const Rowset::ColumnBuffer& b = rowset_->buffers.at(size_t(column));
    const SQLULEN row = rowset_->position;
    const SQLLEN ind = b.indicator[row];
    if (ind == SQL_NULL_DATA)
        return QStringView();
    const auto* text = reinterpret_cast<const char16_t*>(b.data.data() + row * SQLULEN(b.width + 1));
    // Bytes to characters: an indicator of 10 gives 5 characters.
    return QStringView(text, ind / qsizetype(sizeof(SQLWCHAR)));
}

void Query::Close()
{
    // Freeing the statement lets the driver cancel whatever the server still sends.
    statement_.reset();
    fields_.clear();
    rowset_->buffers.clear();
    rowset_->fetched = rowset_->position = 0;
    eof_ = true;
}

} // namespace platform::data
