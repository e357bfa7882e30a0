/*
 * Starts a program and a window manager as child processes on an X display and drives the windows
 * through shell commands, with Tool's trimmed output as the only thing that comes back. SetUp
 * checks the display and the tools first, then brings up openbox and copies the program into the
 * test's folder. TearDown kills and reaps the pids left in wm and program, so a test that has
 * already reaped the program sets program back to -1.
 */
#include "RealWindowFixture.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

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

pid_t Spawn(const std::vector<std::string>& argv, const std::string& cwd, const std::vector<std::string>& env)
{
    // Everything the child needs is made before the fork.
    std::vector<std::string> entries = env;
    for (char** e = environ; *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        // The length takes in the '=', so names match whole: for an inherited PATH=/bin it is 5,
        // and PATH=/opt in env replaces it while PATHS=/opt does not.
        const std::size_t nameLength = eq ? static_cast<std::size_t>(eq - *e) + 1 : std::strlen(*e);
        bool replaced = false;
        for (const std::string& added : env)
            replaced = replaced || added.compare(0, nameLength, *e, nameLength) == 0;
        if (!replaced)
            entries.push_back(*e);
    }
    std::vector<char*> envp;
    for (std::string& entry : entries)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(cwd.c_str()) != 0)
            ::_exit(126);
        ::execvpe(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

std::string FindWindow(const std::string& title)
{
    // The anchors keep out longer titles that contain this one. The title goes unescaped into a
    // quoted pattern, so it must hold no quotes or pattern characters.
    return Tool("xdotool search --onlyvisible --name '^" + title + "$' | head -n 1");
}

std::string WaitForWindow(const std::string& title, std::chrono::seconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        std::string id = FindWindow(title);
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
        // WNOHANG gives 0 while the child runs and its pid once it has ended. That also reaps it,
        // so a second wait for the same pid returns false at the limit.
        if (::waitpid(pid, status, WNOHANG) == pid)
            return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

void RealWindowFixture::SetUp()
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
    for (const char* tool : {"openbox", "xdotool", "wmctrl"})
        ASSERT_FALSE(Tool(std::string("command -v ") + tool).empty()) << tool << " is missing";
    // No child joins the desktop session the tests may run in; the tests
    // that need a session manager bring their own.
    ::unsetenv("SESSION_MANAGER");
    wm = Spawn({"openbox"}, "/");
    // The window manager is ready once it names itself.
    for (int i = 0; i < 100 && Tool("wmctrl -m").find("Openbox") == std::string::npos; ++i)
        std::this_thread::sleep_for(100ms);
    std::filesystem::copy_file(BinDir() + "/quorvel", dir.File("quorvel"));
    std::filesystem::permissions(dir.File("quorvel"), std::filesystem::perms::owner_all);
}

void RealWindowFixture::TearDown()
{
    // gtest calls TearDown even after a failed assertion in SetUp. The pid may still be -1 then,
    // and kill with -1 would signal every process this user may signal.
    if (program > 0) {
        ::kill(program, SIGKILL);
        ::waitpid(program, nullptr, 0);
    }
    if (wm > 0) {
        ::kill(wm, SIGTERM);
        ::waitpid(wm, nullptr, 0);
    }
}
