#include "platform/Shell.h"

#include "platform/ApplicationState.h"
#include "platform/Exceptions.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QString>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <pthread.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#if __has_include(<linux/close_range.h>)
#include <linux/close_range.h>
#endif

extern char** environ;

namespace {

ShellRecorder g_recorder;
ShellFailureReporter g_reporter;

void ShowFailure(QWidget* owner, const std::string& message)
{
    if (g_reporter) {
        g_reporter(owner, message);
    } else if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        // Without a widget application there is nowhere to show a box.
        std::fprintf(stderr, "%s\n", message.c_str());
    } else {
        QMessageBox::critical(owner, ApplicationTitle(),
                              QString::fromLocal8Bit(message.data(), static_cast<qsizetype>(message.size())));
    }
    AbortIfSessionEnding();
}

bool IsExecutableFile(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The web address or file that a browser command line names: what follows the
// "-new" switch, without the blank that ends the command line.
std::string BrowserTarget(const std::string& parameters)
{
    std::string target = parameters;
    if (target.rfind("-new ", 0) == 0)
        target.erase(0, 5);
    if (!target.empty() && target.back() == ' ')
        target.pop_back();
    return target;
}

enum class SpawnStage : int { None = 0, Fork, Directory, Exec };

struct SpawnFailure {
    int stage = 0;
    int error = 0;
};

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

// Starts argv[0] with argv, in its own session, as the child of a short-lived
// intermediate process, so that the program is never our child: nothing of
// ours waits for it and no zombie is left when it ends. We wait only for the
// intermediate, which ends at once, and learn through a close-on-exec pipe
// whether the exec itself succeeded.
bool SpawnDetached(const std::vector<std::string>& args, const char* directory, SpawnFailure& failure)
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
        if (program > 0)
            ::_exit(0);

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

    int status = 0;
    while (::waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {
    }

    if (got == sizeof received) {
        failure = received;
        return false;
    }
    return true;
}

long ResultForError(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return SE_ERR_FNF;
    case EACCES:
    case EPERM:
        return SE_ERR_ACCESSDENIED;
    case ENOMEM:
        return SE_ERR_OOM;
    case EAGAIN:
        return SE_ERR_RESOURCES;
    default:
        return SE_ERR_NOASSOC;
    }
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

} // namespace

void SetShellRecorder(ShellRecorder recorder) { g_recorder = std::move(recorder); }

void SetShellFailureReporter(ShellFailureReporter reporter) { g_reporter = std::move(reporter); }

std::vector<std::string> SplitWindowsCommandLine(const std::string& parameters)
{
    std::vector<std::string> args;
    const std::size_t n = parameters.size();
    std::size_t i = 0;
    auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    for (;;) {
        while (i < n && isBlank(parameters[i]))
            ++i;
        if (i >= n)
            break;
        std::string arg;
        bool quoted = false;
        while (i < n && (quoted || !isBlank(parameters[i]))) {
            const char c = parameters[i];
            if (c == '\\') {
                const std::size_t start = i;
                while (i < n && parameters[i] == '\\')
                    ++i;
                const std::size_t count = i - start;
                if (i < n && parameters[i] == '"') {
                    arg.append(count / 2, '\\');
                    if (count % 2 == 1) {
                        arg += '"';
                        ++i;
                    } // an even run leaves the quote to act next round
                } else {
                    arg.append(count, '\\');
                }
            } else if (c == '"') {
                if (quoted && i + 1 < n && parameters[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                arg += c;
                ++i;
            }
        }
        args.push_back(std::move(arg));
    }
    return args;
}

std::string FindProgramOnPath(const std::string& file)
{
    if (file.empty())
        return {};
    if (file.find('/') != std::string::npos)
        return IsExecutableFile(file) ? file : std::string();
    const char* path = std::getenv("PATH");
    const std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= folders.size()) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos)
            end = folders.size();
        const std::string folder = folders.substr(start, end - start);
        start = end + 1;
        if (folder.empty())
            continue;
        std::string candidate = folder + "/" + file;
        if (IsExecutableFile(candidate)) {
            // Absolute, so that a working folder given to the program changes nothing.
            if (candidate.front() != '/') {
                std::error_code ec;
                const auto absolute = std::filesystem::absolute(candidate, ec);
                if (!ec)
                    candidate = absolute.string();
            }
            return candidate;
        }
    }
    return {};
}

long ShellExecuteA(QWidget* owner, const char* operation, const char* file,
                   const char* parameters, const char* directory, int showCommand)
{
    if (g_recorder) {
        ShellRequest request;
        request.owner = owner;
        request.hasOperation = operation != nullptr;
        request.operation = operation ? operation : "";
        request.file = file ? file : "";
        request.parameters = parameters ? parameters : "";
        request.hasDirectory = directory != nullptr;
        request.directory = directory ? directory : "";
        request.showCommand = showCommand;
        g_recorder(request);
        return SE_STARTED;
    }

    const std::string name = file ? file : "";
    const std::string params = parameters ? parameters : "";
    if (name.empty()) {
        ShowFailure(owner, "Cannot start a program: no program was named.");
        return SE_ERR_FNF;
    }
    if (operation && ::strcasecmp(operation, "open") != 0) {
        ShowFailure(owner, "Cannot start " + Quoted(name) + ": the operation " + Quoted(operation) +
                               " is not supported.");
        return SE_ERR_NOASSOC;
    }

    std::vector<std::string> args;
    std::string what; // names the program in a failure message
    const std::string found = FindProgramOnPath(name);
    if (!found.empty()) {
        args.push_back(found);
        for (std::string& arg : SplitWindowsCommandLine(params))
            args.push_back(std::move(arg));
        what = Quoted(found);
    } else if (::strcasecmp(name.c_str(), "iexplore.exe") == 0) {
        const std::string opener = FindProgramOnPath("xdg-open");
        if (opener.empty()) {
            ShowFailure(owner, "Cannot start " + Quoted(name) +
                                   ": no such program and no web browser opener (xdg-open) was found.");
            return SE_ERR_FNF;
        }
        args = {opener, BrowserTarget(params)};
        what = "the web browser opener " + Quoted(opener) + " for " + Quoted(name);
    } else {
        ShowFailure(owner, "Cannot start " + Quoted(name) + ": no such program was found.");
        return SE_ERR_FNF;
    }

    SpawnFailure failure;
    if (!SpawnDetached(args, directory, failure)) {
        std::string message = "Cannot start " + what;
        if (failure.stage == static_cast<int>(SpawnStage::Directory))
            message += " in the folder " + Quoted(directory);
        message += ": " + SystemErrorText(failure.error) + ".";
        ShowFailure(owner, message);
        return ResultForError(failure.error);
    }
    return SE_STARTED;
}
