// The built program in real X windows (the tests run inside xvfb-run), with a
// window manager, and the tools that drive it from outside: xdotool, wmctrl.
#pragma once

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

// Output of a helper tool (xdotool, wmctrl); these are the test's own fixed
// commands, never data from the program under test.
std::string Tool(const std::string& command);

// Starts argv (looked up on PATH) in cwd; `env` entries ("NAME=value") are
// added to the child's environment, replacing ones of the same name.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& cwd,
            const std::vector<std::string>& env = {});

// The window id of the first shown window whose title is exactly `title`;
// empty when there is none.
std::string FindWindow(const std::string& title);
// The same, waiting up to `limit` for it to show.
std::string WaitForWindow(const std::string& title, std::chrono::seconds limit = std::chrono::seconds(20));

// Clicks at a point of a window's client area.
void ClickAt(const std::string& window, int x, int y);

bool WaitForExit(pid_t pid, int* status, std::chrono::seconds limit);

// A window manager running, and a copy of the built program in a folder of
// its own, beside which it keeps its database.
class RealWindowFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    TempDir dir;
    pid_t wm = -1;
    pid_t program = -1; // killed at the end when still running
};
