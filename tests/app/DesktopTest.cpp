// The built program's windows on a real X display under openbox (run by
// CTest inside xvfb-run), seen from outside as the X server knows them: where
// they are first placed, minimized entry windows brought back, maximizing
// and the fixed frame, the command line that the toolkit must not read, and
// the busy pointer.
#include "tests/app/DesktopSupport.h"
#include "tests/sitedb/ListFixtures.h"
#include "tests/app/RealWindowSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <sys/wait.h>
#include <thread>

namespace {

using namespace std::chrono_literals;

bool Shown(const std::string& title)
{
    return !Tool("xdotool search --onlyvisible --name '^" + title + "$'").empty();
}

PlainList Sites(int count) { return NumberedSites(count, "Site number #", "http://#.example.org/"); }

// Points of the main window's client area (its fixed layout).
constexpr int kAddNewX = 376 + 40, kAddNewY = 8 + 12;
constexpr int kDeleteEntryX = 472 + 40, kDeleteEntryY = 8 + 12;
constexpr int kEditEntryX = 8 + 36, kEditEntryY = 224 + 12;
constexpr int kFirstRowX = 8 + 100, kFirstRowY = 56 + 30; // below the list's header

class Desktop : public RealWindow {
protected:
    // Starts the program over `sites` (a plain file, quick to write and to
    // read) and gives its main window, "" if it never showed.
    std::string Start(const PlainList& sites, std::vector<std::string> arguments = {})
    {
        WriteFileBytes(db, ListFile(sites, false));
        arguments.insert(arguments.begin(), dir.File("quorvel"));
        program = Spawn(arguments, "/");
        return WaitForWindow("Quorvel", 60s);
    }

    // The window manager has framed the window.
    static bool Framed(const std::string& window) { return Extents(window).Known(); }

    // The rewritten database is compressed; the one it started with is not.
    bool Saved() const
    {
        std::ifstream file(db, std::ios::binary);
        return file.get() == 1;
    }

