#include "app/SingleInstance.h"

#include "platform/ApplicationState.h"
#include "platform/Exceptions.h"

#include <QCryptographicHash>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The one byte a running copy answers with, once its window is shown.
constexpr char kShownAnswer = 'S';
constexpr int kBacklog = 16;
// Between two tries while the claim's holder is between its lock and listen,
// or ending: short, since the other copy is starting or ending right now.
constexpr auto kRetryPause = 10ms;

std::function<void()> g_beforeClaimLock;

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return fd_; }
    int Release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

[[noreturn]] void RaiseSocketError(const char* step)
{
    throw EOSError(std::string("Cannot check for another running copy (") + step + "). " +
                   SystemErrorText(errno));
}

// A folder that only this user can reach: a real folder (the descriptor
// says so, not the path), the user's own, with mode 0700.
bool IsPrivateFolder(int fd)
{
    struct stat st = {};
    return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 0777) == 0700;
}

// The folder `name` in `parent`, made with mode 0700 where missing; -1 where
// what is there is not a private folder (another user's folder, a file, a
// link), which is then left alone.
int OpenPrivateFolderIn(int parent, const std::string& name)
{
    if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST)
        return -1;
    Fd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return fd.Get() >= 0 && IsPrivateFolder(fd.Get()) ? fd.Release() : -1;
}

// An absolute folder named by the environment variable, opened; -1 if unset.
int OpenFolderNamedBy(const char* variable)
{
    const char* path = std::getenv(variable);
    if (!path || path[0] != '/')
        return -1;
    return ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Where this user's claims live, or -1 where no such folder can be had.
int OpenClaimFolder()
{
    // The runtime folder is the user's by its definition, and checked all
    // the same; in it, a folder of our own.
    Fd runtime(OpenFolderNamedBy("XDG_RUNTIME_DIR"));
    if (runtime.Get() >= 0 && IsPrivateFolder(runtime.Get())) {
        const int fd = OpenPrivateFolderIn(runtime.Get(), "quorvel");
        if (fd >= 0)
            return fd;
    }
    // The temp folder is shared: another user may have taken the name first.
    int tempFd = OpenFolderNamedBy("TMPDIR");
    if (tempFd < 0)
        tempFd = ::open("/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const Fd temp(tempFd);
    if (temp.Get() < 0)
        return -1;
    return OpenPrivateFolderIn(temp.Get(), "quorvel-" + std::to_string(::geteuid()));
}

// A socket's address in the folder open on `folderFd`, reached through the
// descriptor, so that the address fits whatever the folder's path, and names
// the folder that was checked.
struct SocketAddress {
    sockaddr_un address = {};
    socklen_t length = 0;

    SocketAddress(int folderFd, const std::string& name)
    {
        const std::string path = "/proc/self/fd/" + std::to_string(folderFd) + "/" + name;
        if (path.size() >= sizeof address.sun_path)
            throw EOSError("The name \"" + name + "\" is too long for a socket.");
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    }
    const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&address); }
};

Fd NewSocket()
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        RaiseSocketError("socket");
    return Fd(fd);
}

// The user on the other end; for a connected socket the one that listens.
bool PeerIsThisUser(int fd)
{
    ucred peer = {};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof peer &&
           peer.uid == ::geteuid();
}

// Locks the claim's file `name` in `folder`: its descriptor once locked, or
// -1 while another copy holds it. A copy that ends removes the file before
// it lets go, so a lock got on a file no longer under the name is let go
// and the new file tried.
int LockClaimFile(int folder, const std::string& name)
{
    for (;;) {
        Fd lock(::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC,
                         0600));
        if (lock.Get() < 0)
            RaiseSocketError("open");
        if (g_beforeClaimLock)
            g_beforeClaimLock();
        if (::flock(lock.Get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR)
                continue;
            if (errno == EWOULDBLOCK)
                return -1;
            RaiseSocketError("flock");
        }
        struct stat locked = {}, named = {};
        if (::fstat(lock.Get(), &locked) == 0 && ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            locked.st_dev == named.st_dev && locked.st_ino == named.st_ino)
            return lock.Release();
    }
}

enum class Reply { Shown, Silent, TryAgain };

