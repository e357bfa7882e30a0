// What the windows ask of a Wayland compositor, and the real boxes, which
// under Wayland are windows of their own that the compositor maps. The whole
// program runs a second time as a client of a headless weston
// (ui_windows_test.wayland); these cases check what only that run can show.
#include "tests/ui/WindowsFixture.h"
#include "tests/support/ModalWatchdog.h"

#include "ui_Unit1.h"
#include "ui_Unit2.h"
#include "ui_Unit3.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QWindow>

namespace {

const PlainList kThree = {{"One", {"http://1/"}}, {"Two", {"http://2/"}}, {"Three", {"http://3/"}}};

bool OnWayland() { return QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }

// What the real box showed before it was answered.
struct SeenBox {
    bool opened = false;
    QString title;
    QString text;
    bool modal = false;
};

// Clicks `button` and, once a message box is open among the top-level
// windows, notes it and answers it with `key`, as the user's keyboard would.
// A box still open after five seconds is closed (and fails the test), so that
// a fault cannot hang the run.
SeenBox ClickAndAnswerBox(QWidget* button, Qt::Key key)
{
    SeenBox seen;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible())
                continue;
            poll.stop();
            seen.opened = true;
            seen.title = box->windowTitle();
            seen.text = box->text();
            seen.modal = box->isModal();
            QTest::keyClick(box, key);
            return;
        }
    });
    poll.start(20);
    const ModalWatchdog watchdog;
    QTest::mouseClick(button, Qt::LeftButton);
    return seen;
}

TEST_F(WindowsTest, DeleteAllAsksInTheRealBoxAndOnlyEnterOnYesDeletes)
{
    Start(kThree);
    const ScopedMessageBoxHook realBoxes{MessageBoxHook{}}; // no hook: the boxes show
    struct {
        const char* name;
        Qt::Key key;
        PlainList left;
    } cases[] = {
        {"Esc is No", Qt::Key_Escape, kThree},
        {"Enter is Yes, the default", Qt::Key_Return, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(db.c_str()); // written either way
        const SeenBox seen = ClickAndAnswerBox(Form1->Controls().SpeedButton6, c.key);
        ASSERT_TRUE(seen.opened);
        EXPECT_EQ(seen.title, "Confirm");
        EXPECT_EQ(seen.text, "Are you sure you want to Delete all?");
        EXPECT_TRUE(seen.modal);
        EXPECT_EQ(ModelList(), c.left);
        EXPECT_EQ(FileList(), c.left);
    }
    EXPECT_EQ(Label(), "Currently 0 sites in the database");
    EXPECT_TRUE(boxes.empty()) << "a box went to the test's hook";
}

// Under Wayland a window cannot place itself or ask for a frame; what it
// does decide is the size range it tells the compositor. Each window's is its
// one size, so no compositor lets a drag of the frame change it.
TEST_F(WindowsTest, UnderWaylandEachWindowTellsTheCompositorItsOneSize)
{
    if (!OnWayland())
        GTEST_SKIP() << "a Wayland compositor's part; X11 window managers are tested in app_desktop_test";
    Start(kThree);
    Click(Form1->Controls().SpeedButton1); // Add New
    ClickRow(0);
    Click(Form1->Controls().SpeedButton3); // Edit Entry
    struct {
        const char* name;
        QWidget* window;
        QSize size;
    } cases[] = {
        {"main window", Form1, {561, 257}},
        {"Add Site", Form2, {351, 85}},
        {"Edit Site", Form3, {355, 83}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(c.window));
        QWindow* native = c.window->windowHandle();
        EXPECT_EQ(native->size(), c.size);
        EXPECT_EQ(native->minimumSize(), c.size);
        EXPECT_EQ(native->maximumSize(), c.size);
    }

    // Maximized, the window takes the compositor's size (it must) and the
    // controls stay where they were; back in the normal state it is held to
    // its one size again.
    const QRect list = Form1->Controls().ListView1->geometry();
    Form1->showMaximized();
    EXPECT_TRUE(QTest::qWaitFor([] { return Form1->size() != QSize(561, 257); }, 5000))
        << "the compositor's maximized size not taken";
    EXPECT_TRUE(Form1->isMaximized());
    EXPECT_EQ(Form1->Controls().ListView1->geometry(), list);
    Form1->showNormal();
    EXPECT_TRUE(QTest::qWaitFor([] { return Form1->size() == QSize(561, 257); }, 5000));
    QTest::qWait(200); // a size the compositor would refuse ends the connection here
    EXPECT_EQ(Form1->windowHandle()->maximumSize(), QSize(561, 257));
    EXPECT_TRUE(Form1->isVisible());
}

} // namespace
