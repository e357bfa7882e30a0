// The shell stand-in for real: programs found on PATH, the browser opener,
// detaching, descriptors, signals, and what the user sees when nothing starts.
#include "export/LaunchBrowser.h"
#include "tests/support/ShellTestSupport.h"

#include "platform/ApplicationState.h"
#include "platform/CommandLine.h"
#include "platform/Shell.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <ostream>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Args = std::vector<std::string>;

// ---- The splitting rules on their own ----

struct SplitCase {
    const char* label;
    std::string line;
    Args args;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.label; }

class WindowsCommandLine : public ::testing::TestWithParam<SplitCase> {};

TEST_P(WindowsCommandLine, SplitsAsAProgramThereWouldReceiveIt)
{
    EXPECT_EQ(SplitWindowsCommandLine(GetParam().line), GetParam().args);
}

// Backslashes are special just in front of a quote: 2n of them give n and the quote opens or
// closes a group, 2n + 1 give n and a literal quote. So three and a quote in OddRunBeforeQuote
// give one backslash and a quote inside the argument, and four in EvenRunBeforeQuote give two and
// open a group that takes in the blank. In DoubledQuoteInsideQuotesGoesOn the pair gives one quote
// and the group stays open, which is why the rest of the line is a single argument.
INSTANTIATE_TEST_SUITE_P(
    Rules, WindowsCommandLine,
    ::testing::Values(
        SplitCase{"Empty", "", {}},
        SplitCase{"OnlyBlanks", " \t  ", {}},
        SplitCase{"BlanksAndTabsSeparate", "  a \t b  c ", {"a", "b", "c"}},
        SplitCase{"QuotesGroup", "\"a b c\" d e", {"a b c", "d", "e"}},
        SplitCase{"EscapedQuoteAndEscapedBackslash", "\"ab\\\"c\" \"\\\\\" d", {"ab\"c", "\\", "d"}},
        SplitCase{"BackslashesLiteralElsewhere", "a\\\\\\b d\"e f\"g h", {"a\\\\\\b", "de fg", "h"}},
        SplitCase{"OddRunBeforeQuote", "a\\\\\\\"b c d", {"a\\\"b", "c", "d"}},
        SplitCase{"EvenRunBeforeQuote", "a\\\\\\\\\"b c\" d e", {"a\\\\b c", "d", "e"}},
        SplitCase{"DoubledQuoteInsideQuotesGoesOn", "a\"b\"\" c d", {"ab\" c d"}},
        SplitCase{"EmptyQuotesAreAnArgument", "a \"\" b", {"a", "", "b"}},
        SplitCase{"UnclosedQuoteRunsToTheEnd", "a \"b c ", {"a", "b c "}},
        SplitCase{"TrailingBackslashes", "a\\\\ b\\", {"a\\\\", "b\\"}},
        SplitCase{"HighBytesUnchanged", "\xe9\xff \"\xc3\xa9 x\"", {"\xe9\xff", "\xc3\xa9 x"}}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.label); });

// ---- Launches through stub programs ----

struct LaunchCase {
    const char* label;
    std::string target;  // @M@ stands for a marker file that must never appear
    Args windowsArgs;    // what "iexplore.exe" on PATH receives
    // An empty target still makes one argument here, an empty string, whereas it adds none to
    // windowsArgs.
    std::string address; // what the web browser opener receives, as one argument
};

void PrintTo(const LaunchCase& c, std::ostream* os) { *os << c.label; }

std::string WithMarker(std::string text, const std::string& marker)
{
    // Each search starts from the beginning again, so the marker's own path must not contain the
    // placeholder, or the loop would not end.
    for (std::size_t at; (at = text.find("@M@")) != std::string::npos;)
        text.replace(at, 3, marker);
    return text;
}

// PATH holds only the test's own folder; failures are recorded, not shown.
class ShellLaunch : public ::testing::Test {
protected:
    // bin is declared before path_ and so exists by the time its folder is put on PATH; on the way
    // out path_ is destroyed before the folder goes. Keep that order of members.
    ShellLaunch() : path_(bin.Path()) {}

