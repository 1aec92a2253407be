/*
 * Draws a caption centred on a raised panel, repainting only when setText gets a different text.
 */
#include "CaptionPanel.h"
#include <QPainter>

namespace platform::ui {

CaptionPanel::CaptionPanel(QWidget* parent) : QFrame(parent)
{
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(1);
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
}

void CaptionPanel::setText(const QString& text)
{
    if (text == text_)
        return;
    text_ = text;
    update();
}

void CaptionPanel::paintEvent(QPaintEvent* event)
{
    // The frame paints its bevel and filled background first, so the caption lies on top of them.
    QFrame::paintEvent(event);
    if (text_.isEmpty())
        return;
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(contentsRect(), Qt::AlignCenter | Qt::TextSingleLine, text_);
}

} // namespace platform::ui
