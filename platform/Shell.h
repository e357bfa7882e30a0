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

struct ShellRequest {
    QWidget* owner = nullptr;
    std::string operation;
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
// Returns a value above 32 on success, as the shell function it stands for.
long ShellExecuteA(QWidget* owner, const char* operation, const char* file,
                   const char* parameters, const char* directory, int showCommand);

// Tests see every request here instead of a launch while a recorder is set.
using ShellRecorder = std::function<void(const ShellRequest&)>;
void SetShellRecorder(ShellRecorder recorder);

// The Windows command-line rules: blanks separate; double quotes group; 2n
// backslashes before a quote give n and the quote acts, 2n+1 give n and a
// literal quote; "" inside a quoted part gives one quote.
std::vector<std::string> SplitWindowsCommandLine(const std::string& parameters);
