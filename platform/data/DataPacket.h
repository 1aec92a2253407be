#pragma once
#include <QString>
#include <QStringView>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

namespace platform::data {

// Description of one result column, as the driver reports it.
struct FieldDef {
    QString name;
    int sqlType = 0; // ODBC SQL type code (SQL_WVARCHAR, SQL_INTEGER...)
    qint64 size = 0; // column size as reported (characters for text types)
    bool readOnly = false;
};

// A self-contained result set: the column description and every row, values as text
// with NULL kept apart from the empty text. A plain value: copies share nothing and
// nothing ties it to the query or the connection it came from.
//
// Storage is column-wise (one UTF-16 buffer, end offsets and NULL bits per column), so a
// long list of short names costs a few bytes per character rather than a QString each.
//
// Filling: addField() for every column first, then one row at a time:
//     beginRow(); addValue(...) / addNull() once per field; endRow();
// A row is only counted once endRow() accepts it; a row left unfinished (an error while
// fetching) is dropped by the next beginRow() or by abandonRow().
class DataPacket {
public:
    DataPacket() = default;

    // Adds a column; only allowed before the first row. Returns its index.
    int addField(const FieldDef& def);
    int addField(const QString& name, int sqlType = 0, qint64 size = 0, bool readOnly = false);

    void reserveRows(int rows);

    void beginRow();
    void addValue(QStringView text);
    void addNull();
    void endRow();
    void abandonRow();

    // Convenience for a whole row; std::nullopt stands for NULL.
    void appendRow(std::initializer_list<std::optional<QString>> values);
    void appendRow(const std::vector<std::optional<QString>>& values);

    int fieldCount() const { return int(fields_.size()); }
    const FieldDef& field(int col) const;
    // Index of the first field with that name, compared without regard to case; -1 if none.
    int indexOf(QStringView name) const;

    int rowCount() const { return rows_; }
    QString value(int row, int col) const; // NULL reads as the empty text
    QStringView valueView(int row, int col) const;
    bool isNull(int row, int col) const;

    bool isEmpty() const { return fields_.empty(); }
    void clear();

    // Heap and object bytes held, for measuring.
    std::size_t byteSize() const;

private:
    struct Column {
        std::vector<char16_t> chars;
        std::vector<std::uint32_t> ends; // end offset of each row's text in chars
        std::vector<bool> nulls;
    };

    void checkCell(int row, int col) const;
    void pushValue(QStringView text, bool null);
    void truncateTo(int rows);

    std::vector<FieldDef> fields_;
    std::vector<Column> columns_;
    int rows_ = 0;
    int pending_ = -1; // values given for the row being built; -1 when no row is open
};

} // namespace platform::data
