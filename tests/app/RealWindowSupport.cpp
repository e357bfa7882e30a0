/*
 * Runs programs as child processes and works their windows from outside, through xdotool commands
 * and, for the ping, a direct xcb connection. Spawn and RunToEnd both prepare a ChildArgs before
 * they fork; Spawn returns the pid at once, while RunToEnd collects the output and waits. Window
 * ids travel as decimal text from one helper to the next. WindowManagerTest brings up openbox
 * before RealWindow copies the program, and its TearDown signals the pids still in program and wm,
 * so a test that reaps the program itself resets program to -1.
 */
#include "tests/app/RealWindowSupport.h"

#include <csignal>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

extern char** environ;

using namespace std::chrono_literals;

// A command that cannot start and one that prints nothing both give an empty string; the exit
// status is dropped.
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

// Everything a child needs, made before the fork.
struct ChildArgs {
    // envp points into entries and args into the caller's argv, so argv must outlive this object,
    // and a copy of it would still point into the original's entries.
    ChildArgs(const std::vector<std::string>& argv, const std::vector<std::string>& env)
    {
        entries = env;
        for (char** e = environ; *e; ++e) {
            const char* eq = std::strchr(*e, '=');
            // Counted with the '=': an entry "BROWSER=" in env matches an inherited
            // BROWSER=firefox over 8 characters and takes its place, leaving the variable set but
            // empty rather than removed.
            const std::size_t nameLength = eq ? static_cast<std::size_t>(eq - *e) + 1 : std::strlen(*e);
            bool replaced = false;
            for (const std::string& added : env)
                replaced = replaced || added.compare(0, nameLength, *e, nameLength) == 0;
            if (!replaced)
                entries.push_back(*e);
        }
        // Pointers are taken only now that entries has its final size; a later push_back could
        // move the strings.
        for (std::string& entry : entries)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
    }
    // In the child after fork(): becomes argv, or ends with 127 as a shell does.
    [[noreturn]] void Exec()
    {
        ::execvpe(args[0], args.data(), envp.data());
        ::_exit(127);
    }

    std::vector<std::string> entries;
    std::vector<char*> envp;
    std::vector<char*> args;
};

} // namespace

pid_t Spawn(const std::vector<std::string>& argv, const std::string& cwd, const std::vector<std::string>& env)
{
    ChildArgs child(argv, env);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The parent sees 126 or 127 in the wait status. _exit skips the exit handlers and the
        // stdio buffers copied from the test process, which would otherwise be flushed twice.
        if (::chdir(cwd.c_str()) != 0)
            ::_exit(126);
        child.Exec();
    }
    return pid;
}

// The initial status of -1 does not read as a normal exit, so a run whose pipe could not be made
// counts as failed.
bool Finished::Succeeded() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

// The output is read to its end before the wait, since a child blocked on a full pipe would never
// exit. That end comes only when all write ends are closed, hence the parent closes its own first.
Finished RunToEnd(const std::vector<std::string>& argv)
{
    Finished result;
    int out[2];
    if (::pipe(out) != 0)
        return result;
    ChildArgs child(argv, {});
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        ::close(out[0]);
        ::close(out[1]);
        child.Exec();
    }
    ::close(out[1]);
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
        result.output.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    ::waitpid(pid, &result.status, 0);
    return result;
}

std::string FindWindow(const std::string& title)
{
    return Tool("xdotool search --onlyvisible --name '^" + title + "$' | head -n 1");
}

std::string WaitForWindow(const std::string& title, std::chrono::seconds limit)
{
    std::string id;
    // Each look stores its result in id, so a timeout leaves it empty.
    WaitUntil([&] { return !(id = FindWindow(title)).empty(); }, limit, 100ms);
    return id;
}

std::vector<std::string> WindowsOf(pid_t pid, const std::string& title)
{
    // xdotool joins its conditions with "or" by default; --all makes it demand both the pid and
    // the title.
    std::string command = "xdotool search --all --onlyvisible --pid " + std::to_string(pid);
    if (!title.empty())
        command += " --name '^" + title + "$'";
    std::istringstream ids(Tool(command));
    std::vector<std::string> out;
    for (std::string id; ids >> id;)
        out.push_back(id);
    return out;
}

