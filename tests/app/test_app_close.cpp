// Closing the main window through the program's own start-up steps and message loop, against
// the stand-in: refused while a run keeps the window disabled; afterwards the program ends with
// exit code 0 and logs out on the way.
#include "Unit1.h"
#include "support/StandIn.h"
#include "ui/Application.h"
#include <QListWidget>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <functional>
#include <gtest/gtest.h>

using namespace testsupport;
using Kind = tds::Event::Kind;

namespace {

tds::Model model()
{
    tds::Model m;
    m.saPassword = kPassword;
    m.databases = {{"A", true, std::vector<std::optional<int64_t>>{1, 2}, {}},
                   {"B", true, std::vector<std::optional<int64_t>>{3, 4}, {}}};
    return m;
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
    for (int attempt = 0;; ++attempt) {
        try {
            server.start();
            break;
        } catch (const std::runtime_error&) {
            ASSERT_LT(attempt, 300) << "port 4311 stayed busy";
            QTest::qWait(100);
        }
    }

    platform::ui::Application& app = *platform::ui::Application::instance();
    QPointer<TForm1> window;
    bool closeRequestedInRun = false, closeAcceptedInRun = true;
    bool closeAccepted = false;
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
                 [&] { closeAccepted = window->windowHandle()->close(); });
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
    EXPECT_TRUE(closeAccepted);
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

} // namespace
