// The three window layouts, control by control: name, kind, position, size,
// caption and settings, in creation order.
#include "ui/Bevel.h"
#include "ui/WindowLook.h"
#include "ui/JpegImage.h"
#include "resources/Resources.h"
#include "ui/SiteListView.h"
#include "ui/SpeedButton.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"
#include "ui/Unit3.h"
#include "ui_Unit1.h"
#include "ui_Unit2.h"
#include "ui_Unit3.h"

#include <QAbstractButton>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMetaEnum>
#include <QStyle>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Holds the expected layout of the three windows as tables and checks the generated forms against
// them. Windows() owns the tables, and LayoutTest runs once per entry, picking its own by index.
// Each run applies the form's setup function to a plain QWidget, matches the child names first,
// and then compares the children one by one with their specs, which works because both are in
// creation order. A last test makes the program's own window classes instead and measures whether
// the captions fit in the font really used.
struct ControlSpec {
    const char* name;
    // Compared with the class name from the meta-object, so a control of a derived class would not
    // pass as its base.
    const char* kind;
    // Relative to the window's top-left corner, as all the controls are its direct children.
    QRect geometry;
    const char* caption;  // nullptr: the control shows no text
    const char* setting;  // bevel shape, or "centred" for a label; nullptr: none
};

struct WindowLayout {
    const char* name;
    // The name that setupUi() gives the window object, not its C++ class, which is plain QWidget
    // in these tests.
    const char* formClass;
    // Fills a given widget with the form's controls. The temporary Ui object in each function may
    // vanish at once: it holds only pointers, and the controls belong to the widget.
    std::function<void(QWidget*)> setup;
    const char* title;
    QSize client;
    // In creation order, which the test compares strictly, so moving an entry here fails it even
    // when nothing else differs.
    std::vector<ControlSpec> controls;
    std::vector<const char*> focusable; // in tab order
};

const std::vector<WindowLayout>& Windows()
{
    // Built on the first call and kept until the program ends, so the references handed out stay
    // valid, whether a test or the naming function below asks first.
    static const std::vector<WindowLayout> windows = {
        {"Main",
         "TForm1",
         [](QWidget* w) { Ui::TForm1().setupUi(w); },
         "Quorvel",
         QSize(561, 257),
         {
             {"Bevel1", "TBevel", QRect(0, 0, 361, 41), nullptr, "Frame"},
             {"Bevel2", "TBevel", QRect(0, 48, 561, 161), nullptr, "Frame"},
             {"Bevel3", "TBevel", QRect(368, 0, 193, 41), nullptr, "Frame"},
             {"SpeedButton1", "TSpeedButton", QRect(376, 8, 81, 25), "Add New", nullptr},
             {"SpeedButton2", "TSpeedButton", QRect(472, 8, 81, 25), "Delete Entry", nullptr},
             {"Bevel4", "TBevel", QRect(0, 216, 561, 41), nullptr, "Box"},
             {"SpeedButton3", "TSpeedButton", QRect(8, 224, 73, 25), "Edit Entry", nullptr},
             {"SpeedButton4", "TSpeedButton", QRect(88, 224, 73, 25), "Visit Site", nullptr},
             {"SpeedButton5", "TSpeedButton", QRect(440, 224, 111, 25), "Export all to html file", nullptr},
             {"SpeedButton6", "TSpeedButton", QRect(360, 224, 71, 25), "Delete All", nullptr},
             {"Bevel5", "TBevel", QRect(168, 224, 9, 25), nullptr, "LeftLine"},
             {"Bevel6", "TBevel", QRect(344, 224, 10, 25), nullptr, "RightLine"},
             {"Label1", "QLabel", QRect(176, 230, 169, 13), "Currently 0 sites in the database", "centred"},
             {"Image1", "TImage", QRect(4, 2, 349, 37), nullptr, nullptr},
             {"ListView1", "TSiteListView", QRect(8, 56, 545, 145), nullptr, nullptr},
         },
         {"ListView1"}},
        {"AddSite",
         "TForm2",
         [](QWidget* w) { Ui::TForm2().setupUi(w); },
         "Add Site",
         QSize(351, 85),
         {
             {"Bevel1", "TBevel", QRect(0, 0, 351, 85), nullptr, "Frame"},
             {"SpeedButton1", "TSpeedButton", QRect(192, 58, 73, 22), "Add", nullptr},
             {"SpeedButton2", "TSpeedButton", QRect(272, 58, 73, 22), "Cancel", nullptr},
             {"Label1", "QLabel", QRect(8, 12, 52, 13), "Site Name:", nullptr},
             {"Label2", "QLabel", QRect(8, 36, 46, 13), "Site URL:", nullptr},
             {"Edit1", "QLineEdit", QRect(72, 8, 137, 21), "", nullptr},
             {"Edit2", "QLineEdit", QRect(72, 32, 273, 21), "", nullptr},
         },
         {"Edit1", "Edit2"}},
        {"EditSite",
         "TForm3",
         [](QWidget* w) { Ui::TForm3().setupUi(w); },
         "Edit Site",
         QSize(355, 83),
         {
             {"Bevel1", "TBevel", QRect(0, 0, 355, 83), nullptr, "Frame"},
             {"SpeedButton1", "TSpeedButton", QRect(192, 56, 73, 22), "Update", nullptr},
             {"SpeedButton2", "TSpeedButton", QRect(272, 56, 73, 22), "Cancel", nullptr},
             {"Label1", "QLabel", QRect(8, 12, 52, 13), "Site Name:", nullptr},
             {"Label2", "QLabel", QRect(8, 36, 46, 13), "Site URL:", nullptr},
             {"Edit1", "QLineEdit", QRect(72, 8, 153, 21), "", nullptr},
             {"Edit2", "QLineEdit", QRect(72, 32, 273, 21), "", nullptr},
         },
         {"Edit1", "Edit2"}},
    };
    return windows;
}

