/*
 * Exercises the startup and error-reporting layer of the UI: the window title derived from the
 * program file name, the text rules for error boxes and the startup failure line, the application
 * icon, and the top-level handler that turns exceptions leaving click handlers or posted events
 * into message boxes. Each box test creates a BoxAnswerer and then reads what every shown box held
 * from its seen list. The StartUp tests run a lambda through runApplication and check the exit
 * code, the box, and that every form created there is destroyed. All tests share the single
 * Application instance, so each test that creates forms must leave no main form and no live
 * PlainWindow behind.
 */
#include "data/Errors.h"
#include "support/ModalBoxes.h"
#include "ui/Application.h"
#include "ui/BindClick.h"
#include "ui/ErrorText.h"
#include "ui/ShowRequest.h"
#include <QCloseEvent>
#include <QCoreApplication>
#include <QImage>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>
#include <vector>

using platform::ui::Application;
using testsupport::BoxAnswerer;

namespace {

// A shown, active window with one button bound to the handler under test.
struct ButtonWindow {
    // The button is a child of window, so it is deleted with it. The result of the activation wait
    // is not checked, so a test goes on even if the window never became active.
    explicit ButtonWindow(std::function<void()> handler)
    {
        auto* layout = new QVBoxLayout(&window);
        button = new QPushButton(QStringLiteral("Go"), &window);
        layout->addWidget(button);
        platform::ui::bindClick(button, std::move(handler));
        window.resize(200, 80);
        window.show();
        window.activateWindow();
        [[maybe_unused]] bool active = QTest::qWaitForWindowActive(&window);
    }
    QWidget window;
    QPushButton* button = nullptr;
};

// A subclass of EAbort, used to show that aborts are recognised by type, including derived types,
// and not only as the exact class.
struct DerivedAbort : platform::data::EAbort {};

} // namespace