// Asks the claim's holder to show its window, and waits for its answer.
Reply AskHolder(const SocketAddress& address, Clock::time_point deadline)
{
    Fd fd = NewSocket();
    if (::connect(fd.Get(), address.Get(), address.length) != 0) {
        // No socket yet, or refused: the holder has its lock and does not yet
        // listen, or is ending (a killed one leaves its socket behind).
        // Again: its queue is full.
        if (errno == ENOENT || errno == ECONNREFUSED || errno == EAGAIN || errno == EINTR)
            return Reply::TryAgain;
        RaiseSocketError("connect");
    }
    if (!PeerIsThisUser(fd.Get()))
        return Reply::Silent; // another user's process: no orders, no answers
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= 0ms)
            return Reply::Silent;
        pollfd p = {fd.Get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return Reply::Silent;
        char answer = 0;
        const ssize_t n = ::recv(fd.Get(), &answer, 1, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n == 1 && answer == kShownAnswer)
            return Reply::Shown;
        // Closed without an answer: the holder is ending; the claim is free
        // once it has gone.
        return Reply::TryAgain;
    }
}

std::string HexSha256(const std::string& text)
{
    const QByteArray bytes(text.data(), static_cast<qsizetype>(text.size()));
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
}

std::string LinksFollowed(const std::string& folder)
{
    if (char* real = ::realpath(folder.c_str(), nullptr)) {
        std::string out(real);
        std::free(real);
        return out;
    }
    return folder;
}

} // namespace

std::string RunningCopyDoesNotAnswerText(const std::string& folder)
{
    return "Another copy of Quorvel is already running on the site database in \"" + folder +
           "\", but it does not answer. Close that copy, or end it if it has stopped responding, "
           "then start Quorvel again.";
}

std::string SingleInstanceName(const std::string& folder)
{
    const std::string real = LinksFollowed(folder);
    std::string plain;
    for (const char c : real) {
        if (c == '%')
            plain += "%25";
        else if (c == '/')
            plain += "%2F";
        else
            plain += c;
    }
    if (plain.size() <= kMaxInstanceNameLength)
        return plain;
    // A real folder starts with "/", so a hashed name never equals a plain one.
    return "#" + HexSha256(real);
}

TSingleInstance::TSingleInstance() = default;

TSingleInstance::~TSingleInstance()
{
    notifier_.reset();
    if (listenFd_ >= 0) {
        // While the lock is still held, so that no later holder's files go.
        ::unlinkat(folderFd_, (name_ + ".sock").c_str(), 0);
        ::unlinkat(folderFd_, (name_ + ".lock").c_str(), 0);
        ::close(listenFd_);
    }
    if (lockFd_ >= 0)
        ::close(lockFd_);
    if (folderFd_ >= 0)
        ::close(folderFd_);
}

TSingleInstance::Outcome TSingleInstance::Claim(const std::string& name, std::chrono::milliseconds answerLimit)
{
    Fd folder(OpenClaimFolder());
    if (folder.Get() < 0)
        return Outcome::Unclaimed;
    const std::string socketName = name + ".sock";
    const SocketAddress address(folder.Get(), socketName);
    const auto deadline = Clock::now() + answerLimit;
    for (;;) {
        Fd lock(LockClaimFile(folder.Get(), name + ".lock"));
        if (lock.Get() >= 0) {
            // Whatever socket is there was left by a copy that was killed.
            if (::unlinkat(folder.Get(), socketName.c_str(), 0) != 0 && errno != ENOENT)
                RaiseSocketError("unlink");
            Fd fd = NewSocket();
            if (::bind(fd.Get(), address.Get(), address.length) != 0)
                RaiseSocketError("bind");
            if (::listen(fd.Get(), kBacklog) != 0)
                RaiseSocketError("listen");
            folderFd_ = folder.Release();
            lockFd_ = lock.Release();
            listenFd_ = fd.Release();
            name_ = name;
            return Outcome::First;
        }
        switch (AskHolder(address, deadline)) {
        case Reply::Shown:
            return Outcome::Shown;
        case Reply::Silent:
            return Outcome::NoAnswer;
        case Reply::TryAgain:
            break;
        }
        if (Clock::now() + kRetryPause >= deadline)
            return Outcome::NoAnswer;
        std::this_thread::sleep_for(kRetryPause);
    }
}
void TSingleInstance::Serve(std::function<void()> onShow)
{
    if (listenFd_ < 0)
        return;
    onShow_ = std::move(onShow);
    notifier_ = std::make_unique<QSocketNotifier>(listenFd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                     [this] { AnswerRequests(); });
}

void TSingleInstance::AnswerRequests()
{
    for (;;) {
        const int accepted = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (accepted < 0)
            return; // none left (or the next activation tries again)
        Fd fd(accepted);
        if (!PeerIsThisUser(fd.Get()))
            continue; // closed unanswered: no other user may give us orders
        if (onShow_)
            RunCommand(onShow_);
        [[maybe_unused]] ssize_t n = ::send(fd.Get(), &kShownAnswer, 1, MSG_NOSIGNAL);
    }
}

ScopedBeforeClaimLock::ScopedBeforeClaimLock(std::function<void()> step)
    : ScopedValue(g_beforeClaimLock, std::move(step))
{
}
