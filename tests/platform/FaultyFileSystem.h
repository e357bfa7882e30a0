// A file system that makes one chosen call fail, for the tests of everything
// that writes files. Calls are named after their system calls; "opendir" is an
// open with O_DIRECTORY and "fsyncdir" an fsync of such a descriptor, so that
// the folder's flush can fail on its own. Each fault hits one occurrence
// (1 = the first such call while this file system is in place). A hook runs
// inside a call, once the call is counted and before it is done (or fails),
// to change the world at that very moment: plant a file, run another save.
#pragma once

#include "platform/FileSystem.h"

#include <cerrno>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

struct Fault {
    enum Kind {
        Fail,  // -1 with errno = error, nothing done
        Short, // reads or writes half the bytes (at least one)
        Zero,  // a write that moves nothing and returns 0
    };
    std::string call;
    int occurrence = 1;
    Kind kind = Fail;
    int error = EIO;
};

struct OpenCall {
    std::string path;
    int flags;
    mode_t mode;
};

class FaultyFileSystem : public FileSystem {
public:
    // Gets the call's occurrence (1, 2, ...) and its path, or "" for a call
    // on a descriptor.
    using Hook = std::function<void(int occurrence, const std::string& path)>;

    FaultyFileSystem() = default;
    explicit FaultyFileSystem(std::vector<Fault> faults) : faults_(std::move(faults)) {}

    void Inject(const Fault& fault) { faults_.push_back(fault); }
    void OnCall(const std::string& call, Hook hook) { hooks_[call] = std::move(hook); }
    int Calls(const std::string& call) const;
    // Descriptors opened through this file system and not closed yet.
    const std::set<int>& OpenDescriptors() const { return open_; }
    // Every open, in order, with its flags and the mode it asked for.
    const std::vector<OpenCall>& Opens() const { return opens_; }

    int Open(const char* path, int flags, mode_t mode) override;
    int Openat(int dirFd, const char* path, int flags, mode_t mode) override;
    int Mkdirat(int dirFd, const char* path, mode_t mode) override;
    ssize_t Read(int fd, void* buffer, size_t count) override;
    ssize_t Write(int fd, const void* buffer, size_t count) override;
    off_t Seek(int fd, off_t offset, int whence) override;
    int Fstat(int fd, struct stat* st) override;
    int Stat(const char* path, struct stat* st) override;
    int Lstat(const char* path, struct stat* st) override;
    int Fstatat(int dirFd, const char* path, struct stat* st, int flags) override;
    ssize_t Readlink(const char* path, char* buffer, size_t size) override;
    int Flock(int fd, int operation) override;
    int Ftruncate(int fd, off_t length) override;
    int Fchmod(int fd, mode_t mode) override;
    int Fchown(int fd, uid_t owner, gid_t group) override;
    ssize_t CopyFileRange(int in, off_t* inOffset, int out, off_t* outOffset, size_t count) override;
    int Fsync(int fd) override;
    int Close(int fd) override;
    int Rename(const char* from, const char* to) override;
    int Renameat2(int fromDirFd, const char* from, int toDirFd, const char* to, unsigned flags) override;
    int Link(const char* from, const char* to) override;
    int Unlink(const char* path) override;
    int Faccessat(int dirFd, const char* path, int mode, int flags) override;
    int Dup(int fd) override;
    DIR* Fdopendir(int fd) override;
    struct dirent* Readdir(DIR* dir) override;
    int Closedir(DIR* dir) override;

private:
    // Counts the call, runs its hook and gives the fault that hits it, if any.
    const Fault* Hit(const std::string& call, const char* path = nullptr);
    void Forget(int fd);

    std::vector<Fault> faults_;
    std::map<std::string, Hook> hooks_;
    std::vector<OpenCall> opens_;
    std::map<std::string, int> calls_;
    std::set<int> open_;
    std::set<int> directories_;
};