// The directory is dropped and the name is cut at its first dot. The first character keeps its
// case and the rest is lower-cased, so "DBMAINT.EXE" gives "Dbmaint" and "dbMaint.backup.exe"
// gives "dbmaint". A name that starts with a dot leaves nothing.
TEST(Title, FollowsTheProgramFileName)
{
    const struct {
        const char* file;
        const char* title;
    } cases[] = {
        {"C:/Program Files/Tools/Dbmaint.exe", "Dbmaint"},
        {"/opt/tools/DBMAINT.EXE", "Dbmaint"},
        {"dbmaint", "dbmaint"},
        {"dbMaint.backup.exe", "dbmaint"},
        {"Db.Maint", "Db"},
        {"ÄRGER.exe", "Ärger"},
        {".hidden", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::ui::titleFromFileName(QString::fromUtf8(c.file)), QString::fromUtf8(c.title)) << c.file;
}

TEST(Title, IsTakenFromThisProgram)
{
    ASSERT_NE(Application::instance(), nullptr);
    // The shared instance takes its title from the running test binary, by the same rule as above.
    EXPECT_EQ(Application::instance()->Title(), QStringLiteral("test_startup"));
}

// A full stop is appended only when the last character's code is above that of '.' (U+002E). '!',
// ')', ',', '-', a space and '\n' all sort below it, so they stay as they are; digits, ':', '?',
// '/', letters and '。' (U+3002) sort above it and get one. An empty message stays empty.
TEST(ErrorBoxText, AddsAFullStopOnlyAboveTheFullStop)
{
    const struct {
        const char* message;
        const char* shown;
    } cases[] = {
        {"Done.", "Done."},
        {"Stop!", "Stop!"},
        {"(see log)", "(see log)"},
        {"a,", "a,"},
        {"x-", "x-"},
        {"trailing ", "trailing "},
        {"line\r\n", "line\r\n"},
        {"word", "word."},
        {"error 42", "error 42."},
        {"reason:", "reason:."},
        {"why?", "why?."},
        {"连接失败", "连接失败."},
        {"结束。", "结束。."},
        {"", ""},
        {"slash/", "slash/."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::ui::errorBoxText(QString::fromUtf8(c.message)), QString::fromUtf8(c.shown)) << c.message;
}

// The line reads "Exception <class> in module <module> at <address>.\r\n<message>\r\n". Unlike
// errorBoxText, the message gains a full stop unless it already ends with '.', so "Stop!" becomes
// "Stop!." and an empty message stays empty.
TEST(StartupFailureText, FormatAndItsOwnFullStopRule)
{
    // The address is zero-padded to two hex digits per pointer byte, for example 16 zeros on a
    // 64-bit build.
    const QString zero = QString(int(sizeof(void*) * 2), QLatin1Char('0'));
    const struct {
        const char* message;
        const char* line;
    } cases[] = {
        {"Out of resources", "Out of resources."},
        {"Out of resources.", "Out of resources."},
        {"Stop!", "Stop!."},
        {"a,", "a,."},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::ui::startupFailureText("EOutOfResources", "Dbmaint.exe", 0, QString::fromUtf8(c.message)),
                  "Exception EOutOfResources in module Dbmaint.exe at " + zero + ".\r\n" + QString::fromUtf8(c.line) +
                      "\r\n")
            << c.message;
    }
    // The address is upper-case hexadecimal; a "%1" in the message stays as it is.
    EXPECT_EQ(platform::ui::startupFailureText("E", "m", 0xabc, "100%1"),
              "Exception E in module m at " + zero.left(zero.size() - 3) + "ABC.\r\n100%1.\r\n");
}

TEST(Icon, IsPaintedAndUsedByWindows)
{
    const QIcon icon = QApplication::windowIcon();
    ASSERT_FALSE(icon.isNull());
    EXPECT_FALSE(icon.availableSizes().isEmpty());
    // The icon must be drawn as well as present: at 32×32, more than 341 of its 1024 pixels
    // (32*32/3, integer division) must be non-transparent.
    const QImage image = icon.pixmap(32, 32).toImage();
    int opaque = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            opaque += qAlpha(image.pixel(x, y)) > 0;
    EXPECT_GT(opaque, 32 * 32 / 3);
    QWidget window;
    // A new widget with no icon of its own reports the application icon, and the same cache key
    // shows it is the same icon.
    EXPECT_EQ(window.windowIcon().cacheKey(), icon.cacheKey());
}

// A std::exception thrown from a bound click handler becomes one critical box with an Ok button.
// The box has the application title and the errorBoxText of what(), is owned by the window holding
// the button, and is application-modal. No modal widget is left once the box has been answered.
TEST(TopLevelHandler, ShowsAnExceptionLeavingAClickHandler)
{
    int calls = 0;
    ButtonWindow w([&] {
        ++calls;
        throw std::runtime_error("连接失败: server gone");
    });
    BoxAnswerer closer;
    // The click returns only after the box has been handled, so seen can be read straight away.
    QTest::mouseClick(w.button, Qt::LeftButton);
    ASSERT_EQ(closer.seen.size(), 1u);
    const testsupport::SeenBox& box = closer.seen[0];
    EXPECT_EQ(box.title, Application::instance()->Title());
    EXPECT_EQ(box.text, QString::fromUtf8("连接失败: server gone."));
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_EQ(box.owner, &w.window);
    EXPECT_EQ(box.modality, Qt::ApplicationModal);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    // The loop goes on and the same button works again.
    QTest::mouseClick(w.button, Qt::LeftButton);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(closer.seen.size(), 2u);
}

// Each message must reach the box unchanged apart from the errorBoxText rule, with the box set to
// plain text so tags and entities are shown literally.
TEST(TopLevelHandler, MarkupInAMessageIsShownAsText)
{
    // Server and driver messages may hold anything; none may be read as markup.
    for (const char* message : {"<b>x</b>", "Invalid object name '<i>T</i>'", "a &amp; b <br> c"}) {
        SCOPED_TRACE(message);
        ButtonWindow w([message] { throw std::runtime_error(message); });
        BoxAnswerer closer;
        QTest::mouseClick(w.button, Qt::LeftButton);
        ASSERT_EQ(closer.seen.size(), 1u);
        EXPECT_EQ(closer.seen[0].text, platform::ui::errorBoxText(QString::fromUtf8(message)));
        EXPECT_TRUE(closer.seen[0].shownAsPlainText);
    }
}

TEST(TopLevelHandler, EmptyMessageGivesAnEmptyBox)
{
    ButtonWindow w([] { throw std::runtime_error(""); });
    BoxAnswerer closer;
    QTest::mouseClick(w.button, Qt::LeftButton);
    ASSERT_EQ(closer.seen.size(), 1u);
    // No full stop is added to an empty message, so the box text is empty too.
    EXPECT_EQ(closer.seen[0].text, QString());
}

// EAbort and its subclasses are swallowed: no box, the window stays visible and the button stays
// enabled, so later clicks still reach the handler.
TEST(TopLevelHandler, DropsAbortsSilently)
{
    int calls = 0;
    bool derived = false;
    ButtonWindow w([&] {
        ++calls;
        // The flag flips on each call, so the first click throws DerivedAbort and the second
        // throws a plain EAbort.
        derived = !derived;
        if (derived)
            throw DerivedAbort();
        throw platform::data::EAbort();
    });
    BoxAnswerer closer;
    QTest::mouseClick(w.button, Qt::LeftButton);
    QTest::mouseClick(w.button, Qt::LeftButton);
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(closer.seen.empty());
    EXPECT_TRUE(w.window.isVisible());
    EXPECT_TRUE(w.button->isEnabled());
}

TEST(TopLevelHandler, ShowsANonStandardException)
{
    // A thrown value that is not a std::exception still gives a critical box. Only that its text
    // is non-empty is checked, not what it says.
    ButtonWindow w([] { throw 42; });
    BoxAnswerer closer;
    QTest::mouseClick(w.button, Qt::LeftButton);
    ASSERT_EQ(closer.seen.size(), 1u);
    EXPECT_EQ(closer.seen[0].icon, QMessageBox::Critical);
    EXPECT_FALSE(closer.seen[0].text.isEmpty());
}

namespace {
// An object whose own event code throws, outside any click binding.
class ThrowingReceiver : public QObject {
public:
    // Only QEvent::User throws; every other event goes to the base class, so the object's ordinary
    // event handling is unchanged. handled counts the throws.
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::User) {
            ++handled;
            throw std::logic_error("event failed");
        }
        return QObject::event(e);
    }
    int handled = 0;
};
} // namespace

