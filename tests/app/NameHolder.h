// A claim on a database made apart from the code under test: the lock file
// and the socket beside it in this user's claim folder, found by the same
// rule the program follows. It stands for the running copy, or for whatever
// else may hold the claim.
#pragma once

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

// "quorvel" in $XDG_RUNTIME_DIR where that is a folder of this user's with
// mode 0700, else "quorvel-UID" in $TMPDIR or /tmp.
inline std::string ThisUsersClaimFolder()
{
    struct stat st = {};
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string folder;
    if (runtime && runtime[0] == '/' && ::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) &&
        st.st_uid == ::geteuid() && (st.st_mode & 0777) == 0700) {
        folder = std::string(runtime) + "/quorvel";
    } else {
        const char* temp = std::getenv("TMPDIR");
        folder = std::string(temp && temp[0] == '/' ? temp : "/tmp") + "/quorvel-" + std::to_string(::geteuid());
    }
    return folder;
}

class NameHolder {
public:
    // Takes the lock of claim `name` in `folder` (made if missing), then (if
    // `bindSocket`) binds its socket.
    explicit NameHolder(const std::string& name, const std::string& folder = ThisUsersClaimFolder(),
                        bool bindSocket = true)
    {
        ::mkdir(folder.c_str(), 0700);
        lockPath_ = folder + "/" + name + ".lock";
        lock_ = ::open(lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock_ < 0 || ::flock(lock_, LOCK_EX | LOCK_NB) != 0) {
            lockPath_.clear(); // another's: not ours to remove
            return;
        }
        if (!bindSocket) {
            bound_ = true;
            return;
        }
        const std::string path = socketPath_ = folder + "/" + name + ".sock";
        sockaddr_un address = {};
        if (path.size() >= sizeof address.sun_path)
            return;
        ::unlink(path.c_str());
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    // What it left goes at the end of the test (only what it had locked).
    ~NameHolder()
    {
        Close();
        for (const std::string* path : {&socketPath_, &lockPath_})
            if (!path->empty())
                ::unlink(path->c_str());
    }
    NameHolder(const NameHolder&) = delete;
    NameHolder& operator=(const NameHolder&) = delete;
    // The lock is held (and the socket bound, where asked for).
    bool Bound() const { return bound_; }
    bool Listen() { return ::listen(fd_, 8) == 0; }
    // Takes one connection and answers it (or closes it unanswered); waits
    // 5 s at most, so that a test whose claim never comes ends all the same.
    void AcceptOne(bool answer)
    {
        pollfd p = {fd_, POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1)
            return;
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0)
            return;
        if (answer)
            [[maybe_unused]] ssize_t n = ::send(c, "S", 1, MSG_NOSIGNAL);
        ::close(c);
    }
    // Ends as a killed copy would: the socket stays on disk, the lock goes.
    void Close()
    {
        for (int* fd : {&fd_, &lock_})
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
    }

private:
    std::string lockPath_, socketPath_;
    int lock_ = -1;
    int fd_ = -1;
    bool bound_ = false;
};
