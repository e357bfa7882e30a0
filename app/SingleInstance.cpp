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
#include <poll.h>
#include <sys/socket.h>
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
// Between two tries while the name's holder is between bind and listen, or
// ending: short, since the other copy is starting or ending right now.
constexpr auto kRetryPause = 10ms;

class SocketFd {
public:
    explicit SocketFd(int fd) : fd_(fd) {}
    ~SocketFd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    SocketFd(const SocketFd&) = delete;
    SocketFd& operator=(const SocketFd&) = delete;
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

struct AbstractAddress {
    sockaddr_un address = {};
    socklen_t length = 0;

    explicit AbstractAddress(const std::string& name)
    {
        if (name.size() > kMaxAbstractNameLength)
            throw EOSError("The name \"" + name + "\" is too long for a socket.");
        address.sun_family = AF_UNIX;
        // sun_path[0] stays 0: the abstract namespace. The length counts the
        // name's bytes exactly; no terminating zero belongs to it.
        std::memcpy(address.sun_path + 1, name.data(), name.size());
        length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    }
    const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&address); }
};

SocketFd NewSocket()
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        RaiseSocketError("socket");
    return SocketFd(fd);
}

// The user on the other end; for a connected socket the one that listens.
bool PeerIsThisUser(int fd)
{
    ucred peer = {};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof peer &&
           peer.uid == ::geteuid();
}

enum class Reply { Shown, Silent, TryAgain };

// Asks the name's holder to show its window, and waits for its answer.
Reply AskHolder(const AbstractAddress& address, Clock::time_point deadline)
{
    SocketFd fd = NewSocket();
    if (::connect(fd.Get(), address.Get(), address.length) != 0) {
        // Refused: the holder has bound the name and not yet listens, or is
        // ending. Again: its queue is full.
        if (errno == ECONNREFUSED || errno == EAGAIN || errno == EINTR)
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
        // Closed without an answer: the holder is ending; the name is free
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

std::string SingleInstanceName(const std::string& folder, uid_t uid)
{
    const std::string prefix = "quorvel-" + std::to_string(uid) + "-";
    const std::string real = LinksFollowed(folder);
    if (prefix.size() + real.size() <= kMaxAbstractNameLength)
        return prefix + real;
    // A real folder starts with "/", so a hashed name never equals a plain one.
    return prefix + "#" + HexSha256(real);
}

TSingleInstance::TSingleInstance() = default;

TSingleInstance::~TSingleInstance()
{
    notifier_.reset();
    if (listenFd_ >= 0)
        ::close(listenFd_);
}

TSingleInstance::Outcome TSingleInstance::Claim(const std::string& name, std::chrono::milliseconds answerLimit)
{
    const AbstractAddress address(name);
    const auto deadline = Clock::now() + answerLimit;
    for (;;) {
        SocketFd fd = NewSocket();
        if (::bind(fd.Get(), address.Get(), address.length) == 0) {
            if (::listen(fd.Get(), kBacklog) != 0)
                RaiseSocketError("listen");
            listenFd_ = fd.Release();
            return Outcome::First;
        }
        if (errno != EADDRINUSE)
            RaiseSocketError("bind");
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
        SocketFd fd(accepted);
        if (!PeerIsThisUser(fd.Get()))
            continue; // closed unanswered: no other user may give us orders
        if (onShow_)
            RunCommand(onShow_);
        [[maybe_unused]] ssize_t n = ::send(fd.Get(), &kShownAnswer, 1, MSG_NOSIGNAL);
    }
}