// Both posted events throw, and both must give a box, which shows that the event loop keeps
// dispatching after the first exception.
TEST(TopLevelHandler, CatchesExceptionsFromEventCode)
{
    // The last resort behind the guarded click bindings: an event posted to the loop.
    ThrowingReceiver receiver;
    BoxAnswerer closer;
    QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
    QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
    // qWaitFor spins the event loop until both throws and both boxes have happened, or until its
    // timeout.
    EXPECT_TRUE(QTest::qWaitFor([&] { return receiver.handled == 2 && closer.seen.size() == 2; }));
    ASSERT_EQ(closer.seen.size(), 2u);
    EXPECT_EQ(closer.seen[0].text, QStringLiteral("event failed."));
    EXPECT_EQ(closer.seen[0].icon, QMessageBox::Critical);
}

namespace fail {
// Declared in a named namespace so the startup box shows the qualified class name
// "fail::ResourceError".
struct ResourceError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
} // namespace fail

namespace {
class FailingWindow : public QWidget {
public:
    // Throws during construction, so CreateForm never gets an object to assign.
    FailingWindow() { throw fail::ResourceError("Not enough window handles"); }
};

class PlainWindow : public QWidget {
public:
    PlainWindow() { ++alive; }
    ~PlainWindow() override { --alive; }
    // Shared by every test; the StartUp tests expect it to be back at 0, which proves each form
    // the application created was deleted.
    static inline int alive = 0;
};
} // namespace

// An exception escaping the start sequence is caught by runApplication, which shows an
// "Application Error" box built by startupFailureText (address 0, module test_startup) and returns
// 1. The form pointer stays null and no main form remains.
TEST(StartUp, AFailureBeforeTheLoopShowsTheApplicationErrorBoxAndGivesOne)
{
    Application& app = *Application::instance();
    BoxAnswerer closer;
    FailingWindow* form = nullptr;
    const int rc = platform::ui::runApplication(app, [&] {
        app.Initialize();
        app.MainFormOnTaskBar = true;
        app.CreateForm(form);
        app.Run();
    });
    // Exit code 1 marks a failed start; a normal run returns 0.
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(form, nullptr);
    ASSERT_EQ(closer.seen.size(), 1u);
    const testsupport::SeenBox& box = closer.seen[0];
    EXPECT_EQ(box.title, QStringLiteral("Application Error"));
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_EQ(box.modality, Qt::ApplicationModal);
    EXPECT_EQ(box.text, "Exception fail::ResourceError in module test_startup at " +
                            QString(int(sizeof(void*) * 2), QLatin1Char('0')) + ".\r\nNot enough window handles.\r\n");
    EXPECT_EQ(app.mainForm(), nullptr);
}

// The form already exists when the exception is thrown and Run is never reached, yet the form is
// still deleted.
TEST(StartUp, AFailureAfterTheWindowExistsStillDestroysIt)
{
    Application& app = *Application::instance();
    BoxAnswerer closer;
    PlainWindow* form = nullptr;
    const int rc = platform::ui::runApplication(app, [&] {
        app.CreateForm(form);
        throw std::runtime_error("late");
    });
    EXPECT_EQ(rc, 1);
    ASSERT_EQ(closer.seen.size(), 1u);
    EXPECT_TRUE(closer.seen[0].text.endsWith("\r\nlate.\r\n"));
    EXPECT_EQ(PlainWindow::alive, 0);
}

