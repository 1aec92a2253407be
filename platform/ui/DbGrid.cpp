#include "DbGrid.h"
#include "BindClick.h"
#include "ModalBox.h"
#include "data/TableModel.h"
#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>

namespace platform::ui {

namespace {

// The row indicator column has a fixed width, so its size hint is never used; Qt's own
// measures the header texts of up to two hundred rows each time the current row moves.
class IndicatorHeader : public QHeaderView {
public:
    explicit IndicatorHeader(QWidget* parent) : QHeaderView(Qt::Vertical, parent) { setSectionsClickable(true); }
    QSize sizeHint() const override { return {minimumWidth(), length()}; }
};

} // namespace

DbGrid::DbGrid(QWidget* parent) : QTableView(parent)
{
    setVerticalHeader(new IndicatorHeader(this));
    setShowGrid(true);
    setTabKeyNavigation(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                    QAbstractItemView::AnyKeyPressed);
    horizontalHeader()->setVisible(true);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setHighlightSections(false);
    verticalHeader()->setVisible(true);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setHighlightSections(false);
    fitRowHeight();
}

void DbGrid::fitRowHeight()
{
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 5);
    // The indicator column holds one marker only: a fixed width spares the header from
    // measuring every row each time the current row moves.
    verticalHeader()->setFixedWidth(fontMetrics().height() + 4);
}

void DbGrid::changeEvent(QEvent* event)
{
    QTableView::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        fitRowHeight();
}

void DbGrid::setModel(QAbstractItemModel* model)
{
    QTableView::setModel(model);
    // Qt lays the whole view out again whenever a header text changes, and the row marker
    // moves with every database of a run. The headers repaint their changed sections
    // themselves, and no size in the grid depends on a header's text.
    // (A Qt that no longer has this slot lays the view out as before.)
    if (model && metaObject()->indexOfSlot("_q_headerDataChanged()") >= 0)
        disconnect(model, SIGNAL(headerDataChanged(Qt::Orientation, int, int)), this, SLOT(_q_headerDataChanged()));
}

void DbGrid::setCurrentRow(int row)
{
    QAbstractItemModel* m = model();
    if (!m || row < 0 || row >= m->rowCount(rootIndex())) {
        if (selectionModel())
            selectionModel()->clearCurrentIndex();
        return;
    }
    const QModelIndex current = currentIndex();
    if (current.isValid() && current.row() == row)
        return;
    int column = current.isValid() ? current.column() : -1;
    if (column < 0) {
        for (int visual = 0; visual < horizontalHeader()->count(); ++visual) {
            const int logical = horizontalHeader()->logicalIndex(visual);
            if (!isColumnHidden(logical)) {
                column = logical;
                break;
            }
        }
    }
    if (column < 0)
        return;
    const QModelIndex target = m->index(row, column, rootIndex());
    setCurrentIndex(target);
    scrollTo(target);
}

void DbGrid::commitEdit()
{
    if (!isEditing())
        return;
    // The open editor is the viewport's child that holds the focus, or contains it.
    QWidget* focus = viewport()->focusWidget();
    for (QWidget* w = focus; w && w != viewport(); w = w->parentWidget()) {
        if (w->parentWidget() == viewport()) {
            commitData(w);
            closeEditor(w, QAbstractItemDelegate::NoHint);
            return;
        }
    }
}

void DbGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QTableView::currentChanged(current, previous);
    const int row = current.isValid() ? current.row() : -1;
    const int oldRow = previous.isValid() ? previous.row() : -1;
    if (row != oldRow)
        emit currentRowChanged(row);
}

QModelIndex DbGrid::stepCell(const QModelIndex& from, bool forward) const
{
    const QHeaderView* columns = horizontalHeader();
    const QHeaderView* rows = verticalHeader();
    const int columnCount = columns->count();
    const int rowCount = rows->count();
    if (!model() || columnCount == 0 || rowCount == 0)
        return from;
    const auto usable = [&](int visualRow, int visualColumn) {
        return !isRowHidden(rows->logicalIndex(visualRow)) && !isColumnHidden(columns->logicalIndex(visualColumn));
    };
    const auto cellAt = [&](qint64 position) {
        return model()->index(rows->logicalIndex(int(position / columnCount)),
                              columns->logicalIndex(int(position % columnCount)), rootIndex());
    };
    const qint64 last = qint64(rowCount) * columnCount - 1;
    qint64 position;
    if (from.isValid())
        position = qint64(rows->visualIndex(from.row())) * columnCount + columns->visualIndex(from.column());
    else
        position = forward ? -1 : last + 1;
    for (qint64 p = position + (forward ? 1 : -1); p >= 0 && p <= last; p += forward ? 1 : -1) {
        if (usable(int(p / columnCount), int(p % columnCount)))
            return cellAt(p);
    }
    return from; // at the first or last cell: stay there
}

QModelIndex DbGrid::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    if (action == MoveNext || action == MovePrevious)
        return stepCell(currentIndex(), action == MoveNext);
    return QTableView::moveCursor(action, modifiers);
}

bool DbGrid::focusNextPrevChild(bool next)
{
    if (!tabKeyNavigation() || !isVisible() || !isEnabled())
        return QTableView::focusNextPrevChild(next);
    // Tab moves between cells; at either end it stays, and the focus stays in the grid.
    const QModelIndex target = stepCell(currentIndex(), next);
    if (target.isValid() && target != currentIndex())
        setCurrentIndex(target);
    return true;
}

void DbGrid::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Delete && event->modifiers() == Qt::ControlModifier) {
        event->accept();
        // The model's removal is outside code; whatever it throws must not cross Qt's frames.
        callGuarded([this] { confirmDelete(); });
        return;
    }
    QTableView::keyPressEvent(event);
}

void DbGrid::confirmDelete()
{
    QAbstractItemModel* m = model();
    const QPersistentModelIndex current = currentIndex();
    if (!m || !current.isValid())
        return;
    const QMessageBox::StandardButton answer =
        execModalBox({QMessageBox::Question, QStringLiteral("Confirm"), QStringLiteral("Delete record?"),
                      QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok, QMessageBox::Cancel},
                     this);
    // The row may have gone while the box was up.
    if (answer == QMessageBox::Ok && current.isValid() && model() == m)
        m->removeRow(current.row(), current.parent());
}

void bindGrid(DbGrid* grid, data::TableModel* source)
{
    grid->setModel(source);
    QObject::connect(source, &data::TableModel::currentRowChanged, grid, &DbGrid::setCurrentRow);
    QObject::connect(grid, &DbGrid::currentRowChanged, source, &data::TableModel::setCurrentRowFromView);
    QObject::connect(source, &data::TableModel::editEndRequested, grid, &DbGrid::commitEdit);
    grid->setCurrentRow(source->currentRow());
}

} // namespace platform::ui
