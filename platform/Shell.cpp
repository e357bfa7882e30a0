#include "platform/Shell.h"

#include "platform/CommandLine.h"
#include "platform/Exceptions.h"
#include "platform/ProgramSearch.h"
#include "platform/Spawn.h"

#include <cerrno>
#include <cstdio>
#include <strings.h>
#include <sys/wait.h>
#include <vector>

namespace {

// An empty hook is a valid state and selects the built-in behaviour: a real launch, standard
// error, or waiting in place.
ShellRecorder g_recorder;
ShellFailureReporter g_reporter;
ShellEndWatcher g_watcher;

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

// Folds the errno of a failed start into codes that are all at most 32, so callers read each as a
// failure. The errno may come from the change of folder as well as from the exec, so SE_ERR_FNF
// can also mean a missing working folder.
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

std::string SpawnFailureText(const std::string& what, const char* directory, const SpawnFailure& failure)
{
    std::string message = "Cannot start " + what;
    // directory may be null, but Spawn reports this stage only after a chdir to a folder that was
    // given, so Quoted never gets a null here.
    if (failure.stage == static_cast<int>(SpawnStage::Directory))
        message += " in the folder " + Quoted(directory);
    return message + ": " + SystemErrorText(failure.error) + ".";
}

// Compared by range, so the answer does not depend on the locale and a negative char is simply no
// letter.
bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// An RFC 3986 scheme and its colon at the start: a letter first, then
// letters, digits, "+", "-" or "."; not one letter (a Windows drive), nor a
// host followed by its port ("localhost:8080/x").
bool HasScheme(const std::string& text)
{
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos || colon < 2 || !IsAsciiLetter(text[0]))
        return false;
    for (std::size_t i = 1; i < colon; ++i) {
        const char c = text[i];
        if (!IsAsciiLetter(c) && !IsAsciiDigit(c) && c != '+' && c != '-' && c != '.')
            return false;
    }
    std::size_t end = colon + 1;
    while (end < text.size() && IsAsciiDigit(text[end]))
        ++end;
    const bool port = end > colon + 1 && (end == text.size() || text[end] == '/' || text[end] == '?' ||
                                          text[end] == '#');
    return !port;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// What an opener's exit status means, as xdg-open(1) gives them.
std::string OpenerStatusText(const std::string& opener, int status)
{
    if (WIFSIGNALED(status))
        return "it was ended by signal " + std::to_string(WTERMSIG(status));
    const int code = WEXITSTATUS(status);
    std::string text = "it ended with exit status " + std::to_string(code);
    // Indexed by the exit code; slot 0 is never read, because the test below asks for a code above
    // 0.
    static const char* const meanings[] = {nullptr, "an error in its command line",
                                           "a file named on its command line does not exist",
                                           "a required tool could not be found", "the action failed"};
    const std::size_t slash = opener.rfind('/');
    if (opener.compare(slash == std::string::npos ? 0 : slash + 1, std::string::npos, "xdg-open") == 0 &&
        code > 0 && code < static_cast<int>(std::size(meanings)))
        text += std::string(" (") + meanings[code] + ")";
    return text;
}

// Starts the opener on `address` and watches it for a while: an opener that
// ends with an error then is reported, one still running has started.
long StartOpener(QWidget* owner, const std::vector<std::string>& args, const char* directory,
                 const std::string& name)
{
    const std::string what = "the web browser opener " + Quoted(args[0]) + " for " + Quoted(name);
    SpawnFailure failure;
    SpawnWatch watch;
    if (!SpawnWatched(args, directory, kOpenerWatchMs, failure, watch)) {
        ShowFailure(owner, SpawnFailureText(what, directory, failure));
        return ResultForError(failure.error);
    }
    // Copies, because the watcher may call the lambda after this function has returned and args is
    // gone.
    const std::string opener = args[0], address = args[1];
    // Must run once: it closes the descriptor and reaps the intermediate process, which nothing
    // else does. It is mutable because CollectSpawnWatch clears the watch held in the lambda; a
    // second copy of it would still hold the old numbers.
    auto ended = [watch, opener, address, name](QWidget* at) mutable {
        const SpawnEnd end = CollectSpawnWatch(watch);
        // An opener still running at the limit has ended == false and is not reported; death by a
        // signal counts as an error like a non-zero status.
        if (end.ended && !(WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0))
            ShowFailure(at, "The web browser opener " + Quoted(opener) + " for " + Quoted(name) +
                                " could not open " + Quoted(address) + ": " + OpenerStatusText(opener, end.status) +
                                ".");
    };
    if (g_watcher)
        g_watcher(owner, watch.fd, std::move(ended));
    else
        ended(owner); // waits for the watch, which ends within its limit
    return SE_STARTED;
}

} // namespace