    struct Failure {
        QWidget* owner;
        std::string message;
    };

    TempDir bin;
    TempDir out;
    TempDir scratch;
    QWidget mainWindow;
    std::vector<Failure> failures;

private:
    ScopedPath path_;
    // Takes the place of showing the message. The lambda holds this, so failures has to be
    // declared earlier and outlive the reporter.
    ScopedShellFailureReporter reporter_{[this](QWidget* owner, const std::string& message) {
        failures.push_back({owner, message});
    }};
};

class ShellLaunchTargets : public ShellLaunch, public ::testing::WithParamInterface<LaunchCase> {};

TEST_P(ShellLaunchTargets, IexploreOnPathGetsTheWindowsSplit)
{
    const std::string marker = scratch.File("marker");
    const std::string target = WithMarker(GetParam().target, marker);
    WriteRecordingStub(bin.Path(), "iexplore.exe", out.Path());
    WriteRecordingStub(bin.Path(), "xdg-open", scratch.File("unused")); // must not be chosen

    LaunchBrowser(&mainWindow, target);

    Args expected;
    for (const std::string& arg : GetParam().windowsArgs)
        expected.push_back(WithMarker(arg, marker));
    EXPECT_EQ(RecordedArguments(out.Path()), expected);
    // Several targets hold a touch of the marker. If a shell had interpreted the text, the file
    // would be there.
    EXPECT_FALSE(PathExists(marker)) << "part of the target ran as a command";
    EXPECT_TRUE(failures.empty());
}

TEST_P(ShellLaunchTargets, WithoutIexploreTheOpenerGetsWhatAnAddressBarWouldOpen)
{
    const std::string marker = scratch.File("marker");
    const std::string target = WithMarker(GetParam().target, marker);
    WriteRecordingStub(bin.Path(), "xdg-open", out.Path());

    LaunchBrowser(&mainWindow, target);

    // The address is compared as a list of one, so an address broken up at its blanks fails even
    // if the pieces are right.
    EXPECT_EQ(RecordedArguments(out.Path()), Args{WithMarker(GetParam().address, marker)});
    EXPECT_FALSE(PathExists(marker)) << "part of the target ran as a command";
    EXPECT_TRUE(failures.empty());
}

