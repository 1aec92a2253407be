/*
 * Tests DbGrid and Memo as they sit side by side in a window with the program's form look. For the
 * log pane they cover how Lines.Add appends: a CRLF after each line, the cursor left at the end,
 * one insertion per append, wrapping, and text typed or selected before an append. For the grid
 * they cover its defaults, Tab movement, in-place editing, Ctrl+Delete with a confirming box, and
 * the currentRowChanged signal. The fixture shows and activates the window before each test, since
 * key clicks and screen grabs need it active. BoxAnswerer answers modal boxes with a set button
 * and records their texts.
 */
#include "support/GridTyping.h"
#include "support/ModalBoxes.h"
#include "ui/DbGrid.h"
#include "ui/FormLook.h"
#include "ui/Memo.h"
#include <QApplication>
#include <QHeaderView>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <gtest/gtest.h>
#include <stdexcept>

using platform::ui::DbGrid;
using platform::ui::Memo;
using testsupport::BoxAnswerer;

namespace {

// The grid and the log pane side by side in a window with the program's look, as the main
// window holds them; the window shown and active.
class LogAndGridTest : public ::testing::Test {
protected:
    // Sizes match the main window's layout; the test stops unless the window becomes active, since
    // key clicks would otherwise go elsewhere.
    void SetUp() override
    {
        grid->setGeometry(1, 1, 176, 461);
        memo->setGeometry(177, 1, 529, 461);
        window.resize(707, 463);
        platform::ui::applyFormLook(&window);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    QWidget window;
    // Both widgets are children of window, so they are destroyed with it; they exist before SetUp
    // places them.
    DbGrid* grid = new DbGrid(&window);
    Memo* memo = new Memo(&window);
};

// Builds a one-column model headed "Name", one row per name, owned by parent.
QStandardItemModel* namesModel(QObject* parent, QStringList names)
{
    auto* model = new QStandardItemModel(0, 1, parent);
    model->setHorizontalHeaderLabels({QStringLiteral("Name")});
    for (const QString& name : names)
        model->appendRow(new QStandardItem(name));
    return model;
}

} // namespace

TEST_F(LogAndGridTest, TheGridKeepsThePlatformDefaults)
{
    grid->setModel(namesModel(grid, {"alpha"}));
    EXPECT_TRUE(grid->horizontalHeader()->isVisible());
    EXPECT_TRUE(grid->verticalHeader()->isVisible());
    EXPECT_TRUE(grid->showGrid());
    EXPECT_EQ(grid->horizontalHeader()->sectionResizeMode(0), QHeaderView::Interactive);
    EXPECT_TRUE(grid->editTriggers() & QAbstractItemView::DoubleClicked);
    EXPECT_TRUE(grid->editTriggers() & QAbstractItemView::EditKeyPressed);
    EXPECT_TRUE(grid->editTriggers() & QAbstractItemView::AnyKeyPressed);
}

TEST_F(LogAndGridTest, TheLogPaneKeepsThePlatformDefaults)
{
    // The pane wraps at its width with no scroll bars, stays editable, passes Tab to focus, and
    // sets no block limit.
    EXPECT_EQ(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_FALSE(memo->isReadOnly());
    EXPECT_TRUE(memo->tabChangesFocus());
    EXPECT_EQ(memo->maximumBlockCount(), 0);
    EXPECT_EQ(memo->frameShadow(), QFrame::Sunken);
    EXPECT_EQ(memo->viewport()->backgroundRole(), QPalette::Base);
}

// ---- The log pane's append ----

TEST_F(LogAndGridTest, AppendsGiveOneLineEachEndingWithABreak)
{
    const QStringList lines = {QString::fromUtf8("master开始Modity清除...."), QString(), QStringLiteral("  spaced  "),
                               QString::fromUtf8("异常:  x")};
    // Each append yields the line plus "\r\n", even for an empty line, and spaces are kept as
    // given.
    QString expected;
    for (const QString& line : lines) {
        memo->Lines.Add(line);
        expected += line + "\r\n";
    }
    EXPECT_EQ(memo->text(), expected);
    EXPECT_TRUE(memo->textCursor().atEnd());
    EXPECT_FALSE(memo->textCursor().hasSelection());
}

TEST_F(LogAndGridTest, ManyAppendsKeepTheLastLineInView)
{
    for (int i = 0; i < 500; ++i)
        memo->Lines.Add(QStringLiteral("line %1").arg(i));
    // The break after the last line leaves an empty block below it, so 500 appends give 501
    // blocks.
    EXPECT_EQ(memo->document()->blockCount(), 501); // 500 lines and the empty one below
    EXPECT_TRUE(memo->text().endsWith("line 499\r\n"));
    QApplication::processEvents();
    // Events are processed so layout has run before the cursor's rectangle is compared with the
    // viewport.
    EXPECT_TRUE(memo->viewport()->rect().contains(memo->cursorRect()));
    EXPECT_EQ(memo->horizontalScrollBar()->maximum(), 0);
}

// The log pane and the grid take many lines and rows between two paints in a run, within
// their view and scrolling it; what the window shows must be what they hold once painted.
TEST_F(LogAndGridTest, TheScreenShowsThePaneAndTheGridAsTheyAreAfterManyChangesBetweenPaints)
{
    QStringList names;
    for (int i = 0; i < 200; ++i)
        names << QStringLiteral("db%1").arg(i);
    grid->setModel(namesModel(grid, names));
    // What the window shows of a widget, and what the widget paints.
    const auto onScreen = [this](QWidget* w) {
        const QPoint at = w->mapTo(&window, QPoint(0, 0));
        return window.screen()->grabWindow(window.winId(), at.x(), at.y(), w->width(), w->height()).toImage();
    };
    const auto painted = [](QWidget* w) { return w->grab().toImage().convertToFormat(QImage::Format_RGB32); };
    const auto shownAsPainted = [&] {
        for (QWidget* w : {memo->viewport(), grid->viewport(), grid->verticalHeader()->viewport()}) {
            if (onScreen(w).convertToFormat(QImage::Format_RGB32) != painted(w))
                return false;
        }
        return true;
    };
    int line = 0;
    // Six steps stay within the view, and sixty scroll both widgets, the grid up to row 177 of
    // 200. Events run on every fourth step, so some paints fall between changes, and the screen is
    // polled for up to 5 s.
    for (const int steps : {6, 60}) { // within the view, then far past it
        SCOPED_TRACE(steps);
        for (int i = 0; i < steps; ++i, ++line) {
            memo->Lines.Add(QStringLiteral("line %1").arg(line));
            grid->setCurrentRow(3 * i);
            if (i % 4 == 0)
                QApplication::processEvents();
        }
        EXPECT_TRUE(QTest::qWaitFor(shownAsPainted, 5000));
    }
}

// Text typed at the end of the pane: the next line starts a line of its own. Shift+Enter gives a
// line separator inside the line rather than a new one, a line break all the same.
TEST_F(LogAndGridTest, AnAppendAfterTypedTextStartsItsOwnLine)
{
    struct Case {
        const char* name;
        bool shiftEnter;
        const char* afterSecond;
        const char* afterThird;
    };
    // After typed text with no break, the append puts a break before "second" and none after it.
    // After Shift+Enter the line separator already counts as the break, so "second" ends with one
    // of its own.
    for (const Case c : {Case{"typed", false, "first\r\ntyped\r\nsecond", "first\r\ntyped\r\nsecond\r\nthird"},
                         Case{"typed, then Shift+Enter", true, "first\r\ntyped\r\nsecond\r\n",
                              "first\r\ntyped\r\nsecond\r\nthird\r\n"}}) {
        SCOPED_TRACE(c.name);
        memo->clear();
        memo->Lines.Add(QStringLiteral("first"));
        memo->setFocus();
        QTest::keyClicks(memo, QStringLiteral("typed"));
        if (c.shiftEnter) {
            QTest::keyClick(memo, Qt::Key_Return, Qt::ShiftModifier);
            // Shift+Return puts a line separator inside the same block instead of starting a new
            // block.
            ASSERT_TRUE(memo->document()->lastBlock().text().endsWith(QChar::LineSeparator));
        }
        memo->Lines.Add(QStringLiteral("second"));
        EXPECT_EQ(memo->text(), QString::fromLatin1(c.afterSecond));
        memo->Lines.Add(QStringLiteral("third"));
        EXPECT_EQ(memo->text(), QString::fromLatin1(c.afterThird));
    }
}

TEST_F(LogAndGridTest, AnAppendDropsASelectionAndKeepsTheSelectedText)
{
    memo->Lines.Add(QStringLiteral("alpha"));
    memo->Lines.Add(QStringLiteral("beta"));
    QTextCursor selection(memo->document());
    selection.setPosition(1);
    // The selection covers positions 1 to 4, inside "alpha".
    selection.setPosition(4, QTextCursor::KeepAnchor);
    memo->setTextCursor(selection);
    ASSERT_TRUE(memo->textCursor().hasSelection());

    memo->Lines.Add(QStringLiteral("gamma"));
    EXPECT_EQ(memo->text(), QStringLiteral("alpha\r\nbeta\r\ngamma\r\n"));
    EXPECT_FALSE(memo->textCursor().hasSelection());
    EXPECT_TRUE(memo->textCursor().atEnd());
}

TEST_F(LogAndGridTest, AnAppendOnlyAddsAtTheEnd)
{
    // The whole text is never read back or set again: each append is one insertion at
    // the end, whatever the length of the log.
    for (int i = 0; i < 50; ++i)
        memo->Lines.Add(QStringLiteral("filler %1").arg(i));
    // The spy starts after the filler, so only the next append's change is seen.
    QSignalSpy changes(memo->document(), &QTextDocument::contentsChange);
    const int before = memo->document()->characterCount();
    memo->Lines.Add(QStringLiteral("next"));
    ASSERT_EQ(changes.size(), 1);
    // characterCount includes the document's closing paragraph separator, so the end of the text
    // is at before - 1.
    EXPECT_EQ(changes[0][0].toInt(), before - 1); // position: the end
    EXPECT_EQ(changes[0][1].toInt(), 0);          // nothing removed
    // In the document a break is one character, so "next" adds 5 even though text() shows "\r\n".
    EXPECT_EQ(changes[0][2].toInt(), 5);          // "next" and its break
}

TEST_F(LogAndGridTest, ALongLogLineWrapsInsteadOfScrolling)
{
    // The line is 1000 characters with spaces, long enough to wrap onto several lines at the
    // pane's width.
    const QString longLine = QString(QStringLiteral("word ")).repeated(200);
    memo->Lines.Add(longLine);
    QApplication::processEvents();
    EXPECT_EQ(memo->text(), longLine + "\r\n");
    EXPECT_GT(memo->document()->firstBlock().layout()->lineCount(), 1);
    EXPECT_EQ(memo->horizontalScrollBar()->maximum(), 0);
}

// ---- The grid ----

TEST_F(LogAndGridTest, TabMovesFromRowToRowAndNeverLeavesTheGrid)
{
    grid->setModel(namesModel(grid, {"alpha", "beta", "gamma"}));
    grid->setFocus();
    grid->setCurrentRow(0);
    // Tab moves one row down and stays on the last row; Backtab moves up and stops at row 0, while
    // focus never leaves the grid.
    const int expectedForward[] = {1, 2, 2, 2};
    for (int row : expectedForward) {
        QTest::keyClick(grid, Qt::Key_Tab);
        EXPECT_EQ(grid->currentIndex().row(), row);
        EXPECT_EQ(QApplication::focusWidget(), grid);
    }
    const int expectedBack[] = {1, 0, 0};
    for (int row : expectedBack) {
        QTest::keyClick(grid, Qt::Key_Backtab);
        EXPECT_EQ(grid->currentIndex().row(), row);
        EXPECT_EQ(QApplication::focusWidget(), grid);
    }
}

TEST_F(LogAndGridTest, TabGoesFromCellToCellAcrossColumns)
{
    auto* model = new QStandardItemModel(2, 2, grid);
    grid->setModel(model);
    grid->setFocus();
    grid->setCurrentIndex(model->index(0, 0));
    // In a 2x2 model Tab goes right, then to the first cell of the next row, and stays on the last
    // cell.
    const std::pair<int, int> path[] = {{0, 1}, {1, 0}, {1, 1}, {1, 1}};
    for (auto [row, column] : path) {
        QTest::keyClick(grid, Qt::Key_Tab);
        EXPECT_EQ(grid->currentIndex(), model->index(row, column));
    }
}

TEST_F(LogAndGridTest, CellsAreEditedInPlace)
{
    QStandardItemModel* model = namesModel(grid, {"alpha", "beta"});
    grid->setModel(model);
    grid->setFocus();
    grid->setCurrentRow(1);

    // The helper must report success, and the model must then hold the typed text in row 1.
    ASSERT_TRUE(testsupport::typeIntoCurrentCell(grid, QStringLiteral("renamed")));
    EXPECT_EQ(model->index(1, 0).data().toString(), QStringLiteral("renamed"));

    // Typing starts an edit too; commitEdit ends it with the typed value kept.
    grid->setCurrentRow(0);
    // A single key starts an edit, since AnyKeyPressed is among the edit triggers.
    QTest::keyClicks(grid, QStringLiteral("z"));
    ASSERT_TRUE(grid->isEditing());
    grid->commitEdit();
    EXPECT_FALSE(grid->isEditing());
    EXPECT_EQ(model->index(0, 0).data().toString(), QStringLiteral("z"));
}

TEST_F(LogAndGridTest, CtrlDeleteAsksBeforeDeletingTheCurrentRow)
{
    QStandardItemModel* model = namesModel(grid, {"alpha", "beta", "gamma"});
    grid->setModel(model);
    grid->setFocus();
    grid->setCurrentRow(1);
    {
        // Cancel on "Delete record?" keeps all three rows; Ok then removes the current row, beta.
        BoxAnswerer cancel(QMessageBox::Cancel);
        QTest::keyClick(grid, Qt::Key_Delete, Qt::ControlModifier);
        EXPECT_EQ(cancel.texts(), QStringList{QStringLiteral("Delete record?")});
        EXPECT_EQ(model->rowCount(), 3);
    }
    {
        BoxAnswerer ok(QMessageBox::Ok);
        QTest::keyClick(grid, Qt::Key_Delete, Qt::ControlModifier);
        EXPECT_EQ(ok.texts().size(), 1);
        ASSERT_EQ(model->rowCount(), 2);
        EXPECT_EQ(model->index(0, 0).data().toString(), QStringLiteral("alpha"));
        EXPECT_EQ(model->index(1, 0).data().toString(), QStringLiteral("gamma"));
    }
    // Delete without Ctrl asks nothing and deletes nothing.
    BoxAnswerer none(QMessageBox::Ok);
    QTest::keyClick(grid, Qt::Key_Delete);
    EXPECT_TRUE(none.texts().isEmpty());
    EXPECT_EQ(model->rowCount(), 2);
}

TEST_F(LogAndGridTest, TheCurrentRowFollowsTheModelAndTheUser)
{
    QStandardItemModel* model = namesModel(grid, {"a", "b", "c", "d"});
    grid->setModel(model);
    QSignalSpy rows(grid, &DbGrid::currentRowChanged);

    grid->setCurrentRow(2);
    EXPECT_EQ(grid->currentIndex(), model->index(2, 0));
    grid->setCurrentRow(2); // no change, no signal
    // Row -1 clears the index and signals. Row 9 is out of range and leaves it invalid, but the
    // row is already -1, so nothing is signalled; the spy therefore ends with 2, -1 and 3.
    grid->setCurrentRow(-1);
    EXPECT_FALSE(grid->currentIndex().isValid());
    grid->setCurrentRow(9);
    EXPECT_FALSE(grid->currentIndex().isValid());

    const QRect cell = grid->visualRect(model->index(3, 0));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(grid->currentIndex().row(), 3);

    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0][0].toInt(), 2);
    EXPECT_EQ(rows[1][0].toInt(), -1);
    EXPECT_EQ(rows[2][0].toInt(), 3);
}

namespace {
// removeRows always throws, so the grid's delete meets a failing model.
class RefusingModel : public QStandardItemModel {
public:
    using QStandardItemModel::QStandardItemModel;
    bool removeRows(int, int, const QModelIndex&) override { throw std::runtime_error("row is locked"); }
};
} // namespace

TEST_F(LogAndGridTest, AFailingDeleteIsReportedAndTheGridGoesOn)
{
    auto* model = new RefusingModel(2, 1, grid);
    grid->setModel(model);
    grid->setFocus();
    grid->setCurrentRow(0);
    BoxAnswerer ok(QMessageBox::Ok); // confirms, then closes the error box
    QTest::keyClick(grid, Qt::Key_Delete, Qt::ControlModifier);
    // The exception's text is shown with a period added; no row goes, and Tab still moves on, so
    // the grid stays usable.
    EXPECT_EQ(ok.texts(), (QStringList{QStringLiteral("Delete record?"), QStringLiteral("row is locked.")}));
    EXPECT_EQ(model->rowCount(), 2);
    QTest::keyClick(grid, Qt::Key_Tab);
    EXPECT_EQ(grid->currentIndex().row(), 1);
}
