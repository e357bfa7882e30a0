// A socket on an abstract socket name, made apart from the code under test:
// the running copy, or a stand-in for whatever else may hold the name.
#pragma once

#include <cstddef>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

class NameHolder {
public:
    explicit NameHolder(const std::string& name)
    {
        if (name.size() + 1 > sizeof(sockaddr_un::sun_path))
            return;
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + 1, name.data(), name.size());
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0;
    }
    ~NameHolder() { Close(); }
    NameHolder(const NameHolder&) = delete;
    NameHolder& operator=(const NameHolder&) = delete;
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
    void Close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    bool bound_ = false;
};