    std::string db = dir.File("sitedb.dat");
};

void ExpectCentredOnTheDesktop(const std::string& window)
{
    ASSERT_TRUE(WaitUntil([&] { return Extents(window).Known(); }, 10s)) << "never framed";
    const ScreenRect frame = FrameRect(window);
    const ScreenRect desktop = DesktopRect();
    // Doubled centres: an odd size leaves the frame half a pixel off at best.
    EXPECT_LE(std::abs(frame.CentreX2() - desktop.CentreX2()), 1) << ToString(frame);
    EXPECT_LE(std::abs(frame.CentreY2() - desktop.CentreY2()), 1) << ToString(frame);
}

TEST_F(Desktop, EachWindowFirstShowsCentredFrameIncluded)
{
    const std::string main = Start(Sites(3));
    ASSERT_FALSE(main.empty()) << "the main window never showed";
    {
        SCOPED_TRACE("main window");
        ExpectCentredOnTheDesktop(main);
    }

    ClickAt(main, kAddNewX, kAddNewY);
    const std::string add = WaitForWindow("Add Site", 10s);
    ASSERT_FALSE(add.empty());
    {
        SCOPED_TRACE("Add Site");
        ExpectCentredOnTheDesktop(add);
    }

    Tool("xdotool windowactivate --sync " + main);
    ClickAt(main, kFirstRowX, kFirstRowY);
    ClickAt(main, kEditEntryX, kEditEntryY);
    const std::string edit = WaitForWindow("Edit Site", 10s);
    ASSERT_FALSE(edit.empty()) << "Edit Entry showed no window (was the row selected?)";
    {
        SCOPED_TRACE("Edit Site");
        ExpectCentredOnTheDesktop(edit);
    }
}

// openbox gives the entry windows a minimize button. Minimized, each comes
// back at its command, in front and with the focus.
TEST_F(Desktop, AMinimizedEntryWindowComesBackAtItsCommand)
{
    const std::string main = Start(Sites(3));
    ASSERT_FALSE(main.empty()) << "the main window never showed";
    const struct {
        const char* title;
        std::function<void()> command;
    } windows[] = {
        {"Add Site", [&] { ClickAt(main, kAddNewX, kAddNewY); }},
        {"Edit Site",
         [&] {
             ClickAt(main, kFirstRowX, kFirstRowY);
             ClickAt(main, kEditEntryX, kEditEntryY);
         }},
    };
    for (const auto& w : windows) {
        SCOPED_TRACE(w.title);
        w.command();
        const std::string window = WaitForWindow(w.title, 10s);
        ASSERT_FALSE(window.empty()) << "the command showed no window";
        ASSERT_TRUE(WaitUntil([&] { return Framed(window); }, 10s));
        Tool("xdotool windowminimize --sync " + window);
        ASSERT_TRUE(WaitUntil([&] { return !Shown(w.title); }, 10s)) << "not minimized";
        ASSERT_NE(Tool("xprop -id " + window + " _NET_WM_STATE").find("_NET_WM_STATE_HIDDEN"), std::string::npos);

        w.command();
        EXPECT_TRUE(WaitUntil([&] { return Shown(w.title); }, 10s)) << "still minimized";
        EXPECT_TRUE(WaitUntil([&] { return ActiveWindow() == window; }, 10s)) << "not in front with the focus";
        EXPECT_EQ(Tool("xprop -id " + window + " _NET_WM_STATE").find("_NET_WM_STATE_HIDDEN"), std::string::npos);
        Tool("wmctrl -c '" + std::string(w.title) + "'");
        ASSERT_TRUE(WaitUntil([&] { return !Shown(w.title); }, 10s));
    }
}

TEST_F(Desktop, TheMainWindowMaximizesButItsFrameCannotBeDraggedToAnotherSize)
{
    const std::string main = Start(Sites(3));
    ASSERT_FALSE(main.empty()) << "the main window never showed";
    ASSERT_TRUE(WaitUntil([&] { return Framed(main); }, 10s));
    const ScreenRect desktop = DesktopRect();
    const auto normalSize = [&] {
        const ScreenRect c = ClientRect(main);
        return c.width == 561 && c.height == 257;
    };
    ASSERT_TRUE(normalSize()) << ToString(ClientRect(main));

    const auto doubleClickTitle = [&] {
        const ScreenRect frame = FrameRect(main);
        const int y = frame.y + Extents(main).top / 2;
        Tool("xdotool mousemove " + std::to_string(frame.x + frame.width / 3) + " " + std::to_string(y) +
             " sleep 0.2 click --repeat 2 --delay 120 1");
    };
    const auto clickMaximizeButton = [&] {
        const Point button = MaximizeButton(main);
        ASSERT_GE(button.x, 0) << "no maximize button in the title bar";
        Tool("xdotool mousemove " + std::to_string(button.x) + " " + std::to_string(button.y) +
             " sleep 0.2 click 1");
    };
    struct Way {
        const char* name;
        std::function<void()> maximize, restore;
    };
    const Way ways[] = {
        {"a double click on the title bar", doubleClickTitle, doubleClickTitle},
        {"the maximize button", clickMaximizeButton, clickMaximizeButton},
        {"the window manager",
         [] { Tool("wmctrl -r Quorvel -b add,maximized_vert,maximized_horz"); },
         [] { Tool("wmctrl -r Quorvel -b remove,maximized_vert,maximized_horz"); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        way.maximize();
        ASSERT_TRUE(WaitUntil([&] { return FrameRect(main) == desktop; }, 10s))
            << "not maximized: " << ToString(FrameRect(main));
        // The controls keep their places at the top-left: "Add New" is still
        // where it always is.
        ClickAt(main, kAddNewX, kAddNewY);
        ASSERT_FALSE(WaitForWindow("Add Site", 10s).empty()) << "Add New is not at its place";
        Tool("wmctrl -c 'Add Site'");
        ASSERT_TRUE(WaitUntil([] { return !Shown("Add Site"); }, 10s));

        way.restore();
        ASSERT_TRUE(WaitUntil(normalSize, 10s)) << "restored to " << ToString(ClientRect(main));
    }

    // A drag of the frame's bottom-right corner, which resizes a resizable
    // window under openbox.
    const ScreenRect before = ClientRect(main);
    const ScreenRect frame = FrameRect(main);
    const int x = frame.x + frame.width - 1, y = frame.y + frame.height - 1;
    const auto to = [](int x, int y) { return std::to_string(x) + " " + std::to_string(y); };
    Tool("xdotool mousemove " + to(x, y) + " sleep 0.3 mousedown 1 sleep 0.3 mousemove " + to(x + 60, y + 40) +
         " sleep 0.3 mousemove " + to(x + 120, y + 90) + " sleep 0.3 mouseup 1");
    // A resize follows the pointer at once; a moment more for a slow machine.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(ClientRect(main), before) << ToString(ClientRect(main));
}

// The main window's picture once it has settled (two looks alike), "" if
// it does not.
std::string SettledPicture(const std::string& window)
{
    std::string last = WindowPicture(window), now;
    const bool settled = WaitUntil(
        [&] {
            std::this_thread::sleep_for(200ms);
            now = WindowPicture(window);
            const bool same = !now.empty() && now == last;
            last = now;
            return same;
        },
        10s);
    return settled ? now : std::string();
}

TEST_F(Desktop, TheToolkitTakesNothingFromTheCommandLine)
{
    // Each of these, read by Qt, would change the window or where it shows:
    // the layout mirrored, another style, no window on this display at all.
    const std::vector<std::vector<std::string>> arguments = {
        {"-reverse"}, {"-style", "windows"}, {"-platform", "offscreen"}};
    Tool("xdotool mousemove 0 0"); // no control under the pointer
    std::string baseline;
    for (std::size_t i = 0; i <= arguments.size(); ++i) {
        const std::vector<std::string> args = i == 0 ? std::vector<std::string>{} : arguments[i - 1];
        SCOPED_TRACE(i == 0 ? std::string("no arguments") : args[0]);
        if (program > 0) {
            ::kill(program, SIGKILL);
            ::waitpid(program, nullptr, 0);
            program = -1;
            ASSERT_TRUE(WaitUntil([] { return !Shown("Quorvel"); }, 10s));
        }
        const std::string main = Start(Sites(3), args);
        ASSERT_FALSE(main.empty()) << "the main window never showed";
        const std::string picture = SettledPicture(main);
        ASSERT_FALSE(picture.empty()) << "the window never settled";
        if (i == 0)
            baseline = picture;
        else
            EXPECT_TRUE(picture == baseline) << "the window looks otherwise";
    }
}

// Qt's busy pointer as this display shows it (the cursor theme decides):
// the first second of it, for it is animated, and an animation starts from
// its first frame whenever the pointer is set.
std::vector<PointerImage> BusyPointerImages(const std::string& probe)
{
    const pid_t pid = Spawn({probe}, "/");
    const std::string window = WaitForWindow("Cursor Probe", 30s);
    std::vector<PointerImage> busy;
    if (!window.empty()) {
        PointerWatch watch;
        Tool("xdotool mousemove --window " + window + " 80 60");
        busy = watch.Changes([] { return false; }, 1s);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return busy;
}

bool Among(const PointerImage& p, const std::vector<PointerImage>& images)
{
    return std::find(images.begin(), images.end(), p) != images.end();
}

std::string Names(const std::vector<PointerImage>& images)
{
    std::string names;
    for (const PointerImage& p : images)
        names += ToString(p) + "; ";
    return names;
}

TEST_F(Desktop, TheBusyPointerShowsWhileALongSaveRunsAndGoesAfter)
{
    const std::vector<PointerImage> busy = BusyPointerImages(CURSOR_PROBE);
    ASSERT_FALSE(busy.empty()) << "the probe's pointer never showed";

    // At 100,000 sites a save takes a second or more.
    const std::string main = Start(Sites(100000));
    ASSERT_FALSE(main.empty()) << "the main window never showed";
    Tool("xdotool mousemove --window " + main + " " + std::to_string(kDeleteEntryX) + " " +
         std::to_string(kDeleteEntryY));
    // The first row selected: Delete Entry then changes the first entry, and
    // its save compresses the whole list (a save compresses from the first
    // changed entry on, and nothing when nothing changed).
    Tool("xdotool windowactivate --sync " + main);
    Tool("xdotool key --delay 50 Home");
    std::this_thread::sleep_for(300ms);
    const PointerImage normal = CurrentPointer();
    ASSERT_FALSE(Among(normal, busy)) << ToString(normal);

    PointerWatch watch;
    Tool("xdotool click 1"); // Delete Entry of the first row
    const std::vector<PointerImage> shown =
        watch.Changes([&] { return Saved() && CurrentPointer() == normal; }, 120s);
    ASSERT_TRUE(Saved()) << "the save never ended";
    ASSERT_FALSE(shown.empty()) << "the pointer never changed";
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [&](const PointerImage& p) { return Among(p, busy); }))
        << "never the busy pointer (" << Names(busy) << "), only " << Names(shown);
    EXPECT_TRUE(shown.back() == normal) << "not the normal pointer again: " << Names(shown);
}

TEST_F(Desktop, AShortSaveLeavesThePointerAlone)
{
    const std::string main = Start(Sites(3));
    ASSERT_FALSE(main.empty()) << "the main window never showed";
    Tool("xdotool mousemove --window " + main + " " + std::to_string(kDeleteEntryX) + " " +
         std::to_string(kDeleteEntryY));
    std::this_thread::sleep_for(300ms);

    PointerWatch watch;
    Tool("xdotool click 1");
    std::chrono::steady_clock::time_point savedAt{};
    const std::vector<PointerImage> shown = watch.Changes(
        [&] {
            if (savedAt == std::chrono::steady_clock::time_point{} && Saved())
                savedAt = std::chrono::steady_clock::now();
            // What the end of the save sent has reached the server by then.
            return savedAt != std::chrono::steady_clock::time_point{} &&
                   std::chrono::steady_clock::now() - savedAt > 300ms;
        },
        30s);
    ASSERT_TRUE(Saved()) << "the save never ended";
    EXPECT_TRUE(shown.empty()) << "pointer changes reached the screen: " << Names(shown);
}

} // namespace