// The first form created becomes the main form and is not shown until Run. Closing the second form
// does not end the loop; the 20 ms timer firing afterwards proves the loop survived it. Closing
// the main form ends the loop with 0, and both forms are then deleted.
TEST(StartUp, ClosingTheMainWindowEndsTheLoopAndDestroysTheWindows)
{
    Application& app = *Application::instance();
    PlainWindow* form1 = nullptr;
    PlainWindow* form2 = nullptr;
    bool shownInLoop = false;
    bool loopOutlivedSecondWindow = false;
    const int rc = platform::ui::runApplication(app, [&] {
        app.Initialize();
        app.MainFormOnTaskBar = true;
        app.CreateForm(form1);
        app.CreateForm(form2);
        EXPECT_EQ(app.mainForm(), form1);
        EXPECT_FALSE(form1->isVisible());
        QTimer::singleShot(0, [&] {
            shownInLoop = form1->isVisible();
            form2->show();
            form2->close(); // not the main window: the loop goes on
            QTimer::singleShot(20, [&] {
                loopOutlivedSecondWindow = true;
                form1->close();
            });
        });
        app.Run();
    });
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(shownInLoop);
    EXPECT_TRUE(loopOutlivedSecondWindow);
    EXPECT_EQ(PlainWindow::alive, 0);
    EXPECT_EQ(app.mainForm(), nullptr);
}

// Each ShowRequest maps to the window state that showWindowAs must leave on a visible window.
TEST(StartUp, TheWindowOpensInTheStateTheProcessAskedFor)
{
    // Only Windows passes a start request; elsewhere the window opens normal.
#ifndef Q_OS_WIN
    EXPECT_EQ(platform::ui::startShowRequest(), platform::ui::ShowRequest::Normal);
#endif
    const struct {
        platform::ui::ShowRequest request;
        Qt::WindowState state;
    } cases[] = {
        {platform::ui::ShowRequest::Normal, Qt::WindowNoState},
        {platform::ui::ShowRequest::Maximized, Qt::WindowMaximized},
        {platform::ui::ShowRequest::Minimized, Qt::WindowMinimized},
    };
    for (const auto& c : cases) {
        QWidget window;
        platform::ui::showWindowAs(&window, c.request);
        EXPECT_TRUE(window.isVisible());
        EXPECT_EQ(window.windowState(), c.state) << int(c.request);
    }
}

namespace {
// A window that says no to every close, as the script dialog does while a run is in progress.
class StubbornWindow : public QWidget {
public:
    bool yield = false;

protected:
    // Closes only once yield is set; until then every close request, whether from the user or from
    // code, is refused.
    void closeEvent(QCloseEvent* event) override
    {
        if (yield)
            event->accept();
        else
            event->ignore();
    }
};
} // namespace

// Closing the main form's QWindow, as the window manager would, must end the loop at once even
// though another visible window refuses to close. If it did not, the 5000 ms timer would set
// timedOut and force the exit.
TEST(StartUp, TheLoopEndsWithTheMainWindowWhateverAnotherWindowSays)
{
    Application& app = *Application::instance();
    PlainWindow* form = nullptr;
    StubbornWindow other;
    bool timedOut = false;
    const int rc = platform::ui::runApplication(app, [&] {
        app.CreateForm(form);
        QTimer::singleShot(0, [&] {
            other.show();
            form->windowHandle()->close();
        });
        // Should the loop wait for the other window, end it after a while and fail.
        QTimer::singleShot(5000, [&] {
            timedOut = true;
            other.yield = true;
            QCoreApplication::exit(0);
        });
        app.Run();
    });
    EXPECT_EQ(rc, 0);
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(PlainWindow::alive, 0);
}

// A disabled window's QWindow::close returns false and the window stays shown; once the window is
// enabled again, the same call closes it.
TEST(StartUp, ADisabledWindowRefusesTheWindowManagersCloseRequest)
{
    QWidget window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.setEnabled(false);
    EXPECT_FALSE(window.windowHandle()->close());
    EXPECT_TRUE(window.isVisible());
    // Enabled again, it closes as usual.
    window.setEnabled(true);
    EXPECT_TRUE(window.windowHandle()->close());
    EXPECT_FALSE(window.isVisible());
}

// When focus sits in a window with no widget of ours, QApplication::activeWindow is null, and the
// error box then takes the main form as its owner instead of having none.
TEST(TopLevelHandler, TheBoxBelongsToTheMainWindowWhileAnotherProgramIsActive)
{
    Application& app = *Application::instance();
    PlainWindow* form = nullptr;
    app.CreateForm(form);
    auto* button = new QPushButton(QStringLiteral("Go"), form);
    platform::ui::bindClick(button, [] { throw std::runtime_error("lost"); });
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form));

    // A window that belongs to no widget of ours stands for the other program.
    QWindow other;
    other.show();
    other.requestActivate();
    // A bare QWindow can take focus without any QWidget, so activeWindow must report null.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == &other; }));
    ASSERT_EQ(QApplication::activeWindow(), nullptr);

    BoxAnswerer closer;
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_EQ(closer.seen.size(), 1u);
    EXPECT_EQ(closer.seen[0].owner, form);
    // This form was created outside runApplication, so it is deleted here; otherwise it would
    // remain the shared main form and keep PlainWindow::alive above zero for later tests.
    app.destroyForms();
}
