/*
 * Implements the pacer as an application-wide event filter on update requests. processEvents
 * starts a hold when under a frame has passed since the last paint. eventFilter then parks each
 * window's request in held_ and sets the timer to repost it when the frame ends. A request that
 * passes first runs its window's put-off work and restarts the frame clock. paintAll runs all
 * put-off work, reposts held requests and sends them at once.
 */
#include "PaintPacer.h"
#include "Application.h"
#include <QCoreApplication>
#include <QEvent>
#include <QScopedValueRollback>
#include <QThread>
#include <algorithm>
#include <utility>

namespace platform::ui {

PaintPacer::PaintPacer()
{
    releaseTimer_.setSingleShot(true);
    connect(&releaseTimer_, &QTimer::timeout, this, &PaintPacer::release);
    QCoreApplication::instance()->installEventFilter(this);
}

PaintPacer::~PaintPacer()
{
    release();
}

PaintPacer* PaintPacer::instance()
{
    Application* app = Application::instance();
    return app ? &app->pacer() : nullptr;
}

void PaintPacer::processEvents()
{
    PaintPacer* pacer = instance();
    if (!pacer) {
        QCoreApplication::processEvents();
        return;
    }
    // Example: 10 ms after the last paint the frame is not over, so this pass holds repaints;
    // after 16 ms the held ones are reposted and none is held.
    const bool frameOver = !pacer->sincePaint_.isValid() || pacer->sincePaint_.elapsed() >= kFrameMs;
    if (frameOver)
        pacer->release();
    // Only this level's repaints wait: a box that a handler opens here runs its own loop and
    // must paint as usual.
    pacer->holding_ = !frameOver;
    // The loop level is recorded so that in a nested loop, such as a box's, isHolding is false.
    pacer->holdLevel_ = QThread::currentThread()->loopLevel();
    QCoreApplication::processEvents();
    pacer->holding_ = false;
}

void PaintPacer::beforeNextPaint(QWidget* widget, std::function<void()> work)
{
    PaintPacer* pacer = instance();
    if (!pacer) {
        work();
        return;
    }
    // One entry per widget: a second call keeps the first work and drops its own.
    for (const PutOff& p : pacer->putOff_) {
        if (p.widget == widget)
            return;
    }
    pacer->putOff_.push_back({widget, std::move(work)});
    // The window is asked to paint, so that the work is done.
    if (widget->isVisible())
        QCoreApplication::postEvent(widget->window(), new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
}

void PaintPacer::paintNow()
{
    if (PaintPacer* pacer = instance())
        pacer->paintAll();
    else
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
}

bool PaintPacer::holding()
{
    const PaintPacer* pacer = instance();
    return pacer && pacer->isHolding();
}

bool PaintPacer::isHolding() const
{
    return holding_ && !painting_ && QThread::currentThread()->loopLevel() == holdLevel_;
}

void PaintPacer::beforeBlockingCall()
{
    // Only the application's thread paints.
    if (QThread::currentThread() == thread())
        paintAll();
}

void PaintPacer::paintAll()
{
    // While painting_ is set, isHolding is false, so the requests sent below pass the filter; the
    // rollback clears it even if work throws.
    const QScopedValueRollback painting(painting_, true);
    catchUp(nullptr);
    release();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
}

// A window repaints when it takes its update request; a held one is posted again later.
bool PaintPacer::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::UpdateRequest || !watched->isWidgetType())
        return false;
    auto* window = static_cast<QWidget*>(watched);
    if (isHolding()) {
        if (!held_.contains(window))
            held_.append(window);
        if (!releaseTimer_.isActive())
            releaseTimer_.start(std::max<qint64>(0, kFrameMs - sincePaint_.elapsed()));
        return true;
    }
    catchUp(window);
    sincePaint_.start();
    return false;
}

void PaintPacer::catchUp(const QWidget* window)
{
    if (putOff_.empty())
        return;
    // Taken out first: the work may put off more.
    std::vector<PutOff> due;
    // Entries whose widget is gone are dropped, and those of other windows stay for their own
    // window's paint.
    std::erase_if(putOff_, [&](PutOff& p) {
        if (!p.widget)
            return true;
        if (window && p.widget->window() != window)
            return false;
        due.push_back(std::move(p));
        return true;
    });
    for (PutOff& p : due) {
        if (p.widget)
            p.work();
    }
}

void PaintPacer::release()
{
    releaseTimer_.stop();
    for (const QPointer<QWidget>& window : std::exchange(held_, {})) {
        if (window)
            QCoreApplication::postEvent(window, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
    }
}

} // namespace platform::ui