// One target, two readings. The blank in /tmp/My Sites/sites.html splits it for iexplore.exe, but
// the opener gets the path whole. Other non-empty text without a scheme gets the http one, with
// blanks as %20 and a tab as %09, while quotes stay. In UnclosedQuoteKeepsTheFinalBlank the
// argument ends with a blank that the target lacks: the parameter text goes on with a blank after
// the target, and the open quote takes it in. localhost:8080 is a host with a port in spite of its
// colon, but mailto: counts as a scheme.
INSTANTIATE_TEST_SUITE_P(
    Targets, ShellLaunchTargets,
    ::testing::Values(
        LaunchCase{"Url", "http://example.com/a?b=1&c=2", {"-new", "http://example.com/a?b=1&c=2"},
                   "http://example.com/a?b=1&c=2"},
        // A path is the file it names, found or not (here not), blanks and all.
        LaunchCase{"Blanks", "/tmp/My Sites/sites.html", {"-new", "/tmp/My", "Sites/sites.html"},
                   "/tmp/My Sites/sites.html"},
        LaunchCase{"Tab", "a\tb", {"-new", "a", "b"}, "http://a%09b"},
        LaunchCase{"QuotesGroup", "say \"hello world\"", {"-new", "say", "hello world"},
                   "http://say%20\"hello%20world\""},
        LaunchCase{"QuotesInsideAWord", "a\"b c\"d", {"-new", "ab cd"}, "http://a\"b%20c\"d"},
        LaunchCase{"DoubledQuoteInsideQuotes", "\"a\"\"b c\"", {"-new", "a\"b c"}, "http://\"a\"\"b%20c\""},
        LaunchCase{"EmptyQuotes", "\"\"", {"-new", ""}, "http://\"\""},
        LaunchCase{"UnclosedQuoteKeepsTheFinalBlank", "\"a b", {"-new", "a b "}, "http://\"a%20b"},
        LaunchCase{"BackslashesAlone", "C:\\dir\\sub\\", {"-new", "C:\\dir\\sub\\"}, "http://C:\\dir\\sub\\"},
        LaunchCase{"EvenBackslashesBeforeQuote", "C:\\dir\\\\\"x y\"", {"-new", "C:\\dir\\x y"},
                   "http://C:\\dir\\\\\"x%20y\""},
        LaunchCase{"OddBackslashesBeforeQuote", "a\\\\\\\"b c", {"-new", "a\\\"b", "c"}, "http://a\\\\\\\"b%20c"},
        LaunchCase{"Semicolon", "x;touch @M@", {"-new", "x;touch", "@M@"}, "http://x;touch%20@M@"},
        LaunchCase{"CommandSubstitution", "$(touch @M@)", {"-new", "$(touch", "@M@)"}, "http://$(touch%20@M@)"},
        LaunchCase{"QuotedCommandSubstitution", "\"$(touch @M@)\"", {"-new", "$(touch @M@)"},
                   "http://\"$(touch%20@M@)\""},
        LaunchCase{"Backticks", "`touch @M@`|touch @M@", {"-new", "`touch", "@M@`|touch", "@M@"},
                   "http://`touch%20@M@`|touch%20@M@"},
        // Never an option of the opener's.
        LaunchCase{"LeadingDash", "-private", {"-new", "-private"}, "http://-private"},
        // A scheme starts with a letter: this is a host and a port-like tail.
        LaunchCase{"DashBeforeAColon", "-x:y", {"-new", "-x:y"}, "http://-x:y"},
        LaunchCase{"FileAddress", "file:///tmp/a b.html", {"-new", "file:///tmp/a", "b.html"},
                   "file:///tmp/a%20b.html"},
        LaunchCase{"NonAscii", "http://\xe4\xbe\x8b.jp/caf\xc3\xa9?\xe9\xff",
                   {"-new", "http://\xe4\xbe\x8b.jp/caf\xc3\xa9?\xe9\xff"}, "http://\xe4\xbe\x8b.jp/caf\xc3\xa9?\xe9\xff"},
        LaunchCase{"NoScheme", "www.debian.org", {"-new", "www.debian.org"}, "http://www.debian.org"},
        LaunchCase{"HostAndPort", "localhost:8080/a b", {"-new", "localhost:8080/a", "b"},
                   "http://localhost:8080/a%20b"},
        LaunchCase{"SchemeWithBlanksAround", "  https://x.example/a b\t", {"-new", "https://x.example/a", "b"},
                   "https://x.example/a%20b"},
        LaunchCase{"OpaqueScheme", "mailto:someone@example.com", {"-new", "mailto:someone@example.com"},
                   "mailto:someone@example.com"},
        LaunchCase{"Empty", "", {"-new"}, ""}),
    [](const ::testing::TestParamInfo<LaunchCase>& info) { return std::string(info.param.label); });

