/*
 * Adapts a MemTable to Qt's item model interface. Counts, cell values and field names are read
 * from the table on every call. The table's signals are forwarded as the matching begin and end
 * model notifications, so views follow changes from any source. Edits, inserts and removals go
 * back to the table, and any std::exception they raise becomes a false result. The table is held
 * through a QPointer, so after it is destroyed every query answers as an empty model.
 */
#include "TableModel.h"
#include "MemTable.h"
#include <exception>

namespace platform::data {

const QString TableModel::CurrentRowMarker = QStringLiteral("\u25B6");

TableModel::TableModel(MemTable* table, QObject* parent) : QAbstractTableModel(parent), table_(table)
{
    Q_ASSERT(table);
    // markedRow_ is kept so that when the current row moves, the header of the row that lost the
    // marker can be repainted.
    markedRow_ = table->currentRow();
    connect(table, &MemTable::aboutToBeReset, this, [this] { beginResetModel(); });
    // markedRow_ is refreshed before endResetModel, so headers queried after the reset already see
    // the new current row.
    connect(table, &MemTable::wasReset, this, [this] {
        markedRow_ = table_->currentRow();
        endResetModel();
    });
    // Each begin is paired with the end the table signals next, one row at a time.
    connect(table, &MemTable::rowAboutToBeInserted, this, [this](int row) { beginInsertRows({}, row, row); });
    connect(table, &MemTable::rowInserted, this, [this] { endInsertRows(); });
    connect(table, &MemTable::rowAboutToBeRemoved, this, [this](int row) { beginRemoveRows({}, row, row); });
    connect(table, &MemTable::rowRemoved, this, [this] { endRemoveRows(); });
    connect(table, &MemTable::valueChanged, this, [this](int row, int col) {
        const QModelIndex i = index(row, col);
        // Only these two roles carry values in data(), so only they are named as changed.
        emit dataChanged(i, i, {Qt::DisplayRole, Qt::EditRole});
    });
    connect(table, &MemTable::currentRowChanged, this, &TableModel::onCurrentRowChanged);
    connect(table, &MemTable::editEndRequested, this, &TableModel::editEndRequested);
    // A destroyed table leaves an empty model rather than a dangling one.
    connect(table, &QObject::destroyed, this, [this] {
        beginResetModel();
        markedRow_ = -1;
        endResetModel();
    });
}

// Views hand in invalid and stale indexes; those are answered quietly.
bool TableModel::isCell(const QModelIndex& index) const
{
    // The row and column checks also turn away indexes left over from before a removal or a reset.
    return table_ && index.isValid() && index.model() == this && index.row() < rowCount() &&
           index.column() < columnCount();
}

int TableModel::currentRow() const
{
    return table_ ? table_->currentRow() : -1;
}

void TableModel::onCurrentRowChanged(int row)
{
    const int old = markedRow_;
    markedRow_ = row;
    const int rows = rowCount();
    // Only two vertical headers are repainted: the old row to clear the marker and the new one to
    // show it. -1 and rows past the end, such as a row just removed, are skipped. The signal is
    // then relayed to the grid.
    for (int r : {old, row}) {
        if (r >= 0 && r < rows)
            emit headerDataChanged(Qt::Vertical, r, r);
    }
    emit currentRowChanged(row);
}

int TableModel::rowCount(const QModelIndex& parent) const
{
    // A table has no child rows, so a valid parent gets zero, as does a model whose table is gone.
    return parent.isValid() || !table_ ? 0 : table_->rowCount();
}

int TableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() || !table_ ? 0 : table_->fieldCount();
}

QVariant TableModel::data(const QModelIndex& index, int role) const
{
    if (!isCell(index))
        return {};
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return {};
    return table_->value(index.row(), index.column());
}

QVariant TableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || !table_)
        return {};
    if (orientation == Qt::Horizontal) {
        if (section < 0 || section >= columnCount())
            return {};
        return table_->fieldDef(section).name;
    }
    if (section < 0 || section >= rowCount())
        return {};
    // Every row header other than the current row's is an empty string.
    return section == table_->currentRow() ? CurrentRowMarker : QString();
}

Qt::ItemFlags TableModel::flags(const QModelIndex& index) const
{
    if (!isCell(index))
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
    // A read-only field loses only editability; its cells stay selectable.
    if (!table_->fieldDef(index.column()).readOnly)
        f |= Qt::ItemIsEditable;
    return f;
}

bool TableModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::EditRole || !isCell(index))
        return false;
    const int row = index.row();
    const int col = index.column();
    // setData checks read-only fields itself and does not depend on flags().
    if (table_->fieldDef(col).readOnly)
        return false;
    const QString text = value.toString();
    // An editor closed without a change must leave the cell as it was (a NULL stays NULL).
    if (text == table_->value(row, col))
        return true;
    try {
        table_->setValue(row, col, text);
    } catch (const std::exception&) {
        return false; // nothing may escape into the view's machinery
    }
    return true;
}

bool TableModel::insertRows(int row, int count, const QModelIndex& parent)
{
    // row may equal rowCount(), which appends at the end.
    if (parent.isValid() || !table_ || !table_->isActive() || count < 1 || row < 0 || row > rowCount())
        return false;
    try {
        // Inserting at row + i keeps the new rows in order; an exception part-way through leaves
        // the rows already inserted in place.
        for (int i = 0; i < count; ++i)
            table_->insertRow(row + i);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

bool TableModel::removeRows(int row, int count, const QModelIndex& parent)
{
    if (parent.isValid() || !table_ || !table_->isActive() || count < 1 || row < 0 || row + count > rowCount())
        return false;
    try {
        // Deleting at the same index count times removes the block, since each deletion moves the
        // following rows up; row 2 with count 3 removes the original rows 2, 3 and 4.
        for (int i = 0; i < count; ++i)
            table_->deleteRow(row);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

void TableModel::setCurrentRowFromView(int row)
{
    // Rows out of range, such as -1 from a view with no current index, are ignored.
    if (!table_ || !table_->isActive() || row < 0 || row >= rowCount())
        return;
    table_->setCurrentRow(row);
}

} // namespace platform::data
