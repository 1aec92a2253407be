#include "ProgramIcon.h"
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace platform::ui {

namespace {

// Drawn on a 64 x 64 grid and scaled, so every size comes from the same picture.
QPixmap paintIcon(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 64.0, size / 64.0);

    const QColor outline(20, 55, 110);
    QLinearGradient body(6, 0, 50, 0);
    body.setColorAt(0.0, QColor(40, 100, 190));
    body.setColorAt(0.5, QColor(95, 160, 235));
    body.setColorAt(1.0, QColor(35, 85, 165));

    // The drum: a body with two bands and a lighter lid.
    QPainterPath drum;
    drum.moveTo(6, 12);
    drum.lineTo(6, 50);
    drum.arcTo(6, 44, 44, 12, 180, 180);
    drum.lineTo(50, 12);
    drum.closeSubpath();
    p.setPen(QPen(outline, 2));
    p.setBrush(body);
    p.drawPath(drum);
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(6, 20, 44, 12), 180 * 16, 180 * 16);
    p.drawArc(QRectF(6, 32, 44, 12), 180 * 16, 180 * 16);
    p.setBrush(QColor(170, 210, 250));
    p.drawEllipse(QRectF(6, 6, 44, 12));

    // The tick on a round badge at the lower right.
    p.setPen(QPen(QColor(20, 90, 30), 2));
    p.setBrush(QColor(60, 175, 70));
    p.drawEllipse(QRectF(34, 34, 28, 28));
    p.setPen(QPen(Qt::white, 4.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    QPainterPath tick;
    tick.moveTo(41, 48);
    tick.lineTo(46, 54);
    tick.lineTo(55, 41);
    p.drawPath(tick);
    return pixmap;
}

} // namespace

QIcon programIcon()
{
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(paintIcon(size));
    return icon;
}

} // namespace platform::ui
