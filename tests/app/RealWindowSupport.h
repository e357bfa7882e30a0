// Helpers for the tests that run programs and tools as processes of their own:
// the built program in real X windows with a window manager (the tests run
// inside xvfb-run), found and driven from outside with xdotool and wmctrl.
#pragma once

#include "tests/support/TestSupport.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// Output of a helper tool (xdotool, wmctrl, xprop); these are the tests' own
// fixed commands, never data from the program under test.
std::string Tool(const std::string& command);

// Starts argv[0] (looked up on the PATH, no shell between) in the folder cwd;
// `env` entries ("NAME=value") are added to the child's environment,
// replacing ones of the same name.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& cwd,
            const std::vector<std::string>& env = {});

// Runs argv (looked up on the PATH, no shell between) to its end.
struct Finished {
    int status = -1;    // the wait status
    std::string output; // standard output and error together
    bool Succeeded() const;
};
Finished RunToEnd(const std::vector<std::string>& argv);

// The window id of the first visible window whose title is exactly `title`;
// empty when there is none.
std::string FindWindow(const std::string& title);
// The same, waiting up to `limit` for it to show.
std::string WaitForWindow(const std::string& title, std::chrono::seconds limit = std::chrono::seconds(20));

// The ids of the visible windows of process `pid`, of those titled exactly
// `title` when one is given.
std::vector<std::string> WindowsOf(pid_t pid, const std::string& title = {});

// How long the program of `window` took to answer a window manager's ping
// (_NET_WM_PING), which it answers between two events it handles: the time
// its window does not respond. None when no answer came within `limit`.
std::optional<std::chrono::milliseconds> PingTime(const std::string& window, std::chrono::milliseconds limit);

// The id of the active window, as xdotool gives it.
std::string ActiveWindow();

// The xdotool command that moves the pointer to a point of a window.
std::string At(const std::string& window, int x, int y);

// A drag and drop as a hand makes it: press at a point of one window, move
// past the drag distance, over a point of the other (a few moves, so that it
// answers before the release), let go.
void DragAndDrop(const std::string& from, int fx, int fy, const std::string& to, int tx, int ty);

// Clicks at a point of a window's client area.
void ClickAt(const std::string& window, int x, int y);

// Whether the child pid ended within `limit`; its wait status in *status.
bool WaitForExit(pid_t pid, int* status, std::chrono::seconds limit);

// openbox runs on the display for each test; a program that a test started
// into `program` and that is still running at the end is killed.
class WindowManagerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    pid_t wm = -1;
    pid_t program = -1;
};

// The same, with a copy of the built program in the test's own folder, beside
// which it keeps its database.
class RealWindow : public WindowManagerTest {
protected:
    void SetUp() override;

    // Puts a copy of the built program into `folder`; gives its path.
    static std::string CopyProgram(const std::string& folder);

    TempDir dir;
};
