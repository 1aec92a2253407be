/*
 * Gives a window the shared Tahoma 11-pixel font, which its children inherit, on a filled
 * button-face background.
 */
#include "FormLook.h"
#include <QFont>
#include <QWidget>

namespace platform::ui {

void applyFormLook(QWidget* form)
{
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    font.setWeight(QFont::Normal);
    font.setStyle(QFont::StyleNormal);
    form->setFont(font);
    form->setBackgroundRole(QPalette::Button);
    form->setAutoFillBackground(true);
}

} // namespace platform::ui
