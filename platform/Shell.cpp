#include "platform/Shell.h"

#include "platform/CommandLine.h"
#include "platform/Exceptions.h"
#include "platform/ProgramSearch.h"
#include "platform/Spawn.h"

#include <cerrno>
#include <cstdio>
#include <strings.h>
#include <vector>

namespace {

ShellRecorder g_recorder;
ShellFailureReporter g_reporter;

// Until the windows put their box in place, standard error is all there is.
void ShowFailure(QWidget* owner, const std::string& message)
{
    if (g_reporter)
        g_reporter(owner, message);
    else
        std::fprintf(stderr, "%s\n", message.c_str());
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

ScopedShellRecorder::ScopedShellRecorder(ShellRecorder recorder) : ScopedValue(g_recorder, std::move(recorder)) {}

ScopedShellFailureReporter::ScopedShellFailureReporter(ShellFailureReporter reporter)
    : ScopedValue(g_reporter, std::move(reporter))
{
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
