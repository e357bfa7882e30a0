// One running copy per database, with the built program in real windows under
// a window manager (run by CTest inside xvfb-run): a later copy brings the
// first one back and ends, a stopped first copy gets the error box, a killed
// one blocks nothing, copies in other folders run beside it, copies started
// at the same moment end as one, a copy still showing its start-up error box
// answers, and what another user put in the claim's place first stops no
// start.
#include "tests/sitedb/ListFixtures.h"
#include "tests/app/RealWindowSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The window on top of the window manager's stacking order, as a decimal id
// like xdotool's.
std::string TopWindow()
{
    const std::string list = Tool("xprop -root _NET_CLIENT_LIST_STACKING");
    const auto last = list.find_last_of(" #,");
    if (last == std::string::npos)
        return {};
    return std::to_string(std::strtoul(list.c_str() + last + 1, nullptr, 16));
}

// Activates a window as a user would, asking again while the window manager
// has not done it yet (a window that has only just been mapped).
bool Activate(const std::string& window)
{
    return WaitUntil(
        [&] {
            if (ActiveWindow() == window)
                return true;
            Tool("xdotool windowactivate " + window);
            return ActiveWindow() == window;
        },
        10s);
}

bool IsDialog(const std::string& window)
{
    return Tool("xprop -id " + window + " _NET_WM_WINDOW_TYPE").find("_NET_WM_WINDOW_TYPE_DIALOG") !=
           std::string::npos;
}

bool Running(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == 0; }

// What a copy that touches the database would change: its bytes, its
// modification time, the folder's names.
struct FolderState {
    Bytes bytes;
    long long mtimeNs;
    std::vector<std::string> names;
    bool operator==(const FolderState&) const = default;
};

FolderState StateOf(const TempDir& dir)
{
    struct stat st = {};
    ::stat(dir.File("sitedb.dat").c_str(), &st);
    return {ReadFileBytes(dir.File("sitedb.dat")), st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec,
            ListDir(dir.Path())};
}

class SecondCopy : public RealWindow {
protected:
    void SetUp() override
    {
        RealWindow::SetUp();
        // A database with an old time, so that any rewrite shows in it.
        WriteFileBytes(dir.File("sitedb.dat"), ListFile({{"One", {"http://1/"}}}, true));
        const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
        ::utimensat(AT_FDCWD, dir.File("sitedb.dat").c_str(), old, 0);
    }
    void TearDown() override
    {
        for (pid_t pid : others) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        RealWindow::TearDown();
    }

    pid_t StartCopy(const std::string& folder, const std::vector<std::string>& env = {})
    {
        const pid_t pid = Spawn({folder + "/quorvel"}, "/", env);
        others.push_back(pid);
        return pid;
    }
    void Forget(pid_t pid) { std::erase(others, pid); }

    // The one visible window of a copy, titled "Quorvel"; empty if none in time.
    static std::string WindowOf(pid_t pid, std::chrono::milliseconds limit = 20s)
    {
        std::string id;
        WaitUntil(
            [&] {
                const auto ids = WindowsOf(pid, "Quorvel");
                id = ids.size() == 1 ? ids[0] : std::string();
                return !id.empty();
            },
            limit);
        if (id.empty()) // what the screen held instead, for the failure's reader
            std::fprintf(stderr, "no window of %d; its windows: [%s]; managed: [%s]; state: [%s]\n", pid,
                         Tool("xdotool search --pid " + std::to_string(pid)).c_str(),
                         Tool("wmctrl -lp").c_str(),
                         Tool("cut -d' ' -f3 /proc/" + std::to_string(pid) + "/stat").c_str());
        return id;
    }

