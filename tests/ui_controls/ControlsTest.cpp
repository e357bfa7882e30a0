// The small stand-in controls: picture, flat button, bevel, and the shared
// window look.
#include "ui/Bevel.h"
#include "ui/WindowLook.h"
#include "ui/JpegImage.h"
#include "resources/Resources.h"
#include "ui/SpeedButton.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks the hand-made controls by rendering them off screen and comparing pixels, and checks the
// style and position helpers by reading back what they set. The pixel tests paint the background
// in kGround, a colour no control here should use, so an untouched pixel can be told from a drawn
// one. Grab() turns a control into an image for them, and Banner() supplies the picture that
// TImage is compared with. The button tests share a fixture with a focused line edit beside the
// button, which shows whether a click or key moved the focus.
const QColor kGround(255, 0, 255); // shows where a control drew nothing

// RGB32 has no transparency, so pixel() gives an opaque value that can be compared directly with
// QColor::rgb().
QImage Grab(QWidget& w)
{
    return w.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Decodes the banner without TImage, so that the expected pixels do not depend on the control
// under test.
QImage Banner()
{
    TJPEGImage jpeg;
    jpeg.LoadFromFile(QString::fromLatin1(BannerPicturePath));
    return jpeg.Bitmap().convertToFormat(QImage::Format_RGB32);
}

} // namespace

// The picture is drawn at its own size from the top-left corner: cut off by a
// smaller control, never stretched or centred in a larger one.
TEST(TImage, DrawsThePictureAtItsOwnSizeFromTheTopLeft)
{
    const QImage banner = Banner();
    // The banner is 353 by 41. The first size cuts off 4 columns and 4 rows; the second leaves 7
    // columns and 9 rows of bare background.
    for (const QSize size : {QSize(349, 37), QSize(360, 50)}) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        TImage image;
        // Without this the widget would not fill itself with the Window colour, and the area
        // outside the picture could not be compared with kGround.
        image.setAutoFillBackground(true);
        QPalette palette = image.palette();
        palette.setColor(QPalette::Window, kGround);
        image.setPalette(palette);
        image.resize(size);
        image.setPicture(banner);

        const QImage shot = Grab(image);
        // This must hold before the loops run, because they read the image at every point of
        // `size`.
        ASSERT_EQ(shot.size(), size);
        // Wrong pixels are counted and reported once, since a failing check per pixel could print
        // many thousands of messages.
        int wrong = 0;
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x) {
                const bool onPicture = x < banner.width() && y < banner.height();
                const QRgb expected = onPicture ? banner.pixel(x, y) : kGround.rgb();
                if (shot.pixel(x, y) != expected)
                    ++wrong;
            }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(TImage, KeepsItsPictureWhenANewFileFails)
{
    TImage image;
    image.setPictureFile(QString::fromLatin1(BannerPicturePath));
    EXPECT_EQ(image.picture().size(), QSize(353, 41));
    // The failed load must change neither the picture nor the file name, so the two still belong
    // together afterwards.
    EXPECT_THROW(image.setPictureFile(QStringLiteral(":/missing.jpg")), EFOpenError);
    EXPECT_EQ(image.picture().size(), QSize(353, 41));
    EXPECT_EQ(image.pictureFile(), QString::fromLatin1(BannerPicturePath));
}

// Holds an active window with a line edit that has the focus and, below it, a button without a
// caption. Both controls are children of `window`, which deletes them, so the raw pointers need no
// cleanup.
class SpeedButtonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window.resize(200, 80);
        window.setAutoFillBackground(true);
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, kGround);
        // The button's own colour is set to the ground colour too, so that a plain fill in that
        // colour does not count as something drawn.
        palette.setColor(QPalette::Button, kGround);
        window.setPalette(palette);
        edit = new QLineEdit(&window);
        edit->setGeometry(10, 10, 100, 20);
        button = new TSpeedButton(&window);
        button->setGeometry(10, 40, 81, 25);
        window.show();
        window.activateWindow();
        // Keyboard focus exists only in the active window, and activation arrives later, so the
        // fixture waits before it gives the edit the focus.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        edit->setFocus();
        ASSERT_TRUE(edit->hasFocus());
    }

    QWidget window;
    QLineEdit* edit = nullptr;
    TSpeedButton* button = nullptr;
};

