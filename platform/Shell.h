// Our stand-in for the desktop shell's "start this program" request.
#pragma once

#include <functional>
#include <string>
#include <vector>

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
// user's web browser, and the target is handed whole to xdg-open. When nothing
// can be started the shell itself tells the user, in a box owned by `owner`.
// `operation` may be null or "open"; `directory`, when given, is the program's
// working folder. Returns a value above 32 on success, as the shell function
// it stands for, and SE_ERR_* otherwise; raises EAbort when the session ends
// while its box is open.
long ShellExecuteA(QWidget* owner, const char* operation, const char* file,
                   const char* parameters, const char* directory, int showCommand);

// Tests see every request here instead of a launch while a recorder is set
// (an empty function removes it); ShellExecuteA then returns SE_STARTED.
using ShellRecorder = std::function<void(const ShellRequest&)>;
void SetShellRecorder(ShellRecorder recorder);

// How the shell tells the user that nothing could be started. The default shows
// a critical message box owned by `owner`, captioned with the application's
// title; tests put their own here (an empty function restores the default).
using ShellFailureReporter = std::function<void(QWidget* owner, const std::string& message)>;
void SetShellFailureReporter(ShellFailureReporter reporter);

// The Windows command-line rules: blanks and tabs separate; double quotes
// group; 2n backslashes before a quote give n and the quote acts, 2n+1 give n
// and a literal quote; "" inside a quoted part gives one quote and the part
// goes on; other backslashes are literal.
std::vector<std::string> SplitWindowsCommandLine(const std::string& parameters);

// Where `file` would be found: a name with a slash as it stands, otherwise the
// first executable regular file of that name in a folder of PATH (empty
// entries, which would mean the current folder, are skipped). Empty when none.
std::string FindProgramOnPath(const std::string& file);
