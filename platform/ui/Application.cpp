#include "Application.h"
#include "ErrorText.h"
#include "ModalBox.h"
#include "ProgramIcon.h"
#include "ShowRequest.h"
#include "data/Errors.h"
#include <QEvent>
#include <QFileInfo>
#include <QMessageBox>
#include <QWindow>
#include <algorithm>
#include <cstdio>

namespace platform::ui {

namespace {

QString programFile(int argc, char** argv)
{
    QString path = QCoreApplication::applicationFilePath();
    if (path.isEmpty() && argc > 0 && argv[0])
        path = QString::fromLocal8Bit(argv[0]);
    return path;
}

void showError(const QString& caption, const QString& text, QWidget* owner)
{
    execModalBox({QMessageBox::Critical, caption, text}, owner);
}

} // namespace

Application::Application(int& argc, char** argv) : QApplication(argc, argv)
{
    const QString file = programFile(argc, argv);
    title_ = titleFromFileName(file);
    moduleName_ = QFileInfo(file).fileName();
    setWindowIcon(programIcon());
    data::WaitCursor::setHook(&waitPointer_);
    data::setBlockingCallHook(&pacer_);
    // The loop ends when the main window closes, not when some last window does.
    setQuitOnLastWindowClosed(false);
}

Application::~Application()
{
    destroyForms();
    data::setBlockingCallHook(nullptr);
    data::WaitCursor::setHook(nullptr);
}

Application* Application::instance()
{
    return qobject_cast<Application*>(QCoreApplication::instance());
}

void Application::adoptForm(QWidget* form)
{
    forms_.emplace_back(form);
    if (!mainForm_) {
        mainForm_ = form;
        form->installEventFilter(this);
    }
}

void Application::Run()
{
    if (!mainForm_)
        return;
    showWindowAs(mainForm_, startShowRequest());
    exec();
}

void Application::destroyForms()
{
    // Taken out first so that a window destroyed here cannot be destroyed twice.
    std::vector<QPointer<QWidget>> forms;
    forms.swap(forms_);
    mainForm_ = nullptr;
    std::for_each(forms.rbegin(), forms.rend(), [](QPointer<QWidget>& form) { delete form.data(); });
}

bool Application::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Close && watched == mainForm_) {
        // Closing the main window asks the program to end and leaves the window as it is: a
        // handler that runs now runs to its end, with its window and every box it raises, and
        // the loop ends once it is back in control (notify).
        event->ignore();
        quitRequested_ = true;
        return true;
    }
    return QApplication::eventFilter(watched, event);
}

bool Application::notify(QObject* receiver, QEvent* event)
{
    // A disabled window takes no input, and that includes the window manager's close request,
    // which Qt would still deliver (to the main window while the script dialog is up, say).
    // Qt sends QWidget::close() of a window the same way, so that is refused too.
    if (event->type() == QEvent::Close && event->spontaneous()) {
        if (auto* window = qobject_cast<QWindow*>(receiver)) {
            const QWidgetList widgets = topLevelWidgets();
            for (QWidget* widget : widgets) {
                if (widget->windowHandle() == window && !widget->isEnabled()) {
                    event->ignore();
                    return true;
                }
            }
        }
    }
    bool handled = false;
    std::exception_ptr error;
    ++dispatchDepth_;
    try {
        handled = QApplication::notify(receiver, event);
    } catch (...) {
        error = std::current_exception();
    }
    if (error)
        HandleException(error);
    // Back in the loop, outside every handler: a requested end is taken now. exit(), not
    // quit(): quit() first asks every window to close, and one that says no (the script dialog
    // does) would keep the program running.
    if (--dispatchDepth_ == 0 && quitRequested_) {
        quitRequested_ = false;
        exit(0);
    }
    return handled;
}

void Application::cancelMouseMode()
{
    // A popup holds the mouse as well; it would swallow the clicks meant for the box.
    while (QWidget* popup = activePopupWidget()) {
        if (!popup->close())
            break;
    }
    if (QWidget* grabber = QWidget::mouseGrabber())
        grabber->releaseMouse();
}

void Application::HandleException(std::exception_ptr error) noexcept
{
    if (!error)
        return;
    try {
        cancelMouseMode();
        try {
            std::rethrow_exception(error);
        } catch (const data::EAbort&) {
            return;
        } catch (const std::exception& e) {
            ShowException(e);
        } catch (...) {
            const ExceptionInfo info = describeException(error);
            showError(Title(), errorBoxText(QStringLiteral("Exception of class %1").arg(info.className)), boxOwner());
        }
    } catch (...) {
        // Showing the box failed (as a rule, memory ran out); stderr is all that is left.
        std::fputs("dbmaint: an error could not be shown\n", stderr);
    }
}

void Application::ShowException(const std::exception& error)
{
    showError(Title(), errorBoxText(QString::fromUtf8(error.what())), boxOwner());
}

QWidget* Application::boxOwner() const
{
    // With another program active (the operator switched away during a long run) no window
    // of ours is active; the box still belongs to the main window then.
    if (QWidget* active = activeWindow())
        return active;
    return mainForm_;
}

void Application::showStartupFailure(std::exception_ptr error)
{
    const ExceptionInfo info = describeException(error);
    // C++ exceptions do not carry the address they were raised at; the text gives zero.
    const QString text = startupFailureText(info.className, moduleName_, 0, info.message);
    showError(QStringLiteral("Application Error"), text, nullptr);
}

int runApplication(Application& app, const std::function<void()>& steps)
{
    int exitCode = 0;
    try {
        steps();
    } catch (...) {
        app.showStartupFailure(std::current_exception());
        exitCode = 1;
    }
    try {
        app.destroyForms();
    } catch (...) {
        app.showStartupFailure(std::current_exception());
        exitCode = 1;
    }
    return exitCode;
}

} // namespace platform::ui
