#include "Unit1.h"
#include "support/Painted.h"
#include "support/Screenshot.h"
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QRawFont>
#include <QScreen>
#include <QTest>
#include <cstdlib>
#include <gtest/gtest.h>

// The window on a real X server (Xvfb): what reaches the screen, measured in pixels.
namespace {

int lightness(QRgb pixel)
{
    return qGray(pixel);
}

class ScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        form.show();
        form.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    }
    TForm1 form;
};

} // namespace

TEST_F(ScreenTest, TheWindowAtFirstStart)
{
    const QImage image = testsupport::screenshot(form);
    ASSERT_TRUE(image.save(testsupport::screenshotDir() + "/window-first-start.png"));
    ASSERT_EQ(image.size(), QSize(707, 504));

    const QRgb face = form.palette().color(QPalette::Button).rgb();
    const QRgb base = form.palette().color(QPalette::Base).rgb();

    // Panel1's raised bevel: light at its top and left, dark at its bottom and right.
    EXPECT_GT(lightness(image.pixel(400, 0)), lightness(image.pixel(400, 40)));
    EXPECT_GT(lightness(image.pixel(0, 20)), lightness(image.pixel(706, 20)));
    EXPECT_EQ(image.pixel(400, 5), face);

    // "Panel1" centred in the bar, right of both buttons.
    const testsupport::Ink caption = testsupport::inkIn(image, QRect(298, 1, 408, 39), face, 60);
    ASSERT_GT(caption.count, 20);
    EXPECT_NEAR(caption.box.center().x(), 353, 3);
    EXPECT_NEAR(caption.box.center().y(), 20, 3);
    EXPECT_LT(caption.box.height(), 12);

    // The first button shows its seven characters; the place of the hidden second is bare.
    const testsupport::Ink label = testsupport::inkIn(image, QRect(27, 13, 107, 19), face, 60);
    EXPECT_GT(label.count, 100);
    EXPECT_GT(label.box.width(), 60);
    EXPECT_LE(label.box.height(), 13);
    EXPECT_EQ(testsupport::inkIn(image, QRect(184, 10, 113, 25), face, 60).count, 0);

    // The empty log pane: window colour over its inside, which also covers Panel2's caption.
    EXPECT_EQ(testsupport::inkIn(image, QRect(182, 50, 519, 450), base, 60).count, 0);
    EXPECT_EQ(image.pixel(353, 41 + 231), base);
}

TEST_F(ScreenTest, TheCaptionsHaveGlyphsForEveryCharacter)
{
    for (QPushButton* button : {form.BitBtn1, form.BitBtn2}) {
        const QString text = button->text();
        for (QChar ch : text) {
            const QRawFont raw = QRawFont::fromFont(button->font(), QFontDatabase::SimplifiedChinese);
            EXPECT_TRUE(raw.supportsCharacter(ch)) << "U+" << QString::number(ch.unicode(), 16).toStdString();
        }
    }
}

TEST_F(ScreenTest, TheWindowInUse)
{
    // A list as the list request loads it, shown through the window's own binding.
    platform::data::DataPacket packet;
    packet.addField("Name", -9 /* SQL_WVARCHAR */, 128, false);
    for (const char* name : {"Accounts", "Orders", "Stock"})
        packet.appendRow({QString::fromLatin1(name)});
    form.ClientDataSet1->SetData(packet);
    form.ClientDataSet1->Next();
    ASSERT_EQ(form.DBGrid1->currentIndex().row(), 1);
    form.BitBtn2->setVisible(true);
    form.mmoLog->Lines.Add(QString::fromUtf8("Accounts开始Modity清除...."));
    form.mmoLog->Lines.Add(QString::fromUtf8("Accounts完成Modity清除"));
    form.mmoLog->Lines.Add(QString::fromUtf8("异常:  ") + QString(QStringLiteral("a long message ")).repeated(12));
    const QImage image = testsupport::screenshot(form);
    ASSERT_TRUE(image.save(testsupport::screenshotDir() + "/window-in-use.png"));

    const QRgb face = form.palette().color(QPalette::Button).rgb();
    const QRgb base = form.palette().color(QPalette::Base).rgb();
    // The second button now shows its caption; the log shows its lines at the top.
    EXPECT_GT(testsupport::inkIn(image, QRect(187, 13, 107, 19), face, 60).count, 50);
    const testsupport::Ink log = testsupport::inkIn(image, QRect(182, 3, 519, 60), base, 60);
    EXPECT_GT(log.count, 200);
    // The long line wraps inside the pane rather than running past it.
    EXPECT_LE(log.box.right(), 704);
}
