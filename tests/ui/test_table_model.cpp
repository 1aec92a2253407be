/*
 * Checks TableModel, the item model that shows a MemTable to Qt views. Loading or closing the
 * table resets the model. The vertical header marks the table's current row. Edits, inserts and
 * removes made through the model go to the table. A DbGrid joined by bindGrid keeps its current
 * index and the table's current row in step in both directions. The fixture wires table, then
 * model, then a fatal QAbstractItemModelTester, so any breach of the item-model contract during a
 * test stops it.
 */
#include "data/DataPacket.h"
#include "data/MemTable.h"
#include "data/TableModel.h"
#include "support/NameList.h"
#include "ui/DbGrid.h"
#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

using platform::data::DataPacket;
using platform::data::MemTable;
using platform::data::TableModel;
using platform::ui::bindGrid;
using platform::ui::DbGrid;

using namespace testsupport;

class TableModelTest : public testing::Test {
protected:
    // Each Cell becomes one row of the single-field list; std::nullopt becomes a null value.
    void load(const std::vector<Cell>& names, bool readOnly = false) { table.SetData(nameList(names, readOnly)); }
    QString marker(int row) const { return model.headerData(row, Qt::Vertical).toString(); }
    // The vertical header text for every row, in order, so the marker's position can be compared
    // in one expression.
    std::vector<QString> markers() const
    {
        std::vector<QString> m;
        for (int r = 0; r < model.rowCount(); ++r)
            m.push_back(marker(r));
        return m;
    }

    // Declaration order matters: the model keeps a pointer to the table and the tester keeps one
    // to the model. They are destroyed in reverse, so neither outlives what it points to.
    MemTable table;
    TableModel model{&table};
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
};

TEST_F(TableModelTest, ShowsNothingWhileClosedThenFieldsAndRows)
{
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.columnCount(), 0);

    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    // A null cell and an empty string both display as "".
    load({QString("a"), std::nullopt, QString("")});
    EXPECT_EQ(resets.count(), 1);
    ASSERT_EQ(model.rowCount(), 3);
    ASSERT_EQ(model.columnCount(), 1);
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), "Name");
    EXPECT_EQ(model.data(model.index(0, 0)).toString(), "a");
    EXPECT_EQ(model.data(model.index(1, 0)).toString(), "");
    EXPECT_EQ(model.data(model.index(2, 0)).toString(), "");

    // Every load reports its current row, also when the index is the same as before,
    // because the reset has cleared the grid's current index.
    QSignalSpy moved(&model, &TableModel::currentRowChanged);
    load({QString("b")});
    ASSERT_EQ(moved.count(), 1);
    EXPECT_EQ(moved.at(0).at(0).toInt(), 0);

    table.Close();
    // Each load and the close reset the model once: 2 loads + 1 close = 3.
    EXPECT_EQ(resets.count(), 3);
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.columnCount(), 0);
}

// The marker moves with Next and First. A Next past the end sets Eof but leaves the marker and the
// current row on the last row, so four moves give only three currentRowChanged signals: 1, 2 and
// 0.
TEST_F(TableModelTest, MarkerFollowsTheCurrentRow)
{
    const QString m = TableModel::CurrentRowMarker;
    load({QString("a"), QString("b"), QString("c")});
    EXPECT_EQ(markers(), (std::vector<QString>{m, "", ""}));

    QSignalSpy moved(&model, &TableModel::currentRowChanged);
    QSignalSpy headers(&model, &QAbstractItemModel::headerDataChanged);
    table.Next();
    EXPECT_EQ(markers(), (std::vector<QString>{"", m, ""}));
    table.Next();
    table.Next(); // past the end: the last row keeps the marker
    EXPECT_TRUE(table.Eof());
    EXPECT_EQ(markers(), (std::vector<QString>{"", "", m}));
    table.First();
    EXPECT_EQ(markers(), (std::vector<QString>{m, "", ""}));

    ASSERT_EQ(moved.count(), 3);
    EXPECT_EQ(moved.at(0).at(0).toInt(), 1);
    EXPECT_EQ(moved.at(1).at(0).toInt(), 2);
    EXPECT_EQ(moved.at(2).at(0).toInt(), 0);
    // Every header change is on the vertical side, where the marker is; at least one comes per
    // real move.
    EXPECT_GE(headers.count(), 3);
    for (const auto& args : headers)
        EXPECT_EQ(args.at(0).value<Qt::Orientation>(), Qt::Vertical);
}

