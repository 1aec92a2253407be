#include "Application.h"
#include "Exceptions.h"
#include <QFileInfo>
#include <QMessageBox>

namespace platform {

Application::Application(int& argc, char** argv) : QApplication(argc, argv)
{
    QString name = QFileInfo(QString::fromLocal8Bit(argc > 0 ? argv[0] : "")).fileName();
    name = name.section(QLatin1Char('.'), 0, 0);
    title_ = name.isEmpty() ? name : name.left(1) + name.mid(1).toLower();
}

Application* Application::instance()
{
    return static_cast<Application*>(QCoreApplication::instance());
}

void Application::HandleException(std::exception_ptr e)
{
    try {
        std::rethrow_exception(e);
    } catch (const EAbort&) {
    } catch (const std::exception& ex) {
        ShowException(ex);
    } catch (...) {
    }
}

void Application::ShowException(const std::exception& e)
{
    QMessageBox::critical(activeWindow(), title_, QString::fromUtf8(e.what()));
}

bool Application::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        HandleException(std::current_exception());
        return false;
    }
}

} // namespace platform