    // Waits for a copy to end; its exit code, or -1 if it did not end in
    // time. Notes whether it ever showed a window meanwhile.
    int ExitCode(pid_t pid, std::chrono::milliseconds limit, bool* showedWindow = nullptr)
    {
        int status = 0;
        const bool ended = WaitUntil(
            [&] {
                if (::waitpid(pid, &status, WNOHANG) == pid)
                    return true;
                if (showedWindow && !WindowsOf(pid).empty())
                    *showedWindow = true;
                return false;
            },
            limit);
        if (!ended)
            return -1;
        Forget(pid);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::vector<pid_t> others;
};

TEST_F(SecondCopy, ALaterCopyBringsTheFirstBackAndEndsWithoutTouchingTheDatabase)
{
    const pid_t first = StartCopy(dir.Path());
    const std::string firstWindow = WindowOf(first);
    ASSERT_FALSE(firstWindow.empty()) << "the first copy's main window never showed";

    // A copy in another folder runs beside it, with a window of its own.
    TempDir elsewhere;
    CopyProgram(elsewhere.Path());
    const pid_t beside = StartCopy(elsewhere.Path());
    const std::string besideWindow = WindowOf(beside);
    ASSERT_FALSE(besideWindow.empty()) << "a copy in another folder must run too";
    EXPECT_TRUE(Running(first));

    const FolderState before = StateOf(dir);
    for (bool minimized : {false, true}) {
        SCOPED_TRACE(minimized ? "first copy minimized" : "first copy behind another window");
        if (minimized) {
            Tool("xdotool windowminimize " + firstWindow);
            ASSERT_TRUE(WaitUntil([&] { return WindowsOf(first).empty(); }, 10s)) << "not minimized";
        }
        ASSERT_TRUE(Activate(besideWindow)) << "active: " << ActiveWindow();

        const pid_t later = StartCopy(dir.Path());
        bool laterShowed = false;
        EXPECT_EQ(ExitCode(later, 10s, &laterShowed), 0);
        EXPECT_FALSE(laterShowed) << "the later copy must show no window";

        EXPECT_TRUE(WaitUntil([&] { return ActiveWindow() == firstWindow; }, 10s))
            << "the first copy's window is not active; active: " << ActiveWindow();
        EXPECT_EQ(WindowsOf(first, "Quorvel"), std::vector<std::string>{firstWindow}) << "shown again";
        EXPECT_EQ(TopWindow(), firstWindow) << "raised above the other window";
        EXPECT_TRUE(StateOf(dir) == before) << "the later copy touched the database";
    }
    EXPECT_TRUE(Running(first));
    EXPECT_TRUE(Running(beside));
}

TEST_F(SecondCopy, AStoppedFirstCopyGetsTheErrorBoxAndTheLaterCopyEndsWithOne)
{
    const pid_t first = StartCopy(dir.Path());
    ASSERT_FALSE(WindowOf(first).empty());
    ::kill(first, SIGSTOP);
    const FolderState before = StateOf(dir);

    const pid_t later = StartCopy(dir.Path());
    // The answer limit is 5 s; the box comes after it.
    const std::string box = WindowOf(later, 30s);
    ASSERT_FALSE(box.empty()) << "no error box of the later copy";
    EXPECT_EQ(Tool("xdotool getwindowname " + box), "Quorvel");
    EXPECT_TRUE(IsDialog(box)) << "a message box, not a main window";
    ASSERT_TRUE(Activate(box)) << "active: " << ActiveWindow();
    Tool("xdotool key Return");
    EXPECT_EQ(ExitCode(later, 10s), 1);
    EXPECT_TRUE(StateOf(dir) == before) << "the later copy touched the database";
    ::kill(first, SIGCONT);
}

TEST_F(SecondCopy, AKilledFirstCopyDoesNotBlockTheNextStart)
{
    const pid_t first = StartCopy(dir.Path());
    ASSERT_FALSE(WindowOf(first).empty());
    ::kill(first, SIGKILL);
    ::waitpid(first, nullptr, 0);
    Forget(first);

    const pid_t next = StartCopy(dir.Path());
    const std::string window = WindowOf(next);
    ASSERT_FALSE(window.empty()) << "the next copy's main window never showed";
    EXPECT_FALSE(IsDialog(window));
    Tool("wmctrl -c Quorvel");
    EXPECT_EQ(ExitCode(next, 20s), 0);
}

TEST_F(SecondCopy, CopiesStartedAtTheSameMomentEndAsOne)
{
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const pid_t pids[2] = {StartCopy(dir.Path()), StartCopy(dir.Path())};
        std::set<pid_t> showed;
        int status = 0;
        pid_t ended = -1;
        WaitUntil(
            [&] {
                for (pid_t pid : pids) {
                    if (::waitpid(pid, &status, WNOHANG) == pid) {
                        ended = pid;
                        return true;
                    }
                    if (!WindowsOf(pid).empty())
                        showed.insert(pid);
                }
                return false;
            },
            20s);
        ASSERT_NE(ended, -1) << "both copies still run";
        Forget(ended);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(showed.count(ended), 0u) << "the copy that ended showed a window";
        const pid_t winner = ended == pids[0] ? pids[1] : pids[0];
        ASSERT_FALSE(WindowOf(winner).empty()) << "the copy that stays shows its window";
        Tool("wmctrl -c Quorvel");
        EXPECT_EQ(ExitCode(winner, 20s), 0);
        // Nothing of this round may run on into the next.
        for (pid_t pid : pids)
            if (std::count(others.begin(), others.end(), pid)) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
                Forget(pid);
            }
    }
}

