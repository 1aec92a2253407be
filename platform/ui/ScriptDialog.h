#pragma once
#include "data/ScriptProgress.h"
#include <QDialog>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

class QLabel;
class QPushButton;

namespace platform::ui {

// The script progress dialog, shared by the script runners of one window.
//
// It is a window of its own with no parent: the runner disables every other
// window of the program while it is up, and a parent window's disabling would
// reach it too. Whoever creates it deletes it (the main window, with itself).
//
// It lets the program handle pending events only at its own moments: right after
// it is shown, at each progress update, at each line written and right after it
// is hidden. That is when its Cancel button can be pressed; the runner checks
// stopRequested() right after each progress update.
class ScriptDialog : public QDialog, public data::ScriptProgress {
    Q_OBJECT
public:
    static constexpr int kAutoHideDelayMs = 200;

    // The dialog comes up centred over mainWindow (over the window that was
    // active when it is shown, when none is given).
    explicit ScriptDialog(QWidget* mainWindow = nullptr);
    ~ScriptDialog() override;

    // At the start of a run: drops a pending hide and any stop request, clears the
    // location, the error count and the output; when hidden, disables the other
    // windows and comes up.
    void runStarted() override;

    // Location (item name and the line on which the running statement begins; a
    // line below 1 shows the item alone), the run's failed statements so far, and
    // whether a run counts as in progress.
    void progress(const QString& item, int line, int totalErrors, bool inProgress) override;

    // Adds a line at the end of the output; tabs, CRs and LFs show as blanks.
    void lineWritten(const QString& line) override;

    // At the end of a run: the dialog hides itself after the auto-hide delay, once
    // events are processed, unless the next run starts first.
    void runEnded() override;

    bool stopRequested() const override { return stopRequested_; }

    QStringList lines() const;
    QString location() const;
    int totalErrors() const { return totalErrors_; }
    bool runInProgress() const { return inProgress_; }
    bool hidePending() const { return hideTimer_.isActive(); }

    // Esc and the window's close button both act as the Cancel button.
    void reject() override;

private:
    void cancelPressed();
    void disableOtherWindows();
    void enableOtherWindows();
    void closeUp();
    void autoHide();
    void centre();
    void setLocation(const QString& item, int line);
    void processEvents();
    void catchUpOutput();
    void followLastLine();

    QPointer<QWidget> mainWindow_;
    class LocationText;
    LocationText* location_ = nullptr;
    QLabel* errors_ = nullptr;
    class OutputList;
    OutputList* output_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QTimer hideTimer_;

    QList<QPointer<QWidget>> disabled_;
    QPointer<QWidget> previousActive_;

    int totalErrors_ = 0;
    bool inProgress_ = false;
    bool stopRequested_ = false;
    bool asking_ = false;
    bool followPending_ = false; // the last line written is to be selected and shown
    bool following_ = false;
};

} // namespace platform::ui
