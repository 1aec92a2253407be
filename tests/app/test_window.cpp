/*
 * Checks the main form right after it is built, shown and activated: its first-start state, the
 * path the keyboard focus takes, the captions and parents of the two buttons, the grid and the log
 * pane, where every child sits at three window sizes, and the frame, palette and font settings.
 * Each test gets a new TForm1 from the fixture, so no test sees what another one changed.
 */
#include "Unit1.h"
#include <QApplication>
#include <QHeaderView>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace {

// The window as the start-up leaves it: created, shown and active.
class WindowTest : public ::testing::Test {
protected:
    // The wait for the window to become active has to come before any focus check. Until then
    // QApplication::focusWidget() can be null, and the Tab clicks in the tests would go nowhere.
    // ASSERT stops the test if activation never happens.
    void SetUp() override
    {
        form = std::make_unique<TForm1>();
        form->show();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }
    // The unique_ptr destroys each test's form when the fixture is torn down, before the next
    // SetUp builds a new one.
    std::unique_ptr<TForm1> form;
};

} // namespace

TEST_F(WindowTest, FirstStart)
{
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Form1"));
    EXPECT_TRUE(form->BitBtn1->isVisible());
    // The second button starts hidden but not disabled, so showing it is all it needs to become
    // usable.
    EXPECT_FALSE(form->BitBtn2->isVisible());
    EXPECT_TRUE(form->BitBtn2->isEnabled());
    EXPECT_TRUE(form->mmoLog->text().isEmpty());
    // A grid with no model yet passes, and so does one whose model has zero rows.
    EXPECT_TRUE(!form->DBGrid1->model() || form->DBGrid1->model()->rowCount() == 0);
    EXPECT_EQ(QApplication::focusWidget(), form->BitBtn1);

    // With BitBtn2 hidden, Qt's focus chain skips it and Tab goes straight from the first button
    // to the grid.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form->DBGrid1);
    // Without rows Tab still stays in the grid.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form->DBGrid1);
}

TEST_F(WindowTest, TabOrderRunsThroughTheVisibleControls)
{
    // Showing BitBtn2 puts it back into the Tab chain, between BitBtn1 and the grid.
    form->BitBtn2->setVisible(true);
    form->BitBtn1->setFocus();
    QTest::keyClick(form->BitBtn1, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form->BitBtn2);
    QTest::keyClick(form->BitBtn2, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form->DBGrid1);

    // The log pane passes Tab on, back round to the first button.
    form->mmoLog->setFocus();
    // Tab from the log wraps round to BitBtn1, so the log is last in the chain. Backtab from
    // BitBtn1 then has to reach the log.
    QTest::keyClick(form->mmoLog, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form->BitBtn1);
    QTest::keyClick(form->BitBtn1, Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), form->mmoLog);
    // The Tab keys must move focus rather than be typed into the log as tab characters.
    EXPECT_TRUE(form->mmoLog->toPlainText().isEmpty());
}

TEST_F(WindowTest, TextsAndButtons)
{
    EXPECT_EQ(form->BitBtn1->text(), QString::fromUtf8("获取数据库列表"));
    EXPECT_EQ(form->BitBtn2->text(), QString::fromUtf8("索引优化"));
    EXPECT_TRUE(form->BitBtn1->icon().isNull());
    EXPECT_TRUE(form->BitBtn2->icon().isNull());
    EXPECT_EQ(form->Panel1->text(), QStringLiteral("Panel1"));
    EXPECT_EQ(form->Panel2->text(), QStringLiteral("Panel2"));
    // The buttons belong to the top panel, and the grid and log belong to the lower one, which the
    // geometry below relies on.
    EXPECT_EQ(form->BitBtn1->parentWidget(), form->Panel1);
    EXPECT_EQ(form->BitBtn2->parentWidget(), form->Panel1);
    EXPECT_EQ(form->DBGrid1->parentWidget(), form->Panel2);
    EXPECT_EQ(form->mmoLog->parentWidget(), form->Panel2);
}

TEST_F(WindowTest, GeometryAtTheInitialSizeAndAfterResizing)
{
    struct Case {
        QSize client;
        QRect panel1, bitBtn1, bitBtn2, panel2, grid, memo;
    };
    // Panel1 keeps a height of 41 at full width, and Panel2 takes the rest. At 1000x700, for
    // example, Panel2 starts at y 41 and is 700-41=659 high. Its one-pixel frame leaves 657 for
    // the grid and the memo. The grid keeps width 176 at x 1, and the memo runs from x 177 to one
    // pixel short of the right edge: 1000-177-1=822. The buttons never move.
    const Case cases[] = {
        {{707, 504},
         {0, 0, 707, 41},
         {24, 10, 113, 25},
         {184, 10, 113, 25},
         {0, 41, 707, 463},
         {1, 1, 176, 461},
         {177, 1, 529, 461}},
        {{1000, 700},
         {0, 0, 1000, 41},
         {24, 10, 113, 25},
         {184, 10, 113, 25},
         {0, 41, 1000, 659},
         {1, 1, 176, 657},
         {177, 1, 822, 657}},
        {{600, 400},
         {0, 0, 600, 41},
         {24, 10, 113, 25},
         {184, 10, 113, 25},
         {0, 41, 600, 359},
         {1, 1, 176, 357},
         {177, 1, 422, 357}},
    };
    for (const Case& c : cases) {
        form->resize(c.client);
        // The layout follows a resize once the events have been processed.
        EXPECT_TRUE(QTest::qWaitFor([&] { return form->Panel2->geometry() == c.panel2; }))
            << c.client.width() << "x" << c.client.height();
        // The expected child rectangles hold only if the window took exactly the requested size.
        EXPECT_EQ(form->size(), c.client);
        EXPECT_EQ(form->Panel1->geometry(), c.panel1);
        EXPECT_EQ(form->BitBtn1->geometry(), c.bitBtn1);
        EXPECT_EQ(form->BitBtn2->geometry(), c.bitBtn2);
        EXPECT_EQ(form->DBGrid1->geometry(), c.grid);
        EXPECT_EQ(form->mmoLog->geometry(), c.memo);
    }
}

TEST_F(WindowTest, LookOfPanelsAndFonts)
{
    // Both panels must show a raised one-pixel frame filled with the button colour.
    for (platform::ui::CaptionPanel* panel : {form->Panel1, form->Panel2}) {
        EXPECT_EQ(panel->frameShape(), QFrame::Panel);
        EXPECT_EQ(panel->frameShadow(), QFrame::Raised);
        EXPECT_EQ(panel->frameWidth(), 1);
        EXPECT_EQ(panel->backgroundRole(), QPalette::Button);
        EXPECT_TRUE(panel->autoFillBackground());
    }
    EXPECT_EQ(form->backgroundRole(), QPalette::Button);
    EXPECT_EQ(form->font().family(), QStringLiteral("Tahoma"));
    EXPECT_EQ(form->font().pixelSize(), 11);
    EXPECT_FALSE(form->font().bold());
    // findChildren searches recursively, so every descendant must carry the form's 11-pixel
    // Tahoma. The class name in the failure message tells which widget differs.
    for (QWidget* w : form->findChildren<QWidget*>())
        EXPECT_EQ(w->font(), form->font()) << w->metaObject()->className();
    EXPECT_EQ(form->DBGrid1->horizontalHeader()->font(), form->font());
}