// Files that someone left in the working folder decide nothing: one named as
// a host does not turn the site into a local path, one named as an option of
// the opener's does not become one.
TEST_F(ShellLaunch, FilesInTheWorkingFolderNeverTurnASiteIntoAPathOrAnOption)
{
    for (const char* name : {"www.debian.org", "--manual", "-x:y", "sites.html"})
        WriteFileBytes(scratch.File(name), {});
    char* previous = ::getcwd(nullptr, 0);
    ASSERT_NE(previous, nullptr);
    // The working folder belongs to the whole process, so it has to be put back below; the checks
    // in between are EXPECTs, which do not leave the test early.
    ASSERT_EQ(::chdir(scratch.Path().c_str()), 0);
    const struct {
        const char* target;
        const char* address;
    } cases[] = {
        {"www.debian.org", "http://www.debian.org"},
        {"--manual", "http://--manual"},
        {" -x:y", "http://-x:y"},
        {"sites.html", "http://sites.html"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        // A new folder for each round, so that arguments recorded by the previous stub cannot be
        // read as this one's.
        const TempDir recorded;
        WriteRecordingStub(bin.Path(), "xdg-open", recorded.Path());
        LaunchBrowser(&mainWindow, c.target);
        EXPECT_EQ(RecordedArguments(recorded.Path()), Args{c.address});
    }
    EXPECT_EQ(::chdir(previous), 0);
    std::free(previous);
    EXPECT_TRUE(failures.empty());
}

// ---- Detached start ----

struct ProcStat {
    char state = '?';
    long ppid = -1;
    long session = -1;
};

// Fields 3, 4 and 6 of /proc/<pid>/stat; the name in parentheses may hold anything.
bool ReadProcStat(long pid, ProcStat& st)
{
    std::string text;
    try {
        // A process may end between being listed and being read; that is an answer here, not an
        // error.
        text = ReadText("/proc/" + std::to_string(pid) + "/stat");
    } catch (...) {
        return false;
    }
    // The last parenthesis, because the program's name may contain one: in 12 (a) b) S 1 the
    // fields start after the second.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return false;
    std::istringstream rest(text.substr(close + 1));
    long pgrp = 0;
    rest >> st.state >> st.ppid >> pgrp >> st.session;
    return static_cast<bool>(rest);
}

// Every process whose parent is this one, zombies included.
std::vector<long> OurChildren()
{
    std::vector<long> children;
    DIR* proc = opendir("/proc");
    if (!proc)
        return children;
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        ProcStat st;
        // Keeps the entries whose whole name is a positive number: for self, strtol stops at the
        // first letter, so end does not reach the terminator. A process that has gone by now is
        // skipped.
        if (*end == '\0' && pid > 0 && ReadProcStat(pid, st) && st.ppid == getpid())
            children.push_back(pid);
    }
    closedir(proc);
    return children;
}

TEST_F(ShellLaunch, ProgramIsDetachedNeverWaitedForAndLeavesNoZombie)
{
    // The stub stays up until the file go appears, so the program is still running during the
    // checks that follow.
    WriteRecordingStub(bin.Path(), "iexplore.exe", out.Path(), /*waitForGo=*/true);

    const long result = ShellExecuteA(&mainWindow, "open", "iexplore.exe", "-new x ", nullptr, SW_SHOWNORMAL);
    // ShellExecute keeps the Windows convention: values above 32 mean success, the rest are error
    // codes.
    EXPECT_GT(result, 32);
    // The stub is still waiting for "go": the call did not wait for it.
    EXPECT_FALSE(PathExists(out.File("count")));

    ASSERT_TRUE(WaitUntil([&] { return PathExists(out.File("pid")); }, std::chrono::seconds(10),
                          std::chrono::milliseconds(10)));
    const long pid = std::atol(ReadText(out.File("pid")).c_str());
    ProcStat st;
    ASSERT_TRUE(ReadProcStat(pid, st));
    // Both must differ: another parent means that its end is not ours to collect, another session
    // that it is cut off from our terminal and from signals to our process group.
    EXPECT_NE(st.ppid, static_cast<long>(getpid())) << "the program is our child";
    EXPECT_NE(st.session, static_cast<long>(getsid(0))) << "the program shares our session";
    // The program still runs at this point, so an empty list shows that whatever forked it has
    // ended and been reaped already.
    EXPECT_EQ(OurChildren(), std::vector<long>{}) << "a helper process was left behind";

    WriteFileBytes(out.File("go"), {});
    EXPECT_EQ(RecordedArguments(out.Path()), (Args{"-new", "x"}));
    // Give the stub a moment to exit; no zombie of it may be ours.
    WaitUntil([&] { return !ReadProcStat(pid, st) || st.state == 'Z'; }, std::chrono::seconds(1),
              std::chrono::milliseconds(10));
    EXPECT_EQ(OurChildren(), std::vector<long>{});
    EXPECT_TRUE(failures.empty());
}

