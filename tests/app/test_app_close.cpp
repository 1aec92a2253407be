// Closing the main window through the program's own start-up steps and message loop, against
// the stand-in: refused while a run keeps the window disabled; accepted, it ends the program
// once no handler runs any more, with exit code 0, logged out.
#include "Unit1.h"
#include "support/ModalBoxes.h"
#include "support/StandIn.h"
#include "ui/Application.h"
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

using namespace testsupport;
using Kind = tds::Event::Kind;

namespace {

using LogRows = std::vector<std::optional<int64_t>>;

tds::Model model(std::vector<tds::Database> databases = {{"A", true, LogRows{1, 2}, {}},
                                                         {"B", true, LogRows{3, 4}, {}}})
{
    tds::Model m;
    m.saPassword = kPassword;
    m.databases = std::move(databases);
    return m;
}

void startOnFixedPort(tds::Server& server)
{
    for (int attempt = 0;; ++attempt) {
        try {
            server.start();
            return;
        } catch (const std::runtime_error&) {
            ASSERT_LT(attempt, 300) << "port 4311 stayed busy";
            QTest::qWait(100);
        }
    }
}

// Whether every login the stand-in saw has ended, or does so soon.
bool allLoggedOut(const tds::Server& server)
{
    return QTest::qWaitFor([&] { return openSessions(server).empty(); }, 5000);
}

// Runs `step` inside the loop once `ready` holds, polling; gives up after a while.
void when(const std::function<bool()>& ready, const std::function<void()>& step)
{
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, ready, step] {
        if (!ready())
            return;
        poll->stop();
        poll->deleteLater();
        step();
    });
    poll->start();
}

TEST(AppClose, RefusedDuringARunThenEndsTheProgramWithZeroAndLogsOut)
{
    qputenv("DBMAINT_SA_PASSWORD", QByteArray::fromStdString(kPassword));
    tds::Server server(model(), 4311);
    ASSERT_NO_FATAL_FAILURE(startOnFixedPort(server));

    platform::ui::Application& app = *platform::ui::Application::instance();
    QPointer<TForm1> window;
    bool closeRequestedInRun = false, closeAcceptedInRun = true;
    bool closeRequested = false;
    bool timedOut = false;
    const int rc = platform::ui::runApplication(app, [&] {
        app.Initialize();
        app.MainFormOnTaskBar = true;
        app.CreateForm(Form1);
        window = Form1;
        // The close button pressed while the first script runs is refused.
        auto* output = window->FDGUIxScriptDialog1->findChild<QListWidget*>("output");
        ASSERT_NE(output, nullptr);
        QObject::connect(output->model(), &QAbstractItemModel::rowsInserted, output,
                         [&, output](const QModelIndex&, int first, int) {
                             const bool opening = output->item(first)->text() == "Running script [sqlScript] ...";
                             if (!closeRequestedInRun && opening) {
                                 closeRequestedInRun = true;
                                 closeAcceptedInRun = window->windowHandle()->close();
                             }
                         });
        QTimer::singleShot(0, [&] {
            QTest::mouseClick(window->BitBtn1, Qt::LeftButton);
            QTest::mouseClick(window->BitBtn2, Qt::LeftButton);
            // Once the progress dialog has gone and given the window back: its close button.
            when([&] { return window->isEnabled() && !window->FDGUIxScriptDialog1->isVisible(); },
                 [&] {
                     window->windowHandle()->close();
                     closeRequested = true;
                 });
        });
        QTimer::singleShot(20000, [&] {
            timedOut = true;
            QCoreApplication::exit(0);
        });
        app.Run();
    });
    Form1 = nullptr;

    EXPECT_EQ(rc, 0);
    EXPECT_FALSE(timedOut);
    EXPECT_TRUE(closeRequestedInRun);
    EXPECT_FALSE(closeAcceptedInRun);
    EXPECT_TRUE(closeRequested);
    EXPECT_TRUE(window.isNull());
    // The run reached B, and the connection left open on B was closed as the window went.
    const auto logins = eventsOf(server, Kind::Login);
    ASSERT_EQ(logins.size(), 3u);
    EXPECT_EQ(logins.back().database, "B");
    const int lastSession = logins.back().session;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            for (const tds::Event& e : eventsOf(server, Kind::Disconnect))
                if (e.session == lastSession)
                    return true;
            return false;
        },
        5000));
    EXPECT_EQ(server.model().databases[1].modifyLog, (std::vector<std::optional<int64_t>>{4}));
}

