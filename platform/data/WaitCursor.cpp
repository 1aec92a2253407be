/*
 * Holds one shown flag and one single-shot restore timer in an object parented to the application,
 * created on first use, and passes changes of the flag to the installed hook. start() cancels a
 * pending restore and shows the pointer only when it was not shown. stop() only arms the timer, so
 * the hook restores the pointer when the timer fires with the flag still set.
 */
#include "WaitCursor.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimer>

namespace platform::data {

namespace {

WaitCursorHook* g_hook = nullptr;

// Lives as a child of the application object, so the pointer state and its timer
// go away together with the application and never outlive its event dispatcher.
class WaitState : public QObject {
public:
    explicit WaitState(QObject* app) : QObject(app)
    {
        restore.setSingleShot(true);
        restore.setInterval(WaitCursor::kRestoreDelayMs);
        QObject::connect(&restore, &QTimer::timeout, this, [this] {
            if (shown) {
                shown = false;
                if (g_hook)
                    g_hook->restore();
            }
        });
    }

    QTimer restore;
    bool shown = false;
};

QPointer<WaitState> g_state;

WaitState* state()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        return nullptr;
    // The QPointer is cleared when the application, and with it the state, is destroyed, so a
    // later application object gets fresh state.
    if (!g_state)
        g_state = new WaitState(app);
    return g_state;
}

} // namespace

void WaitCursor::start()
{
    WaitState* s = state();
    if (!s)
        return;
    s->restore.stop();
    if (!s->shown) {
        s->shown = true;
        if (g_hook)
            g_hook->showWait();
    }
}

void WaitCursor::stop()
{
    WaitState* s = state();
    if (s && s->shown)
        s->restore.start();
}

bool WaitCursor::isWaitShown()
{
    WaitState* s = state();
    return s && s->shown;
}

void WaitCursor::setHook(WaitCursorHook* hook)
{
    // g_state is read directly rather than through state(), so a hook change creates no state.
    const bool shown = g_state && g_state->shown;
    if (shown && g_hook)
        g_hook->restore();
    g_hook = hook;
    if (shown && g_hook)
        g_hook->showWait();
}

} // namespace platform::data
