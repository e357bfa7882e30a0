#include "RealWindowSupport.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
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

pid_t Spawn(const std::vector<std::string>& argv, const std::string& cwd)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(cwd.c_str()) != 0)
            ::_exit(126);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return pid;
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

std::vector<std::string> WindowsOf(pid_t pid, const std::string& title)
{
    std::string command = "xdotool search --all --onlyvisible --pid " + std::to_string(pid);
    if (!title.empty())
        command += " --name '^" + title + "$'";
    std::istringstream ids(Tool(command));
    std::vector<std::string> out;
    for (std::string id; ids >> id;)
        out.push_back(id);
    return out;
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

void RealWindow::SetUp()
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
    for (const char* tool : {"openbox", "xdotool", "wmctrl", "xprop"})
        ASSERT_FALSE(Tool(std::string("command -v ") + tool).empty()) << tool << " is missing";
    wm = Spawn({"openbox"}, "/");
    // The window manager is ready once it names itself.
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (Tool("wmctrl -m").find("Openbox") == std::string::npos) {
        ASSERT_LT(std::chrono::steady_clock::now(), end) << "openbox did not start";
        std::this_thread::sleep_for(100ms);
    }
    CopyProgram(dir.Path());
}

void RealWindow::TearDown()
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

std::string RealWindow::CopyProgram(const std::string& folder)
{
    const std::string path = folder + "/quorvel";
    std::filesystem::copy_file(BinDir() + "/quorvel", path);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}
