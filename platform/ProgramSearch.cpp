/*
 * Tries a name against the folders of PATH in order and gives the first candidate that passes the
 * file test; PATH and the disk are read anew on each call.
 */
#include "platform/ProgramSearch.h"

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool IsExecutableFile(const std::string& path)
{
    struct stat st;
    // Folders usually carry execute permission too, so X_OK alone would accept a directory of that
    // name.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

} // namespace

std::string FindProgramOnPath(const std::string& file)
{
    if (file.empty())
        return {};
    if (file.find('/') != std::string::npos)
        return IsExecutableFile(file) ? file : std::string();
    const char* path = std::getenv("PATH");
    const std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    // With "/a:/b" (size 5) start goes 0, 3, 6: the last entry ends at the size, and end + 1 steps
    // past it to stop the loop.
    while (start <= folders.size()) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos)
            end = folders.size();
        const std::string folder = folders.substr(start, end - start);
        start = end + 1;
        if (folder.empty())
            continue;
        std::string candidate = folder + "/" + file;
        if (IsExecutableFile(candidate)) {
            // Absolute, so that a working folder given to the program changes nothing.
            if (candidate.front() != '/') {
                // If this fails, the relative candidate is returned unchanged.
                std::error_code ec;
                const auto absolute = std::filesystem::absolute(candidate, ec);
                if (!ec)
                    candidate = absolute.string();
            }
            return candidate;
        }
    }
    return {};
}
