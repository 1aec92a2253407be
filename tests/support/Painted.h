#pragma once
// What a window has painted, read from its backing store (what goes to the screen), and what
// the painted picture holds: lines of text, a filled (selected) line, a marker.
#include <QBackingStore>
#include <QColor>
#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QPointer>
#include <QWidget>
#include <vector>

namespace testsupport {

// The window's backing store as painted so far. It may be read from another thread while the
// window's own thread waits in a blocking call (a login or a batch held at the stand-in).
inline QImage painted(const QWidget& window)
{
    QBackingStore* store = window.backingStore();
    QPaintDevice* device = store ? store->paintDevice() : nullptr;
    if (!device || device->devType() != QInternal::Image)
        return {};
    return static_cast<const QImage*>(device)->copy().convertToFormat(QImage::Format_RGB32);
}

// A widget's rectangle in its window's coordinates (and so in its backing store).
inline QRect inWindow(const QWidget* widget, const QRect& rect)
{
    return QRect(widget->mapTo(widget->window(), rect.topLeft()), rect.size());
}

// The pixels of an area clearly darker than its background colour, and their box.
struct Ink {
    int count = 0;
    QRect box;
};
inline Ink inkIn(const QImage& image, const QRect& area, QRgb background, int contrast = 40)
{
    Ink ink;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (qGray(image.pixel(x, y)) < qGray(background) - contrast) {
                ++ink.count;
                ink.box |= QRect(x, y, 1, 1);
            }
    return ink;
}

// Whether most of an area is off its background colour, as a selected line is.
inline bool filled(const QImage& image, const QRect& area, QRgb background)
{
    int off = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            off += image.pixel(x, y) != background;
    return off * 2 > area.width() * area.height();
}

// What a list of lines of equal height shows, line by line: ' ' nothing, 't' text on the
// background, 'S' a filled (selected) line.
inline QString linesShown(const QImage& image, const QRect& first, int count, QRgb background)
{
    QString shown;
    for (int i = 0; i < count; ++i) {
        const QRect line = first.translated(0, i * first.height());
        if (filled(image, line.adjusted(0, 1, 0, -1), background))
            shown += u'S';
        else
            shown += inkIn(image, line, background).count > 0 ? u't' : u' ';
    }
    return shown;
}

// Counts a window's paints: the update requests that reach it (the ones a pacer holds back do
// not) after which any of its widgets painted.
class PaintCount : public QObject {
public:
    explicit PaintCount(QWidget* window) : window_(window)
    {
        requests_.window = window;
        window->installEventFilter(&requests_);
        QCoreApplication::instance()->installEventFilter(this);
    }
    int paints() const { return paints_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->window() == window_ && counted_ != requests_.count) {
            counted_ = requests_.count;
            ++paints_;
        }
        return false;
    }

private:
    struct Requests : QObject {
        QWidget* window = nullptr;
        int count = 0;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (watched == window && event->type() == QEvent::UpdateRequest)
                ++count;
            return false;
        }
    } requests_;
    QPointer<QWidget> window_;
    int paints_ = 0;
    int counted_ = 0;
};

} // namespace testsupport
