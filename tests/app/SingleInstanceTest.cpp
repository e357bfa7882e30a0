// One running copy per database, without any window: the name, where the
// claim lives, the claim and its races, the answer, and the credentials of
// the other end (with peer processes run as another user).
#include "app/SingleInstance.h"

#include "tests/app/NameHolder.h"
#include "tests/support/TestSupport.h"

#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Outcome = TSingleInstance::Outcome;
namespace fs = std::filesystem;

// A name no other test (or program) uses.
std::string FreshName()
{
    static int n = 0;
    return "quorvel-test-" + std::to_string(::getpid()) + "-" + std::to_string(++n);
}

std::chrono::milliseconds Since(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// An environment variable set (or, for nullopt, unset) for this object's
// lifetime.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

mode_t ModeOf(const std::string& path)
{
    struct stat st = {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// Every claim of a test lives in folders of its own: a runtime folder of
// this user's (mkdtemp makes it 0700) and a temp folder.
class SingleInstance : public ::testing::Test {
protected:
    TempDir runtime;
    TempDir temp;
    ScopedEnv runtimeVariable{"XDG_RUNTIME_DIR", runtime.Path()};
    ScopedEnv tempVariable{"TMPDIR", temp.Path()};
    const std::string claims = runtime.File("quorvel");
};

TEST_F(SingleInstance, TheNameIsMadeFromTheFolderAndAlwaysFits)
{
    // Folders of this process only, so that no other test run shares a name.
    const std::string own = "/nonexistent-" + std::to_string(::getpid()) + "/";
    const std::string ownName = "%2Fnonexistent-" + std::to_string(::getpid()) + "%2F";
    const std::string fill(kMaxInstanceNameLength - ownName.size(), 'a');
    struct {
        const char* what;
        std::string folder;
        std::optional<std::string> plain; // the name, where the folder shows in it
    } cases[] = {
        {"short", own + "bin", ownName + "bin"},
        {"exactly at the limit", own + fill, ownName + fill},
        {"one byte over", own + fill + "b", std::nullopt},
        {"far over", own + std::string(400, 'x'), std::nullopt},
        {"with a percent sign", own + "50%", ownName + "50%25"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = SingleInstanceName(c.folder);
        EXPECT_LE(name.size(), kMaxInstanceNameLength);
        EXPECT_EQ(name.find('/'), std::string::npos) << "a file name: " << name;
        if (c.plain)
            EXPECT_EQ(name, *c.plain);
        else
            EXPECT_EQ(name.size(), 65u) << "\"#\" and a SHA-256: " << name;
        // Each name really is a claim, the longest one too.
        TSingleInstance instance;
        EXPECT_EQ(instance.Claim(name, 1s), Outcome::First);
        NameHolder again(name, claims, false);
        EXPECT_FALSE(again.Bound()) << "the whole name is locked, not a cut one";
    }
    // Folders that the plain form could confuse share no name.
    EXPECT_NE(SingleInstanceName("/a/b"), SingleInstanceName("/a%2Fb"));
    // Two long folders that differ only at their ends share no name.
    const std::string longA = "/" + std::string(300, 'x') + "/a";
    const std::string longB = "/" + std::string(300, 'x') + "/b";
    EXPECT_NE(SingleInstanceName(longA), SingleInstanceName(longB));
    EXPECT_EQ(SingleInstanceName(longA), SingleInstanceName(longA));
}

TEST(SingleInstanceName, FollowsSymbolicLinks)
{
    TempDir dir;
    std::filesystem::create_directory(dir.File("real"));
    std::filesystem::create_directory_symlink(dir.File("real"), dir.File("link"));
    EXPECT_EQ(SingleInstanceName(dir.File("link") + "/"), SingleInstanceName(dir.File("real")));
    EXPECT_NE(SingleInstanceName(dir.File("real")), SingleInstanceName(dir.File("other")));
}

TEST_F(SingleInstance, TheSecondCopyIsAnsweredAndTheNameIsFreeOnceTheFirstIsGone)
{
    const std::string name = FreshName();
    int shown = 0;
    {
        TSingleInstance first;
        ASSERT_EQ(first.Claim(name, 1s), Outcome::First);
        first.Serve([&] { ++shown; });
        for (int round = 1; round <= 2; ++round) {
            std::atomic<bool> done = false;
            Outcome second = Outcome::First;
            std::thread asker([&] {
                TSingleInstance other;
                second = other.Claim(name, 5s);
                done = true;
            });
            const bool answered = QTest::qWaitFor([&] { return done.load(); }, 10000);
            asker.join();
            ASSERT_TRUE(answered);
            EXPECT_EQ(second, Outcome::Shown);
            EXPECT_EQ(shown, round) << "one request, one show";
        }
    }
    EXPECT_EQ(ListDir(claims), std::vector<std::string>{}) << "the first copy took its files along";
    TSingleInstance next;
    EXPECT_EQ(next.Claim(name, 1s), Outcome::First) << "nothing of the first copy stays behind";
}

TEST_F(SingleInstance, AHolderThatDoesNotAnswerIsGivenUpAfterTheLimit)
{
    const auto limit = 400ms;
    struct {
        const char* what;
        bool listens; // false: stopped between bind and listen
    } cases[] = {{"listens but never answers", true}, {"bound, never listens", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = FreshName();
        NameHolder holder(name);
        ASSERT_TRUE(holder.Bound());
        if (c.listens) {
            ASSERT_TRUE(holder.Listen());
        }
        TSingleInstance instance;
        const auto start = Clock::now();
        EXPECT_EQ(instance.Claim(name, limit), Outcome::NoAnswer);
        EXPECT_GE(Since(start), limit - 20ms) << "it waited for an answer";
        EXPECT_LT(Since(start), limit + 2s) << "and no longer";
    }
}

TEST_F(SingleInstance, AHolderBetweenBindAndListenOrEndingIsWaitedFor)
{
    struct {
        const char* what;
        bool answers;     // true: it starts listening late, then answers
        Outcome expected; // false: it closes the request unanswered and ends
    } cases[] = {{"listens late, then answers", true, Outcome::Shown},
                 {"ends without answering", false, Outcome::First}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = FreshName();
        NameHolder holder(name);
        ASSERT_TRUE(holder.Bound());
        std::thread other([&] {
            if (c.answers)
                std::this_thread::sleep_for(200ms); // refused meanwhile
            holder.Listen();
            holder.AcceptOne(c.answers);
            if (!c.answers)
                holder.Close();
        });
        TSingleInstance instance;
        EXPECT_EQ(instance.Claim(name, 5s), c.expected);
        other.join();
    }
}

TEST_F(SingleInstance, CopiesClaimingAtTheSameMomentEndAsOne)
{
    constexpr int kCopies = 6;
    for (int round = 0; round < 5; ++round) {
        const std::string name = FreshName();
        std::atomic<int> ready = 0;
        std::vector<Outcome> outcomes(kCopies, Outcome::Shown);
        std::vector<std::unique_ptr<TSingleInstance>> copies;
        for (int i = 0; i < kCopies; ++i)
            copies.push_back(std::make_unique<TSingleInstance>());
        std::vector<std::thread> threads;
        for (int i = 0; i < kCopies; ++i)
            threads.emplace_back([&, i] {
                ++ready;
                while (ready < kCopies)
                    std::this_thread::yield();
                outcomes[static_cast<std::size_t>(i)] = copies[static_cast<std::size_t>(i)]->Claim(name, 300ms);
            });
        for (auto& t : threads)
            t.join();
        // No copy serves here, so the others find a holder that does not answer.
        EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), Outcome::First), 1) << "round " << round;
        EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), Outcome::NoAnswer), kCopies - 1);
    }
}

