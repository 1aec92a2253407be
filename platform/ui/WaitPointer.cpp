/*
 * Maps the data layer's wait hook onto Qt's override-cursor stack. Each showWait pushes one entry
 * and each restore pops one, so the calls must come in pairs.
 */
#include "WaitPointer.h"
#include <QCursor>
#include <QGuiApplication>

namespace platform::ui {

void WaitPointer::showWait()
{
    QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

void WaitPointer::restore()
{
    QGuiApplication::restoreOverrideCursor();
}

} // namespace platform::ui
