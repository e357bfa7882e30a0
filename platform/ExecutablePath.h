// The full path of the running executable, from the system and never from the
// working directory or argv.
#pragma once

#include <string>

std::string ExecutablePath();
// Tests put the program "somewhere else"; an empty path restores the real one.
void SetExecutablePathForTesting(const std::string& path);