TEST_F(ShellLaunch, NoDescriptorOfOursReachesTheProgram)
{
    // Descriptors opened without close-on-exec, as a library might.
    const std::string probe = scratch.File("leak-probe");
    WriteFileBytes(probe, {});
    const int file = open(probe.c_str(), O_RDONLY);
    int pipeEnds[2];
    // pipe and the open above set no close-on-exec flag, so an exec would hand these descriptors
    // on unless the launch closes them.
    ASSERT_EQ(pipe(pipeEnds), 0);
    ASSERT_GE(file, 0);
    const std::string stub = WriteRecordingStub(bin.Path(), "iexplore.exe", out.Path());

    struct stat pipeStat {};
    ASSERT_EQ(fstat(pipeEnds[0], &pipeStat), 0);
    const std::string ourPipe = "pipe:[" + std::to_string(pipeStat.st_ino) + "]";

    LaunchBrowser(&mainWindow, "x");
    // The result is not needed. The descriptors are closed after this point and not before, so
    // they were open here while the program started.
    RecordedArguments(out.Path());
    close(file);
    close(pipeEnds[0]);
    close(pipeEnds[1]);

    // Above 2 the stub's shell holds only its own script and copies it makes
    // of its standard descriptors.
    const std::string listing = ReadText(out.File("fds"));
    std::map<int, std::string> fds;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t arrow = line.find(" -> ");
        if (arrow == std::string::npos)
            continue;
        // Takes the last word before the arrow as the number. A line that ends in 10:05 3 ->
        // /dev/null gives fds[3] = /dev/null; lines without an arrow were skipped above.
        const std::size_t nameStart = line.rfind(' ', arrow - 1) + 1;
        fds[std::atoi(line.substr(nameStart, arrow - nameStart).c_str())] = line.substr(arrow + 4);
    }
    // Stops here if one is absent: the loop below looks these up with operator[], which would add
    // an empty entry and compare with that.
    ASSERT_TRUE(fds.count(0) && fds.count(1) && fds.count(2)) << listing;
    for (const auto& [fd, target] : fds) {
        if (fd > 2) {
            EXPECT_TRUE(target == stub || target == fds[0] || target == fds[1] || target == fds[2])
                << "descriptor " << fd << " -> " << target << " reached the program\n" << listing;
        }
    }
    EXPECT_EQ(listing.find("leak-probe"), std::string::npos) << listing;
    EXPECT_EQ(listing.find(ourPipe), std::string::npos) << listing;
}

// ---- Signals around the launch ----

// Kept in memory that every child shares: how often our handler ran in a
// process other than this one.
struct HandlerRuns {
    pid_t parent;
    std::atomic<int> inOtherProcesses;
};
// A handler is given just the signal number, so it reaches the counters through this global. A
// forked child has the same pointer to the same mapping.
HandlerRuns* g_runs = nullptr;

// Does no more than getpid and a lock-free atomic add, both allowed inside a signal handler.
void RecordingHandler(int)
{
    if (::getpid() != g_runs->parent)
        g_runs->inOtherProcesses.fetch_add(1);
}

