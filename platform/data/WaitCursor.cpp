#include "WaitCursor.h"

#include <QCursor>
#include <QGuiApplication>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimer>

namespace platform::data {

namespace {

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
                QGuiApplication::restoreOverrideCursor();
            }
        });
    }

    QTimer restore;
    bool shown = false;
};

QPointer<WaitState> g_state;

WaitState* state()
{
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app || QThread::currentThread() != app->thread())
        return nullptr;
    if (!g_state)
        g_state = new WaitState(app);
    return g_state;
}

} // namespace

void WaitCursor::StartWait()
{
    WaitState* s = state();
    if (!s)
        return;
    s->restore.stop();
    if (!s->shown) {
        s->shown = true;
        QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    }
}

void WaitCursor::StopWait()
{
    WaitState* s = state();
    if (s && s->shown)
        s->restore.start();
}

bool WaitCursor::IsWaitShown()
{
    WaitState* s = state();
    return s && s->shown;
}

} // namespace platform::data