TEST_F(SingleInstance, ALockGotOnTheFileOfACopyThatEndedMeanwhileDoesNotCount)
{
    // A copy opens the claim's file; before it locks it, the holder ends
    // (removing its files) and another copy takes the claim on a new file.
    const std::string name = FreshName();
    auto ending = std::make_unique<TSingleInstance>();
    ASSERT_EQ(ending->Claim(name, 1s), Outcome::First);
    TSingleInstance next;
    std::optional<Outcome> nextOutcome;
    ScopedBeforeClaimLock meanwhile([&] {
        if (!ending)
            return; // the next copy's own claim, and the tries after it
        ending.reset();
        nextOutcome = next.Claim(name, 1s);
    });
    TSingleInstance late;
    EXPECT_EQ(late.Claim(name, 300ms), Outcome::NoAnswer) << "the next copy holds the claim";
    EXPECT_EQ(nextOutcome, Outcome::First);
}

TEST_F(SingleInstance, TheClaimLivesInAFolderOnlyThisUserCanReach)
{
    enum class Runtime { Private, Unset, OpenToOthers, AnotherUsers, Relative, AFile };
    struct {
        const char* what;
        Runtime runtime;
        bool used; // false: the temp folder's is used instead
    } cases[] = {
        {"the runtime folder", Runtime::Private, true},
        {"no runtime folder", Runtime::Unset, false},
        {"a runtime folder that others may enter", Runtime::OpenToOthers, false},
        {"another user's runtime folder", Runtime::AnotherUsers, false},
        {"a relative path", Runtime::Relative, false},
        {"a file", Runtime::AFile, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir candidate, otherTemp;
        std::optional<std::string> variable = candidate.Path();
        switch (c.runtime) {
        case Runtime::Private:
            break;
        case Runtime::Unset:
            variable.reset();
            break;
        case Runtime::OpenToOthers:
            ASSERT_EQ(::chmod(candidate.Path().c_str(), 0755), 0);
            break;
        case Runtime::AnotherUsers:
            if (::chown(candidate.Path().c_str(), 65534, 65534) != 0)
                continue; // only root gives a folder away
            break;
        case Runtime::Relative:
            variable = "relative";
            break;
        case Runtime::AFile:
            WriteFileBytes(candidate.File("file"), {});
            variable = candidate.File("file");
            break;
        }
        ScopedEnv runtimeNow("XDG_RUNTIME_DIR", variable);
        ScopedEnv tempNow("TMPDIR", otherTemp.Path());
        const std::string name = FreshName();
        TSingleInstance instance;
        ASSERT_EQ(instance.Claim(name, 1s), Outcome::First);
        const std::string inRuntime = candidate.File("quorvel");
        const std::string inTemp = otherTemp.File("quorvel-" + std::to_string(::geteuid()));
        const std::string used = c.used ? inRuntime : inTemp;
        EXPECT_TRUE(S_ISSOCK(ModeOf(used + "/" + name + ".sock"))) << used;
        EXPECT_EQ(ModeOf(used), S_IFDIR | 0700);
        EXPECT_FALSE(PathExists(c.used ? inTemp : inRuntime)) << "nothing made in the other place";
    }
}

TEST_F(SingleInstance, AKilledCopyLeavesNothingThatBlocks)
{
    const std::string name = FreshName();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t copy = ::fork();
    if (copy == 0) {
        TSingleInstance instance;
        const char outcome = instance.Claim(name, 1s) == Outcome::First ? 'F' : 'x';
        [[maybe_unused]] ssize_t n = ::write(ready[1], &outcome, 1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char outcome = 0;
    ASSERT_EQ(::read(ready[0], &outcome, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(outcome, 'F');
    {
        TSingleInstance whileItRuns;
        EXPECT_EQ(whileItRuns.Claim(name, 300ms), Outcome::NoAnswer) << "the copy holds the claim";
    }
    ::kill(copy, SIGKILL);
    ::waitpid(copy, nullptr, 0);
    ASSERT_TRUE(S_ISSOCK(ModeOf(claims + "/" + name + ".sock"))) << "a killed copy leaves its socket";
    TSingleInstance next;
    EXPECT_EQ(next.Claim(name, 1s), Outcome::First);
}

// A peer process (tests/app/InstancePeer.cpp) as root or as "nobody".
class PeerProcess {
public:
    PeerProcess(const std::vector<std::string>& args, bool asNobody)
    {
        // A folder that "nobody" may enter, holding a copy of the peer.
        std::filesystem::permissions(dir_.Path(), std::filesystem::perms(0755));
        const auto here = std::filesystem::read_symlink("/proc/self/exe").parent_path();
        std::filesystem::copy_file(here / "instance_peer", dir_.File("instance_peer"));
        std::vector<std::string> argv = {dir_.File("instance_peer")};
        argv.insert(argv.end(), args.begin(), args.end());
        if (asNobody)
            argv = AsNobody(std::move(argv));
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            std::vector<char*> a;
            for (auto& s : argv)
                a.push_back(s.data());
            a.push_back(nullptr);
            ::execvp(a[0], a.data());
            ::_exit(127);
        }
        ::close(out[1]);
        out_ = out[0];
    }
    ~PeerProcess()
    {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            ::close(out_);
    }
    // The first line it writes ("" when it ended first).
    std::string ReadLine()
    {
        std::string line;
        char ch;
        while (::read(out_, &ch, 1) == 1 && ch != '\n')
            line += ch;
        return line;
    }
    // Its exit code once it ended, while the event loop goes on; -1 if it
    // did not end in time.
    int ExitCode(std::chrono::milliseconds limit)
    {
        int status = 0;
        const bool ended = QTest::qWaitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; },
                                           static_cast<int>(limit.count()));
        if (!ended)
            return -1;
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    TempDir dir_;
    pid_t pid_ = -1;
    int out_ = -1;
    bool exited_ = false;
};

class OtherUser : public SingleInstance {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "running a peer as another user needs root";
    }
    // Opens this user's claim folder to other users for as long as it lives,
    // as if they had reached its socket some other way; a claim made
    // meanwhile finds no private folder.
    struct OpenedFolder {
        OpenedFolder(const std::string& runtime, const std::string& claims, mode_t mode)
            : runtime_(runtime), claims_(claims)
        {
            ::chmod(runtime_.c_str(), 0711);
            ::chmod(claims_.c_str(), mode);
        }
        ~OpenedFolder()
        {
            ::chmod(claims_.c_str(), 0700);
            ::chmod(runtime_.c_str(), 0700);
        }
        std::string runtime_, claims_;
    };
};

TEST_F(OtherUser, WhatAnotherUserPutsFirstNeverStopsTheStart)
{
    // The database's folder, and the name its claim had in Linux's abstract
    // socket namespace, which another user's process holds and answers on,
    // as a running copy would.
    TempDir database;
    const std::string name = SingleInstanceName(database.Path());
    PeerProcess oldName({"hold", "quorvel-0-" + fs::canonical(database.Path()).string()}, true);
    ASSERT_EQ(oldName.ReadLine(), "ready");

    struct {
        const char* what;
        const char* kind; // instance_peer plant; nullptr: nothing there
        bool byNobody;
        Outcome expected;
    } cases[] = {
        {"nothing there", nullptr, true, Outcome::First},
        {"another user's folder", "folder", true, Outcome::Unclaimed},
        {"another user's folder open to all", "open-folder", true, Outcome::Unclaimed},
        {"another user's file", "file", true, Outcome::Unclaimed},
        {"another user's link to a folder of this user's", "link", true, Outcome::Unclaimed},
        {"this user's folder open to others", "open-folder", false, Outcome::Unclaimed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A temp folder as /tmp is: sticky, open to all; no runtime folder.
        TempDir sharedTemp, target;
        ASSERT_EQ(::chmod(sharedTemp.Path().c_str(), 01777), 0);
        ScopedEnv runtimeNow("XDG_RUNTIME_DIR", std::nullopt);
        ScopedEnv tempNow("TMPDIR", sharedTemp.Path());
        const std::string place = sharedTemp.File("quorvel-0");
        if (c.kind) {
            PeerProcess plant({"plant", c.kind, place, target.Path()}, c.byNobody);
            ASSERT_EQ(plant.ExitCode(10s), 0);
        }
        const mode_t planted = ModeOf(place);
        TSingleInstance instance;
        EXPECT_EQ(instance.Claim(name, 2s), c.expected);
        if (c.kind) {
            EXPECT_EQ(ModeOf(place), planted) << "what was there is left alone";
            if (S_ISDIR(planted))
                EXPECT_EQ(ListDir(place), std::vector<std::string>{}) << "nothing put into it";
        }
        EXPECT_EQ(ListDir(target.Path()), std::vector<std::string>{}) << "nothing made through the link";
    }
}

TEST_F(OtherUser, ARunningCopyIgnoresARequestOfAnotherUser)
{
    struct {
        const char* who;
        bool asNobody;
        int peerExit; // instance_peer knock: 0 answered, 1 closed unanswered
        int shows;
    } cases[] = {{"this user", false, 0, 1}, {"another user", true, 1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.who);
        const std::string name = FreshName();
        TSingleInstance running;
        ASSERT_EQ(running.Claim(name, 1s), Outcome::First);
        int shown = 0;
        running.Serve([&] { ++shown; });
        const std::string socket = claims + "/" + name + ".sock";
        ASSERT_EQ(::chmod(socket.c_str(), 0777), 0);
        OpenedFolder opened(runtime.Path(), claims, 0711);
        PeerProcess knock({"knock", socket}, c.asNobody);
        EXPECT_EQ(knock.ExitCode(10s), c.peerExit);
        EXPECT_EQ(shown, c.shows);
    }
}

TEST_F(OtherUser, AnAnswerFromAnotherUsersProcessIsNotTaken)
{
    struct {
        const char* who;
        bool asNobody;
        Outcome expected;
    } cases[] = {{"this user", false, Outcome::Shown}, {"another user", true, Outcome::NoAnswer}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.who);
        // The lock is held; the process that listens beside it answers as a
        // running copy would.
        const std::string name = FreshName();
        NameHolder lock(name, claims, false);
        ASSERT_TRUE(lock.Bound());
        std::optional<PeerProcess> listener;
        {
            OpenedFolder opened(runtime.Path(), claims, 0733);
            listener.emplace(std::vector<std::string>{"hold", claims + "/" + name + ".sock"}, c.asNobody);
            ASSERT_EQ(listener->ReadLine(), "ready");
        }
        TSingleInstance instance;
        EXPECT_EQ(instance.Claim(name, 1s), c.expected);
    }
}

} // namespace
