// Crashes during a save: a driver saves two lists in turn and is killed with
// SIGKILL at random moments. After every kill the database must load, and
// hold one of the two lists whole.
#include "platform/Exceptions.h"
#include "tests/robustness/KillLists.h"
#include "tests/sitedb/ListFixtures.h"
#include "listfile/TListViewExUnit.h"
#include "platform/RollbackJournal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <random>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

PlainList Plain(const std::vector<KillEntry>& list)
{
    PlainList out;
    for (const KillEntry& e : list)
        out.push_back({e.caption, e.subItems});
    return out;
}

// How the driver is started: as this process, or as another user through
// setpriv (its arguments), with environment variables set ("NAME=value").
struct Launch {
    std::vector<std::string> as;
    std::vector<std::string> env;
};

// Spawns the driver over folder with one more argument (or none), its
// standard output into a pipe whose read end it gives; -1 on failure.
pid_t SpawnSaveLoop(const std::string& folder, const char* argument, const Launch& launch, int& output)
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> command;
    if (!launch.as.empty()) {
        command = {"setpriv"};
        command.insert(command.end(), launch.as.begin(), launch.as.end());
    }
    command.insert(command.end(), {SAVE_LOOP, folder});
    if (argument)
        command.emplace_back(argument);
    std::vector<char*> argv;
    for (std::string& a : command)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = launch.env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (std::none_of(launch.env.begin(), launch.env.end(), [&](const std::string& set) {
                return entry.compare(0, set.find('=') + 1, set, 0, set.find('=') + 1) == 0;
            }))
            env.push_back(entry);
    }
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        return -1;
    }
    output = out[0];
    return pid;
}

// Starts the driver and gives its pid once it has begun saving; -1 when it
// never got there. With `saves`, the driver reports each finished save there
// (the read end of its output, left open), else its output is closed.
pid_t StartSaveLoop(const std::string& folder, int* saves = nullptr, const Launch& launch = {})
{
    int ready = -1;
    const pid_t pid = SpawnSaveLoop(folder, saves ? "--report-saves" : nullptr, launch, ready);
    if (pid < 0)
        return -1;
    char byte = 0;
    const bool started = ::read(ready, &byte, 1) == 1;
    if (saves && started)
        *saves = ready;
    else
        ::close(ready);
    if (!started) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        return -1;
    }
    return pid;
}

// The next start over folder, as the driver's check: what it printed.
std::string RunSaveLoop(const std::string& folder, const char* option, const Launch& launch)
{
    int output = -1;
    const pid_t pid = SpawnSaveLoop(folder, option, launch, output);
    if (pid < 0)
        return "(not started)";
    std::string text;
    char c;
    while (::read(output, &c, 1) == 1)
        if (c != '\n')
            text += c;
    ::close(output);
    ::waitpid(pid, nullptr, 0);
    return text;
}

std::string NextStart(const std::string& folder, const Launch& launch) { return RunSaveLoop(folder, "--check", launch); }

// How long one save of the loop takes on this machine now, in microseconds:
// the median of a few, timed through the driver's reports.
int SaveMicros(const std::string& folder, const Launch& launch = {})
{
    int saves = -1;
    const pid_t pid = StartSaveLoop(folder, &saves, launch);
    if (pid <= 0)
        return -1;
    std::vector<double> micros;
    auto last = std::chrono::steady_clock::now();
    char byte = 0;
    while (micros.size() < 5 && ::read(saves, &byte, 1) == 1) {
        const auto now = std::chrono::steady_clock::now();
        micros.push_back(std::chrono::duration<double, std::micro>(now - last).count());
        last = now;
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(saves);
    if (micros.empty())
        return -1;
    std::sort(micros.begin(), micros.end());
    return static_cast<int>(micros[micros.size() / 2]);
}

TEST(KilledWhileSaving, TheDatabaseHoldsTheOldListOrTheNewOne)
{
    TempDir dir;
    const std::string db = dir.File("sitedb.dat");
    const PlainList a = Plain(KillList('A'));
    const PlainList b = Plain(KillList('B'));
    WriteFileBytes(db, ListFile(a, true));

    // The kills spread over about three saves, however fast this machine is
    // at the moment (a loaded machine saves more slowly), so that they land
    // before, inside and after saves alike.
    const int saveMicros = SaveMicros(dir.Path());
    ASSERT_GT(saveMicros, 0) << "the save loop did not save";
    WriteFileBytes(db, ListFile(a, true));
    constexpr int kKills = 200;
    std::mt19937 random(20240601);
    std::uniform_int_distribution<int> delayMicros(0, std::max(40000, 3 * saveMicros));
    int holdsA = 0, holdsB = 0, lost = 0;
    int midSave = 0; // kills that left a side file: the save was under way
    std::vector<std::string> namesBefore = ListDir(dir.Path());
    const auto start = std::chrono::steady_clock::now();
    for (int kill = 0; kill < kKills; ++kill) {
        const pid_t pid = StartSaveLoop(dir.Path());
        ASSERT_GT(pid, 0) << "the save loop did not start (kill " << kill << ")";
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicros(random)));
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the save loop ended by itself (kill " << kill << ", status " << status << ")";

        // A side file that was not there before shows that the kill landed
        // inside a save; the next successful save removes it.
        const std::vector<std::string> names = ListDir(dir.Path());
        if (std::any_of(names.begin(), names.end(), [&](const std::string& name) {
                return std::find(namesBefore.begin(), namesBefore.end(), name) == namesBefore.end();
            }))
            ++midSave;
        namesBefore = names;

        VectorList loaded;
        try {
            EXPECT_TRUE(ListViewLoadFromFile(&loaded, db)) << "kill " << kill;
        } catch (const Exception& e) {
            ADD_FAILURE() << "kill " << kill << ": " << e.ClassName() << " " << e.what();
        }
        if (loaded.items == a)
            ++holdsA;
        else if (loaded.items == b)
            ++holdsB;
        else
            ++lost;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("  %d kills in %.1f s (a save took %.1f ms): %d left list A, %d list B, %d anything else; "
                "%d inside a save left a side file\n",
                kKills, seconds, saveMicros / 1000.0, holdsA, holdsB, lost, midSave);
    RecordProperty("kills", kKills);
    RecordProperty("lost", lost);
    EXPECT_EQ(lost, 0);
    // Both lists were seen: kills landed before and after saves completed.
    EXPECT_GT(holdsA, 0);
    EXPECT_GT(holdsB, 0);
    EXPECT_GT(midSave, 0) << "no kill landed inside a save";

    // One save that runs to its end leaves nothing of the killed ones behind.
    VectorList last(b);
    EXPECT_TRUE(ListViewSaveToFile(&last, db, true));
    EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"sitedb.dat"});
}

} // namespace

namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// Saves that write the file in place, killed at random moments, most of them
// inside the writing of the file itself (every write is slowed): the next
// start shows list A or list B, whole, with no error. As nobody where the
// path needs it: a folder nobody may not write, and the journal in nobody's
// own data folder. A kill that left the file itself cut shows that the
// journal was needed.
TEST(KilledWhileSavingInPlace, TheNextStartShowsTheOldListOrTheNewOne)
{
    ASSERT_EQ(::geteuid(), 0u) << "one case runs as nobody and needs root to switch; run this test as root (CI does)";
    TempDir dir;
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0711), 0); // nobody must reach the case folders
    const PlainList a = Plain(KillList('A'));
    const PlainList b = Plain(KillList('B'));
    const Bytes aBytes = ListFile(a, true);
    const struct {
        const char* name;
        bool byNobody;
        mode_t folderMode; // the folder's owner is root
    } cases[] = {
        {"a file with a second link", false, 0700},
        {"a folder nobody may not write, the file nobody's", true, 0755},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir.File(std::to_string(&c - cases));
        const std::string data = folder + "-data";
        const std::string db = folder + "/sitedb.dat";
        ASSERT_EQ(::mkdir(folder.c_str(), c.folderMode), 0);
        ASSERT_EQ(::mkdir(data.c_str(), 0700), 0);
        WriteFileBytes(db, aBytes);
        if (c.byNobody) {
            ASSERT_EQ(::chown(db.c_str(), kNobody, kNogroup), 0);
            ASSERT_EQ(::chown(data.c_str(), kNobody, kNogroup), 0);
        } else {
            ASSERT_EQ(::link(db.c_str(), (folder + "/second.dat").c_str()), 0);
        }
        const Launch launch{c.byNobody ? kNobodyArgs : std::vector<std::string>{},
                            {"XDG_DATA_HOME=" + data, "QUORVEL_TEST_WRITE_MICROS=300"}};
        ScopedEnvironment here("XDG_DATA_HOME", data.c_str()); // where this process looks for the journal
        const std::vector<std::string> journals = {JournalBeside(db), JournalInDataFolder(db)};
        const auto journalThere = [&] {
            return std::any_of(journals.begin(), journals.end(), [](const std::string& j) { return PathExists(j); });
        };

        const int saveMicros = SaveMicros(folder, launch);
        ASSERT_GT(saveMicros, 0) << "the save loop did not save";
        ASSERT_NE(NextStart(folder, launch).substr(0, 5), "error");
        WriteFileBytes(db, aBytes); // the same file: its links and owner stay
        std::mt19937 random(20240602);
        std::uniform_int_distribution<int> delayMicros(0, 2 * saveMicros);
        constexpr int kKills = 50;
        int holdsA = 0, holdsB = 0, cut = 0;
        for (int kill = 0; kill < kKills; ++kill) {
            const pid_t pid = StartSaveLoop(folder, nullptr, launch);
            ASSERT_GT(pid, 0) << "the save loop did not start (kill " << kill << ")";
            std::this_thread::sleep_for(std::chrono::microseconds(delayMicros(random)));
            ASSERT_EQ(::kill(pid, SIGKILL), 0);
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFSIGNALED(status)) << "the save loop ended by itself (kill " << kill << ")";

            // As the kill left it, before any start has put it right.
            VectorList left;
            try {
                if (!ListViewLoadFromFile(&left, db) || (left.items != a && left.items != b))
                    ++cut;
            } catch (const Exception&) {
                ++cut;
            }
            const std::string shown = NextStart(folder, launch);
            if (shown == "A")
                ++holdsA;
            else if (shown == "B")
                ++holdsB;
            else
                ADD_FAILURE() << "kill " << kill << ": the next start showed " << shown;
            EXPECT_FALSE(journalThere()) << "kill " << kill << ": the start left a journal";
        }
        std::printf("  %s: %d kills (a save took %.1f ms): %d left the file cut, the next start showed list A %d "
                    "times, list B %d\n",
                    c.name, kKills, saveMicros / 1000.0, cut, holdsA, holdsB);
        EXPECT_GT(cut, 0) << "no kill landed inside the writing of the file";
        EXPECT_GT(holdsA, 0);
        EXPECT_GT(holdsB, 0);
        EXPECT_EQ(holdsA + holdsB, kKills);
        // A kill between the making of the temporary file and its discard
        // (a new file cannot stand in for this one) leaves it; the next save
        // takes what killed saves left.
        ASSERT_EQ(RunSaveLoop(folder, "--save-once", launch), "saved");
        std::vector<std::string> names = {"sitedb.dat"};
        if (!c.byNobody)
            names.insert(names.begin(), "second.dat");
        EXPECT_EQ(ListDir(folder), names);
    }
}

} // namespace