// Returns the direct children in the order Qt keeps them, which is creation order as long as no
// control is raised or lowered. Objects that are not widgets are left out, and so are the inner
// widgets of a control.
std::vector<QWidget*> ChildWidgets(QWidget& window)
{
    std::vector<QWidget*> children;
    for (QObject* child : window.children())
        if (auto* w = qobject_cast<QWidget*>(child))
            children.push_back(w);
    return children;
}

// The parameter is an index into Windows(), not the layout itself, so the same number gives both
// the data and the readable test name.
class LayoutTest : public ::testing::TestWithParam<std::size_t> {
protected:
    const WindowLayout& Expected() const { return Windows()[GetParam()]; }
};

} // namespace

TEST_P(LayoutTest, HoldsEveryControlWithItsKindPositionSizeAndCaption)
{
    const WindowLayout& expected = Expected();
    // A bare QWidget is enough, because the subject here is the generated form alone, without the
    // code of the window classes.
    QWidget window;
    expected.setup(&window);

    EXPECT_EQ(window.objectName(), QString::fromLatin1(expected.formClass));
    EXPECT_EQ(window.windowTitle(), QString::fromLatin1(expected.title));
    EXPECT_EQ(window.size(), expected.client);
    EXPECT_EQ(window.minimumSize(), expected.client);
    EXPECT_EQ(window.maximumSize(), expected.client);

    // Creation order is drawing order: later controls lie over earlier ones.
    const std::vector<QWidget*> children = ChildWidgets(window);
    std::vector<std::string> names, expectedNames;
    for (QWidget* w : children)
        names.push_back(w->objectName().toStdString());
    for (const ControlSpec& c : expected.controls)
        expectedNames.push_back(c.name);
    // An ASSERT, because the loop below pairs children[i] with controls[i]. With equal name lists
    // the index stays in range and both sides mean the same control.
    ASSERT_EQ(names, expectedNames);

    for (std::size_t i = 0; i < expected.controls.size(); ++i) {
        const ControlSpec& c = expected.controls[i];
        QWidget* w = children[i];
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(w->metaObject()->className(), c.kind);
        EXPECT_EQ(w->geometry(), c.geometry);

        QString caption;
        // Separates a control that cannot show text from one whose text is empty: a line edit
        // expects "" and has a caption, while a bevel expects nullptr and has none.
        bool hasCaption = true;
        if (auto* label = qobject_cast<QLabel*>(w))
            caption = label->text();
        else if (auto* button = qobject_cast<QAbstractButton*>(w))
            caption = button->text();
        else if (auto* edit = qobject_cast<QLineEdit*>(w))
            caption = edit->text();
        else
            hasCaption = false;
        if (c.caption) {
            EXPECT_TRUE(hasCaption);
            EXPECT_EQ(caption, QString::fromLatin1(c.caption));
        } else {
            EXPECT_FALSE(hasCaption);
        }

        if (auto* bevel = qobject_cast<TBevel*>(w)) {
            // A bevel's spec must name its shape. Stopping here keeps a forgotten setting from
            // reaching the string comparison as a null pointer.
            ASSERT_NE(c.setting, nullptr);
            // The enum value is turned into its key, such as "LeftLine", so the table can use
            // readable names and a failure prints them.
            EXPECT_STREQ(QMetaEnum::fromType<TBevel::Shape>().valueToKey(bevel->shape()), c.setting);
            EXPECT_EQ(bevel->bevelStyle(), TBevel::Lowered);
        }
        if (auto* label = qobject_cast<QLabel*>(w)) {
            // Inside this block the name `expected` means the alignment and hides the window
            // layout. Only the count label has a setting, so it is centred at the top; the other
            // labels keep QLabel's usual left and vertically centred text.
            const Qt::Alignment expected = c.setting ? Qt::AlignHCenter | Qt::AlignTop
                                                     : Qt::AlignLeft | Qt::AlignVCenter;
            EXPECT_EQ(label->alignment(), expected);
            EXPECT_FALSE(label->wordWrap());
        }
        if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            // 32767 is QLineEdit's default limit, so this shows that the form sets no shorter one.
            EXPECT_EQ(edit->maxLength(), 32767);
        }
        if (auto* image = qobject_cast<TImage*>(w)) {
            EXPECT_EQ(image->pictureFile(), QString::fromLatin1(BannerPicturePath));
            // The picture is 4 pixels wider and higher than the 349 by 37 control that holds it,
            // and it keeps its full size there.
            EXPECT_EQ(image->picture().size(), QSize(353, 41));
        }
        if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            EXPECT_TRUE(button->shortcut().isEmpty());
        }
    }

    // Only the list (main window) or the two fields take the keyboard focus,
    // in this order.
    std::vector<std::string> focusable, expectedFocusable;
    // This gathers names in creation order, which need not be the Tab order, so for the windows
    // with two fields the order is checked separately below.
    for (QWidget* w : children)
        if (w->focusPolicy() != Qt::NoFocus)
            focusable.push_back(w->objectName().toStdString());
    for (const char* name : expected.focusable)
        expectedFocusable.push_back(name);
    EXPECT_EQ(focusable, expectedFocusable);
    if (expected.focusable.size() == 2) {
        // Neither search can return null, because the names were matched above and the test would
        // have stopped on a difference.
        auto* first = window.findChild<QWidget*>(QString::fromLatin1(expected.focusable[0]));
        auto* second = window.findChild<QWidget*>(QString::fromLatin1(expected.focusable[1]));
        // The focus chain also runs through widgets that refuse the focus, so this asks for the
        // second field directly after the first, with no other control between them.
        EXPECT_EQ(first->nextInFocusChain(), second);
    }
}