TEST_F(ShellLaunch, OurSignalHandlersNeverRunInTheChildren)
{
    ASSERT_EQ(::symlink("/bin/true", bin.File("iexplore.exe").c_str()), 0);
    // MAP_SHARED is what lets a count made in a child be seen here; ordinary memory is copied at
    // fork, and the parent would read 0 whatever happened.
    void* shared = ::mmap(nullptr, sizeof(HandlerRuns), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    g_runs = new (shared) HandlerRuns{::getpid(), {0}};
    // An atomic that needs a lock would keep it in each process's own memory and not protect the
    // count.
    static_assert(std::atomic<int>::is_always_lock_free, "shared between processes");

    struct sigaction recording{}, old{};
    recording.sa_handler = RecordingHandler;
    sigemptyset(&recording.sa_mask);
    recording.sa_flags = SA_RESTART; // as the program's own SIGTERM handler
    ASSERT_EQ(::sigaction(SIGUSR1, &recording, &old), 0);

    // Signals to the process group reach a child until it has a session of
    // its own. In a group of its own the test reaches no other process.
    const pid_t oldGroup = ::getpgrp();
    ASSERT_EQ(::setpgid(0, 0), 0);
    std::atomic<bool> stop{false};
    // Signals without pause, since the moment between the fork and the child's own session is
    // short. kill with 0 reaches the whole group, this process included, so the handler must
    // already be installed: SIGUSR1 ends a process by default.
    std::thread sender([&] {
        while (!stop.load())
            ::kill(0, SIGUSR1);
    });
    int started = 0;
    for (int i = 0; i < 40; ++i)
        started += ShellExecuteA(&mainWindow, "open", "iexplore.exe", "", nullptr, SW_SHOWNORMAL) > 32;
    stop = true;
    // The sender has to be gone before the next two lines: after them its signals would go to the
    // old group, and find this process with its former SIGUSR1 handling.
    sender.join();
    ::setpgid(0, oldGroup);
    ::sigaction(SIGUSR1, &old, nullptr);

    // The signals must not make a launch fail either, for instance by interrupting a system call
    // in it.
    EXPECT_EQ(started, 40);
    EXPECT_EQ(g_runs->inOtherProcesses.load(), 0) << "our handler ran in a child";
    EXPECT_TRUE(failures.empty());
    g_runs = nullptr;
    ::munmap(shared, sizeof(HandlerRuns));
}

TEST_F(ShellLaunch, TheProgramStartsWithNoSignalBlockedOrIgnored)
{
    // What a program could inherit from us (exec itself resets only the
    // signals that have handlers).
    sigset_t blocked, oldMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    // A forked child starts with the calling thread's mask, and exec keeps it, so the launch has
    // to clear it for the program.
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &oldMask), 0);
    struct sigaction ignore{}, oldHup{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGHUP, &ignore, &oldHup);

    // cp reads its own status, as exec left it.
    const std::string status = out.File("status");
    // /proc/self is resolved by cp, so it copies its own status and not ours. Its full path is
    // given because PATH holds just the test's folder.
    const long result = ShellExecuteA(&mainWindow, "open", "/bin/cp", ("/proc/self/status " + status).c_str(),
                                      nullptr, SW_SHOWNORMAL);
    ::sigaction(SIGHUP, &oldHup, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    // Checked after the mask and SIGHUP are put back, since a failed ASSERT leaves the test at
    // once.
    ASSERT_GT(result, 32);

    // The last line of the status, once cp has written it all.
    std::string text;
    WaitUntil(
        [&] {
            // Reads the file again each time, as cp may have created it without having written
            // everything. After a timeout the last text read remains, and the check on the fields
            // prints it if they are missing.
            text = PathExists(status) ? ReadText(status) : "";
            return text.find("nonvoluntary_ctxt_switches") != std::string::npos;
        },
        std::chrono::seconds(5), std::chrono::milliseconds(10));
    std::map<std::string, std::string> fields;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t colon = line.find(':');
        const std::size_t value = line.find_first_not_of(" \t", colon + 1);
        if (colon != std::string::npos && value != std::string::npos)
            fields[line.substr(0, colon)] = line.substr(value);
    }
    ASSERT_TRUE(fields.count("SigBlk") && fields.count("SigIgn")) << text;
    // A mask of 16 hex digits in which signal n is bit n - 1. A SIGHUP left ignored, signal 1,
    // would make the SigIgn mask below end in 1.
    EXPECT_EQ(fields["SigBlk"], "0000000000000000") << "signals blocked in the program";
    EXPECT_EQ(fields["SigIgn"], "0000000000000000") << "signals ignored in the program";
}

// ---- When nothing can be started ----

TEST_F(ShellLaunch, NoBrowserAtAllIsReportedByTheShellOnce)
{
    // PATH leads to an empty folder, so both the program and the opener are looked up in vain, yet
    // there must be a single report.
    LaunchBrowser(&mainWindow, "http://example.com/"); // no throw, nothing of its own
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].owner, &mainWindow);
    EXPECT_EQ(failures[0].message,
              "Cannot start \"iexplore.exe\": no such program and no web browser opener (xdg-open) was found.");
}

