#pragma once
#include <QApplication>
#include <QString>
#include <exception>

namespace platform {

// The application object: title, the top-level error handler, the main window and the loop.
class Application : public QApplication {
    Q_OBJECT
public:
    Application(int& argc, char** argv);

    static Application* instance();

    QString Title() const { return title_; }

    // Shows or drops an exception that escaped a handler; the loop then goes on.
    void HandleException(std::exception_ptr e);
    void ShowException(const std::exception& e);

    bool notify(QObject* receiver, QEvent* event) override;

private:
    QString title_;
};

} // namespace platform
