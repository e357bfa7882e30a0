// A stand-in for "another process" near a running copy's claim, run by the
// single-instance tests, also as another user. An ADDRESS that starts with
// "/" is a socket's path; any other is a name in Linux's abstract socket
// namespace (a zero byte, then the name, no terminator), where the claim
// lived before. It forms the address itself, apart from the code under test.
//
//   instance_peer hold ADDRESS   binds and listens on ADDRESS, writes "ready"
//                                on stdout, and answers every connection as a
//                                running copy does ("S"), until killed
//   instance_peer knock ADDRESS  connects and waits 3 s for an answer; exit
//                                code 0 answered, 1 closed unanswered, 2 no
//                                answer in time, 3 could not connect
//   instance_peer plant KIND PATH [TARGET]
//                                puts at PATH what another user could put
//                                there first: KIND "folder" (mode 0700),
//                                "open-folder" (mode 0777), "file", or "link"
//                                (to TARGET); exit code 0 when done
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

socklen_t Address(const std::string& name, sockaddr_un* address)
{
    const bool path = !name.empty() && name[0] == '/';
    if (name.size() + 1 > sizeof address->sun_path) {
        std::fprintf(stderr, "instance_peer: name too long\n");
        ::_exit(64);
    }
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    std::memcpy(address->sun_path + (path ? 0 : 1), name.data(), name.size());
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

int Plant(const std::string& kind, const char* path, const char* target)
{
    bool done = false;
    if (kind == "folder" || kind == "open-folder")
        done = ::mkdir(path, 0700) == 0 && ::chmod(path, kind == "folder" ? 0700 : 0777) == 0;
    else if (kind == "file") {
        const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        done = fd >= 0 && ::close(fd) == 0;
    } else if (kind == "link" && target)
        done = ::symlink(target, path) == 0;
    if (!done)
        std::perror("instance_peer plant");
    return done ? 0 : 3;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "hold") == 0)
        return Hold(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "knock") == 0)
        return Knock(argv[2]);
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "plant") == 0)
        return Plant(argv[2], argv[3], argc == 5 ? argv[4] : nullptr);
    std::fprintf(stderr, "usage: %s hold|knock ADDRESS | plant KIND PATH [TARGET]\n", argv[0]);
    return 64;
}
