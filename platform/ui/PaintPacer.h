#pragma once
#include "data/BlockingCall.h"
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <vector>

namespace platform::ui {

// Paces the program's repaints while a handler lets events through at short intervals (the
// script dialog's moments), and puts everything on the screen before the program blocks on the
// server, so that while the server works the screen shows the state of the last moment. The
// application object owns the one pacer and installs it as the data layer's blocking-call hook.
//
// What it relies on in Qt: a window repaints when it takes its update request
// (QEvent::UpdateRequest), and Qt posts one request per window and no more until that one has
// been handled, however many of its widgets change meanwhile. Holding the request back holds
// the window's repaint; sending it later paints everything changed since, at once.
//
// What it saves: a run over many small databases has a dozen moments per database, far more
// than a screen shows, and painting at each cost the run several times its database work. So a
// repaint asked for within a frame of the last one is held until the frame is over.
//
// Two steps make what is held:
// - before a window paints: the work its widgets put off until then (beforeNextPaint), such as
//   the log pane's scroll and the output list's layout and its following of the last line;
// - before the program blocks on the server (a batch about to be sent, a login) and before a
//   window hides (paintNow): every held repaint and all put-off work, painted at once. No event
//   loop runs while the program waits on the server, so nothing may be left for a timer then.
class PaintPacer : public QObject, public data::BlockingCallHook {
public:
    static constexpr int kFrameMs = 16;

    PaintPacer();
    ~PaintPacer() override;

    // The application's pacer; null without our application object.
    static PaintPacer* instance();

    // One of the dialog's moments: processes pending events as QCoreApplication::processEvents
    // does, with the repaints paced.
    static void processEvents();

    // Runs work right before the widget's window next paints, or at paintNow(), once. A further
    // call for the same widget before then adds nothing. Without a pacer it runs at once.
    static void beforeNextPaint(QWidget* widget, std::function<void()> work);

    // Makes every held repaint and all put-off work now, and paints.
    static void paintNow();

    // Whether a repaint asked for now would be held.
    static bool holding();

    void beforeBlockingCall() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct PutOff {
        QPointer<QWidget> widget;
        std::function<void()> work;
    };
    bool isHolding() const;
    void catchUp(const QWidget* window); // null: every window
    void release();
    void paintAll();

    QElapsedTimer sincePaint_;
    QTimer releaseTimer_;
    QList<QPointer<QWidget>> held_;
    std::vector<PutOff> putOff_;
    bool holding_ = false;
    int holdLevel_ = 0;
    bool painting_ = false;
};

} // namespace platform::ui
