// The built program in a real X window under a window manager (the tests run
// inside xvfb-run): starting copies of it, finding their windows, real input.
#pragma once

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

// Output of a helper tool (xdotool, wmctrl, xprop); these are the tests' own
// fixed commands, never data from the program under test.
std::string Tool(const std::string& command);

pid_t Spawn(const std::vector<std::string>& argv, const std::string& cwd);

// The window id of the first visible window whose title is exactly `title`.
std::string WaitForWindow(const std::string& title, std::chrono::seconds limit = std::chrono::seconds(20));

// The ids of the visible windows of process `pid`, of those titled exactly
// `title` when one is given.
std::vector<std::string> WindowsOf(pid_t pid, const std::string& title = {});

// Clicks at a point of a window's client area.
void ClickAt(const std::string& window, int x, int y);

bool WaitForExit(pid_t pid, int* status, std::chrono::seconds limit);

// Openbox running, and a copy of the built program in the test's folder.
class RealWindow : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Puts a copy of the built program into `folder`; gives its path.
    static std::string CopyProgram(const std::string& folder);

    TempDir dir;
    pid_t wm = -1;
    pid_t program = -1;
};
