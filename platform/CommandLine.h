// The Windows command-line rules, by which a program's parameters given as one
// string become its arguments.
#pragma once

#include <string>
#include <vector>

// Blanks and tabs separate; double quotes group; 2n backslashes before a
// quote give n and the quote acts, 2n+1 give n and a literal quote; "" inside
// a quoted part gives one quote and the part goes on; other backslashes are
// literal.
std::vector<std::string> SplitWindowsCommandLine(const std::string& parameters);