// The end of Range is not included, so this gives 0, 1 and 2. A layout added to Windows() is not
// tested until the 3 is raised.
INSTANTIATE_TEST_SUITE_P(Windows, LayoutTest, ::testing::Range<std::size_t>(0, 3),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             // The result becomes part of the test's name, where googletest
                             // accepts letters, digits and underscores and wants no duplicates.
                             // Layout names must keep to that.
                             return std::string(Windows()[info.param].name);
                         });

// The windows as the program makes them: in the font it really uses, whatever
// family the system gave it, every caption fits the control that shows it.
TEST(ProgramWindows, EveryCaptionFitsItsControlInTheFontReallyUsed)
{
    TForm1 main;
    TForm2 add;
    TForm3 edit;
    // The casts give the list one element type, which cannot be deduced from pointers to three
    // different classes.
    for (QWidget* window : {static_cast<QWidget*>(&main), static_cast<QWidget*>(&add),
                            static_cast<QWidget*>(&edit)}) {
        // The windows are never shown here, and showing is what normally makes Qt settle the style
        // and font. This does it by hand before anything is measured.
        window->ensurePolished();
        // Direct children are enough, since the captions sit on controls placed straight on the
        // window.
        for (QWidget* control : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            QString caption;
            QRect room;
            if (auto* label = qobject_cast<QLabel*>(control)) {
                caption = label->text();
                room = label->contentsRect();
            } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
                // The style draws a button's text inside its frame.
                caption = button->text();
                const int frame = button->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
                // With a frame of 1 pixel, for example, a button of 81 by 25 leaves 79 by 23 for
                // its text.
                room = button->rect().adjusted(frame, frame, -frame, -frame);
            } else {
                // Bevels, the picture, the list and the input fields have no fixed caption to fit.
                continue;
            }
            const QFontMetrics metrics = control->fontMetrics();
            SCOPED_TRACE((window->windowTitle() + " " + control->objectName() + " \"" + caption + "\" in " +
                          QFontInfo(control->font()).family())
                             .toStdString());
            EXPECT_LE(metrics.horizontalAdvance(caption), room.width());
            // The full line height is compared, not the height of the letters in this caption, so
            // the result does not depend on which letters it has.
            EXPECT_LE(metrics.height(), room.height());
        }
    }

    // The labels stay where the layout puts them; only their size follows the text.
    EXPECT_EQ(add.Controls().Label1->pos(), QPoint(8, 12));
    EXPECT_EQ(add.Controls().Label2->pos(), QPoint(8, 36));
    EXPECT_EQ(edit.Controls().Label1->pos(), QPoint(8, 12));
    EXPECT_EQ(edit.Controls().Label2->pos(), QPoint(8, 36));
    // The count label is not sized to its text, whatever it shows.
    main.SetCountLabel(QStringLiteral("Currently 100000 sites in the database"));
    // Six digits make the text longer than the usual one, and the label must still keep its place
    // and its width of 169, or it would spread over the bevel lines on either side.
    EXPECT_EQ(main.Controls().Label1->geometry(), QRect(176, 230, 169, 13));
    EXPECT_EQ(main.Controls().Label1->alignment(), Qt::AlignHCenter | Qt::AlignTop);
}
