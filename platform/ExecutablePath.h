// The full path of the running executable, from the system and never from the
// working directory or argv.
#pragma once

#include "platform/ScopedValue.h"

#include <cerrno>
#include <string>

// Throws EOSError when the system cannot give the path, so that nothing goes
// on with a path made up of nothing.
std::string ExecutablePath();

// What a test gives instead of a path: the system "cannot find it".
struct ExecutablePathNotFound {
    int errorCode = ENOENT;
};

// Tests put the program "somewhere else", or make its path unknown, for the
// lifetime of this object; the path in place before comes back with its end.
struct ExecutablePathStandIn {
    bool active = false;
    std::string path; // used when errorCode is 0
    int errorCode = 0;
};
class ScopedExecutablePath : public ScopedValue<ExecutablePathStandIn> {
public:
    explicit ScopedExecutablePath(std::string path);
    explicit ScopedExecutablePath(ExecutablePathNotFound notFound);
};