TEST_F(SecondCopy, ACopyShowingItsStartUpErrorBoxAnswersAndComesForward)
{
    // A damaged database: the first copy shows the load's error box before
    // its main window.
    WriteFileBytes(dir.File("sitedb.dat"), Concat({HexBytes("01 03000000"), HexBytes("78DA FF 000000")}));
    const pid_t first = StartCopy(dir.Path());
    const std::string box = WindowOf(first);
    ASSERT_FALSE(box.empty()) << "no error box of the first copy";
    ASSERT_TRUE(IsDialog(box));

    // Another window in front of it.
    TempDir elsewhere;
    CopyProgram(elsewhere.Path());
    const pid_t beside = StartCopy(elsewhere.Path());
    const std::string besideWindow = WindowOf(beside);
    ASSERT_FALSE(besideWindow.empty());
    ASSERT_TRUE(Activate(besideWindow)) << "active: " << ActiveWindow();

    const pid_t later = StartCopy(dir.Path());
    bool laterShowed = false;
    const auto start = Clock::now();
    EXPECT_EQ(ExitCode(later, 10s, &laterShowed), 0);
    EXPECT_LT(Clock::now() - start, 5s) << "answered within the answer limit, not given up on";
    EXPECT_FALSE(laterShowed) << "the later copy must show no window, nor say the first does not answer";
    EXPECT_TRUE(WaitUntil([&] { return ActiveWindow() == box; }, 10s))
        << "the error box did not come forward; active: " << ActiveWindow();

    // Once the box is answered, the main window shows in front.
    ASSERT_TRUE(Activate(box));
    Tool("xdotool key Return");
    std::string mainWindow;
    ASSERT_TRUE(WaitUntil(
        [&] {
            const auto ids = WindowsOf(first, "Quorvel");
            mainWindow = ids.size() == 1 && !IsDialog(ids[0]) ? ids[0] : std::string();
            return !mainWindow.empty();
        },
        20s))
        << "the first copy's main window never showed";
    EXPECT_TRUE(WaitUntil([&] { return ActiveWindow() == mainWindow; }, 10s)) << "active: " << ActiveWindow();
    EXPECT_EQ(TopWindow(), mainWindow);
    EXPECT_TRUE(Running(first));
}

// Whether a name is bound in Linux's abstract socket namespace.
bool AbstractNameBound(const std::string& name)
{
    std::ifstream table("/proc/net/unix");
    for (std::string line; std::getline(table, line);)
        if (line.size() > name.size() + 1 && line.compare(line.size() - name.size() - 1, std::string::npos, "@" + name) == 0)
            return true;
    return false;
}

TEST_F(SecondCopy, WhatAnotherUserPutFirstDoesNotStopTheStart)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "running a process as another user needs root";
    // Another user's process, run for real as "nobody" from a folder that it
    // may enter.
    TempDir peerDir;
    std::filesystem::permissions(peerDir.Path(), std::filesystem::perms(0755));
    const std::string peer = peerDir.File("instance_peer");
    std::filesystem::copy_file(std::filesystem::read_symlink("/proc/self/exe").parent_path() / "instance_peer", peer);
    const std::vector<std::string> asNobody = AsNobody({peer});
    // It holds the name the claim had in the abstract socket namespace...
    const std::string oldName = "quorvel-0-" + std::filesystem::canonical(dir.Path()).string();
    std::vector<std::string> hold = asNobody;
    hold.insert(hold.end(), {"hold", oldName});
    const pid_t holder = Spawn(hold, "/");
    others.push_back(holder);
    ASSERT_TRUE(WaitUntil([&] { return AbstractNameBound(oldName); }, 10s)) << "the old name is not held";

    struct {
        const char* what;
        const char* kind; // instance_peer plant
    } cases[] = {{"another user's folder", "folder"}, {"another user's link", "link"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // ...and what it put first where the claim's folder goes: the temp
        // folder is shared as /tmp is, and there is no runtime folder.
        TempDir sharedTemp, target;
        ASSERT_EQ(::chmod(sharedTemp.Path().c_str(), 01777), 0);
        std::vector<std::string> plant = asNobody;
        plant.insert(plant.end(), {"plant", c.kind, sharedTemp.File("quorvel-0"), target.Path()});
        ASSERT_TRUE(RunToEnd(plant).Succeeded());

        const FolderState before = StateOf(dir);
        const pid_t copy = StartCopy(dir.Path(), {"TMPDIR=" + sharedTemp.Path(), "XDG_RUNTIME_DIR="});
        const std::string window = WindowOf(copy);
        ASSERT_FALSE(window.empty()) << "the copy did not start";
        EXPECT_FALSE(IsDialog(window)) << "the main window, no box";
        Tool("wmctrl -c Quorvel");
        EXPECT_EQ(ExitCode(copy, 20s), 0);
        EXPECT_EQ(StateOf(dir).bytes, before.bytes);
        EXPECT_EQ(ListDir(target.Path()), std::vector<std::string>{}) << "nothing made through the link";
    }
}

} // namespace