// SetData gives the table its own copy of the packet, so a grid edit changes the table and what
// the model shows while the source packet keeps "beta".
TEST_F(TableModelTest, EditsInTheGridReachTheTableOnly)
{
    DataPacket p = nameList({QString("alpha"), QString("beta")});
    table.SetData(p);
    QTableView view;
    view.setModel(&model);
    view.show();

    const QModelIndex cell = model.index(1, 0);
    view.setCurrentIndex(cell);
    view.edit(cell);
    auto* editor = qobject_cast<QLineEdit*>(view.indexWidget(cell));
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    QTest::keyClicks(editor, "renamed");
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents(); // the delegate commits through a queued call

    EXPECT_EQ(table.value(1, 0), "renamed");
    EXPECT_EQ(model.data(cell).toString(), "renamed");
    EXPECT_EQ(p.value(1, 0), "beta") << "the packet the table was loaded from is untouched";
    EXPECT_EQ(walk(table), (std::vector<QString>{"alpha", "renamed"}));
}

// An empty string written to a null cell leaves it null, so an editor closed without typing does
// not turn null into "". setData still returns true.
TEST_F(TableModelTest, EditorClosedWithoutChangeLeavesNullAlone)
{
    load({std::nullopt, QString("b")});
    const QModelIndex cell = model.index(0, 0);
    EXPECT_TRUE(model.setData(cell, QString()));
    EXPECT_TRUE(table.isNull(0, 0));
    EXPECT_TRUE(model.setData(model.index(1, 0), QString("b")));
    EXPECT_EQ(table.value(1, 0), "b");
}

// A read-only field clears ItemIsEditable and makes setData fail with the value unchanged.
// Reloading an editable list makes the cell editable again.
TEST_F(TableModelTest, ReadOnlyFieldIsNotEditable)
{
    load({QString("a")}, /*readOnly=*/true);
    const QModelIndex cell = model.index(0, 0);
    EXPECT_FALSE(model.flags(cell) & Qt::ItemIsEditable);
    EXPECT_FALSE(model.setData(cell, QString("x")));
    EXPECT_EQ(table.value(0, 0), "a");

    load({QString("a")});
    EXPECT_TRUE(model.flags(model.index(0, 0)) & Qt::ItemIsEditable);
}

// removeRows(0,2) leaves only "c", and insertRows(1,2) appends two null rows. Ranges past the end
// fail and leave the count at 3, and a closed table refuses both calls.
TEST_F(TableModelTest, InsertAndRemoveRowsGoToTheTable)
{
    load({QString("a"), QString("b"), QString("c")});
    ASSERT_TRUE(model.removeRows(0, 2));
    EXPECT_EQ(table.RecordCount(), 1);
    EXPECT_EQ(table.value(0, 0), "c");
    ASSERT_TRUE(model.insertRows(1, 2));
    EXPECT_EQ(table.RecordCount(), 3);
    EXPECT_TRUE(table.isNull(1, 0));
    EXPECT_TRUE(table.isNull(2, 0));

    EXPECT_FALSE(model.removeRows(2, 5)) << "beyond the end";
    EXPECT_FALSE(model.insertRows(9, 1));
    EXPECT_EQ(table.RecordCount(), 3);

    table.Close();
    EXPECT_FALSE(model.insertRows(0, 1));
    EXPECT_FALSE(model.removeRows(0, 1));
}

// The grid as the window binds it to the list: a click moves the list, a move of the list
// moves the grid.
TEST_F(TableModelTest, TheBoundGridAndTheListFollowEachOther)
{
    // walk leaves the table past its last row with Eof set, and the grid then binds to row 2, the
    // row the table still reports as current.
    load({QString("a"), QString("b"), QString("c")});
    walk(table);
    ASSERT_TRUE(table.Eof());

    DbGrid grid;
    bindGrid(&grid, &model);
    grid.show();
    EXPECT_EQ(grid.currentIndex().row(), 2) << "the binding starts at the list's current row";

    const QModelIndex second = model.index(1, 0);
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, grid.visualRect(second).center());
    EXPECT_EQ(grid.currentIndex(), second);
    EXPECT_EQ(table.currentRow(), 1);
    EXPECT_FALSE(table.Eof()) << "a click clears the end-of-list flag";
    EXPECT_EQ(marker(1), TableModel::CurrentRowMarker);
    EXPECT_EQ(table.FieldByName("name").AsString(), "b");

    table.Next();
    EXPECT_EQ(grid.currentIndex().row(), 2);
    table.First();
    EXPECT_EQ(grid.currentIndex().row(), 0);

    // Both calls are outside 0..2, so they are ignored and the table stays on row 0.
    model.setCurrentRowFromView(-1); // a view that lost its current index
    model.setCurrentRowFromView(7);
    EXPECT_EQ(table.currentRow(), 0);
}
