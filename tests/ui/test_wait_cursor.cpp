#include <gtest/gtest.h>

#include <QCursor>
#include <QGuiApplication>
#include <QTest>
#include <QTimer>
#include <stdexcept>

#include "data/WaitCursor.h"

using platform::data::WaitCursor;

namespace {

bool waitPointerShown()
{
    const QCursor* c = QGuiApplication::overrideCursor();
    return c && c->shape() == Qt::WaitCursor;
}

bool defaultPointer()
{
    return QGuiApplication::overrideCursor() == nullptr;
}

// Generous: the restore needs only 50 ms of event processing.
bool eventuallyDefault()
{
    return QTest::qWaitFor(defaultPointer, 5000);
}

// Processes events until a delay twice the restore's, started now, has run out: a restore
// that was due by then has happened.
void runEventsPastTheRestoreDelay()
{
    bool passed = false;
    QTimer::singleShot(2 * WaitCursor::kRestoreDelayMs, Qt::PreciseTimer, [&passed] { passed = true; });
    EXPECT_TRUE(QTest::qWaitFor([&passed] { return passed; }, 5000));
}

class WaitCursorTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(eventuallyDefault()); }
    // Each test must leave the pointer as it found it: one override, one restore.
    void TearDown() override { EXPECT_TRUE(eventuallyDefault()); }
};

} // namespace

TEST_F(WaitCursorTest, ShownDuringPeriodAndRestoredOnlyOnceEventsRun)
{
    {
        WaitCursor::Period wait;
        EXPECT_TRUE(waitPointerShown());
        EXPECT_TRUE(WaitCursor::isWaitShown());
    }
    // No events processed yet: the pointer stays.
    EXPECT_TRUE(waitPointerShown());
    EXPECT_TRUE(eventuallyDefault());
    EXPECT_FALSE(WaitCursor::isWaitShown());
}

TEST_F(WaitCursorTest, InnerPeriodEndingRestoresWhileOuterRuns)
{
    WaitCursor::start(); // the outer period, e.g. a script run
    {
        WaitCursor::Period statement;
        EXPECT_TRUE(waitPointerShown());
    }
    // Periods are not counted: the inner end alone brings the pointer back once
    // events are processed, even though the outer period still runs.
    EXPECT_TRUE(eventuallyDefault());

    // The next inner period shows it again, without stacking a second override.
    {
        WaitCursor::Period statement;
        EXPECT_TRUE(waitPointerShown());
    }
    WaitCursor::stop();
}

TEST_F(WaitCursorTest, NewPeriodWithinDelayKeepsPointerWithoutFlicker)
{
    {
        WaitCursor::Period first;
    }
    {
        WaitCursor::Period second;      // begins before the delay could run out
        runEventsPastTheRestoreDelay(); // the pending restore was called off
        EXPECT_TRUE(waitPointerShown());
        {
            WaitCursor::Period nested; // already shown: no second override pushed
        }
        EXPECT_TRUE(waitPointerShown());
    }
    // TearDown: one restore must be enough; a stacked override would stay behind.
}

TEST_F(WaitCursorTest, ExceptionEndsPeriodToo)
{
    try {
        WaitCursor::Period wait;
        throw std::runtime_error("query failed");
    } catch (const std::runtime_error&) {
        EXPECT_TRUE(waitPointerShown());
    }
    EXPECT_TRUE(eventuallyDefault());
}

TEST_F(WaitCursorTest, StopWithoutStartChangesNothing)
{
    WaitCursor::stop();
    EXPECT_TRUE(defaultPointer());
    runEventsPastTheRestoreDelay();
    EXPECT_TRUE(defaultPointer());
}
