// Crashes during a save: a driver saves two lists in turn and is killed with
// SIGKILL at random moments. After every kill the database must load, and
// hold one of the two lists whole.
#include "platform/Exceptions.h"
#include "tests/robustness/KillLists.h"
#include "tests/sitedb/ListFixtures.h"
#include "sitedb/TListViewExUnit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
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

// Starts the driver and gives its pid once it has begun saving; -1 when it
// never got there. With `saves`, the driver reports each finished save there
// (the read end of its output, left open), else its output is closed.
pid_t StartSaveLoop(const std::string& folder, int* saves = nullptr)
{
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ready[1], 1);
    posix_spawn_file_actions_addclose(&actions, ready[0]);
    const std::string program = SAVE_LOOP;
    std::string report = "--report-saves";
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(folder.c_str()),
                    saves ? report.data() : nullptr, nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ready[1]);
    char byte = 0;
    const bool started = rc == 0 && ::read(ready[0], &byte, 1) == 1;
    if (saves && started)
        *saves = ready[0];
    else
        ::close(ready[0]);
    if (rc == 0 && !started) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        return -1;
    }
    return rc == 0 ? pid : -1;
}

// How long one save of the loop takes on this machine now, in microseconds:
// the median of a few, timed through the driver's reports.
int SaveMicros(const std::string& folder)
{
    int saves = -1;
    const pid_t pid = StartSaveLoop(folder, &saves);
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
