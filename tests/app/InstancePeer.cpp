// A stand-in for "another process" on a running copy's abstract socket name,
// run by the single-instance tests, also as another user. It forms the
// address itself (a zero byte, then the name, no terminator), apart from the
// code under test, so that both have to agree on it.
//
//   instance_peer hold NAME   binds and listens on NAME, writes "ready" on
//                             stdout, and answers every connection as a
//                             running copy does ("S"), until killed
//   instance_peer knock NAME  connects and waits 3 s for an answer; exit code
//                             0 answered, 1 closed unanswered, 2 no answer in
//                             time, 3 could not connect
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

socklen_t Address(const std::string& name, sockaddr_un* address)
{
    if (name.size() + 1 > sizeof address->sun_path) {
        std::fprintf(stderr, "instance_peer: name too long\n");
        ::_exit(64);
    }
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    std::memcpy(address->sun_path + 1, name.data(), name.size());
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

int Hold(const std::string& name)
{
    sockaddr_un address;
    const socklen_t length = Address(name, &address);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 8) != 0) {
        std::perror("instance_peer hold");
        return 3;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        const int c = ::accept(fd, nullptr, nullptr);
        if (c >= 0) {
            [[maybe_unused]] ssize_t n = ::send(c, "S", 1, MSG_NOSIGNAL);
            ::close(c);
        }
    }
}

int Knock(const std::string& name)
{
    sockaddr_un address;
    const socklen_t length = Address(name, &address);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0)
        return 3;
    pollfd p = {fd, POLLIN, 0};
    if (::poll(&p, 1, 3000) <= 0)
        return 2;
    char answer = 0;
    return ::recv(fd, &answer, 1, 0) == 1 && answer == 'S' ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "hold") == 0)
        return Hold(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "knock") == 0)
        return Knock(argv[2]);
    std::fprintf(stderr, "usage: %s hold|knock NAME\n", argv[0]);
    return 64;
}