struct FailureCase {
    const char* label;
    const char* brokenProgram; // made unrunnable in the PATH folder, or null
    const char* operation;
    const char* file;
    const char* directory;
    long result;
    // Start and end are compared apart, leaving room for details in between that the test does not
    // fix.
    std::string messageStart;  // @B@ stands for the PATH folder
    std::string messageEnd;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.label; }

class ShellLaunchFailures : public ShellLaunch, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ShellLaunchFailures, ReturnsAnErrorAndNamesWhatCouldNotStart)
{
    const FailureCase& c = GetParam();
    if (c.brokenProgram)
        WriteBrokenProgram(bin.Path(), c.brokenProgram);
    const long result = ShellExecuteA(&mainWindow, c.operation, c.file, "-new x ", c.directory, SW_SHOWNORMAL);
    EXPECT_EQ(result, c.result);
    EXPECT_LE(result, 32);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].owner, &mainWindow);
    std::string expectedStart = c.messageStart;
    for (std::size_t at; (at = expectedStart.find("@B@")) != std::string::npos;)
        expectedStart.replace(at, 3, bin.Path());
    EXPECT_EQ(failures[0].message.substr(0, expectedStart.size()), expectedStart) << failures[0].message;
    // An empty messageEnd fits every message, so for those cases the start alone decides.
    EXPECT_TRUE(failures[0].message.ends_with(c.messageEnd)) << failures[0].message;
}

// The first two programs are found on PATH but cannot be executed, so the message gives the full
// path; a name that is not found is given as the caller wrote it. For UnknownOperation the
// operation is blamed although iexplore.exe is missing as well. For MissingWorkingFolder the
// folder is the reason, and the message names it beside the program.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShellLaunchFailures,
    ::testing::Values(
        FailureCase{"IexploreCannotExec", "iexplore.exe", "open", "iexplore.exe", nullptr, SE_ERR_FNF,
                    "Cannot start \"@B@/iexplore.exe\": ", "No such file or directory."},
        FailureCase{"OpenerCannotExec", "xdg-open", "open", "iexplore.exe", nullptr, SE_ERR_FNF,
                    "Cannot start the web browser opener \"@B@/xdg-open\" for \"iexplore.exe\": ",
                    "No such file or directory."},
        FailureCase{"OtherProgramMissing", nullptr, "open", "notepad.exe", nullptr, SE_ERR_FNF,
                    "Cannot start \"notepad.exe\": no such program was found.", ""},
        FailureCase{"UnknownOperation", nullptr, "print", "iexplore.exe", nullptr, SE_ERR_NOASSOC,
                    "Cannot start \"iexplore.exe\": the operation \"print\" is not supported.", ""},
        FailureCase{"MissingWorkingFolder", nullptr, "open", "/bin/true", "/nonexistent-folder", SE_ERR_FNF,
                    "Cannot start \"/bin/true\" in the folder \"/nonexistent-folder\": ",
                    "No such file or directory."}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.label); });

// ---- The web browser opener's end ----

// An opener that ends at once with an error is reported with what its status
// means; one that ends well is not.
struct OpenerEndCase {
    const char* label;
    std::string body;
    std::string reason; // empty: no failure
};

void PrintTo(const OpenerEndCase& c, std::ostream* os) { *os << c.label; }

class OpenerEnds : public ShellLaunch, public ::testing::WithParamInterface<OpenerEndCase> {};

TEST_P(OpenerEnds, AreReportedWhenTheyAreErrors)
{
    WriteShellProgram(bin.Path(), "xdg-open", GetParam().body);
    LaunchBrowser(&mainWindow, "www.debian.org");
    if (GetParam().reason.empty()) {
        EXPECT_TRUE(failures.empty());
        return;
    }
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].owner, &mainWindow);
    EXPECT_EQ(failures[0].message, "The web browser opener \"" + bin.File("xdg-open") +
                                       "\" for \"iexplore.exe\" could not open \"http://www.debian.org\": " +
                                       GetParam().reason + ".");
}