std::optional<std::chrono::milliseconds> PingTime(const std::string& window, std::chrono::milliseconds limit)
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const auto intern = [c](const char* name) {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return atom;
    };
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    // Throws when window is not a number, so an empty id from a failed search must not get here.
    const auto target = static_cast<xcb_window_t>(std::stoul(window));
    const xcb_atom_t protocols = intern("WM_PROTOCOLS"), ping = intern("_NET_WM_PING");
    // The answer goes to the root window, to those who watch its structure
    // (Qt's choice; the protocol names its children's).
    const std::uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &events);
    // Static, so each ping of this process has its own number and a late answer to an earlier one
    // is not taken for this one.
    static std::uint32_t serial = 0x51000000;
    const std::uint32_t stamp = ++serial; // tells our ping from the window manager's
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = target;
    message.type = protocols;
    message.data.data32[0] = ping;
    message.data.data32[1] = stamp;
    message.data.data32[2] = target;
    const auto start = std::chrono::steady_clock::now();
    xcb_send_event(c, 0, target, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    // xcb buffers requests; without the flush the ping could sit unsent while the loop waits.
    xcb_flush(c);
    std::optional<std::chrono::milliseconds> answered;
    const auto end = start + limit;
    while (!answered && !xcb_connection_has_error(c)) {
        // Rounded down to whole milliseconds: with 0.4 ms left this is 0 and the loop ends. The
        // extra millisecond given to poll makes up for the rounding.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left <= 0ms)
            break;
        pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
        ::poll(&fd, 1, static_cast<int>(left.count()) + 1);
        // One read of the socket can queue several events, and poll does not wake for those
        // already queued, so the queue is emptied before the next wait.
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(event);
            // The mask removes the top bit, which the server sets on events made by another
            // client: 161 becomes 33, a client message.
            if ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE && m->type == protocols &&
                m->data.data32[0] == ping && m->data.data32[1] == stamp && m->data.data32[2] == target)
                answered = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            std::free(event);
        }
    }
    xcb_disconnect(c);
    return answered;
}

std::string At(const std::string& window, int x, int y)
{
    return "mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y);
}

// The button stays down between the two commands. The pointer first moves 24 pixels each way from
// the press to start the drag. The release is at the last point, not at (tx, ty): for (50, 60) it
// falls at (53, 68), so the target must reach that far.
void DragAndDrop(const std::string& from, int fx, int fy, const std::string& to, int tx, int ty)
{
    Tool("xdotool " + At(from, fx, fy) + " sleep 0.3 mousedown 1 sleep 0.3 mousemove_relative 12 12 sleep 0.3"
         " mousemove_relative 12 12 sleep 0.5");
    Tool("xdotool " + At(to, tx, ty) + " sleep 0.5 " + At(to, tx + 6, ty + 4) + " sleep 0.5 " +
         At(to, tx + 3, ty + 8) + " sleep 1 mouseup 1");
}

std::string ActiveWindow() { return Tool("xdotool getactivewindow"); }

void ClickAt(const std::string& window, int x, int y)
{
    Tool("xdotool " + At(window, x, y) + " sleep 0.2 click 1");
    std::this_thread::sleep_for(300ms);
}

bool WaitForExit(pid_t pid, int* status, std::chrono::seconds limit)
{
    return WaitUntil([&] { return ::waitpid(pid, status, WNOHANG) == pid; }, limit, 100ms);
}

void WindowManagerTest::SetUp()
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
    for (const char* tool : {"openbox", "xdotool", "wmctrl", "xprop"})
        ASSERT_FALSE(Tool(std::string("command -v ") + tool).empty()) << tool << " is missing";
    // No child joins the desktop session the tests may run in; the tests
    // that need a session manager bring their own.
    ::unsetenv("SESSION_MANAGER");
    // The window manager is ready once it names itself. One that ends at
    // once (it could not open the display, on a loaded machine) is started
    // again; without one, nothing closes a window as the tests need.
    bool up = false;
    for (int attempt = 0; attempt < 3 && !up; ++attempt) {
        wm = Spawn({"openbox"}, "/");
        bool ended = false;
        WaitUntil(
            [&] {
                up = Tool("wmctrl -m").find("Openbox") != std::string::npos;
                // Checked only while openbox has not named itself. A match means it has ended and
                // is now reaped, so wm goes back to -1 below and TearDown cannot signal a pid that
                // is no longer ours.
                ended = !up && ::waitpid(wm, nullptr, WNOHANG) == wm;
                return up || ended;
            },
            10s, 100ms);
        if (ended)
            wm = -1;
    }
    ASSERT_TRUE(up) << "openbox did not start";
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

void RealWindow::SetUp()
{
    WindowManagerTest::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function, so the failure has to be
    // asked for here.
    if (!HasFatalFailure())
        CopyProgram(dir.Path());
}

std::string RealWindow::CopyProgram(const std::string& folder)
{
    const std::string path = folder + "/quorvel";
    // Throws if the folder already holds a copy, so each folder takes one call.
    std::filesystem::copy_file(BinDir() + "/quorvel", path);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}
