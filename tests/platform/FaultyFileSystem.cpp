/*
 * Counts file-system calls by name and makes chosen ones fail or fall short. An override first
 * goes through Hit, which counts the call, runs its hook and looks up a planned fault; the call
 * then normally goes on to the base class, unless the fault ends it with an error. Successful
 * opens and dups put their descriptor into a set that Close and Closedir take it out of, so a test
 * can look for leaks; a second set tells folders apart for Fsync.
 */
#include "tests/platform/FaultyFileSystem.h"

#include <cerrno>
#include <fcntl.h>

// A name that was never counted gives 0. Calls that a fault refused are in the number too, since
// Hit counts before it looks for faults.
int FaultyFileSystem::Calls(const std::string& call) const
{
    const auto it = calls_.find(call);
    return it == calls_.end() ? 0 : it->second;
}

// The occurrence is fixed in n before the hook runs: an open nested in the hook of open 1 counts
// as 2, and the outer one is still matched against faults for 1. The result points into faults_
// and holds only until the next Inject.
const Fault* FaultyFileSystem::Hit(const std::string& call, const char* path)
{
    const int n = ++calls_[call];
    const auto hook = hooks_.find(call);
    if (hook != hooks_.end()) {
        const Hook run = hook->second; // the hook may replace itself
        run(n, path ? path : "");
    }
    // Searched after the hook, so a fault that the hook injects for this very occurrence still
    // hits.
    for (const Fault& f : faults_)
        if (f.call == call && f.occurrence == n)
            return &f;
    return nullptr;
}

// Leaves the variable fault in the calling method's scope, where Read, Write and CopyFileRange
// test it for the other kinds. __VA_OPT__ drops the comma where no path is given.
#define FAIL_IF_HIT(call, ...)                                                                     \
    const Fault* fault = Hit(call __VA_OPT__(, ) __VA_ARGS__);                                     \
    if (fault && fault->kind == Fault::Fail) {                                                     \
        errno = fault->error;                                                                      \
        return -1;                                                                                 \
    }

int FaultyFileSystem::Open(const char* path, int flags, mode_t mode)
{
    const bool directory = (flags & O_DIRECTORY) != 0;
    // Noted before the fault is looked up, so a refused open is in the list too.
    opens_.push_back({path, flags, mode});
    FAIL_IF_HIT(directory ? "opendir" : "open", path);
    const int fd = FileSystem::Open(path, flags, mode);
    if (fd >= 0) {
        open_.insert(fd);
        if (directory)
            directories_.insert(fd);
    }
    return fd;
}

int FaultyFileSystem::Openat(int dirFd, const char* path, int flags, mode_t mode)
{
    FAIL_IF_HIT("openat", path);
    const int fd = FileSystem::Openat(dirFd, path, flags, mode);
    if (fd >= 0) {
        open_.insert(fd);
        if (flags & O_DIRECTORY)
            directories_.insert(fd);
    }
    return fd;
}

int FaultyFileSystem::Mkdirat(int dirFd, const char* path, mode_t mode)
{
    FAIL_IF_HIT("mkdirat", path);
    return FileSystem::Mkdirat(dirFd, path, mode);
}

ssize_t FaultyFileSystem::Read(int fd, void* buffer, size_t count)
{
    FAIL_IF_HIT("read");
    // A count of 1 is left alone: half of it would be 0, and a read of 0 bytes looks like the end
    // of the file.
    if (fault && fault->kind == Fault::Short && count > 1)
        count /= 2;
    return FileSystem::Read(fd, buffer, count);
}

ssize_t FaultyFileSystem::Write(int fd, const void* buffer, size_t count)
{
    FAIL_IF_HIT("write");
    if (fault && fault->kind == Fault::Zero)
        return 0;
    if (fault && fault->kind == Fault::Short && count > 1)
        count /= 2;
    return FileSystem::Write(fd, buffer, count);
}

off_t FaultyFileSystem::Seek(int fd, off_t offset, int whence)
{
    FAIL_IF_HIT("seek");
    return FileSystem::Seek(fd, offset, whence);
}

int FaultyFileSystem::Fstat(int fd, struct stat* st)
{
    FAIL_IF_HIT("fstat");
    return FileSystem::Fstat(fd, st);
}

int FaultyFileSystem::Stat(const char* path, struct stat* st)
{
    FAIL_IF_HIT("stat", path);
    return FileSystem::Stat(path, st);
}

int FaultyFileSystem::Lstat(const char* path, struct stat* st)
{
    FAIL_IF_HIT("lstat", path);
    return FileSystem::Lstat(path, st);
}

