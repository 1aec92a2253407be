/*
 * Keeps exceptions out of Qt's signal code: callGuarded catches whatever the work throws and
 * passes it to the application's handler, or else prints its class and message to stderr.
 * bindClick wraps each click handler in it.
 */
#include "BindClick.h"
#include "Application.h"
#include "ErrorText.h"
#include <QAbstractButton>
#include <cstdio>

namespace platform::ui {

void callGuarded(const std::function<void()>& work) noexcept
{
    std::exception_ptr error;
    try {
        work();
    } catch (...) {
        error = std::current_exception();
    }
    if (!error)
        return;
    if (Application* app = Application::instance()) {
        app->HandleException(error);
        return;
    }
    // Without our application object there is no box to show it in.
    try {
        const ExceptionInfo info = describeException(error);
        std::fprintf(stderr, "%s: %s\n", info.className.toUtf8().constData(), info.message.toUtf8().constData());
    } catch (...) {
    }
}

QMetaObject::Connection bindClick(QAbstractButton* button, std::function<void()> handler)
{
    // With the button as context object, the connection ends when the button is destroyed.
    return QObject::connect(button, &QAbstractButton::clicked, button,
                            [handler = std::move(handler)] { callGuarded(handler); });
}

} // namespace platform::ui
