#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QStyledItemDelegate>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include "data/BlockingCall.h"
#include "support/ModalBoxes.h"
#include "support/Painted.h"
#include "ui/PaintPacer.h"
#include "ui/ScriptDialog.h"

using platform::ui::PaintPacer;
using platform::ui::ScriptDialog;
using testsupport::BoxAnswerer;

namespace {

constexpr int kPatienceMs = 5000; // generous: the auto-hide needs 200 ms of event processing

class ScriptDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        main_ = std::make_unique<QWidget>();
        main_->setWindowTitle("main");
        main_->setGeometry(60, 40, 700, 500);
        main_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(main_.get()));
        dialog_ = std::make_unique<ScriptDialog>(main_.get());
    }

    void TearDown() override
    {
        dialog_.reset();
        main_.reset();
    }

    QPushButton* cancel() const { return dialog_->findChild<QPushButton*>("cancel"); }
    QListWidget* output() const { return dialog_->findChild<QListWidget*>("output"); }
    QString errorsShown() const { return dialog_->findChild<QLabel*>("totalErrors")->text(); }

    bool waitHidden() const
    {
        return QTest::qWaitFor([this] { return !dialog_->isVisible(); }, kPatienceMs);
    }

    // A run as the runner drives it, up to its first progress update.
    void startRun()
    {
        dialog_->runStarted();
        dialog_->progress("sqlScript", 0, 0, true);
        dialog_->lineWritten("Running script [sqlScript] ...");
    }

    std::unique_ptr<QWidget> main_;
    std::unique_ptr<ScriptDialog> dialog_;
};

// Calls back at every paint of a widget, and waits for the next one.
class PaintSeen : public QObject {
public:
    explicit PaintSeen(QWidget* widget, std::function<void()> onPaint = {}) : onPaint_(std::move(onPaint))
    {
        widget->installEventFilter(this);
    }
    bool waitForNext()
    {
        const int before = count_;
        return QTest::qWaitFor([&] { return count_ > before; }, kPatienceMs);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            ++count_;
            if (onPaint_)
                onPaint_();
        }
        return false;
    }

private:
    std::function<void()> onPaint_;
    int count_ = 0;
};

// The rows a list drew at its latest paint.
class RowsDrawn : public QStyledItemDelegate {
public:
    explicit RowsDrawn(QListWidget* list) : QStyledItemDelegate(list)
    {
        list->setItemDelegate(this);
        list->viewport()->installEventFilter(this);
    }
    QSet<int> rows() const { return rows_; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        rows_.insert(index.row());
        QStyledItemDelegate::paint(painter, option, index);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            rows_.clear();
        return false;
    }

private:
    mutable QSet<int> rows_;
};

// Calls back when a widget is hidden.
class HideSeen : public QObject {
public:
    HideSeen(QWidget* widget, std::function<void()> onHide) : onHide_(std::move(onHide))
    {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Hide)
            onHide_();
        return false;
    }

private:
    std::function<void()> onHide_;
};

} // namespace

TEST_F(ScriptDialogTest, ShowsItsTextsAndDisablesOtherWindowsUntilAutoHide)
{
    QWidget other;
    other.show();
    QWidget alreadyDisabled;
    alreadyDisabled.setEnabled(false);
    alreadyDisabled.show();

    dialog_->runStarted();
    EXPECT_TRUE(dialog_->isVisible());
    EXPECT_EQ(dialog_->windowTitle(), "FireDAC Processing");
    EXPECT_EQ(cancel()->text(), "&Cancel");
    bool promptFound = false;
    for (QLabel* l : dialog_->findChildren<QLabel*>())
        promptFound = promptFound || l->text() == "Please wait, application is processing SQL script";
    EXPECT_TRUE(promptFound);
    EXPECT_TRUE(dialog_->isEnabled());
    EXPECT_FALSE(main_->isEnabled());
    EXPECT_FALSE(other.isEnabled());

    dialog_->progress("sqlScript", 3, 1, true);
    EXPECT_TRUE(dialog_->location().contains("sqlScript"));
    EXPECT_TRUE(dialog_->location().contains("3"));
    EXPECT_EQ(dialog_->totalErrors(), 1);
    EXPECT_EQ(errorsShown(), "1");
    dialog_->lineWritten("ERROR: Invalid object name 'T_MODIFYLOG'.");
    dialog_->progress("sqlScript", 3, 1, false);

    dialog_->runEnded();
    EXPECT_TRUE(dialog_->isVisible()) << "hides only after the delay";
    EXPECT_TRUE(dialog_->hidePending());
    EXPECT_FALSE(main_->isEnabled());

    ASSERT_TRUE(waitHidden());
    EXPECT_TRUE(dialog_->lines().isEmpty());
    EXPECT_TRUE(dialog_->location().isEmpty());
    EXPECT_TRUE(main_->isEnabled());
    EXPECT_TRUE(other.isEnabled());
    EXPECT_FALSE(alreadyDisabled.isEnabled()) << "only the windows it disabled come back";
}

