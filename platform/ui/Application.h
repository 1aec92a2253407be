#pragma once
#include "PaintPacer.h"
#include "WaitPointer.h"
#include <QApplication>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

namespace platform::ui {

// The application object: title, icon, the windows created through CreateForm, the loop,
// and the top-level error handler.
class Application : public QApplication {
    Q_OBJECT
public:
    Application(int& argc, char** argv);
    ~Application() override;

    // Null when the running application object is not one of ours.
    static Application* instance();

    // Named as in the design, which app/ follows.
    QString Title() const { return title_; }

    // Kept for the start-up's sake: Qt gives every top-level window its own taskbar entry,
    // and the program has only the one window.
    bool MainFormOnTaskBar = false;

    // Completes the set-up; everything is in place once the constructor has run.
    void Initialize() {}

    // Creates a window owned by the application; the first one becomes the main window.
    template <class T> void CreateForm(T*& ref)
    {
        std::unique_ptr<T> form(new T());
        adoptForm(form.get());
        ref = form.release();
    }

    // Shows the main window as the process was asked to, then runs the loop until the main
    // window has been closed and no handler runs any more. Without a main window it returns
    // at once.
    void Run();

    // The top-level error handler: EAbort (and subclasses) are dropped, everything else is
    // shown by ShowException. The loop then goes on. Never throws.
    void HandleException(std::exception_ptr error) noexcept;
    // The modal error box: critical icon, one OK button, captioned with Title.
    void ShowException(const std::exception& error);

    QWidget* mainForm() const { return mainForm_; }

    // Paces the windows' repaints at the script dialog's moments and paints before the program
    // blocks on the server.
    PaintPacer& pacer() { return pacer_; }

    // The closing work: destroys the windows created through CreateForm, newest first.
    void destroyForms();

    // The box for an exception that escaped the start-up or the closing work.
    void showStartupFailure(std::exception_ptr error);

    // Exceptions never travel through Qt's event code: they end here.
    bool notify(QObject* receiver, QEvent* event) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void adoptForm(QWidget* form);
    void cancelMouseMode();
    // The window that owns an error box: the active one, else the main window.
    QWidget* boxOwner() const;

    QString title_;
    QString moduleName_;
    int dispatchDepth_ = 0;      // events being handled, one inside another
    bool quitRequested_ = false; // the main window was closed
    QPointer<QWidget> mainForm_;
    std::vector<QPointer<QWidget>> forms_;
    // Shows the data layer's wait periods for as long as the application object lives.
    WaitPointer waitPointer_;
    PaintPacer pacer_;
};

// The program's entry around its steps: runs them, then the closing work. An exception
// that escapes either is shown in the "Application Error" box and the result is 1;
// otherwise 0.
int runApplication(Application& app, const std::function<void()>& steps);

} // namespace platform::ui
