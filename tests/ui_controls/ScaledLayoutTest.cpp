// The main window's layout on a denser screen.
#include "ui/WindowLook.h"
#include "ui/JpegImage.h"
#include "ui_Unit1.h"

#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <gtest/gtest.h>

#include <cstdlib>

// On a screen of twice the density (this program's main asks for it): the window
// grows as one, the lines of its bevels and the pixels of its banner with it.
TEST(ScaledLayout, TheMainWindowScalesAsOne)
{
    QWidget window;
    Ui::TForm1 ui;
    ui.setupUi(&window);
    ApplyFormStyle(&window, QSize(561, 257));
    window.show();
    ASSERT_EQ(window.devicePixelRatio(), 2.0);

    const QPixmap shot = window.grab();
    EXPECT_EQ(shot.size(), QSize(1122, 514)) << "grab is in device pixels";
    const QImage device = shot.toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(window.size(), QSize(561, 257)) << "logical size changed";
    EXPECT_EQ(QFontInfo(ui.Label1->font()).pixelSize(), 11) << "font not in logical pixels";

    // Bevel5, a lowered left line at x = 168: two device columns of shadow,
    // then two of highlight.
    const QRgb dark = window.palette().color(QPalette::Dark).rgb();
    const QRgb light = window.palette().color(QPalette::Light).rgb();
    const int y = 2 * 236;
    EXPECT_EQ(device.pixel(336, y), dark);
    EXPECT_EQ(device.pixel(337, y), dark);
    EXPECT_EQ(device.pixel(338, y), light);
    EXPECT_EQ(device.pixel(339, y), light);

    // The banner, each picture pixel as a 2 x 2 block from (4, 2) on.
    const QImage banner = ui.Image1->picture().convertToFormat(QImage::Format_RGB32);
    int wrong = 0;
    for (int py = 0; py < 37; py += 3)
        for (int px = 0; px < 349; px += 7)
            for (int d = 0; d < 4; ++d) {
                const QRgb got = device.pixel(2 * (4 + px) + d % 2, 2 * (2 + py) + d / 2);
                const QRgb want = banner.pixel(px, py);
                if (std::abs(qRed(got) - qRed(want)) > 2 || std::abs(qGreen(got) - qGreen(want)) > 2)
                    ++wrong;
            }
    EXPECT_EQ(wrong, 0);
}

int main(int argc, char** argv)
{
    // A screen of 192 pixels per inch, before the application starts.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
