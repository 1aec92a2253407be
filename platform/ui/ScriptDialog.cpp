/*
 * Implements the progress dialog that a script runner drives through the ScriptProgress calls.
 * runStarted resets the state and, when the dialog is hidden, disables the other top-level windows
 * and shows it. progress and lineWritten update the location, the error count and the output, and
 * each then lets pending events run through PaintPacer. runEnded starts a single-shot timer whose
 * timeout clears and closes the dialog. Cancel, Esc and the close button all lead to
 * cancelPressed, which sets the stop flag the runner polls.
 */
#include "ScriptDialog.h"
#include "ModalBox.h"
#include "PaintPacer.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <utility>

namespace platform::ui {

// The location line. It changes with every statement; a label would make the dialog lay
// itself out again each time, this keeps its size.
class ScriptDialog::LocationText : public QWidget {
public:
    explicit LocationText(QWidget* parent) : QWidget(parent)
    {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    QString text() const { return text_; }
    void setText(const QString& text)
    {
        // An unchanged text returns here, so repeated progress calls for the same statement cause
        // no repaint.
        if (text == text_)
            return;
        text_ = text;
        update();
    }

    // Width 0 and a fixed one-line height mean a long location never widens the dialog; the text
    // is cut to fit at paint time.
    QSize sizeHint() const override { return {0, fontMetrics().height()}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(text_, Qt::ElideRight, width()));
    }

private:
    QString text_;
};

// The output list. Qt lays a list out again at the first event processing after each line
// added, measuring the line's text; while the dialog's repaint is held that layout waits too,
// and the dialog's catch-up before it paints makes it (or anything that needs it at once).
class ScriptDialog::OutputList : public QListWidget {
public:
    using QListWidget::QListWidget;

    void layOutNow() { executeDelayedItemsLayout(); }

    void doItemsLayout() override
    {
        // Only a layout started by the view's own timer while PaintPacer holds painting is put off
        // again. layOutNow and any other caller that needs the geometry still run it at once.
        if (inTimer_ && PaintPacer::holding())
            scheduleDelayedItemsLayout();
        else
            QListWidget::doItemsLayout();
    }

protected:
    // Qt's delayed layout comes from a timer of the view's own.
    void timerEvent(QTimerEvent* event) override
    {
        // Saving and restoring the old value keeps the flag right if timer events nest.
        const bool was = std::exchange(inTimer_, true);
        QListWidget::timerEvent(event);
        inTimer_ = was;
    }

private:
    bool inTimer_ = false;
};

ScriptDialog::ScriptDialog(QWidget* mainWindow) : QDialog(nullptr), mainWindow_(mainWindow)
{
    setObjectName(QStringLiteral("ScriptDialog"));
    setWindowTitle(QStringLiteral("FireDAC Processing"));

    auto* prompt = new QLabel(QStringLiteral("Please wait, application is processing SQL script"), this);
    prompt->setObjectName(QStringLiteral("prompt"));

    location_ = new LocationText(this);
    location_->setObjectName(QStringLiteral("location"));
    errors_ = new QLabel(QStringLiteral("0"), this);
    errors_->setObjectName(QStringLiteral("totalErrors"));

    auto* counters = new QFormLayout;
    counters->addRow(QStringLiteral("Location:"), location_);
    counters->addRow(QStringLiteral("Total errors:"), errors_);

    output_ = new OutputList(this);
    output_->setObjectName(QStringLiteral("output"));
    output_->setSelectionMode(QAbstractItemView::SingleSelection);
    output_->setUniformItemSizes(true);
    // A line the user picks meanwhile wins over the follow still to come.
    connect(output_, &QListWidget::currentRowChanged, this, [this] {
        // following_ is true only while followLastLine moves the selection itself, so only a
        // selection made by the user cancels the pending follow.
        if (!following_)
            followPending_ = false;
    });

    cancel_ = new QPushButton(QStringLiteral("&Cancel"), this);
    cancel_->setObjectName(QStringLiteral("cancel"));
    // Only Esc stands for the button; Enter must not cancel a run by accident.
    cancel_->setAutoDefault(false);
    cancel_->setDefault(false);
    connect(cancel_, &QPushButton::clicked, this, &ScriptDialog::cancelPressed);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancel_);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(prompt);
    layout->addLayout(counters);
    layout->addWidget(output_, 1);
    layout->addLayout(buttons);

    resize(520, 380);

    hideTimer_.setSingleShot(true);
    hideTimer_.setInterval(kAutoHideDelayMs);
    connect(&hideTimer_, &QTimer::timeout, this, &ScriptDialog::autoHide);
}

ScriptDialog::~ScriptDialog()
{
    // Never leave the program's windows disabled behind us.
    enableOtherWindows();
}

void ScriptDialog::processEvents()
{
    PaintPacer::processEvents();
}

// The output list is laid out and follows its last line when the dialog paints, not at every
// line written.
void ScriptDialog::catchUpOutput()
{
    output_->layOutNow();
    followLastLine();
}

void ScriptDialog::followLastLine()
{
    // The pending flag is consumed even when the list is empty, so a later follow needs a new line
    // written.
    if (!std::exchange(followPending_, false) || output_->count() == 0)
        return;
    QListWidgetItem* last = output_->item(output_->count() - 1);
    // Without this guard, the currentRowChanged handler would treat this selection as the user's
    // and clear the follow.
    following_ = true;
    output_->setCurrentItem(last);
    following_ = false;
    output_->scrollToItem(last);
}

