#pragma once
#include <QTableView>

namespace platform::data {
class TableModel;
}

namespace platform::ui {

// The data grid over any item model: a title row, an indicator column (the vertical header,
// which shows what the model puts there, such as a current-row marker), grid lines,
// columns the user can widen, editing in place, and Tab moving from cell to cell without
// ever leaving the grid. Ctrl+Delete deletes the current row after a confirmation.
class DbGrid : public QTableView {
    Q_OBJECT
public:
    explicit DbGrid(QWidget* parent = nullptr);

    void setModel(QAbstractItemModel* model) override;

    // True while an editor is open on a cell.
    bool isEditing() const { return state() == QAbstractItemView::EditingState; }

public slots:
    // Makes a row current, keeping the current column; -1 or a row that does not exist
    // leaves no current cell.
    void setCurrentRow(int row);
    // Commits and closes an editor that is open on a cell.
    void commitEdit();

signals:
    // The current row changed (-1: none), by the user or through setCurrentRow.
    void currentRowChanged(int row);

protected:
    bool focusNextPrevChild(bool next) override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void keyPressEvent(QKeyEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void changeEvent(QEvent* event) override;

private:
    void confirmDelete();
    void fitRowHeight();
    QModelIndex stepCell(const QModelIndex& from, bool forward) const;
};

// Shows the model in the grid and keeps the grid's current row and the table's in step.
void bindGrid(DbGrid* grid, data::TableModel* source);

} // namespace platform::ui
