#include "platform/ExecutablePath.h"

#include <climits>
#include <unistd.h>
#include <vector>

namespace {
std::string& Override()
{
    static std::string path;
    return path;
}
} // namespace

std::string ExecutablePath()
{
    if (!Override().empty())
        return Override();
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            return {};
        if (static_cast<size_t>(n) < buffer.size())
            return std::string(buffer.data(), static_cast<size_t>(n));
        buffer.resize(buffer.size() * 2);
    }
}

void SetExecutablePathForTesting(const std::string& path) { Override() = path; }
