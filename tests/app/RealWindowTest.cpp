// The built program in a real window under a window manager (run by CTest
// inside xvfb-run): a site added with real mouse and keyboard input, the main
// window closed by the window manager, and the database read back.
#include "tests/sitedb/ListFixtures.h"
#include "tests/app/RealWindowSupport.h"
#include "listfile/TListViewExUnit.h"
#include "tests/support/ShellTestSupport.h"
#include "tests/support/TestSupport.h"
#include "platform/Shell.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

class RealAddSite : public RealWindow {
protected:
    // Starts the program on `sites` (from another working directory: the
    // database beside the executable is the one it uses), clicks "Add New"
    // and then the Add Site window's name field.
    void OpenAddSite(const PlainList& sites, bool compressed)
    {
        WriteFileBytes(dir.File("sitedb.dat"), ListFile(sites, compressed));
        program = Spawn({dir.File("quorvel")}, "/");
        main = WaitForWindow("Quorvel");
        ASSERT_FALSE(main.empty()) << "the main window never showed";
        ClickAt(main, 376 + 40, 8 + 12); // "Add New"
        add = WaitForWindow("Add Site", 10s);
        ASSERT_FALSE(add.empty()) << "the Add Site window never showed";
        Tool("xdotool windowactivate --sync " + add);
        ClickAt(add, 72 + 60, 8 + 10); // the name field
    }

    std::string main;
    std::string add;
};

TEST_F(RealAddSite, AddASiteWithMouseAndKeyboardThenCloseThroughTheWindowManager)
{
    const PlainList three = {{"One", {"http://1/"}}, {"Two", {"http://2/"}}, {"Three", {"http://3/"}}};
    ASSERT_NO_FATAL_FAILURE(OpenAddSite(three, false));
    Tool("xdotool type --delay 20 'Real Site'");
    Tool("xdotool key --delay 50 Tab");
    Tool("xdotool type --delay 20 'http://real.example/?q=1'");
    std::this_thread::sleep_for(300ms);
    ClickAt(add, 192 + 36, 58 + 11); // "Add"
    std::this_thread::sleep_for(500ms);

    Tool("wmctrl -c Quorvel");
    int status = 0;
    ASSERT_TRUE(WaitForExit(program, &status, 20s)) << "the program did not end on the close request";
    program = -1;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    const Bytes saved = ReadFileBytes(dir.File("sitedb.dat"));
    ASSERT_GT(saved.size(), 7u);
    EXPECT_EQ(Bytes(saved.begin(), saved.begin() + 7), HexBytes("01 04000000 78DA")) << "compressed, 4 entries";
    VectorList back;
    EXPECT_TRUE(ListViewLoadFromFile(&back, dir.File("sitedb.dat")));
    PlainList expected = three;
    expected.push_back({"Real Site", {"http://real.example/?q=1"}});
    EXPECT_EQ(back.items, expected);
}

// A box shown from the Add Site window (the URL is too long), answered with
// Enter: the Add Site window is active again, its field has the focus, and
// what the user types next goes there.
TEST_F(RealAddSite, AfterABoxFromAddSiteTheKeysGoToItsFieldAgain)
{
    const PlainList one = {{"One", {"http://1/"}}};
    ASSERT_NO_FATAL_FAILURE(OpenAddSite(one, true));
    Tool("xdotool type --delay 20 'Long'");
    Tool("xdotool key --delay 50 Tab");
    Tool("xdotool type --delay 2 'http://long.example/" + std::string(240, 'a') + "'"); // 260 bytes
    ClickAt(add, 192 + 36, 58 + 11); // "Add": too long

    std::string box;
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (const std::string& id : WindowsOf(program, "Quorvel"))
                if (id != main)
                    box = id;
            return !box.empty() && ActiveWindow() == box;
        },
        10s))
        << "no active box; active: " << ActiveWindow();
    Tool("xdotool key --delay 50 Return");
    ASSERT_TRUE(WaitUntil([&] { return WindowsOf(program, "Quorvel").size() == 1; }, 10s)) << "the box stayed";
    EXPECT_TRUE(WaitUntil([&] { return ActiveWindow() == add; }, 5s))
        << "Add Site is not active again; active: " << ActiveWindow() << ", main window " << main;

    // Typed at once, as a user would: the URL field is all replaced.
    Tool("xdotool key --delay 50 ctrl+a");
    Tool("xdotool type --delay 20 'http://typed.example/'");
    ClickAt(add, 192 + 36, 58 + 11); // "Add"
    VectorList back;
    PlainList expected = one;
    expected.push_back({"Long", {"http://typed.example/"}});
    EXPECT_TRUE(WaitUntil(
        [&] {
            back = VectorList();
            return ListViewLoadFromFile(&back, dir.File("sitedb.dat")) && back.items == expected;
        },
        10s))
        << "the keys did not reach Add Site's field";
}