TEST_F(SpeedButtonTest, AClickStartsTheCommandAndLeavesTheFocusWhereItWas)
{
    QSignalSpy clicked(button, &QAbstractButton::clicked);
    EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_TRUE(edit->hasFocus());
}

TEST_F(SpeedButtonTest, AnAmpersandInTheCaptionMakesNoShortcut)
{
    QSignalSpy clicked(button, &QAbstractButton::clicked);
    button->setText(QStringLiteral("&Add"));
    EXPECT_TRUE(button->shortcut().isEmpty());
    // QAbstractButton normally turns "&A" in a caption into the shortcut Alt+A, so this is the key
    // that would press the button if the ampersand kept that meaning.
    QTest::keyClick(&window, Qt::Key_A, Qt::AltModifier);
    EXPECT_EQ(clicked.count(), 0);
    // Nor can the keyboard reach it through the focus.
    QTest::keyClick(&window, Qt::Key_Space);
    EXPECT_EQ(clicked.count(), 0);
}

TEST_F(SpeedButtonTest, ShowsABorderOnlyWhileThePointerIsOverIt)
{
    // Looks for one pixel that differs from the ground. The button has no caption here, so
    // whatever it finds belongs to the border.
    auto drawsSomething = [this] {
        const QImage shot = Grab(*button);
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (shot.pixel(x, y) != kGround.rgb())
                    return true;
        return false;
    };
    // The pointer is moved off first, because it may already rest over the button. The point is in
    // window coordinates, above the button's top edge at y = 40.
    QTest::mouseMove(&window, QPoint(150, 15));
    EXPECT_FALSE(drawsSomething()) << "flat button drawn without the pointer";
    QTest::mouseMove(button, QPoint(40, 12));
    // The enter event comes through the event loop, so the state is polled until it changes
    // instead of being read once.
    QTRY_VERIFY(button->underMouse());
    EXPECT_TRUE(drawsSomething()) << "no border under the pointer";
    QTest::mouseMove(&window, QPoint(150, 15));
    QTRY_VERIFY(!button->underMouse());
    EXPECT_FALSE(drawsSomething()) << "border left after the pointer went";
}

// Bevels drawn pixel by pixel: D the shadow colour, L the highlight, . nothing.
struct BevelCase {
    const char* name;
    TBevel::Shape shape;
    TBevel::BevelStyle style;
    // One string per pixel row and one character per pixel, so the pictures can be read as drawn.
    std::vector<std::string> rows;
};

TEST(TBevel, DrawsTheClassicShadowAndHighlightLines)
{
    const QColor dark(128, 128, 128);
    const QColor light(255, 255, 255);
    // The lowered frame is two rectangles: a shadow one over columns 0 to 4 and rows 0 to 3, and a
    // highlight one shifted by one pixel right and down. Where they cross, at column 4 of row 1
    // and column 1 of row 3, the shadow wins. In a box, the top-right and bottom-left corners take
    // the colour of the top and left edges. Raising a box swaps the two colours and moves nothing.
    const BevelCase cases[] = {
        {"lowered frame", TBevel::Frame, TBevel::Lowered,
         {"DDDDD.",
          "DLLLDL",
          "DL..DL",
          "DDDDDL",
          ".LLLLL"}},
        {"lowered box", TBevel::Box, TBevel::Lowered,
         {"DDDDDD",
          "D....L",
          "D....L",
          "D....L",
          "DLLLLL"}},
        {"raised box", TBevel::Box, TBevel::Raised,
         {"LLLLLL",
          "L....D",
          "L....D",
          "L....D",
          "LDDDDD"}},
        {"lowered left line", TBevel::LeftLine, TBevel::Lowered,
         {"DL....",
          "DL....",
          "DL....",
          "DL....",
          "DL...."}},
        {"lowered right line", TBevel::RightLine, TBevel::Lowered,
         {"....DL",
          "....DL",
          "....DL",
          "....DL",
          "....DL"}},
    };
    for (const BevelCase& c : cases) {
        SCOPED_TRACE(c.name);
        TBevel bevel;
        bevel.setShape(c.shape);
        bevel.setBevelStyle(c.style);
        bevel.setAutoFillBackground(true);
        QPalette palette = bevel.palette();
        palette.setColor(QPalette::Window, kGround);
        palette.setColor(QPalette::Dark, dark);
        palette.setColor(QPalette::Light, light);
        bevel.setPalette(palette);
        // Six by five has to match the strings above, which have six characters in five rows.
        bevel.resize(6, 5);

        const QImage shot = Grab(bevel);
        std::vector<std::string> drawn;
        for (int y = 0; y < shot.height(); ++y) {
            std::string row;
            for (int x = 0; x < shot.width(); ++x) {
                const QRgb p = shot.pixel(x, y);
                // A colour outside the three known ones becomes '?', so a wrong shade fails the
                // comparison and shows its place in the printed rows.
                row += p == dark.rgb() ? 'D' : p == light.rgb() ? 'L' : p == kGround.rgb() ? '.' : '?';
            }
            drawn.push_back(row);
        }
        EXPECT_EQ(drawn, c.rows);
    }
}