// Cancel pressed while B's login is slow hides the dialog and gives the windows back, and the
// operator closes the main window. The run goes on with the window shown, the error box of C
// (offline) waits for its answer, and only then does the program end, with 0, logged out.
TEST(AppClose, AcceptedDuringARunEndsTheProgramOnceTheHandlerHasReturned)
{
    qputenv("DBMAINT_SA_PASSWORD", QByteArray::fromStdString(kPassword));
    tds::Server server(
        model({{"A", true, LogRows{1, 2}, {}}, {"B", true, LogRows{3, 4}, {}}, {"C", false, LogRows{}, {}}}), 4311);
    ASSERT_NO_FATAL_FAILURE(startOnFixedPort(server));
    tds::Faults slowB;
    slowB.loginDelay = std::chrono::milliseconds(1000);
    slowB.loginDelayDatabase = "B";
    server.setFaults(slowB);

    platform::ui::Application& app = *platform::ui::Application::instance();
    QPointer<TForm1> window;
    bool dialogHidden = false, windowFreed = false, shownAfterClose = false;
    bool boxStayed = false, shownUnderBox = false, timedOut = false;
    // Queued while the window's thread waits for B's login: handled at the dialog's next moment,
    // when the run for B shows it and no run counts as in progress yet.
    std::thread operatorHand([&] {
        if (!server.waitUntilHeld(std::chrono::milliseconds(10000)))
            return;
        QMetaObject::invokeMethod(
            &app,
            [&] {
                QTest::mouseClick(window->FDGUIxScriptDialog1->findChild<QPushButton*>("cancel"), Qt::LeftButton);
                dialogHidden = !window->FDGUIxScriptDialog1->isVisible();
                windowFreed = window->isEnabled();
                window->windowHandle()->close();
                shownAfterClose = window->isVisible();
            },
            Qt::QueuedConnection);
    });
    BoxAnswerer boxes;
    boxes.beforeAnswer = [&](QMessageBox& box) {
        QTest::qWait(300);
        boxStayed = box.isVisible();
        shownUnderBox = window && window->isVisible();
    };
    const int rc = platform::ui::runApplication(app, [&] {
        app.Initialize();
        app.MainFormOnTaskBar = true;
        app.CreateForm(Form1);
        window = Form1;
        QTimer::singleShot(0, [&] {
            QTest::mouseClick(window->BitBtn1, Qt::LeftButton);
            QTest::mouseClick(window->BitBtn2, Qt::LeftButton);
        });
        QTimer::singleShot(20000, [&] {
            timedOut = true;
            QCoreApplication::exit(0);
        });
        app.Run();
    });
    Form1 = nullptr;
    operatorHand.join();

    EXPECT_EQ(rc, 0);
    EXPECT_FALSE(timedOut);
    EXPECT_TRUE(dialogHidden);
    EXPECT_TRUE(windowFreed);
    EXPECT_TRUE(shownAfterClose);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_TRUE(boxes.seen[0].text.contains("Database 'C' cannot be opened")) << boxes.seen[0].text.toStdString();
    EXPECT_TRUE(boxStayed);
    EXPECT_TRUE(shownUnderBox);
    EXPECT_TRUE(window.isNull());
    // B was maintained in full after the close; C was tried and refused.
    EXPECT_EQ(server.model().databases[1].modifyLog, (LogRows{4}));
    EXPECT_EQ(eventsOf(server, Kind::LoginFailed).size(), 1u);
    EXPECT_TRUE(allLoggedOut(server));
}

} // namespace
