#pragma once
#include "MemTable.h"
#include <QAbstractTableModel>
#include <QPointer>

namespace platform::data {

// Joins a MemTable to a grid: one column per field (titled with the field's name), one row
// per table row, and the current row marked in the vertical header. Edits made in the
// grid change the table's memory only. The model follows the table whoever changes it.
class TableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static const QString CurrentRowMarker;

    explicit TableModel(MemTable* table, QObject* parent = nullptr);

    MemTable* table() const { return table_; }
    int currentRow() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    bool insertRows(int row, int count, const QModelIndex& parent = {}) override;
    bool removeRows(int row, int count, const QModelIndex& parent = {}) override;

public slots:
    // The grid's current row changed by the user: it becomes the table's current row.
    void setCurrentRowFromView(int row);

signals:
    // The table's current row moved (-1: none); a grid moves its current index along.
    void currentRowChanged(int row);
    // The table is about to move by First or Next: a grid commits an open editor now.
    void editEndRequested();

private:
    bool isCell(const QModelIndex& index) const;
    void onCurrentRowChanged(int row);

    QPointer<MemTable> table_;
    int markedRow_ = -1; // the row whose header shows the marker
};

} // namespace platform::data