// Visit Site through the web browser opener, with a stand-in opener first on
// PATH, or the real one and Debian's Chromium.
class RealVisitSite : public RealWindow {
protected:
    void StartOn(const std::string& url, const std::vector<std::string>& env)
    {
        WriteFileBytes(dir.File("sitedb.dat"), ListFile({{"Site", {url}}}, true));
        program = Spawn({dir.File("quorvel")}, "/", env);
        main = WaitForWindow("Quorvel");
        ASSERT_FALSE(main.empty()) << "the main window never showed";
        Tool("xdotool windowactivate --sync " + main);
        ClickAt(main, 60, 83);            // the row
        ClickAt(main, 88 + 36, 224 + 12); // "Visit Site"
    }

    // A stand-in for xdg-open that runs `body`; PATH has it first.
    std::vector<std::string> WithOpener(const std::string& body)
    {
        const std::string bin = dir.File("bin");
        EXPECT_TRUE(RunToEnd({"mkdir", "-p", bin}).Succeeded());
        WriteShellProgram(bin, "xdg-open", body);
        return {"PATH=" + bin + ":/usr/bin:/bin"};
    }

    // The program's box beside its main window, once it shows within `limit`.
    std::string BoxWithin(std::chrono::milliseconds limit)
    {
        std::string box;
        WaitUntil(
            [&] {
                for (const std::string& id : WindowsOf(program, "Quorvel"))
                    if (id != main)
                        box = id;
                return !box.empty();
            },
            limit);
        return box;
    }

    std::string main;
};

TEST_F(RealVisitSite, AnOpenerThatFailsAMomentLaterGetsTheBoxAndTheWindowGoesOnMeanwhile)
{
    ASSERT_NO_FATAL_FAILURE(StartOn("www.debian.org", WithOpener("/bin/sleep 2; exit 4")));
    const std::optional<std::chrono::milliseconds> answered = PingTime(main, 10s);
    ASSERT_TRUE(answered) << "the window did not answer";
    EXPECT_LT(*answered, 1000ms) << "the window waited for the opener";
    const std::string box = BoxWithin(10s);
    ASSERT_FALSE(box.empty()) << "the opener's failure showed no box";
    Tool("xdotool windowactivate --sync " + box);
    Tool("xdotool key --delay 50 Return");
    EXPECT_TRUE(WaitUntil([&] { return WindowsOf(program, "Quorvel").size() == 1; }, 10s)) << "the box stayed";
}

TEST_F(RealVisitSite, AnOpenerThatStaysUpHasStartedTheBrowser)
{
    const std::string go = dir.File("go");
    ASSERT_NO_FATAL_FAILURE(StartOn(
        "https://example.com/",
        WithOpener("n=0; while [ ! -e '" + go + "' ] && [ $n -lt 400 ]; do /bin/sleep 0.05; n=$((n+1)); done; exit 4")));
    EXPECT_TRUE(BoxWithin(std::chrono::milliseconds(kOpenerWatchMs) + 2s).empty()) << "a box for a running opener";
    WriteFileBytes(go, {}); // ends it, with an error that comes too late to count
    EXPECT_TRUE(BoxWithin(2s).empty()) << "a box for an opener past its watch";
}

// As root, Debian's Chromium refuses to start without --no-sandbox, which
// Quorvel does not pass: xdg-open ends with an error, and the box says so.
TEST_F(RealVisitSite, AsRootDebiansChromiumDoesNotStartAndTheBoxSaysSo)
{
    if (::geteuid() != 0 || ::access("/usr/bin/chromium", X_OK) != 0 || ::access("/usr/bin/xdg-open", X_OK) != 0)
        GTEST_SKIP() << "for root, with Chromium and xdg-open installed";
    // The generic opener, as outside a desktop, trying Chromium alone.
    ASSERT_NO_FATAL_FAILURE(StartOn("www.debian.org", {"BROWSER=/usr/bin/chromium", "XDG_CURRENT_DESKTOP=",
                                                       "DESKTOP_SESSION=", "KDE_FULL_SESSION=",
                                                       "GNOME_DESKTOP_SESSION_ID="}));
    const std::string box = BoxWithin(std::chrono::milliseconds(kOpenerWatchMs) + 5s);
    EXPECT_FALSE(box.empty()) << "Chromium's failure showed no box";
}

} // namespace
