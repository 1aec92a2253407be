#include "PaintPacer.h"
#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <QWidget>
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

void PaintPacer::processEvents()
{
    const bool frameOver = !sincePaint_.isValid() || sincePaint_.elapsed() >= kFrameMs;
    if (frameOver)
        release();
    // Only this level's repaints wait: a box that a handler opens here runs its own loop
    // and must paint as usual.
    holding_ = !frameOver;
    holdLevel_ = QThread::currentThread()->loopLevel();
    QCoreApplication::processEvents();
    holding_ = false;
}

void PaintPacer::flush()
{
    release();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
}

bool PaintPacer::holding() const
{
    return holding_ && QThread::currentThread()->loopLevel() == holdLevel_;
}

// A window repaints when it takes its update request; a held request is posted again later.
bool PaintPacer::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::UpdateRequest || !watched->isWidgetType())
        return false;
    if (holding()) {
        auto* window = static_cast<QWidget*>(watched);
        if (!held_.contains(window))
            held_.append(window);
        if (!releaseTimer_.isActive())
            releaseTimer_.start(std::max<qint64>(0, kFrameMs - sincePaint_.elapsed()));
        return true;
    }
    sincePaint_.start();
    return false;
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
