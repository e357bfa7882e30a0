// The system calls that file streams and the crash-safe save make, behind one
// replaceable object, so that tests can make any single step fail.
#pragma once

#include "platform/ScopedValue.h"

#include <dirent.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

class FileSystem {
public:
    virtual ~FileSystem() = default;
    // Each mirrors its POSIX namesake: -1 (or a short count) and errno on failure.
    virtual int Open(const char* path, int flags, mode_t mode);
    virtual int Openat(int dirFd, const char* path, int flags, mode_t mode);
    virtual int Mkdirat(int dirFd, const char* path, mode_t mode);
    virtual ssize_t Read(int fd, void* buffer, size_t count);
    virtual ssize_t Write(int fd, const void* buffer, size_t count);
    virtual off_t Seek(int fd, off_t offset, int whence);
    virtual int Fstat(int fd, struct stat* st);
    virtual int Stat(const char* path, struct stat* st);
    virtual int Lstat(const char* path, struct stat* st);
    virtual int Fstatat(int dirFd, const char* path, struct stat* st, int flags);
    virtual ssize_t Readlink(const char* path, char* buffer, size_t size);
    virtual int Flock(int fd, int operation);
    virtual int Ftruncate(int fd, off_t length);
    virtual int Fchmod(int fd, mode_t mode);
    virtual int Fchown(int fd, uid_t owner, gid_t group);
    virtual ssize_t CopyFileRange(int in, off_t* inOffset, int out, off_t* outOffset, size_t count);
    virtual int Fsync(int fd);
    // fallocate(2); mode as its (FALLOC_FL_KEEP_SIZE: room only, the size as it was).
    virtual int Fallocate(int fd, int mode, off_t offset, off_t length);
    virtual int Close(int fd);
    virtual int Rename(const char* from, const char* to);
    // flags as renameat2's (RENAME_NOREPLACE: fails with EEXIST rather than
    // replace an entry at `to`).
    virtual int Renameat2(int fromDirFd, const char* from, int toDirFd, const char* to, unsigned flags);
    virtual int Link(const char* from, const char* to);
    virtual int Unlink(const char* path);
    virtual int Faccessat(int dirFd, const char* path, int mode, int flags);
    virtual int Dup(int fd); // close-on-exec, as every descriptor here
    virtual DIR* Fdopendir(int fd); // takes the descriptor over; null and errno on failure
    virtual struct dirent* Readdir(DIR* dir); // null at the end, and on failure with errno set
    virtual int Closedir(DIR* dir);
};

// The file system in use: the real one unless a test has put another in place.
FileSystem& CurrentFileSystem();

// Puts a file system in place for the lifetime of this object (tests).
class ScopedFileSystem : public ScopedValue<FileSystem*> {
public:
    explicit ScopedFileSystem(FileSystem& fs);
};

// What tells one state of a file from another: another program that rewrites
// it changes its size or modification time, one that replaces it the inode.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified = {};

    bool operator==(const FileIdentity& other) const
    {
        return device == other.device && inode == other.inode && size == other.size &&
               modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
    }
};

FileIdentity IdentityOf(const struct stat& st);

// The identity of the regular file at path (links followed); nothing when
// there is none.
std::optional<FileIdentity> RegularFileIdentity(const std::string& path);

// True when path names an existing regular file (links followed). Directories,
// FIFOs, sockets and devices do not count, so that none of them is ever opened
// as a database.
bool FileExists(const std::string& path);

// Asks the kernel to start reading the regular file at path into the page
// cache and returns at once, so that a read soon after finds it there. Only a
// hint: nothing happens for a path that is no regular file or cannot be
// opened, and it goes past the replaceable file system, whose calls tests count.
void StartReadingAhead(const std::string& path);

// The kernel's rule for a sticky folder that others may write
// (fs.protected_symlinks, fs.protected_regular), whatever the machine's
// settings: a link there is followed, and a file there that exists is opened
// to be written, only where it belongs to this user or to the folder's owner.
// True where the folder has no such rule or the owner passes it.
bool StickyFolderTrusts(const struct stat& folder, uid_t owner);

// The path that an open of `path` really reaches: symbolic links followed,
// also a dangling last one, relative targets taken against the link's folder.
// A link is followed only where the kernel's protection for sticky folders
// (fs.protected_symlinks) would follow it, whether that protection is on or
// not: in a sticky folder that others may write, only a link owned by this
// user or by the folder's owner. Nothing for a link that is not followed, so
// that no one else's link in /tmp or a shared folder decides what is read or
// overwritten.
std::optional<std::string> ResolveLinks(const std::string& path);
