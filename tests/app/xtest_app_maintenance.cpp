// The window after a maintenance run on a real X server (Xvfb), against the stand-in.
#include "support/AppFixture.h"
#include "support/Painted.h"
#include "support/Screenshot.h"
#include <QDir>
#include <QFontMetrics>
#include <QImage>
#include <QScreen>
#include <cstdlib>

using namespace testsupport;

namespace {

using LogRows = std::vector<std::optional<int64_t>>;

} // namespace

class MaintenanceScreen : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }
};

TEST_F(MaintenanceScreen, TheWindowAfterARun)
{
    setDatabases({database("Accounts", LogRows{1, 2, 3}, {{"Ledger", "dbo", 10}}),
                  database("Inventory 库存", LogRows{4, 5}), database("NoLog", std::nullopt, {{"T", "dbo", 5}}),
                  database("Orders", LogRows{6})});
    ASSERT_EQ(click(form->BitBtn1), "");
    ASSERT_EQ(click(form->BitBtn2), "");
    waitUntilIdle();
    ASSERT_EQ(logLines().size(), 16);

    const QImage image = testsupport::screenshot(*form);
    ASSERT_TRUE(image.save(testsupport::screenshotDir() + "/maintenance-after-run.png"));
    ASSERT_EQ(image.size(), QSize(707, 504));
    EXPECT_TRUE(form->BitBtn2->isVisible());
    EXPECT_FALSE(form->FDGUIxScriptDialog1->isVisible());

    const QRgb face = form->palette().color(QPalette::Button).rgb();
    const QRgb base = form->palette().color(QPalette::Base).rgb();
    // Both buttons show their captions.
    EXPECT_GT(inkIn(image, QRect(27, 13, 107, 19), face, 60).box.width(), 60);
    EXPECT_GT(inkIn(image, QRect(187, 13, 107, 19), face, 60).box.width(), 30);

    // Sixteen log lines from the top of the pane, none wrapped, none cut at the right.
    const QRect pane(form->mmoLog->mapTo(form.get(), QPoint(0, 0)), form->mmoLog->size());
    const QRect log = inkIn(image, pane.adjusted(3, 3, -3, -3), base, 60).box;
    const int lineSpacing = QFontMetrics(form->mmoLog->font()).lineSpacing();
    ASSERT_FALSE(log.isEmpty());
    EXPECT_LT(log.top() - pane.top(), lineSpacing);
    EXPECT_GT(log.height(), 15 * lineSpacing);
    EXPECT_LT(log.height(), 17 * lineSpacing);
    EXPECT_LT(log.right(), pane.right() - 3);

    // The grid's current row is the last database, where the run ended.
    EXPECT_EQ(form->DBGrid1->currentIndex().row(), 3);
}

TEST_F(MaintenanceScreen, TheErrorBoxOutlivesTheProgressDialog)
{
    setDatabases({database("A", LogRows{1, 2}), database("B", LogRows{3}, {}, false)});
    ASSERT_EQ(click(form->BitBtn1), "");

    // The run fails at B while the dialog is still up from A's scripts; once the dialog has
    // hidden itself, the box must still be there, in front and modal, over an enabled window.
    QString boxText;
    bool boxVisibleAfterHide = false, windowEnabledUnderBox = false;
    {
        BoxAnswerer boxes;
        boxes.beforeAnswer = [&](QMessageBox& box) {
            const bool hidden = QTest::qWaitFor([&] { return !form->FDGUIxScriptDialog1->isVisible(); }, 10000);
            boxVisibleAfterHide = hidden && box.isVisible() && QApplication::activeModalWidget() == &box;
            windowEnabledUnderBox = form->isEnabled();
            // Let the window repaint where the dialog stood before the screen is taken.
            form->repaint();
            QGuiApplication::sync();
            QApplication::processEvents();
            const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            shot.save(testsupport::screenshotDir() + "/maintenance-error-box.png");
        };
        QTest::mouseClick(form->BitBtn2, Qt::LeftButton);
        ASSERT_EQ(boxes.seen.size(), 1u);
        boxText = boxes.seen[0].text;
    }
    waitUntilIdle();

    EXPECT_TRUE(boxText.contains("Database 'B' cannot be opened because it is offline.")) << boxText.toStdString();
    EXPECT_TRUE(boxVisibleAfterHide);
    EXPECT_TRUE(windowEnabledUnderBox);
    EXPECT_EQ(logLines(), cleanLines("A"));
}
