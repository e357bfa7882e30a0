#include "platform/Spawn.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <ctime>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#if __has_include(<linux/close_range.h>)
#include <linux/close_range.h>
#endif

extern char** environ;

namespace {

// Child side only: async-signal-safe calls from here on.
[[noreturn]] void ReportAndExit(int fd, SpawnStage stage, int error)
{
    SpawnFailure failure{static_cast<int>(stage), error};
    ssize_t ignored = ::write(fd, &failure, sizeof failure);
    (void)ignored;
    ::_exit(127);
}

// Marks every descriptor above 2 close-on-exec, whoever opened it (Qt and the
// libraries below it do not always ask for that themselves). The report pipe is
// among them, which is what it needs: it closes at a successful exec.
void ShutInheritedDescriptors(long maxDescriptors)
{
#ifdef CLOSE_RANGE_CLOEXEC
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
#endif
    for (long fd = 3; fd < maxDescriptors; ++fd)
        ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
}

} // namespace

namespace {

// Intermediate side: waits up to `limitMs` for `program` and writes its wait
// status to `fd` if it ended. Async-signal-safe calls only.
[[noreturn]] void WatchAndExit(pid_t program, int limitMs, int fd)
{
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(program, &status, WNOHANG);
        if (done == program) {
            ssize_t ignored = ::write(fd, &status, sizeof status);
            (void)ignored;
            ::_exit(0);
        }
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const long elapsedMs = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (done < 0 || elapsedMs >= limitMs)
            ::_exit(0); // still running (or not ours to wait for): it is left be
        const timespec step{0, 20 * 1000 * 1000};
        ::nanosleep(&step, nullptr);
    }
}

bool Spawn(const std::vector<std::string>& args, const char* directory, int watchMs, SpawnFailure& failure,
           SpawnWatch* watch);

} // namespace

bool SpawnDetached(const std::vector<std::string>& args, const char* directory, SpawnFailure& failure)
{
    return Spawn(args, directory, 0, failure, nullptr);
}

bool SpawnWatched(const std::vector<std::string>& args, const char* directory, int limitMs, SpawnFailure& failure,
                  SpawnWatch& watch)
{
    return Spawn(args, directory, limitMs, failure, &watch);
}

SpawnEnd CollectSpawnWatch(SpawnWatch& watch)
{
    SpawnEnd end;
    if (watch.fd >= 0) {
        int status = 0;
        std::size_t got = 0;
        auto* bytes = reinterpret_cast<char*>(&status);
        while (got < sizeof status) {
            const ssize_t n = ::read(watch.fd, bytes + got, sizeof status - got);
            if (n > 0)
                got += static_cast<std::size_t>(n);
            else if (n == 0 || errno != EINTR)
                break;
        }
        end.ended = got == sizeof status;
        end.status = status;
        ::close(watch.fd);
        watch.fd = -1;
    }
    // It has closed its end, so it is ending or gone: this is short.
    if (watch.intermediate > 0) {
        while (::waitpid(watch.intermediate, nullptr, 0) < 0 && errno == EINTR) {
        }
        watch.intermediate = -1;
    }
    return end;
}

namespace {

bool Spawn(const std::vector<std::string>& args, const char* directory, int watchMs, SpawnFailure& failure,
           SpawnWatch* watch)
{
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    struct rlimit limit{};
    long maxDescriptors = 1024;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        maxDescriptors = static_cast<long>(limit.rlim_cur);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        failure = {static_cast<int>(SpawnStage::Fork), errno};
        return false;
    }
    int ends[2] = {-1, -1}; // the program's end, when watched
    if (watch && ::pipe2(ends, O_CLOEXEC) != 0) {
        failure = {static_cast<int>(SpawnStage::Fork), errno};
        ::close(report[0]);
        ::close(report[1]);
        return false;
    }
    const auto closeEnds = [&ends] {
        for (int& fd : ends)
            if (fd >= 0) {
                ::close(fd);
                fd = -1;
            }
    };

    // Our handlers (the SIGTERM one writes to the program's own pipe) must
    // never run in a child: every signal stays blocked from before the fork
    // until the children have their default handlers back.
    sigset_t all, before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    const pid_t intermediate = ::fork();
    if (intermediate < 0) {
        const int error = errno;
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
        failure = {static_cast<int>(SpawnStage::Fork), error};
        ::close(report[0]);
        ::close(report[1]);
        closeEnds();
        return false;
    }
    if (intermediate == 0) {
        // The default handlers, set here so that the program forked below
        // inherits them; this process stays blocked until it exits.
        struct sigaction byDefault{};
        byDefault.sa_handler = SIG_DFL;
        sigemptyset(&byDefault.sa_mask);
        for (int sig = 1; sig < NSIG; ++sig)
            ::sigaction(sig, &byDefault, nullptr); // SIGKILL, SIGSTOP and reserved ones refuse; fine
        ::close(report[0]);
        ::setsid();
        const pid_t program = ::_Fork();
        if (program < 0)
            ReportAndExit(report[1], SpawnStage::Fork, errno);
        if (program > 0) {
            if (!watch)
                ::_exit(0);
            // The report of the exec must not wait for the watch to end.
            ::close(report[1]);
            ::close(ends[0]);
            WatchAndExit(program, watchMs, ends[1]);
        }

        if (directory && ::chdir(directory) != 0)
            ReportAndExit(report[1], SpawnStage::Directory, errno);
        ShutInheritedDescriptors(maxDescriptors);
        // The program starts with no signal blocked.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(argv[0], argv.data(), environ);
        ReportAndExit(report[1], SpawnStage::Exec, errno);
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);

    ::close(report[1]);
    if (watch) {
        ::close(ends[1]);
        ends[1] = -1;
    }
    SpawnFailure received;
    std::size_t got = 0;
    auto* bytes = reinterpret_cast<char*>(&received);
    while (got < sizeof received) {
        const ssize_t n = ::read(report[0], bytes + got, sizeof received - got);
        if (n > 0)
            got += static_cast<std::size_t>(n);
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(report[0]);

    if (watch) {
        watch->fd = ends[0];
        watch->intermediate = intermediate;
        if (got == sizeof received) {
            CollectSpawnWatch(*watch);
            failure = received;
            return false;
        }
        return true;
    }
    int status = 0;
    while (::waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {
    }

    if (got == sizeof received) {
        failure = received;
        return false;
    }
    return true;
}

} // namespace