TEST_F(ScriptDialogTest, NextShowBeforeTheDelayKeepsItUpAndStartsClean)
{
    startRun();
    dialog_->lineWritten("ERROR: first script failed");
    dialog_->progress("sqlScript", 1, 1, false);
    dialog_->runEnded();

    dialog_->runStarted(); // the next script of the same click handler
    EXPECT_TRUE(dialog_->isVisible());
    EXPECT_FALSE(dialog_->hidePending()) << "the called-off hide is no longer due";
    EXPECT_TRUE(dialog_->lines().isEmpty());
    EXPECT_TRUE(dialog_->location().isEmpty());
    EXPECT_EQ(dialog_->totalErrors(), 0);
    EXPECT_FALSE(dialog_->runInProgress());
    EXPECT_FALSE(main_->isEnabled());

    dialog_->runEnded();
    ASSERT_TRUE(waitHidden());
    EXPECT_TRUE(main_->isEnabled());
}

TEST_F(ScriptDialogTest, ComesUpCentredOverTheMainWindow)
{
    dialog_->runStarted();
    const QPoint delta = dialog_->frameGeometry().center() - main_->frameGeometry().center();
    EXPECT_LE(delta.manhattanLength(), 2);
}

TEST_F(ScriptDialogTest, GivesActivationBackToThePreviousWindow)
{
    main_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(main_.get()));
    dialog_->runStarted();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog_.get()));
    dialog_->runEnded();
    ASSERT_TRUE(waitHidden());
    EXPECT_TRUE(QTest::qWaitForWindowActive(main_.get()));
}

TEST_F(ScriptDialogTest, ShowCancelsAMouseGrab)
{
    main_->grabMouse();
    ASSERT_EQ(QWidget::mouseGrabber(), main_.get());
    dialog_->runStarted();
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
}

TEST_F(ScriptDialogTest, OutputShowsTabsAndLineBreaksAsBlanks)
{
    const struct {
        QString written;
        QString shown;
    } cases[] = {
        {"plain", "plain"},
        {"a\tb", "a b"},
        {"DECLARE @name varchar(100)\r\nDECLARE authors_cursor ...",
         "DECLARE @name varchar(100)  DECLARE authors_cursor ..."},
        {"\n\r\t", "   "},
        {"", ""},
        {"数据库 ERROR", "数据库 ERROR"},
    };
    dialog_->runStarted();
    QStringList expected;
    for (const auto& c : cases) {
        dialog_->lineWritten(c.written);
        expected << c.shown;
    }
    EXPECT_EQ(dialog_->lines(), expected);
}

TEST_F(ScriptDialogTest, SelectionFollowsTheLastLineUntilUserPicksAnother)
{
    dialog_->runStarted();
    QListWidget* list = output();
    // The list follows its last line when it is painted.
    auto painted = [list](int row) { return QTest::qWaitFor([&] { return list->currentRow() == row; }, kPatienceMs); };
    dialog_->lineWritten("one");
    EXPECT_TRUE(painted(0));
    dialog_->lineWritten("two");
    dialog_->lineWritten("three");
    EXPECT_TRUE(painted(2));
    EXPECT_TRUE(list->item(2)->isSelected());

    // The user picks an earlier line: new lines leave the selection alone.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
    ASSERT_EQ(list->currentRow(), 0);
    PaintSeen paint(list->viewport());
    dialog_->lineWritten("four");
    ASSERT_TRUE(paint.waitForNext());
    EXPECT_EQ(list->currentRow(), 0);
    EXPECT_TRUE(list->item(0)->isSelected());
    EXPECT_FALSE(list->item(3)->isSelected());

    // Back on the last line: following resumes, and the new line is scrolled into view.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(3)).center());
    for (int i = 0; i < 60; ++i)
        dialog_->lineWritten(QString("line %1").arg(i));
    const int last = list->count() - 1;
    EXPECT_TRUE(painted(last));
    EXPECT_TRUE(list->viewport()->rect().intersects(list->visualItemRect(list->item(last))));
}

