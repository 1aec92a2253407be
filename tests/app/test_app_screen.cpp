// What the windows show while the server works: the state of the last moment before the program
// blocked, read from what they painted (their backing stores) while the stand-in holds a login
// or a batch; and how often they paint while a run goes on.
#include "SqlTexts.h"
#include "support/AppFixture.h"
#include "support/Painted.h"
#include "support/Screenshot.h"
#include "ui/PaintPacer.h"
#include <QElapsedTimer>
#include <QHeaderView>
#include <QListWidget>
#include <QTextBlock>
#include <chrono>
#include <thread>

using namespace testsupport;

namespace {

using LogRows = std::vector<std::optional<int64_t>>;
using std::chrono::milliseconds;

struct Shot {
    QImage form, dialog;
};

// What the screen holds of the state that matters here, read off the pictures.
struct Shown {
    QString log;    // the log pane's first lines: 't' text, ' ' none
    QString output; // the output list's first lines: 't' text, 'S' selected, ' ' none
    int locationWidth = 0;
    int markedRow = -1; // the grid row whose indicator shows the marker
};

} // namespace

class ScreenWhileTheServerWorks : public AppFixture {
protected:
    platform::ui::ScriptDialog* dialog() const { return form->FDGUIxScriptDialog1; }

    // Where things are, measured after the run: nothing scrolls in these short runs, and the
    // dialog has been laid out by its first showing.
    void measure()
    {
        platform::ui::Memo* memo = form->mmoLog;
        const QRect line = memo->cursorRect(QTextCursor(memo->document()->firstBlock()));
        logLine_ = inWindow(memo->viewport(), QRect(0, line.top(), memo->viewport()->width(), line.height()));
        logEmpty_ = inWindow(memo->viewport(), memo->viewport()->rect()).bottomLeft() + QPoint(2, -2);

        auto* list = dialog()->findChild<QListWidget*>("output");
        ASSERT_NE(list, nullptr);
        list->addItem("x");
        const QRect row = list->visualItemRect(list->item(0));
        list->clear();
        outputLine_ = inWindow(list->viewport(), QRect(0, row.top(), list->viewport()->width(), row.height()));
        outputEmpty_ = inWindow(list->viewport(), list->viewport()->rect()).bottomLeft() + QPoint(2, -2);

        QWidget* location = dialog()->findChild<QWidget*>("location");
        ASSERT_NE(location, nullptr);
        location_ = inWindow(location, location->rect());

        QHeaderView* rows = form->DBGrid1->verticalHeader();
        for (int r = 0; r < rows->count(); ++r)
            markers_.push_back(
                inWindow(rows->viewport(), QRect(3, rows->sectionViewportPosition(r) + 2, rows->viewport()->width() - 6,
                                                 rows->sectionSize(r) - 4)));
    }

    Shown read(const Shot& shot) const
    {
        Shown s;
        s.log = linesShown(shot.form, logLine_, 9, shot.form.pixel(logEmpty_));
        s.output = linesShown(shot.dialog, outputLine_, 7, shot.dialog.pixel(outputEmpty_));
        s.locationWidth = inkIn(shot.dialog, location_, shot.dialog.pixel(location_.topRight())).box.width();
        for (size_t r = 0; r < markers_.size(); ++r) {
            const QRect& m = markers_[r];
            if (inkIn(shot.form, m, shot.form.pixel(m.topLeft()), 30).count > 3)
                s.markedRow = s.markedRow < 0 ? int(r) : -2; // -2: more than one
        }
        return s;
    }

    int textWidth(const QString& text) const
    {
        return dialog()->findChild<QWidget*>("location")->fontMetrics().boundingRect(text).width();
    }

    QRect logLine_, outputLine_, location_;
    QPoint logEmpty_, outputEmpty_; // where each shows its background
    std::vector<QRect> markers_;
};

