// Finding a program by name, as a shell would, without running one.
#pragma once

#include <string>

// Where `file` would be found: a name with a slash as it stands, otherwise the
// first executable regular file of that name in a folder of PATH (empty
// entries, which would mean the current folder, are skipped). Empty when none.
std::string FindProgramOnPath(const std::string& file);