TEST_F(ScriptDialogTest, TheLastStateIsPaintedBeforeTheDialogHides)
{
    // Following the last line through a burst that scrolls the list, and with a line the
    // user picked, when nothing but the paint itself lays the list out.
    struct Case {
        const char* name;
        bool userPicks;
        int lines;
    };
    for (const Case c : {Case{"following", false, 40}, Case{"user's pick", true, 4}}) {
        SCOPED_TRACE(c.name);
        startRun();
        QListWidget* list = output();
        if (c.userPicks) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return list->currentRow() == 0; }, kPatienceMs));
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
        }
        RowsDrawn drawn(list);
        int currentAtPaint = -1;
        PaintSeen paint(list->viewport(), [&] { currentAtPaint = list->currentRow(); });
        // A burst faster than the screen: most of its repaints wait for the next frame.
        for (int i = 0; i < c.lines; ++i)
            dialog_->lineWritten(QString("line %1").arg(i));
        dialog_->progress("sqlScript", 0, 0, false);
        dialog_->runEnded();
        // Cancel after the run hides the dialog at once, before any timer could repaint it.
        QSet<int> drawnAtHide;
        HideSeen hide(dialog_.get(), [&] { drawnAtHide = drawn.rows(); });
        cancel()->click();
        ASSERT_FALSE(dialog_->isVisible());
        const int last = list->count() - 1;
        if (c.userPicks) {
            EXPECT_EQ(currentAtPaint, 0);
            for (int row = 0; row <= last; ++row)
                EXPECT_TRUE(drawnAtHide.contains(row)) << row;
        } else {
            EXPECT_EQ(currentAtPaint, last);
            EXPECT_TRUE(drawnAtHide.contains(last));
        }
        list->setItemDelegate(nullptr);
    }
}

// A press handled at one of the dialog's moments, within a frame of its last paint, when no
// run counts as in progress: the dialog hides, and what it painted last is that moment's state.
TEST_F(ScriptDialogTest, ACancelHandledAtAMomentPaintsTheLastStateBeforeItHides)
{
    startRun();
    dialog_->progress("sqlScript", 0, 0, false);
    QImage atHide;
    HideSeen hide(dialog_.get(), [&] { atHide = testsupport::painted(*dialog_); });
    QMetaObject::invokeMethod(
        cancel(), [this] { cancel()->click(); }, Qt::QueuedConnection);
    PaintPacer::paintNow(); // the moment below falls within a frame of this paint
    dialog_->lineWritten("Script [sqlScript] finished without errors [0:00:00.001].");
    ASSERT_FALSE(dialog_->isVisible());

    QListWidget* list = output();
    ASSERT_EQ(list->count(), 2);
    const QRect first = testsupport::inWindow(list->viewport(), list->visualItemRect(list->item(0)));
    const QRgb background =
        atHide.pixel(testsupport::inWindow(list->viewport(), list->viewport()->rect()).bottomLeft());
    EXPECT_EQ(testsupport::linesShown(atHide, first, 3, background), "tS ");
}

// In a burst of moments the dialog paints at most once per frame; right before the program
// blocks on the server it paints what it holds, though the frame is not over.
TEST_F(ScriptDialogTest, MomentsPaintOncePerFrameAndTheBlockingStepPaintsAtOnce)
{
    startRun();
    testsupport::PaintCount count(dialog_.get());
    QElapsedTimer burst;
    burst.start();
    for (int i = 0; i < 400; ++i)
        dialog_->lineWritten(QString("line %1").arg(i));
    const qint64 frames = burst.elapsed() / PaintPacer::kFrameMs;
    EXPECT_LE(count.paints(), frames + 2) << "in " << burst.elapsed() << " ms";

    PaintPacer::paintNow();
    dialog_->lineWritten("the echo"); // within a frame of the paint just made: held
    platform::data::beforeBlockingCall();
    const QImage shown = testsupport::painted(*dialog_);
    QListWidget* list = output();
    QListWidgetItem* last = list->item(list->count() - 1);
    ASSERT_TRUE(list->viewport()->rect().contains(list->visualItemRect(last)));
    const QRect row = testsupport::inWindow(list->viewport(), list->visualItemRect(last));
    const QRgb background = shown.pixel(testsupport::inWindow(list->viewport(), list->viewport()->rect()).topRight());
    EXPECT_TRUE(testsupport::filled(shown, row.adjusted(0, 1, 0, -1), background));
    EXPECT_FALSE(testsupport::filled(shown, row.translated(0, -row.height()).adjusted(0, 1, 0, -1), background));
}

TEST_F(ScriptDialogTest, CancelDuringRunAsksAndOnlyYesRequestsStop)
{
    startRun();
    {
        BoxAnswerer no(QMessageBox::No);
        QTest::mouseClick(cancel(), Qt::LeftButton);
        EXPECT_EQ(no.texts(), QStringList{"Do you really want to cancel script execution ?"});
    }
    EXPECT_FALSE(dialog_->stopRequested());
    EXPECT_TRUE(dialog_->isVisible());

    {
        BoxAnswerer yes(QMessageBox::Yes);
        QTest::mouseClick(cancel(), Qt::LeftButton);
        EXPECT_EQ(yes.texts().size(), 1);
    }
    EXPECT_TRUE(dialog_->stopRequested());
    EXPECT_TRUE(dialog_->isVisible());

    {
        BoxAnswerer watch(QMessageBox::No);
        QTest::mouseClick(cancel(), Qt::LeftButton);
        EXPECT_TRUE(watch.texts().isEmpty()) << "a stop is already requested";
    }
    EXPECT_TRUE(dialog_->stopRequested());
    EXPECT_TRUE(dialog_->isVisible());

    // The next run starts without it.
    dialog_->runStarted();
    EXPECT_FALSE(dialog_->stopRequested());
    EXPECT_EQ(cancel()->text(), "&Cancel");
}

