/*
 * Reads from the Windows startup info how the process was asked to show its first window, and
 * applies that request to a Qt window. On other systems the request is always Normal.
 */
#include "ShowRequest.h"
#include <QWidget>
#include <QtGlobal>
#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace platform::ui {

ShowRequest startShowRequest()
{
#ifdef Q_OS_WIN
    STARTUPINFOW info{};
    info.cb = sizeof info;
    GetStartupInfoW(&info);
    // wShowWindow is meaningful only when this flag is set. Any other value, such as a plain
    // normal show, gives Normal.
    if (info.dwFlags & STARTF_USESHOWWINDOW) {
        switch (info.wShowWindow) {
        case SW_SHOWMAXIMIZED:
            return ShowRequest::Maximized;
        case SW_SHOWMINNOACTIVE:
        case SW_SHOWMINIMIZED:
        case SW_MINIMIZE:
            return ShowRequest::Minimized;
        default:
            break;
        }
    }
#endif
    return ShowRequest::Normal;
}

void showWindowAs(QWidget* window, ShowRequest request)
{
    switch (request) {
    case ShowRequest::Maximized:
        window->showMaximized();
        break;
    case ShowRequest::Minimized:
        window->setAttribute(Qt::WA_ShowWithoutActivating);
        window->showMinimized();
        // The attribute is cleared again so that later shows of the window activate it as usual.
        window->setAttribute(Qt::WA_ShowWithoutActivating, false);
        break;
    case ShowRequest::Normal:
        window->show();
        break;
    }
}

} // namespace platform::ui
