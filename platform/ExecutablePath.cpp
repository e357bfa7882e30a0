#include "platform/ExecutablePath.h"

#include "platform/Exceptions.h"

#include <climits>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

ExecutablePathStandIn& CurrentStandIn()
{
    static ExecutablePathStandIn standIn;
    return standIn;
}

[[noreturn]] void RaiseNotFound(int errorCode)
{
    throw EOSError("Cannot find the program's own path (/proc/self/exe). " + SystemErrorText(errorCode));
}

} // namespace

std::string ExecutablePath()
{
    const auto& standIn = CurrentStandIn();
    if (standIn.active) {
        if (standIn.errorCode != 0)
            RaiseNotFound(standIn.errorCode);
        return standIn.path;
    }
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            RaiseNotFound(errno);
        // readlink cuts a long path silently and adds no terminator, so a full buffer may hold
        // only part: with 4096 bytes, 4095 is whole, while 4096 means another try with 8192.
        if (static_cast<size_t>(n) < buffer.size())
            return std::string(buffer.data(), static_cast<size_t>(n));
        buffer.resize(buffer.size() * 2);
    }
}

ScopedExecutablePath::ScopedExecutablePath(std::string path)
    : ScopedValue(CurrentStandIn(), {true, std::move(path), 0})
{
}

ScopedExecutablePath::ScopedExecutablePath(ExecutablePathNotFound notFound)
    : ScopedValue(CurrentStandIn(), {true, {}, notFound.errorCode})
{
}