// The press waits in the event queue while the runner works; the dialog's own
// progress update lets it through, and the runner sees the stop right after.
TEST_F(ScriptDialogTest, PressHandledAtTheNextProgressUpdate)
{
    startRun();
    BoxAnswerer yes(QMessageBox::Yes);
    QMetaObject::invokeMethod(cancel(), &QAbstractButton::click, Qt::QueuedConnection);
    EXPECT_FALSE(dialog_->stopRequested());
    dialog_->progress("sqlScript", 1, 0, true);
    EXPECT_TRUE(dialog_->stopRequested());
    EXPECT_EQ(yes.texts().size(), 1);
}

TEST_F(ScriptDialogTest, CancelOutsideARunHidesAtOnceWithoutQuestion)
{
    BoxAnswerer watch(QMessageBox::No);

    // Between the show and the first progress update.
    dialog_->runStarted();
    QTest::mouseClick(cancel(), Qt::LeftButton);
    EXPECT_FALSE(dialog_->isVisible());
    EXPECT_TRUE(main_->isEnabled());
    EXPECT_FALSE(dialog_->stopRequested());

    // The run goes on unseen; its hide leaves everything as it is.
    dialog_->progress("sqlScript", 1, 0, true);
    dialog_->lineWritten("select 1");
    EXPECT_FALSE(dialog_->isVisible());
    dialog_->progress("sqlScript", 1, 0, false);
    dialog_->runEnded();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !dialog_->hidePending(); }, kPatienceMs));
    EXPECT_FALSE(dialog_->isVisible());
    EXPECT_TRUE(main_->isEnabled());

    // The next run shows it again.
    dialog_->runStarted();
    EXPECT_TRUE(dialog_->isVisible());
    EXPECT_FALSE(main_->isEnabled());

    // After the run's last progress update, while the hide is pending.
    dialog_->progress("sqlScript", 1, 0, true);
    dialog_->progress("sqlScript", 1, 0, false);
    dialog_->runEnded();
    QTest::mouseClick(cancel(), Qt::LeftButton);
    EXPECT_FALSE(dialog_->isVisible());
    EXPECT_TRUE(main_->isEnabled());

    EXPECT_TRUE(watch.texts().isEmpty());
}

TEST_F(ScriptDialogTest, EscPressesCancel)
{
    startRun();
    {
        BoxAnswerer yes(QMessageBox::Yes);
        QTest::keyClick(output(), Qt::Key_Escape);
        EXPECT_EQ(yes.texts().size(), 1);
    }
    EXPECT_TRUE(dialog_->stopRequested());
    EXPECT_TRUE(dialog_->isVisible());

    dialog_->progress("sqlScript", 1, 0, false);
    QTest::keyClick(output(), Qt::Key_Escape);
    EXPECT_FALSE(dialog_->isVisible());
    EXPECT_TRUE(main_->isEnabled());
}

TEST_F(ScriptDialogTest, EnterDoesNotCancel)
{
    startRun();
    BoxAnswerer watch(QMessageBox::Yes);
    QTest::keyClick(output(), Qt::Key_Return);
    QTest::keyClick(dialog_.get(), Qt::Key_Enter);
    EXPECT_TRUE(watch.texts().isEmpty());
    EXPECT_FALSE(dialog_->stopRequested());
    EXPECT_TRUE(dialog_->isVisible());
}

// The window that owns the dialog may go while the Cancel question is up (the program ends):
// the question goes with the dialog, and the press that asked it returns quietly.
TEST_F(ScriptDialogTest, DestroyedWhileItsCancelQuestionIsUp)
{
    startRun();
    BoxAnswerer boxes(QMessageBox::Yes);
    boxes.beforeAnswer = [this](QMessageBox&) { dialog_.reset(); };
    ScriptDialog* dialog = dialog_.get();
    dialog->reject(); // as Esc or the Cancel button do
    ASSERT_EQ(boxes.texts(), QStringList{"Do you really want to cancel script execution ?"});
    EXPECT_EQ(dialog_, nullptr);
    EXPECT_TRUE(main_->isEnabled());
}

TEST_F(ScriptDialogTest, DestroyedWhileUpGivesTheWindowsBack)
{
    dialog_->runStarted();
    ASSERT_FALSE(main_->isEnabled());
    dialog_.reset();
    EXPECT_TRUE(main_->isEnabled());
}