void ScriptDialog::runStarted()
{
    cancel_->setText(QStringLiteral("&Cancel"));
    hideTimer_.stop();
    setLocation(QString(), 0);
    output_->clear();
    followPending_ = false;
    totalErrors_ = 0;
    errors_->setText(QStringLiteral("0"));
    inProgress_ = false;
    stopRequested_ = false;

    // A dialog still up from the last run, with its hide just stopped, keeps its disabled windows
    // and position. Disabling them again would record nothing new.
    if (!isVisible()) {
        // Any mouse grab is released so that it does not stay with a window that is about to be
        // disabled.
        if (QWidget* grabber = QWidget::mouseGrabber())
            grabber->releaseMouse();
        // Taken before disabling; centre falls back to this window, and closeUp reactivates it.
        previousActive_ = QApplication::activeWindow();
        disableOtherWindows();
        centre();
        show();
        centre(); // again, now that the frame is known
        raise();
        activateWindow();
    }
    processEvents();
}

void ScriptDialog::progress(const QString& item, int line, int totalErrors, bool inProgress)
{
    setLocation(item, line);
    totalErrors_ = totalErrors;
    errors_->setText(QString::number(totalErrors));
    inProgress_ = inProgress;
    processEvents();
}

void ScriptDialog::lineWritten(const QString& line)
{
    QString shown = line;
    // For example, "a\tb\r\n" shows as "a b  ".
    for (QChar& c : shown) {
        if (c == u'\t' || c == u'\r' || c == u'\n')
            c = u' ';
    }
    const int count = output_->count();
    // The new line is followed when the list was empty or its last line is still selected, that
    // is, when the user has not moved away. Once set, the flag stays until followLastLine consumes
    // it.
    followPending_ = followPending_ || count == 0 || output_->item(count - 1)->isSelected();
    output_->addItem(shown);
    // Layout and scrolling happen once, before the next paint, rather than for every line added.
    PaintPacer::beforeNextPaint(output_, [this] { catchUpOutput(); });
    processEvents();
}

void ScriptDialog::runEnded()
{
    // runStarted stops this timer, so runs that follow each other closely keep the dialog up
    // without flicker.
    hideTimer_.start();
    processEvents();
}

QStringList ScriptDialog::lines() const
{
    QStringList out;
    out.reserve(output_->count());
    for (int i = 0; i < output_->count(); ++i)
        out.append(output_->item(i)->text());
    return out;
}

QString ScriptDialog::location() const
{
    return location_->text();
}

void ScriptDialog::setLocation(const QString& item, int line)
{
    if (item.isEmpty() && line < 1)
        location_->setText(QString());
    else if (line < 1)
        location_->setText(item);
    else
        location_->setText(QStringLiteral("%1, line %2").arg(item).arg(line));
}

void ScriptDialog::reject()
{
    cancelPressed();
}

void ScriptDialog::cancelPressed()
{
    // The confirmation box runs its own event loop, where Esc or a click can arrive again; this
    // flag ignores them until the box is answered.
    if (asking_)
        return;
    // With no run in progress, Cancel closes the dialog at once without asking.
    if (!inProgress_) {
        closeUp();
        return;
    }
    if (stopRequested_)
        return;

    asking_ = true;
    // The dialog may be deleted inside the box's event loop; in that case no member is touched
    // afterwards.
    QPointer<ScriptDialog> self(this);
    const QMessageBox::StandardButton answer =
        execModalBox({QMessageBox::Question, QStringLiteral("Confirm"),
                      QStringLiteral("Do you really want to cancel script execution ?"),
                      QMessageBox::Yes | QMessageBox::No, QMessageBox::No},
                     this);
    if (!self)
        return;
    asking_ = false;
    // A No answer leaves everything as it was, and the run goes on.
    if (answer == QMessageBox::Yes)
        stopRequested_ = true;
}

void ScriptDialog::disableOtherWindows()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* w : windows) {
        // Windows that are hidden or already disabled are skipped, so enableOtherWindows
        // re-enables only the windows this code disabled.
        if (w == this || !w->isVisible() || !w->isEnabled())
            continue;
        if (w->windowType() == Qt::ToolTip || w->windowType() == Qt::Popup)
            continue;
        w->setEnabled(false);
        // Stored as QPointer, so a window deleted in the meantime is skipped when the windows are
        // enabled again.
        disabled_.append(w);
    }
}

void ScriptDialog::enableOtherWindows()
{
    // The list is emptied first, so a second call, from closeUp and then the destructor, does
    // nothing.
    const auto windows = std::exchange(disabled_, {});
    for (const QPointer<QWidget>& w : windows) {
        if (w)
            w->setEnabled(true);
    }
}

void ScriptDialog::closeUp()
{
    // The last state is on the screen before the dialog goes.
    PaintPacer::paintNow();
    hide();
    enableOtherWindows();
    // The remembered window is used once per showing, and it is activated only if it is still
    // visible.
    if (QWidget* w = std::exchange(previousActive_, nullptr); w && w->isVisible())
        w->activateWindow();
}

void ScriptDialog::autoHide()
{
    // A timed hide also clears the location and the output before closing.
    setLocation(QString(), 0);
    output_->clear();
    followPending_ = false;
    closeUp();
}

void ScriptDialog::centre()
{
    // A mainWindow that is set but not visible falls through to the primary screen, not to
    // previousActive_.
    QWidget* over = mainWindow_ ? mainWindow_.data() : previousActive_.data();
    QRect area;
    if (over && over->isVisible())
        area = over->frameGeometry();
    else if (QScreen* screen = QGuiApplication::primaryScreen())
        area = screen->availableGeometry();
    else
        return;
    // Before the first show, the frame geometry lacks the window frame; hence runStarted centres
    // the dialog twice.
    QRect r = frameGeometry();
    r.moveCenter(area.center());
    move(r.topLeft());
}

} // namespace platform::ui
