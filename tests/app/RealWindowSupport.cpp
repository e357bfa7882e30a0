#include "tests/app/RealWindowSupport.h"

#include <csignal>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

std::string Tool(const std::string& command)
{
    std::string out;
    if (FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p))
            out += buf;
        ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

namespace {

// In the child after fork(): becomes argv, or ends with 127 as a shell does.
[[noreturn]] void ExecChild(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
}

} // namespace

pid_t Spawn(const std::vector<std::string>& argv, const std::string& cwd)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(cwd.c_str()) != 0)
            ::_exit(126);
        ExecChild(argv);
    }
    return pid;
}

bool Finished::Succeeded() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

Finished RunToEnd(const std::vector<std::string>& argv)
{
    Finished result;
    int out[2];
    if (::pipe(out) != 0)
        return result;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        ::close(out[0]);
        ::close(out[1]);
        ExecChild(argv);
    }
    ::close(out[1]);
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
        result.output.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    ::waitpid(pid, &result.status, 0);
    return result;
}

std::string WaitForWindow(const std::string& title, std::chrono::seconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        std::string id = Tool("xdotool search --onlyvisible --name '^" + title + "$' | head -n 1");
        if (!id.empty())
            return id;
        std::this_thread::sleep_for(100ms);
    }
    return {};
}

void ClickAt(const std::string& window, int x, int y)
{
    Tool("xdotool mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y) +
         " sleep 0.2 click 1");
    std::this_thread::sleep_for(300ms);
}

bool WaitForExit(pid_t pid, int* status, std::chrono::seconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (::waitpid(pid, status, WNOHANG) == pid)
            return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

void WindowManagerTest::SetUp()
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
    for (const char* tool : {"openbox", "xdotool", "wmctrl"})
        ASSERT_FALSE(Tool(std::string("command -v ") + tool).empty()) << tool << " is missing";
    wm = Spawn({"openbox"}, "/");
    // The window manager is ready once it names itself.
    for (int i = 0; i < 100 && Tool("wmctrl -m").find("Openbox") == std::string::npos; ++i)
        std::this_thread::sleep_for(100ms);
}

void WindowManagerTest::TearDown()
{
    if (program > 0) {
        ::kill(program, SIGKILL);
        ::waitpid(program, nullptr, 0);
    }
    if (wm > 0) {
        ::kill(wm, SIGTERM);
        ::waitpid(wm, nullptr, 0);
    }
}

void ProgramCopyTest::SetUp()
{
    WindowManagerTest::SetUp();
    if (HasFatalFailure())
        return;
    std::filesystem::copy_file(BinDir() + "/quorvel", dir.File("quorvel"));
    std::filesystem::permissions(dir.File("quorvel"), std::filesystem::perms::owner_all);
}
