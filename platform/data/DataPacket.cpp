/*
 * Fills and reads DataPacket's column-wise store. Fields are fixed first; each row's values are
 * then appended column by column and counted only when endRow finds one per field. An unfinished
 * row is undone by cutting every column back to rows_ entries, and reads slice a column's buffer
 * between consecutive end offsets.
 */
#include "DataPacket.h"
#include "Errors.h"
#include <limits>

namespace platform::data {

int DataPacket::addField(const FieldDef& def)
{
    // A begun row counts too: a new column would hold fewer entries than the others.
    if (rows_ > 0 || pending_ >= 0)
        throw UsageError("Cannot add a field to a data packet that already holds rows");
    fields_.push_back(def);
    columns_.emplace_back();
    return int(fields_.size()) - 1;
}

int DataPacket::addField(const QString& name, int sqlType, qint64 size, bool readOnly)
{
    return addField(FieldDef{name, sqlType, size, readOnly});
}

void DataPacket::reserveRows(int rows)
{
    if (rows <= 0)
        return;
    for (Column& c : columns_) {
        // Character counts are unknown ahead, so only offsets and flags are reserved.
        c.ends.reserve(std::size_t(rows));
        c.nulls.reserve(std::size_t(rows));
    }
}

void DataPacket::beginRow()
{
    if (fields_.empty())
        throw UsageError("Cannot add a row to a data packet without fields");
    // endRow could not count one more in an int.
    if (rows_ == std::numeric_limits<int>::max())
        throw UsageError("Too many rows for a data packet");
    // A row left open is dropped so its values never shift the next.
    abandonRow();
    pending_ = 0;
}

void DataPacket::pushValue(QStringView text, bool null)
{
    if (pending_ < 0)
        throw UsageError("No row has been started in the data packet");
    if (pending_ >= fieldCount())
        throw UsageError("More values than fields in a data packet row");
    Column& c = columns_[std::size_t(pending_)];
    // Offsets are 32-bit to keep short names cheap; refuse what would not fit.
    if (std::size_t(text.size()) > std::numeric_limits<std::uint32_t>::max() - c.chars.size())
        throw UsageError("Data packet column too large");
    // Past that check the new end offset fits: with 4,294,967,290 characters stored, a
    // 10-character value is refused.
    c.chars.insert(c.chars.end(), text.utf16(), text.utf16() + text.size());
    // Ends are cumulative: "ab", NULL, "xyz" give ends 2, 2, 5, a NULL adding no characters.
    c.ends.push_back(std::uint32_t(c.chars.size()));
    c.nulls.push_back(null);
    ++pending_;
}

void DataPacket::addValue(QStringView text)
{
    pushValue(text, false);
}

void DataPacket::addNull()
{
    pushValue(QStringView(), true);
}

void DataPacket::endRow()
{
    if (pending_ < 0)
        throw UsageError("No row has been started in the data packet");
    if (pending_ != fieldCount()) {
        // Saved before abandonRow resets pending_; the cut leaves only complete rows and none
        // open.
        const int given = pending_;
        abandonRow();
        throw UsageError(
            QStringLiteral("A data packet row needs %1 values, %2 were given").arg(fieldCount()).arg(given));
    }
    ++rows_;
    pending_ = -1;
}

void DataPacket::abandonRow()
{
    if (pending_ > 0)
        truncateTo(rows_);
    pending_ = -1;
}

void DataPacket::truncateTo(int rows)
{
    for (Column& c : columns_) {
        // Columns the open row never reached hold no extra entry.
        if (c.ends.size() <= std::size_t(rows))
            continue;
        // With ends 2, 2, 5, cutting to 2 rows keeps 2 characters.
        c.chars.resize(rows > 0 ? c.ends[std::size_t(rows) - 1] : 0);
        c.ends.resize(std::size_t(rows));
        c.nulls.resize(std::size_t(rows));
    }
}

void DataPacket::appendRow(std::initializer_list<std::optional<QString>> values)
{
    appendRow(std::vector<std::optional<QString>>(values));
}

void DataPacket::appendRow(const std::vector<std::optional<QString>>& values)
{
    beginRow();
    try {
        for (const auto& v : values) {
            if (v)
                addValue(*v);
            else
                addNull();
        }
        endRow();
    } catch (...) {
        // Harmless after endRow's own abandon, as pending_ is then -1; it covers throws from
        // pushValue.
        abandonRow();
        throw;
    }
}

const FieldDef& DataPacket::field(int col) const
{
    if (col < 0 || col >= fieldCount())
        throw UsageError(QStringLiteral("Field index %1 out of range").arg(col));
    return fields_[std::size_t(col)];
}

int DataPacket::indexOf(QStringView name) const
{
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (QStringView(fields_[i].name).compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return -1;
}

void DataPacket::checkCell(int row, int col) const
{
    if (col < 0 || col >= fieldCount())
        throw UsageError(QStringLiteral("Field index %1 out of range").arg(col));
    if (row < 0 || row >= rows_)
        throw UsageError(QStringLiteral("Row index %1 out of range").arg(row));
}

QStringView DataPacket::valueView(int row, int col) const
{
    checkCell(row, col);
    const Column& c = columns_[std::size_t(col)];
    // Row 0 starts at 0; with ends 2, 2, 5, row 2 spans 2 to 5.
    const std::uint32_t begin = row > 0 ? c.ends[std::size_t(row) - 1] : 0;
    const std::uint32_t end = c.ends[std::size_t(row)];
    return QStringView(c.chars.data() + begin, qsizetype(end - begin));
}

QString DataPacket::value(int row, int col) const
{
    return valueView(row, col).toString();
}

bool DataPacket::isNull(int row, int col) const
{
    checkCell(row, col);
    return columns_[std::size_t(col)].nulls[std::size_t(row)];
}

// A fresh packet drops all fields and rows and sets pending_ to -1, so addField works again.
void DataPacket::clear()
{
    *this = DataPacket();
}

std::size_t DataPacket::byteSize() const
{
    std::size_t bytes = sizeof(*this) + fields_.capacity() * sizeof(FieldDef) + columns_.capacity() * sizeof(Column);
    for (const FieldDef& f : fields_)
        bytes += std::size_t(f.name.capacity()) * sizeof(char16_t);
    for (const Column& c : columns_) {
        bytes += c.chars.capacity() * sizeof(char16_t);
        bytes += c.ends.capacity() * sizeof(std::uint32_t);
        // NULL flags counted as bits rounded up: 9 rows count 2 bytes.
        bytes += (c.nulls.capacity() + 7) / 8;
    }
    return bytes;
}

} // namespace platform::data