std::string AddressBarTarget(const std::string& typed)
{
    std::size_t begin = 0, end = typed.size();
    while (begin < end && IsBlank(typed[begin]))
        ++begin;
    while (end > begin && IsBlank(typed[end - 1]))
        --end;
    std::string text = typed.substr(begin, end - begin);
    // Only an absolute path or a file: address names a local file: a bare
    // name is never looked up, so that files someone left in the working
    // folder cannot turn a host into a path, or a site into an option.
    if (text.empty() || text[0] == '/' || HasScheme(text))
        return text;
    return "http://" + text;
}

std::string BrowserAddress(const std::string& target)
{
    const std::string address = AddressBarTarget(target);
    // A path opens as the file it names; a missing file is the opener's to
    // report, as an address bar shows it.
    if (address.empty() || address[0] == '/')
        return address;
    std::string encoded;
    static const char hex[] = "0123456789ABCDEF";
    for (const char c : address) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) {
            encoded += '%';
            encoded += hex[byte >> 4];
            encoded += hex[byte & 0x0F];
        } else {
            encoded += c;
        }
    }
    return encoded;
}

ScopedShellRecorder::ScopedShellRecorder(ShellRecorder recorder) : ScopedValue(g_recorder, std::move(recorder)) {}

ScopedShellFailureReporter::ScopedShellFailureReporter(ShellFailureReporter reporter)
    : ScopedValue(g_reporter, std::move(reporter))
{
}

ScopedShellEndWatcher::ScopedShellEndWatcher(ShellEndWatcher watcher) : ScopedValue(g_watcher, std::move(watcher)) {}

long ShellExecuteA(QWidget* owner, const char* operation, const char* file,
                   const char* parameters, const char* directory, int showCommand)
{
    // Comes before every check, so even a request with no name or an unsupported operation is
    // recorded and counts as started. The has flags keep a null apart from an empty string.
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

    const std::string found = FindProgramOnPath(name);
    // A real iexplore.exe on PATH wins; the opener is only the fallback.
    if (found.empty()) {
        if (::strcasecmp(name.c_str(), "iexplore.exe") != 0) {
            ShowFailure(owner, "Cannot start " + Quoted(name) + ": no such program was found.");
            return SE_ERR_FNF;
        }
        const std::string opener = FindProgramOnPath("xdg-open");
        if (opener.empty()) {
            ShowFailure(owner, "Cannot start " + Quoted(name) +
                                   ": no such program and no web browser opener (xdg-open) was found.");
            return SE_ERR_FNF;
        }
        return StartOpener(owner, {opener, BrowserAddress(BrowserTarget(params))}, directory, name);
    }

    // The path found goes in as args[0], since execve does no PATH search of its own.
    std::vector<std::string> args = {found};
    for (std::string& arg : SplitWindowsCommandLine(params))
        args.push_back(std::move(arg));
    SpawnFailure failure;
    // Success means that the exec worked; how the program ends later is not seen here.
    if (!SpawnDetached(args, directory, failure)) {
        ShowFailure(owner, SpawnFailureText(Quoted(found), directory, failure));
        return ResultForError(failure.error);
    }
    return SE_STARTED;
}