// B's login and then B's rebuild are held at the stand-in; meanwhile another thread reads what
// the windows painted. Each must be what the program had at its last moment before it blocked.
TEST_F(ScreenWhileTheServerWorks, ALoginAndABatchHeldShowTheLastMoment)
{
    setDatabases({database("A", LogRows{1, 2}, {{"TA", "dbo", 1}}), database("B", LogRows{3, 4}, {{"TB", "dbo", 1}})});
    ASSERT_EQ(click(form->BitBtn1), "");

    tds::Faults atLogin;
    atLogin.loginDelay = milliseconds(1500);
    atLogin.loginDelayDatabase = "B";
    server.setFaults(atLogin);
    Shot login, batch;
    bool loginHeld = false, batchHeld = false;
    std::thread reader([&] {
        loginHeld = server.waitUntilHeld(milliseconds(10000));
        if (loginHeld)
            login = {painted(*form), painted(*dialog())};
        server.setFaults({.holdBatch = tdstest::RebuildScript}); // the next rebuild is B's
        batchHeld = server.waitUntilHeld(milliseconds(10000));
        if (batchHeld)
            batch = {painted(*form), painted(*dialog())};
        server.release();
    });
    EXPECT_EQ(click(form->BitBtn2), "");
    reader.join();
    waitUntilIdle();
    ASSERT_TRUE(loginHeld);
    ASSERT_TRUE(batchHeld);
    EXPECT_EQ(logLines(), cleanLines({"A", "B"}));
    ASSERT_NO_FATAL_FAILURE(measure());
    login.form.save(screenshotDir() + "/held-login-window.png");
    login.dialog.save(screenshotDir() + "/held-login-dialog.png");
    batch.form.save(screenshotDir() + "/held-batch-window.png");
    batch.dialog.save(screenshotDir() + "/held-batch-dialog.png");

    // At B's login: A's four lines, the grid on B, and A's rebuild run to its end (opening,
    // echo, result, closing and the empty last line, selected), its location the item alone.
    const Shown l = read(login);
    EXPECT_EQ(l.log, "tttt     ");
    EXPECT_EQ(l.markedRow, 1);
    EXPECT_EQ(l.output, "ttttS  ");
    EXPECT_NEAR(l.locationWidth, textWidth("sqlScript"), 3);

    // In B's rebuild: seven lines, the grid on B, the rebuild's opening line and its echo,
    // selected, and the line it starts on.
    const Shown b = read(batch);
    EXPECT_EQ(b.log, "ttttttt  ");
    EXPECT_EQ(b.markedRow, 1);
    EXPECT_EQ(b.output, "tS     ");
    EXPECT_NEAR(b.locationWidth, textWidth("sqlScript, line 1"), 3);
}

// While a run goes on, each window paints at most once per frame, besides the paints right
// before the program blocks on the server (each login and each batch).
TEST_F(ScreenWhileTheServerWorks, ARunPaintsAtMostOncePerFrameBesidesBeforeEachBlock)
{
    std::vector<tds::Database> dbs;
    for (int i = 0; i < 40; ++i)
        dbs.push_back(database("db" + std::to_string(i), LogRows{1, 2}, {{"T", "dbo", 1}}));
    setDatabases(dbs);
    ASSERT_EQ(click(form->BitBtn1), "");
    server.clearEvents();

    PaintCount windowPaints(form.get()), dialogPaints(dialog());
    QElapsedTimer run;
    run.start();
    EXPECT_EQ(click(form->BitBtn2), "");
    const qint64 ms = run.elapsed();
    const qint64 blocks = qint64(traffic().size()); // the logins and the batches
    ASSERT_EQ(blocks, 3 * 40);
    const qint64 allowed = blocks + ms / platform::ui::PaintPacer::kFrameMs + 2;
    EXPECT_LE(windowPaints.paints(), allowed) << "in " << ms << " ms";
    EXPECT_LE(dialogPaints.paints(), allowed) << "in " << ms << " ms";
    waitUntilIdle();
}