TEST(TBevel, TakesNeitherFocusNorTheMouse)
{
    TBevel bevel;
    EXPECT_EQ(bevel.focusPolicy(), Qt::NoFocus);
    // Mouse events pass through the bevel to what lies beneath it, so a decorative frame cannot
    // swallow a click.
    EXPECT_TRUE(bevel.testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST(WindowLook, GivesTheWindowItsFontColourAndFixedSize)
{
    QWidget form;
    // The label exists before the style is applied and is given no font of its own, so its font
    // below shows what it inherits from the window.
    auto* label = new QLabel(QStringLiteral("Site Name:"), &form);
    ApplyFormStyle(&form, QSize(351, 85));

    EXPECT_EQ(form.size(), QSize(351, 85));
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    EXPECT_EQ(form.minimumSize(), QSize(351, 85));
    EXPECT_EQ(form.maximumSize(), QSize(351, 85));
    EXPECT_EQ(form.palette().color(QPalette::Window), QApplication::palette().color(QPalette::Button));

    // family() gives the name that was asked for, even when the system has no such font. What is
    // really used is examined through QFontInfo further down.
    EXPECT_EQ(form.font().family(), QStringLiteral("MS Sans Serif"));
    EXPECT_EQ(form.font().pixelSize(), 11);
    EXPECT_EQ(label->font().pixelSize(), 11) << "controls do not inherit the window's font";

    // Whatever family is really used, it is a sans serif at 11 pixels,
    // narrow enough that the fixed layout's texts fit their controls.
    const QFontInfo used(label->font());
    EXPECT_EQ(used.pixelSize(), 11);
    if (used.family() != QStringLiteral("MS Sans Serif")) {
        QFont sans(QStringLiteral("sans-serif"));
        sans.setPixelSize(11);
        // If the requested family is missing, Liberation Sans is expected where it is installed,
        // and otherwise whatever the system supplies for "sans-serif".
        const QString expected = QFontDatabase::hasFamily(QStringLiteral("Liberation Sans"))
                                     ? QStringLiteral("Liberation Sans")
                                     : QFontInfo(sans).family();
        EXPECT_EQ(used.family(), expected);
    }
    // The widths are fixed numbers, so they are checked only when a known font is present. 169 and
    // 111 are the widths of the count label and the export button. A label that starts at x = 8
    // and takes up to 60 pixels ends before the field at x = 72.
    if (QFontDatabase::hasFamily(QStringLiteral("Liberation Sans"))) {
        const QFontMetrics metrics(label->font());
        EXPECT_LE(metrics.horizontalAdvance(QStringLiteral("Currently 99 sites in the database")), 169);
        EXPECT_LE(metrics.horizontalAdvance(QStringLiteral("Site Name:")), 60);
        EXPECT_LE(metrics.horizontalAdvance(QStringLiteral("Export all to html file")), 111);
    }
}

TEST(WindowLook, CentresAWindowOnTheWholeDesktop)
{
    QWidget window;
    window.resize(200, 100);
    CenterOnDesktop(&window);
    const QRect desktop = QGuiApplication::primaryScreen()->virtualGeometry();
    // On a desktop of 1920 by 1080 that starts at 0,0 this gives 860,490. The origin is added
    // because a desktop spread over several screens need not start at zero.
    EXPECT_EQ(window.pos(), QPoint(desktop.x() + (desktop.width() - 200) / 2,
                                   desktop.y() + (desktop.height() - 100) / 2));
}
