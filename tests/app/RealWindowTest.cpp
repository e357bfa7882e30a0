// The built program in a real window under a window manager (run by CTest
// inside xvfb-run): a site added with real mouse and keyboard input, the main
// window closed by the window manager, and the database read back.
#include "ListFixtures.h"
#include "TListViewExUnit.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

using namespace std::chrono_literals;

// Output of a helper tool (xdotool, wmctrl); these are the test's own fixed
// commands, never data from the program under test.
std::string Tool(const std::string& command)
{
    std::string out;
    if (FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p))
            out += buf;
        ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

pid_t Spawn(const std::vector<std::string>& argv, const std::string& cwd)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(cwd.c_str()) != 0)
            ::_exit(126);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

// The window id of the first window whose title is exactly `title`.
std::string WaitForWindow(const std::string& title, std::chrono::seconds limit = 20s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        std::string id = Tool("xdotool search --onlyvisible --name '^" + title + "$' | head -n 1");
        if (!id.empty())
            return id;
        std::this_thread::sleep_for(100ms);
    }
    return {};
}

// Clicks at a point of a window's client area.
void ClickAt(const std::string& window, int x, int y)
{
    Tool("xdotool mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y) +
         " sleep 0.2 click 1");
    std::this_thread::sleep_for(300ms);
}

bool WaitForExit(pid_t pid, int* status, std::chrono::seconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (::waitpid(pid, status, WNOHANG) == pid)
            return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

class RealWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
        for (const char* tool : {"openbox", "xdotool", "wmctrl"})
            ASSERT_FALSE(Tool(std::string("command -v ") + tool).empty()) << tool << " is missing";
        wm = Spawn({"openbox"}, "/");
        // The window manager is ready once it names itself.
        for (int i = 0; i < 100 && Tool("wmctrl -m").find("Openbox") == std::string::npos; ++i)
            std::this_thread::sleep_for(100ms);
        std::filesystem::copy_file(BinDir() + "/quorvel", dir.File("quorvel"));
        std::filesystem::permissions(dir.File("quorvel"), std::filesystem::perms::owner_all);
    }
    void TearDown() override
    {
        if (program > 0) {
            ::kill(program, SIGKILL);
            ::waitpid(program, nullptr, 0);
        }
        if (wm > 0) {
            ::kill(wm, SIGTERM);
            ::waitpid(wm, nullptr, 0);
        }
    }

    TempDir dir;
    pid_t wm = -1;
    pid_t program = -1;
};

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
