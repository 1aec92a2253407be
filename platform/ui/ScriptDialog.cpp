#include "ScriptDialog.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <utility>

namespace platform::ui {

ScriptDialog::ScriptDialog(QWidget* mainWindow) : QDialog(nullptr), mainWindow_(mainWindow)
{
    setObjectName(QStringLiteral("ScriptDialog"));
    setWindowTitle(QStringLiteral("FireDAC Processing"));

    auto* prompt = new QLabel(QStringLiteral("Please wait, application is processing SQL script"), this);
    prompt->setObjectName(QStringLiteral("prompt"));

    location_ = new QLabel(this);
    location_->setObjectName(QStringLiteral("location"));
    location_->setTextFormat(Qt::PlainText);
    errors_ = new QLabel(QStringLiteral("0"), this);
    errors_->setObjectName(QStringLiteral("totalErrors"));

    auto* counters = new QFormLayout;
    counters->addRow(QStringLiteral("Location:"), location_);
    counters->addRow(QStringLiteral("Total errors:"), errors_);

    output_ = new QListWidget(this);
    output_->setObjectName(QStringLiteral("output"));
    output_->setSelectionMode(QAbstractItemView::SingleSelection);
    output_->setUniformItemSizes(true);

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
    QCoreApplication::processEvents();
}

void ScriptDialog::runStarted()
{
    cancel_->setText(QStringLiteral("&Cancel"));
    hideTimer_.stop();
    setLocation(QString(), 0);
    output_->clear();
    totalErrors_ = 0;
    errors_->setText(QStringLiteral("0"));
    inProgress_ = false;
    stopRequested_ = false;

    if (!isVisible()) {
        if (QWidget* grabber = QWidget::mouseGrabber())
            grabber->releaseMouse();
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
    for (QChar& c : shown) {
        if (c == u'\t' || c == u'\r' || c == u'\n')
            c = u' ';
    }
    const int count = output_->count();
    const bool follow = count == 0 || output_->item(count - 1)->isSelected();
    output_->addItem(shown);
    if (follow) {
        QListWidgetItem* last = output_->item(count);
        output_->setCurrentItem(last);
        output_->scrollToItem(last);
    }
    processEvents();
}

void ScriptDialog::runEnded()
{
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
        location_->clear();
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
    if (asking_)
        return;
    if (!inProgress_) {
        closeUp();
        return;
    }
    if (stopRequested_)
        return;

    asking_ = true;
    QPointer<ScriptDialog> self(this);
    QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm"),
                    QStringLiteral("Do you really want to cancel script execution ?"),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    const int answer = box.exec();
    if (!self)
        return;
    asking_ = false;
    if (answer == QMessageBox::Yes)
        stopRequested_ = true;
}

void ScriptDialog::disableOtherWindows()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* w : windows) {
        if (w == this || !w->isVisible() || !w->isEnabled())
            continue;
        if (w->windowType() == Qt::ToolTip || w->windowType() == Qt::Popup)
            continue;
        w->setEnabled(false);
        disabled_.append(w);
    }
}

void ScriptDialog::enableOtherWindows()
{
    const auto windows = std::exchange(disabled_, {});
    for (const QPointer<QWidget>& w : windows) {
        if (w)
            w->setEnabled(true);
    }
}

void ScriptDialog::closeUp()
{
    hide();
    enableOtherWindows();
    if (QWidget* w = std::exchange(previousActive_, nullptr); w && w->isVisible())
        w->activateWindow();
}

void ScriptDialog::autoHide()
{
    setLocation(QString(), 0);
    output_->clear();
    closeUp();
}

void ScriptDialog::centre()
{
    QWidget* over = mainWindow_ ? mainWindow_.data() : previousActive_.data();
    QRect area;
    if (over && over->isVisible())
        area = over->frameGeometry();
    else if (QScreen* screen = QGuiApplication::primaryScreen())
        area = screen->availableGeometry();
    else
        return;
    QRect r = frameGeometry();
    r.moveCenter(area.center());
    move(r.topLeft());
}

} // namespace platform::ui
