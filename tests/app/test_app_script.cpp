// The script runs of a maintenance click, seen through the window and its progress dialog.
#include "data/WaitCursor.h"
#include "support/AppFixture.h"

#include <QCursor>
#include <QGuiApplication>
#include <QListWidget>
#include <thread>

using namespace testsupport;
using platform::ui::ScriptDialog;

namespace {

constexpr int kPatienceMs = 10000;

class AppScript : public AppFixture {
protected:
    // Every line the dialog shows, as it comes.
    void recordOutput()
    {
        ScriptDialog* d = form->FDGUIxScriptDialog1;
        auto* output = d->findChild<QListWidget*>("output");
        QObject::connect(output->model(), &QAbstractItemModel::rowsInserted, output,
                         [this, output](const QModelIndex&, int first, int last) {
                             for (int i = first; i <= last; ++i)
                                 seen << output->item(i)->text();
                         });
        d->installEventFilter(&showCounter);
    }

    class ShowCounter : public QObject {
    public:
        int shows = 0;
        int hides = 0;

    protected:
        bool eventFilter(QObject*, QEvent* e) override
        {
            shows += e->type() == QEvent::Show;
            hides += e->type() == QEvent::Hide;
            return false;
        }
    };

    QStringList seen;
    ShowCounter showCounter;
};

} // namespace

TEST_F(AppScript, OneDialogForAllRunsOfAClickHiddenAfterTheHandler)
{
    setDatabases({database("a", std::nullopt, {{"T1", "dbo", 1}}),
                  database("b", std::vector<std::optional<int64_t>>{1, 2}, {{"T1", "dbo", 1}})});
    ASSERT_EQ(click(form->BitBtn1), "");
    recordOutput();
    ScriptDialog* d = form->FDGUIxScriptDialog1;

    ASSERT_EQ(click(form->BitBtn2), "");
    // The handler has returned: the dialog is still up with the last run's lines.
    EXPECT_TRUE(d->isVisible());
    EXPECT_FALSE(form->isEnabled());
    EXPECT_EQ(showCounter.shows, 1);
    EXPECT_EQ(showCounter.hides, 0);
    ASSERT_EQ(d->lines().size(), 5);
    EXPECT_EQ(d->lines()[1], "DECLARE @name varchar(100)  DECLARE authors_cursor ...");

    // A failing purge is listed in the dialog and counted, and the log shows the step as done.
    EXPECT_EQ(logLines(),
              (QStringList{"a开始Modity清除....", "a完成Modity清除", "a开始索引优化....", "a完成索引优化",
                           "b开始Modity清除....", "b完成Modity清除", "b开始索引优化....", "b完成索引优化"}));
    ASSERT_EQ(seen.size(), 20) << seen.join('\n').toStdString();
    EXPECT_TRUE(seen[2].startsWith("ERROR: ") && seen[2].endsWith("Invalid object name 'T_MODIFYLOG'."))
        << seen[2].toStdString();
    EXPECT_TRUE(seen[3].startsWith("Script [sqlScript] finished with [1] error ")) << seen[3].toStdString();
    for (int run = 1; run < 4; ++run) {
        SCOPED_TRACE(run);
        EXPECT_EQ(seen[run * 5], "Running script [sqlScript] ...");
        EXPECT_TRUE(seen[run * 5 + 3].startsWith("Script [sqlScript] finished without errors "))
            << seen[run * 5 + 3].toStdString();
    }

    ASSERT_TRUE(QTest::qWaitFor([d] { return !d->isVisible(); }, kPatienceMs));
    EXPECT_EQ(showCounter.hides, 1);
    EXPECT_TRUE(form->isEnabled());
    EXPECT_TRUE(d->lines().isEmpty());
    EXPECT_TRUE(QTest::qWaitFor([] { return !platform::data::WaitCursor::isWaitShown(); }, kPatienceMs));
}

// The wait pointer is up while the server works on a script's batch, seen at that moment:
// the window's thread waits in the driver, another looks at the pointer and lets the batch go.
TEST_F(AppScript, TheWaitPointerShowsWhileTheServerWorksOnABatch)
{
    setDatabases({database("a", std::vector<std::optional<int64_t>>{1, 2}, {{"T1", "dbo", 1}})});
    ASSERT_EQ(click(form->BitBtn1), "");
    server.clearEvents();
    for (const std::string* batch : {&tdstest::PurgeScript, &tdstest::RebuildScript}) {
        SCOPED_TRACE(batch->substr(0, 20));
        waitUntilIdle();
        ASSERT_TRUE(QTest::qWaitFor([] { return QGuiApplication::overrideCursor() == nullptr; }, kPatienceMs));
        server.setFaults({.holdBatch = *batch});
        bool held = false;
        Qt::CursorShape shape = Qt::ArrowCursor;
        std::thread watcher([&] {
            held = server.waitUntilHeld(std::chrono::milliseconds(kPatienceMs));
            if (held) {
                const QCursor* c = QGuiApplication::overrideCursor();
                shape = c ? c->shape() : Qt::ArrowCursor;
            }
            server.release();
        });
        EXPECT_EQ(click(form->BitBtn2), "");
        watcher.join();
        ASSERT_TRUE(held);
        EXPECT_EQ(shape, Qt::WaitCursor);
    }
    // Both clicks ran both batches; held or not, each completed.
    EXPECT_EQ(traffic(), concat(maintained({"a"}), maintained({"a"})));
    EXPECT_EQ(rebuilds("a").at("dbo.T1"), 2);
}
