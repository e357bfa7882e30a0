// Helpers for the tests that run programs and tools as processes of their own,
// the built program in a real X window with a window manager (inside xvfb-run).
#pragma once

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

// Output of a helper tool (xdotool, wmctrl, xprop); these are the tests' own
// fixed commands, never data from the program under test.
std::string Tool(const std::string& command);

// Starts argv[0] (looked up on the PATH, no shell between) in the folder cwd.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& cwd);

// Runs argv (looked up on the PATH, no shell between) to its end.
struct Finished {
    int status = -1;    // the wait status
    std::string output; // standard output and error together
    bool Succeeded() const;
};
Finished RunToEnd(const std::vector<std::string>& argv);

// The window id of the first visible window whose title is exactly `title`,
// or "" once `limit` has passed.
std::string WaitForWindow(const std::string& title, std::chrono::seconds limit = std::chrono::seconds(20));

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

// The same, with the built program copied into a temporary folder of its
// own, dir.File("quorvel"), where its database then lives.
class ProgramCopyTest : public WindowManagerTest {
protected:
    void SetUp() override;

    TempDir dir;
};
