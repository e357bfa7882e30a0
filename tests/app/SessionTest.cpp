// The built program as a client of a desktop session manager (XSMP), in real
// windows under xvfb-run: a checkpoint and a cancelled shutdown leave it
// running as it was; a log-off (the shutdown's save, then Die) ends it at once
// without a save.
#include "tests/sitedb/ListFixtures.h"
#include "tests/app/RealWindowSupport.h"
#include "tests/app/SessionManagerStub.h"
#include "listfile/TListViewExUnit.h"
#include "tests/support/TestSupport.h"

#include <X11/SM/SM.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <sys/wait.h>

namespace {

using namespace std::chrono_literals;

const PlainList kThree = {{"One", {"http://1/"}}, {"Two", {"http://2/"}}, {"Three", {"http://3/"}}};

// The program started with a database, registered with the session manager
// and showing its main window.
class DesktopSession : public RealWindow {
protected:
    void SetUp() override
    {
        RealWindow::SetUp();
        ASSERT_TRUE(sm.Error().empty()) << sm.Error();
        WriteFileBytes(db, ListFile(kThree, true));
        before = SnapshotOf(db);
        files = ListDir(dir.Path());
        program = Spawn({dir.File("quorvel")}, "/",
                        {"SESSION_MANAGER=" + sm.Address(), "ICEAUTHORITY=" + home.File("ICEauthority"),
                         "QT_QPA_PLATFORM=xcb"});
        ASSERT_TRUE(sm.PumpUntil([&] { return sm.Registered(); }, 20s)) << "the program never registered";
        // The save that a session manager asks of every new client.
        ASSERT_TRUE(sm.PumpUntil([&] { return sm.SaveYourselfDoneCount() == 1; }, 20s));
        ASSERT_TRUE(sm.PumpUntil([&] { return !FindWindow("Quorvel").empty(); }, 20s))
            << "the main window never showed";
    }

    bool Running()
    {
        int status = 0;
        if (::waitpid(program, &status, WNOHANG) != program)
            return true;
        program = -1;
        return false;
    }

    // Sends SaveYourself as a log-off or a checkpoint does, and waits for
    // the program's answer.
    void SaveYourself(bool shutdown)
    {
        const int answered = sm.SaveYourselfDoneCount();
        sm.SaveYourself(SmSaveBoth, shutdown, SmInteractStyleAny, false);
        ASSERT_TRUE(sm.PumpUntil([&] { return sm.SaveYourselfDoneCount() > answered; }, 10s))
            << "no SaveYourselfDone";
        EXPECT_TRUE(sm.LastSaveSucceeded()) << "the program did not agree";
        EXPECT_TRUE(sm.Requests().empty()) << "the program asked for " << sm.Requests().front();
    }

    // The exit status, once the program has ended (-1 when it did not).
    int ExitStatus(std::chrono::seconds limit)
    {
        int status = -1;
        const bool ended = sm.PumpUntil([&] { return ::waitpid(program, &status, WNOHANG) == program; }, limit);
        if (!ended)
            return -1;
        program = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    SessionManagerStub sm;
    TempDir home; // an empty ICE authority: the stub lets local clients in by their host
    std::string db = dir.File("sitedb.dat");
    FileSnapshot before;
    std::vector<std::string> files;
};

struct Interruption {
    const char* label;
    bool shutdown;
    void (SessionManagerStub::*then)(); // what the session manager says once all have saved
};

void PrintTo(const Interruption& i, std::ostream* os) { *os << i.label; }

class SaveThatGoesOn : public DesktopSession, public ::testing::WithParamInterface<Interruption> {};

TEST_P(SaveThatGoesOn, LeavesTheProgramRunningAsItWasAndACloseStillSaves)
{
    SaveYourself(GetParam().shutdown);
    (sm.*GetParam().then)();
    sm.Pump(1500ms); // time enough for a wrong end to show
    ASSERT_TRUE(Running()) << "the program ended";
    EXPECT_FALSE(FindWindow("Quorvel").empty()) << "the main window is gone";
    EXPECT_EQ(SnapshotOf(db), before) << "the database was touched";
    EXPECT_FALSE(sm.Closed());

    // It goes on as before: a close saves, and the save shows here.
    Tool("wmctrl -c Quorvel");
    EXPECT_EQ(ExitStatus(20s), 0) << "the program did not end on the close request";
    const FileSnapshot after = SnapshotOf(db);
    EXPECT_NE(after.inode, before.inode) << "the close did not save";
    VectorList back;
    EXPECT_TRUE(ListViewLoadFromFile(&back, db));
    EXPECT_EQ(back.items, kThree);
    EXPECT_TRUE(sm.Closed()) << "the program left without closing its session connection";
}

INSTANTIATE_TEST_SUITE_P(
    Session, SaveThatGoesOn,
    ::testing::Values(Interruption{"Checkpoint", false, &SessionManagerStub::SaveComplete},
                      Interruption{"CancelledShutdown", true, &SessionManagerStub::ShutdownCancelled}),
    [](const ::testing::TestParamInfo<Interruption>& info) { return std::string(info.param.label); });

TEST_F(DesktopSession, ALogOffEndsTheProgramAtOnceWithoutASave)
{
    SaveYourself(true);
    sm.Pump(500ms);
    ASSERT_TRUE(Running()) << "the program ended before the session did";
    sm.Die();
    EXPECT_EQ(ExitStatus(10s), 0) << "the program did not end on Die";
    EXPECT_EQ(SnapshotOf(db), before) << "the database was touched";
    EXPECT_EQ(ListDir(dir.Path()), files);
    EXPECT_TRUE(sm.Closed()) << "the program left without closing its session connection";
}

} // namespace
