// Our stand-in for the desktop shell's "start this program" request.
#pragma once

#include "platform/ScopedValue.h"

#include <functional>
#include <string>

class QWidget;

constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_SHOWMINNOACTIVE = 7;

// Results, as the shell function gives them: above 32 means started.
constexpr long SE_ERR_RESOURCES = 0;     // no process could be made
constexpr long SE_ERR_FNF = 2;           // no such program
constexpr long SE_ERR_ACCESSDENIED = 5;  // found, but not allowed to run
constexpr long SE_ERR_OOM = 8;
constexpr long SE_ERR_NOASSOC = 31;      // operation not supported, or exec refused otherwise
constexpr long SE_STARTED = 42;

struct ShellRequest {
    QWidget* owner = nullptr;
    std::string operation;
    bool hasOperation = false;
    std::string file;
    std::string parameters;
    bool hasDirectory = false;
    std::string directory;
    int showCommand = 0;
};

// Starts `file` with `parameters`, detached, never through a command shell.
// A program of that name on PATH gets the parameters split by the Windows
// command-line rules; "iexplore.exe" with no such program stands for the
// user's web browser: xdg-open gets the target as a browser's address bar
// would open it (BrowserAddress). When nothing can be started, or xdg-open
// ends with an error within kOpenerWatchMs, the shell itself tells the user
// (below), with `owner` as the owner of what it shows; an opener that is
// still running then (a browser it waits for) has started. `operation` may be
// null or "open"; `directory`, when given, is the program's working folder.
// Returns a value above 32 on success, as the shell function it stands for,
// and SE_ERR_* otherwise (the opener's later error is not in it); raises
// EAbort when the session ends while its box is open.
long ShellExecuteA(QWidget* owner, const char* operation, const char* file,
                   const char* parameters, const char* directory, int showCommand);

constexpr int kOpenerWatchMs = 5000;

// How a browser's address bar reads a typed text, the one rule for every
// place that turns a site's text into an address: blanks around it dropped; a
// URL with a scheme (a letter first, as RFC 3986 has it: "-x:y" has none) or
// an absolute path as it is; anything else (a host and path, such as
// "www.debian.org" or "localhost:8080/x") is a web address, "http://" and the
// text, whatever files the working folder holds. What it gives never starts
// with "-", so no program takes it for an option.
std::string AddressBarTarget(const std::string& typed);

// What the browser opener gets for `target`: AddressBarTarget's reading, with
// blanks and control characters inside a URL percent-encoded.
std::string BrowserAddress(const std::string& target);

// While one of these lives, every request goes to `recorder` instead of a
// launch, and ShellExecuteA returns SE_STARTED (tests).
using ShellRecorder = std::function<void(const ShellRequest&)>;
class ScopedShellRecorder : public ScopedValue<ShellRecorder> {
public:
    explicit ScopedShellRecorder(ShellRecorder recorder);
};

// How the shell tells the user that nothing could be started: the windows'
// box (ShowShellFailureBox in ui/MessageBoxes.h), which the application puts
// in place for as long as it runs; without one the message goes to standard
// error.
using ShellFailureReporter = std::function<void(QWidget* owner, const std::string& message)>;
class ScopedShellFailureReporter : public ScopedValue<ShellFailureReporter> {
public:
    explicit ScopedShellFailureReporter(ShellFailureReporter reporter);
};

// How the shell learns when an opener it watches has ended without holding
// its caller: `watch` calls `ended` from the event loop once `fd` can be read,
// with `owner` or null if that window is gone (the windows' socket notifier,
// WatchShellEnd in ui/MessageBoxes.h, in place for as long as the application
// runs). Without one the shell waits for the opener itself, up to
// kOpenerWatchMs.
using ShellEndWatcher =
    std::function<void(QWidget* owner, int fd, std::function<void(QWidget* owner)> ended)>;
class ScopedShellEndWatcher : public ScopedValue<ShellEndWatcher> {
public:
    explicit ScopedShellEndWatcher(ShellEndWatcher watcher);
};
