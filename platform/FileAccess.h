// What the file streams, the crash-safe save and the rollback journal share to
// reach a named file: the open that never waits and checks what it opened, a
// descriptor that closes itself, and the parts of a path.
#pragma once

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <utility>

// Every open of a file that a user names or the database lives in: it never
// waits (a FIFO or a device put in its place between a check and the open
// answers at once) and never takes a terminal; O_NOFOLLOW is added where the
// link rule has been applied already.
constexpr int kNamedFileFlags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The longest name one folder entry may have (NAME_MAX on Linux).
constexpr std::size_t kMaxNameLength = 255;

// Closes without letting close() disturb the errno that is being reported.
void CloseKeepingErrno(int fd) noexcept;

// The errno that refuses what is not a regular file, 0 for one.
int KindError(const struct stat& st);

// Opens path, checks on the descriptor that it is a regular file (and, with
// `expected`, the very file that was looked at), and takes a lock without
// waiting: the descriptor, or -1 with errno set and nothing left open.
int OpenLocked(const std::string& path, int flags, mode_t mode, int lock, const struct stat* expected = nullptr,
               struct stat* opened = nullptr);

// A descriptor that is closed when it goes (errors ignored: nothing was
// written through it, or what was has been flushed).
class HeldDescriptor {
public:
    HeldDescriptor() = default;
    explicit HeldDescriptor(int fd) : fd_(fd) {}
    ~HeldDescriptor() { Reset(); }
    HeldDescriptor(HeldDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    HeldDescriptor& operator=(HeldDescriptor&& other) noexcept
    {
        if (this != &other) {
            Reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    int Get() const { return fd_; }
    int Release() { return std::exchange(fd_, -1); }
    void Reset() noexcept
    {
        if (fd_ >= 0)
            CloseKeepingErrno(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

struct SplitPath {
    std::string folder; // without a trailing separator, "/" for the root
    std::string name;
};
SplitPath Split(const std::string& path);
std::string Join(const std::string& folder, const std::string& name);

// ".<name><tag>", the name cut where needed so that `extra` more characters
// still give a name that a folder can hold.
std::string HiddenName(const std::string& name, const std::string& tag, std::size_t extra);

// Writes all of count bytes, retrying interrupted and short calls; false
// when a call fails or moves nothing (errno set, ENOSPC for nothing moved).
bool WriteAll(int fd, const void* data, std::size_t count);

// Whether two statuses are of one file (device and inode).
bool SameFile(const struct stat& a, const struct stat& b);
// True while path still names the file whose status is opened (no link followed).
bool StillNamed(const std::string& path, const struct stat& opened);

// Flushes the folder at path (an fsync of an O_DIRECTORY open): true when
// done; false when it cannot be opened or flushed.
bool FlushFolder(const std::string& path) noexcept;
