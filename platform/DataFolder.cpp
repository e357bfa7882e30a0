#include "platform/DataFolder.h"

#include "platform/Exceptions.h"
#include "platform/FileAccess.h"
#include "platform/FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// $XDG_DATA_HOME, or ~/.local/share: without a trailing separator.
std::string DataHome()
{
    std::string base;
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/') {
        base = data;
    } else {
        const char* home = std::getenv("HOME");
        std::string homeText = home && home[0] == '/' ? home : "";
        if (homeText.empty()) {
            struct passwd entry;
            struct passwd* found = nullptr;
            std::vector<char> buffer(16384);
            if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
                found->pw_dir && found->pw_dir[0] == '/')
                homeText = found->pw_dir;
        }
        if (homeText.empty())
            throw EOSError("Cannot find the folder for kept copies: neither XDG_DATA_HOME nor HOME is set");
        base = homeText + "/.local/share";
    }
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    return base;
}

// The names of the folders on an absolute path, in order.
std::vector<std::string> PartsOf(const std::string& path)
{
    std::vector<std::string> parts;
    for (std::size_t at = 0; at < path.size();) {
        const std::size_t next = std::min(path.find('/', at), path.size());
        if (next > at)
            parts.push_back(path.substr(at, next - at));
        at = next + 1;
    }
    return parts;
}

// A folder that this user owns and no one else may write: what lies in it
// then changes only by this user's hand (or root's).
bool IsOwnFolder(int fd)
{
    struct stat st;
    if (CurrentFileSystem().Fstat(fd, &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The folder `name` in the folder open as parent, never through a link, made
// with mode 0700 where missing and `make` says so (the new entry flushed in
// its parent where the parent can be read, so that what goes into it outlives
// a crash); it must be the user's own. Opened for reading where `read`, else
// only to be passed through (O_PATH: a folder on the way may be one that may
// be searched but not read). The descriptor, or -1 with errno.
int EnterOwnFolder(int parent, const std::string& name, bool make, bool read, bool& made)
{
    FileSystem& fs = CurrentFileSystem();
    const int flags = (read ? O_RDONLY : O_PATH) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = fs.Openat(parent, name.c_str(), flags, 0);
    if (fd < 0 && errno == ENOENT && make) {
        if (fs.Mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST)
            return -1;
        made = true;
        const HeldDescriptor flush(fs.Openat(parent, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
        if (flush.Get() >= 0)
            fs.Fsync(flush.Get());
        fd = fs.Openat(parent, name.c_str(), flags, 0);
    }
    if (fd < 0)
        return -1; // a link or a file at the name gives ELOOP or ENOTDIR
    if (!IsOwnFolder(fd)) {
        CloseKeepingErrno(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

} // namespace

std::string KeptCopiesFolder() { return DataHome() + "/quorvel/kept"; }

int OpenKeptCopiesFolder(bool make)
{
    FileSystem& fs = CurrentFileSystem();
    const std::vector<std::string> base = PartsOf(DataHome());
    HeldDescriptor at(fs.Openat(AT_FDCWD, "/", O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
    if (at.Get() < 0)
        return -1;
    bool made = false; // once one folder is made, all below it are
    for (const std::string& part : base) {
        int next = -1;
        if (!made) {
            // The user's own setting: as the system finds it, links and all.
            next = fs.Openat(at.Get(), part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
            if (next < 0 && (errno != ENOENT || !make))
                return -1;
        }
        if (next < 0)
            next = EnterOwnFolder(at.Get(), part, make, false, made);
        if (next < 0)
            return -1;
        at = HeldDescriptor(next);
    }
    for (const char* part : {"quorvel", "kept"}) {
        const int next = EnterOwnFolder(at.Get(), part, make, part == std::string("kept"), made);
        if (next < 0)
            return -1;
        at = HeldDescriptor(next);
    }
    return at.Release();
}

std::string KeptNameFor(const std::string& path, const std::string& rest, std::size_t extra)
{
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string folder;
    if (slash != std::string::npos)
        for (const std::string& part : PartsOf(path.substr(0, slash)))
            folder += part + "_";
    const std::string tail = name + rest;
    const std::size_t room = kMaxNameLength - std::min(kMaxNameLength, tail.size() + extra);
    if (folder.size() > room)
        folder.erase(0, folder.size() - room);
    return folder + tail;
}
