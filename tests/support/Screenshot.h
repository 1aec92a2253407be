#pragma once
// Pictures of windows on a real X server, saved where ctest says, for checking by eye.
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QScreen>
#include <QWidget>
#include <cstdlib>

namespace testsupport {

inline QString screenshotDir()
{
    const char* dir = std::getenv("DBMAINT_TEST_OUTPUT");
    const QString path = dir && *dir ? QString::fromLocal8Bit(dir) : QDir::tempPath();
    QDir().mkpath(path);
    return path;
}

// What reaches the screen of the window, once it has painted.
inline QImage screenshot(QWidget& window)
{
    window.repaint();
    QGuiApplication::sync();
    QApplication::processEvents();
    return window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace testsupport
