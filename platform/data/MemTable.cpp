/*
 * Keeps a loaded DataPacket unchanged and layers cell edits, inserted rows and deleted rows over
 * it, with a current row and an end-of-list flag that First and Next walk. Display rows map to row
 * ids through rowIds_, which is built only on the first insert or delete. Ids below the packet's
 * row count read from the packet. Higher ids are inserted rows, whose cells come only from edits_.
 * A Field holds the table, a column and the generation it was made at, and every SetData and Close
 * bumps the generation, so a Field used after a reload raises instead of reading another dataset.
 * Resets, inserts and removals emit their "about to" signal before the state changes and their
 * done signal after it.
 */
#include "MemTable.h"
#include "Errors.h"
#include <algorithm>
#include <limits>
#include <numeric>

namespace platform::data {

Field::Field(const MemTable* table, int column, std::uint64_t generation)
    : table_(table), column_(column), generation_(generation)
{
}

const MemTable& Field::table() const
{
    // table_ is a QPointer, so it reads null once the MemTable is destroyed; with no table to
    // name, a plain UsageError is thrown.
    if (!table_)
        throw UsageError("Field no longer exists: its dataset has been destroyed");
    // A Field made before the last SetData or Close carries an older generation than the table and
    // is refused here.
    if (table_->generation_ != generation_ || !table_->active_)
        table_->raise(QStringLiteral("Field no longer exists: the dataset has been closed or reloaded"));
    return *table_;
}

QString Field::AsString() const
{
    const MemTable& t = table();
    // With no current row, as in an empty table, the field reads as empty text instead of raising.
    return t.current_ < 0 ? QString() : t.value(t.current_, column_);
}

bool Field::isNull() const
{
    const MemTable& t = table();
    // No current row counts as NULL.
    return t.current_ < 0 || t.isNull(t.current_, column_);
}

QString Field::fieldName() const
{
    return table().fieldDef(column_).name;
}

MemTable::MemTable(QObject* parent) : QObject(parent) {}

MemTable::~MemTable() = default;

void MemTable::raise(const QString& message) const
{
    // Errors name the table when it has a name, so the message box says which list failed.
    const QString name = objectName();
    throw UsageError(name.isEmpty() ? message : name + QStringLiteral(": ") + message);
}

void MemTable::checkActive() const
{
    if (!active_)
        raise(QStringLiteral("Cannot perform this operation on a closed dataset"));
}

void MemTable::checkCell(int row, int col) const
{
    checkActive();
    // Rows are display rows, so once rows are mapped the bound is the size of rowIds_, not the
    // packet's row count.
    if (row < 0 || row >= rowCount())
        raise(QStringLiteral("Row %1 out of range").arg(row));
    if (col < 0 || col >= fieldCount())
        raise(QStringLiteral("Field index %1 out of range").arg(col));
}

void MemTable::SetData(const DataPacket& packet)
{
    // The copy is made into a local first, so a failed copy never leaves base_ half-replaced; the
    // table is closed then, so the old data does not stay open either.
    std::optional<DataPacket> copy;
    try {
        copy.emplace(packet);
    } catch (...) {
        Close();
        throw;
    }
    // A packet without fields leaves the table closed and raises.
    if (copy->fieldCount() == 0) {
        Close();
        raise(QStringLiteral("The data packet holds no field description"));
    }

    emit aboutToBeReset();
    base_ = std::move(*copy);
    rowIds_.clear();
    rowIds_.shrink_to_fit();
    mapped_ = false;
    // Inserted rows take ids from the packet's row count upward, so they never collide with packet
    // rows: with 3 packet rows the inserts get ids 3, 4 and so on.
    nextId_ = base_.rowCount();
    edits_.clear();
    // Invalidates every Field handed out so far.
    ++generation_;
    active_ = true;
    // The first row is current; an empty packet gives -1 with the end-of-list flag set.
    current_ = base_.rowCount() > 0 ? 0 : -1;
    eof_ = current_ < 0;
    emit wasReset();
    // Told even when the index is the same: a reset has cleared every view's current index.
    emit currentRowChanged(current_);
}

void MemTable::Close()
{
    // Closing a closed table emits nothing.
    if (!active_)
        return;
    emit aboutToBeReset();
    base_.clear();
    rowIds_.clear();
    rowIds_.shrink_to_fit();
    mapped_ = false;
    nextId_ = 0;
    edits_.clear();
    ++generation_;
    active_ = false;
    eof_ = false;
    current_ = -1;
    emit wasReset();
    emit currentRowChanged(-1);
}

void MemTable::moveTo(int row, bool eof)
{
    // The end-of-list flag is always updated, but currentRowChanged fires only when the row really
    // moves.
    eof_ = eof;
    if (row != current_) {
        current_ = row;
        emit currentRowChanged(current_);
    }
}

void MemTable::First()
{
    checkActive();
    // Lets a view end an edit it holds on the current row before the row changes.
    emit editEndRequested();
    checkActive(); // a view ending its edit must not have closed us, but do not trust it
    const int rows = rowCount();
    // An empty table ends at -1 with Eof() already true.
    moveTo(rows > 0 ? 0 : -1, rows == 0);
}

void MemTable::Next()
{
    checkActive();
    // Once at the end, Next neither moves nor emits.
    if (eof_)
        return;
    emit editEndRequested();
    checkActive();
    // At the last row Next keeps the row and only sets the flag: with 3 rows and current 2, 3 < 3
    // fails, so the row stays 2 and Eof() turns true. A First, then read-and-Next-until-Eof loop
    // thus reads each row once.
    if (current_ + 1 < rowCount())
        moveTo(current_ + 1, false);
    else
        moveTo(current_, true);
}

Field MemTable::FieldByName(const QString& name) const
{
    checkActive();
    const int col = base_.indexOf(name);
    if (col < 0)
        raise(QStringLiteral("Field '%1' not found").arg(name));
    // The Field records the current generation so that a later reload makes it raise.
    return Field(this, col, generation_);
}

int MemTable::RecordCount() const
{
    checkActive();
    return rowCount();
}

void MemTable::setCurrentRow(int row)
{
    checkActive();
    if (row < 0 || row >= rowCount())
        raise(QStringLiteral("Row %1 out of range").arg(row));
    moveTo(row, false);
}

int MemTable::rowCount() const
{
    if (!active_)
        return 0;
    return mapped_ ? int(rowIds_.size()) : base_.rowCount();
}

int MemTable::fieldCount() const
{
    return active_ ? base_.fieldCount() : 0;
}

const FieldDef& MemTable::fieldDef(int col) const
{
    checkActive();
    return base_.field(col);
}

int MemTable::fieldIndex(const QString& name) const
{
    return active_ ? base_.indexOf(name) : -1;
}

const std::optional<QString>* MemTable::edited(int id, int col) const
{
    if (edits_.empty())
        return nullptr;
    // key packs the id into the high 32 bits and the column into the low 32: id 3, column 2 gives
    // 0x0000000300000002.
    auto it = edits_.find(key(id, col));
    return it == edits_.end() ? nullptr : &it->second;
}

QString MemTable::value(int row, int col) const
{
    checkCell(row, col);
    const int id = idOf(row);
    // An edit overrides the packet; an edit holding no value reads as empty text.
    if (const auto* e = edited(id, col))
        return e->value_or(QString());
    // An id at or above the packet's row count is an inserted row, so without an edit it reads
    // empty here and NULL in isNull.
    return id < base_.rowCount() ? base_.value(id, col) : QString();
}

bool MemTable::isNull(int row, int col) const
{
    checkCell(row, col);
    const int id = idOf(row);
    if (const auto* e = edited(id, col))
        return !e->has_value();
    return id < base_.rowCount() ? base_.isNull(id, col) : true;
}

void MemTable::setValue(int row, int col, const QString& text)
{
    checkCell(row, col);
    const FieldDef& def = base_.field(col);
    if (def.readOnly)
        raise(QStringLiteral("Field '%1' cannot be modified").arg(def.name));
    // Keyed by row id, not display row, so the edit stays with its row when rows are inserted or
    // deleted before it.
    edits_[key(idOf(row), col)] = text;
    emit valueChanged(row, col);
}

void MemTable::ensureMapped()
{
    if (mapped_)
        return;
    // Starts as the identity: 4 packet rows give ids 0, 1, 2, 3.
    rowIds_.resize(std::size_t(base_.rowCount()));
    std::iota(rowIds_.begin(), rowIds_.end(), 0);
    mapped_ = true;
}

void MemTable::insertRow(int row)
{
    checkActive();
    // row may equal rowCount, which appends.
    if (row < 0 || row > rowCount())
        raise(QStringLiteral("Row %1 out of range").arg(row));
    // Ids are never handed back on delete, so this bounds the inserts since the last load, not the
    // rows present.
    if (nextId_ == std::numeric_limits<int>::max())
        raise(QStringLiteral("Too many rows"));
    ensureMapped();
    emit rowAboutToBeInserted(row);
    rowIds_.insert(rowIds_.begin() + row, nextId_++);
    // The new row becomes current; readers see that already when told of the insert.
    current_ = row;
    eof_ = false;
    emit rowInserted(row);
    // Always told: a view's current index has moved with the rows even when ours did not.
    emit currentRowChanged(current_);
}

void MemTable::deleteRow(int row)
{
    checkActive();
    if (row < 0 || row >= rowCount())
        raise(QStringLiteral("Row %1 out of range").arg(row));
    ensureMapped();
    const int id = rowIds_[std::size_t(row)];
    emit rowAboutToBeRemoved(row);
    rowIds_.erase(rowIds_.begin() + row);
    // Drops the deleted row's edits, one key per column.
    if (!edits_.empty()) {
        for (int col = 0; col < base_.fieldCount(); ++col)
            edits_.erase(key(id, col));
    }
    // The row after a deleted current row becomes current, or the new last row.
    const int rows = int(rowIds_.size());
    if (rows == 0) {
        current_ = -1;
        eof_ = true;
    } else {
        // With rows a b c d and current 2 (c): deleting row 0 gives current 1, still c; deleting
        // row 2 keeps 2, now d; deleting row 3 while current is 3 gives min(3, 2) = 2.
        if (row < current_)
            --current_;
        current_ = std::min(current_, rows - 1);
    }
    emit rowRemoved(row);
    emit currentRowChanged(current_);
}

std::size_t MemTable::byteSize() const
{
    // An estimate: the object itself, plus the packet's own estimate minus its inline part already
    // counted in sizeof(*this), plus the reserved row ids.
    std::size_t bytes = sizeof(*this) + base_.byteSize() - sizeof(base_) + rowIds_.capacity() * sizeof(int);
    for (const auto& [k, v] : edits_) {
        // Each map entry counts its key, its value and two pointers of node overhead, plus its
        // text's reserved UTF-16 units.
        bytes += sizeof(k) + sizeof(v) + 2 * sizeof(void*);
        if (v)
            bytes += std::size_t(v->capacity()) * sizeof(char16_t);
    }
    return bytes;
}

} // namespace platform::data
