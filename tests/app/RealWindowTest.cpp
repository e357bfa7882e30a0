// The built program in a real window under a window manager (run by CTest
// inside xvfb-run): a site added with real mouse and keyboard input, the main
// window closed by the window manager, and the database read back.
#include "tests/sitedb/ListFixtures.h"
#include "tests/app/RealWindowSupport.h"
#include "sitedb/TListViewExUnit.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sys/wait.h>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST_F(RealWindow, AddASiteWithMouseAndKeyboardThenCloseThroughTheWindowManager)
{
    const PlainList three = {{"One", {"http://1/"}}, {"Two", {"http://2/"}}, {"Three", {"http://3/"}}};
    WriteFileBytes(dir.File("sitedb.dat"), ListFile(three, false));

    // Started from another working directory: the database beside the
    // executable is the one it uses.
    program = Spawn({dir.File("quorvel")}, "/");
    const std::string main = WaitForWindow("Quorvel");
    ASSERT_FALSE(main.empty()) << "the main window never showed";

    ClickAt(main, 376 + 40, 8 + 12); // "Add New"
    const std::string add = WaitForWindow("Add Site", 10s);
    ASSERT_FALSE(add.empty()) << "the Add Site window never showed";
    Tool("xdotool windowactivate --sync " + add);
    ClickAt(add, 72 + 60, 8 + 10); // the name field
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

} // namespace