int FaultyFileSystem::Fstatat(int dirFd, const char* path, struct stat* st, int flags)
{
    FAIL_IF_HIT("fstatat", path);
    return FileSystem::Fstatat(dirFd, path, st, flags);
}

ssize_t FaultyFileSystem::Readlink(const char* path, char* buffer, size_t size)
{
    FAIL_IF_HIT("readlink", path);
    return FileSystem::Readlink(path, buffer, size);
}

int FaultyFileSystem::Flock(int fd, int operation)
{
    FAIL_IF_HIT("flock");
    return FileSystem::Flock(fd, operation);
}

int FaultyFileSystem::Ftruncate(int fd, off_t length)
{
    FAIL_IF_HIT("ftruncate");
    return FileSystem::Ftruncate(fd, length);
}

int FaultyFileSystem::Fchmod(int fd, mode_t mode)
{
    FAIL_IF_HIT("fchmod");
    return FileSystem::Fchmod(fd, mode);
}

int FaultyFileSystem::Fchown(int fd, uid_t owner, gid_t group)
{
    FAIL_IF_HIT("fchown");
    return FileSystem::Fchown(fd, owner, group);
}

ssize_t FaultyFileSystem::CopyFileRange(int in, off_t* inOffset, int out, off_t* outOffset, size_t count)
{
    FAIL_IF_HIT("copy_file_range");
    if (fault && fault->kind == Fault::Short && count > 1)
        count /= 2;
    return FileSystem::CopyFileRange(in, inOffset, out, outOffset, count);
}

int FaultyFileSystem::Fsync(int fd)
{
    FAIL_IF_HIT(directories_.count(fd) ? "fsyncdir" : "fsync");
    return FileSystem::Fsync(fd);
}

int FaultyFileSystem::Close(int fd)
{
    // As on Linux, the descriptor is released even when close() fails.
    const Fault* fault = Hit("close");
    Forget(fd);
    const int rc = FileSystem::Close(fd);
    // errno is set after the real close, which might otherwise overwrite it.
    if (fault && fault->kind == Fault::Fail) {
        errno = fault->error;
        return -1;
    }
    return rc;
}

int FaultyFileSystem::Rename(const char* from, const char* to)
{
    FAIL_IF_HIT("rename", from);
    return FileSystem::Rename(from, to);
}

int FaultyFileSystem::Renameat2(int fromDirFd, const char* from, int toDirFd, const char* to, unsigned flags)
{
    FAIL_IF_HIT("renameat2", from);
    return FileSystem::Renameat2(fromDirFd, from, toDirFd, to, flags);
}

int FaultyFileSystem::Link(const char* from, const char* to)
{
    FAIL_IF_HIT("link", from);
    return FileSystem::Link(from, to);
}

int FaultyFileSystem::Unlink(const char* path)
{
    FAIL_IF_HIT("unlink", path);
    return FileSystem::Unlink(path);
}

int FaultyFileSystem::Faccessat(int dirFd, const char* path, int mode, int flags)
{
    FAIL_IF_HIT("faccessat", path);
    return FileSystem::Faccessat(dirFd, path, mode, flags);
}

int FaultyFileSystem::Dup(int fd)
{
    FAIL_IF_HIT("dup");
    const int copy = FileSystem::Dup(fd);
    if (copy >= 0)
        open_.insert(copy);
    return copy;
}

DIR* FaultyFileSystem::Fdopendir(int fd)
{
    // Written out because the failure value is a null pointer, not the macro's -1. On a fault the
    // descriptor has not been taken over, so the caller still has to close it.
    const Fault* fault = Hit("fdopendir");
    if (fault && fault->kind == Fault::Fail) {
        errno = fault->error;
        return nullptr;
    }
    return FileSystem::Fdopendir(fd);
}

struct dirent* FaultyFileSystem::Readdir(DIR* dir)
{
    const Fault* fault = Hit("readdir");
    if (fault && fault->kind == Fault::Fail) {
        // readdir also returns null at the end of the listing; only errno tells the two apart.
        errno = fault->error;
        return nullptr;
    }
    return FileSystem::Readdir(dir);
}

int FaultyFileSystem::Closedir(DIR* dir)
{
    // The descriptor that the listing took over goes with it.
    Hit("closedir");
    // The descriptor must be asked for while dir is still open, as closedir frees it.
    Forget(::dirfd(dir));
    return FileSystem::Closedir(dir);
}

void FaultyFileSystem::Forget(int fd)
{
    open_.erase(fd);
    directories_.erase(fd);
}
