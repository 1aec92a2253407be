#pragma once
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVarLengthArray>
#include <QWidget>
#include <initializer_list>
#include <utility>

namespace platform::ui {

// Lets every pending event through at the script dialog's moments, but repaints the
// program's windows at most once per display frame. A run over many small databases has
// a dozen such moments per database, far more than a screen can show; repainting at each
// cost the run more than its database work. A repaint asked for within a frame of the last
// one is held and made at the first moment after the frame, or by a timer once the program
// waits for events again; nothing is lost.
class PaintPacer : public QObject {
public:
    static constexpr int kFrameMs = 16;

    PaintPacer();
    ~PaintPacer() override;

    // Processes pending events as QCoreApplication::processEvents does, repaints paced.
    void processEvents();

    // Makes every held repaint now.
    void flush();

    // Whether repaints asked for now are held: inside processEvents within a frame of the
    // last paint, and not in a loop that a handler opened there.
    bool holding() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void release();

    QElapsedTimer sincePaint_;
    QTimer releaseTimer_;
    QList<QPointer<QWidget>> held_;
    bool holding_ = false;
    int holdLevel_ = 0;
};

// While it lives, a scroll of the given views marks them for their next paint instead of
// moving their pixels at once, as Qt does for a view whose updates are on. A run scrolls the
// grid with each database and the log pane with its lines, many times per frame.
class ScrollByRepaint {
public:
    explicit ScrollByRepaint(std::initializer_list<QWidget*> views)
    {
        for (QWidget* view : views) {
            views_.append({view, view->updatesEnabled()});
            view->setUpdatesEnabled(false);
        }
    }
    ~ScrollByRepaint()
    {
        for (const auto& [view, updates] : views_)
            view->setUpdatesEnabled(updates); // on again: the whole view is marked
    }
    ScrollByRepaint(const ScrollByRepaint&) = delete;
    ScrollByRepaint& operator=(const ScrollByRepaint&) = delete;

private:
    QVarLengthArray<std::pair<QWidget*, bool>, 2> views_;
};

} // namespace platform::ui