// Statuses 3 and 4 are ones xdg-open documents, so the reason adds a meaning; 9 is given bare. In
// Killed the script's shell sends signal 9 to itself, which leaves no exit status to report.
INSTANTIATE_TEST_SUITE_P(
    Statuses, OpenerEnds,
    ::testing::Values(OpenerEndCase{"Success", "exit 0", ""},
                      OpenerEndCase{"NoBrowser", "exit 3",
                                    "it ended with exit status 3 (a required tool could not be found)"},
                      OpenerEndCase{"BrowserFailed", "exit 4", "it ended with exit status 4 (the action failed)"},
                      OpenerEndCase{"OtherStatus", "exit 9", "it ended with exit status 9"},
                      OpenerEndCase{"Killed", "kill -9 $$", "it was ended by signal 9"}),
    [](const ::testing::TestParamInfo<OpenerEndCase>& info) { return std::string(info.param.label); });

std::chrono::milliseconds Since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

// A browser that the opener waits for stays up: it has started, and what it
// does later is not the launch's business. Without a watcher of the windows
// the launch waits for the opener, no longer than its limit.
TEST_F(ShellLaunch, AnOpenerStillRunningAfterItsWatchHasStarted)
{
    const std::string go = out.File("go");
    // Runs until go appears or 400 rounds of 0.05 seconds have passed, about 20 seconds, so it
    // ends by itself even if go is not written. sleep is given by its path, as PATH has no system
    // folders. The exit 4 at the end would be reported if the launch were still watching.
    WriteShellProgram(bin.Path(), "xdg-open",
                      "n=0; while [ ! -e '" + go + "' ] && [ $n -lt 400 ]; do /bin/sleep 0.05; n=$((n+1)); done; exit 4");
    const auto start = std::chrono::steady_clock::now();
    LaunchBrowser(&mainWindow, "https://example.com/");
    const std::chrono::milliseconds waited = Since(start);
    // Lets the opener end, with an error, once the launch has returned: that error must no longer
    // be reported.
    WriteFileBytes(go, {});
    EXPECT_GE(waited, std::chrono::milliseconds(kOpenerWatchMs - 100));
    EXPECT_LT(waited, std::chrono::milliseconds(kOpenerWatchMs + 2000));
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(OurChildren(), std::vector<long>{}) << "the watch left a process of ours";
}

// With the windows' watcher the launch returns at once; the opener's end
// is told once its descriptor can be read.
TEST_F(ShellLaunch, WithAWatcherTheLaunchReturnsAtOnceAndTheEndIsToldLater)
{
    // Slow enough to tell a launch that waits from one that does not: a waiting one would take a
    // second, over the 500 ms allowed below.
    WriteShellProgram(bin.Path(), "xdg-open", "/bin/sleep 1; exit 3");
    int fd = -1;
    std::function<void(QWidget*)> ended;
    QWidget* watchedFor = nullptr;
    // Keeps what it is given and does nothing with it, so the test itself plays the event loop: it
    // waits for the descriptor and then calls ended.
    ScopedShellEndWatcher watcher([&](QWidget* owner, int descriptor, std::function<void(QWidget*)> then) {
        watchedFor = owner;
        fd = descriptor;
        ended = std::move(then);
    });
    const auto start = std::chrono::steady_clock::now();
    LaunchBrowser(&mainWindow, "www.debian.org");
    EXPECT_LT(Since(start), std::chrono::milliseconds(500)) << "the launch waited for the opener";
    ASSERT_GE(fd, 0);
    EXPECT_EQ(watchedFor, &mainWindow);
    EXPECT_TRUE(failures.empty());

    pollfd readable{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&readable, 1, kOpenerWatchMs + 2000), 1) << "the watch never ended";
    // Collects the opener's end, reports it for the window passed in and closes the descriptor,
    // which the checks below confirm.
    ended(&mainWindow);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_TRUE(failures[0].message.ends_with(": it ended with exit status 3 (a required tool could not be found)."))
        << failures[0].message;
    // fcntl gives -1 on a number that is not open, which is the wanted result here.
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "the descriptor was left open";
    EXPECT_EQ(OurChildren(), std::vector<long>{}) << "the watch left a process of ours";
}

} // namespace
