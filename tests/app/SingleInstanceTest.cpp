// One running copy per database, without any window: the name, the claim and
// its races, the answer, and the credentials of the other end (with a peer
// process run as another user).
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
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Outcome = TSingleInstance::Outcome;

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

TEST(SingleInstanceName, CarriesTheUserAndTheFolderAndAlwaysFits)
{
    const std::string prefix = "quorvel-1000-";
    const std::size_t room = kMaxAbstractNameLength - prefix.size();
    // Folders of this process only, so that no other test run shares a name.
    const std::string own = "/nonexistent-" + std::to_string(::getpid()) + "/";
    const std::string atLimit = own + std::string(room - own.size(), 'a');
    struct {
        const char* what;
        std::string folder;
        bool plain; // the folder shows as it is
    } cases[] = {
        {"short", own + "bin", true},
        {"exactly at the limit", atLimit, true},
        {"one byte over", atLimit + "b", false},
        {"far over", own + std::string(400, 'x'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = SingleInstanceName(c.folder, 1000);
        EXPECT_LE(name.size(), kMaxAbstractNameLength);
        EXPECT_EQ(name.rfind(prefix, 0), 0u) << name;
        EXPECT_EQ(name == prefix + c.folder, c.plain) << name;
        EXPECT_NE(name, SingleInstanceName(c.folder, 0)) << "another user, another name";
        // Each name really is an address, the longest one too.
        TSingleInstance instance;
        EXPECT_EQ(instance.Claim(name, 1s), Outcome::First);
        NameHolder again(name);
        EXPECT_FALSE(again.Bound()) << "the whole name is taken, not a cut one";
    }
    // Two long folders that differ only at their ends share no name.
    const std::string longA = "/" + std::string(300, 'x') + "/a";
    const std::string longB = "/" + std::string(300, 'x') + "/b";
    EXPECT_NE(SingleInstanceName(longA, 1000), SingleInstanceName(longB, 1000));
    EXPECT_EQ(SingleInstanceName(longA, 1000), SingleInstanceName(longA, 1000));
}

TEST(SingleInstanceName, FollowsSymbolicLinks)
{
    TempDir dir;
    std::filesystem::create_directory(dir.File("real"));
    std::filesystem::create_directory_symlink(dir.File("real"), dir.File("link"));
    EXPECT_EQ(SingleInstanceName(dir.File("link") + "/", 5), SingleInstanceName(dir.File("real"), 5));
    EXPECT_NE(SingleInstanceName(dir.File("real"), 5), SingleInstanceName(dir.File("other"), 5));
}

TEST(SingleInstance, TheSecondCopyIsAnsweredAndTheNameIsFreeOnceTheFirstIsGone)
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
    TSingleInstance next;
    EXPECT_EQ(next.Claim(name, 1s), Outcome::First) << "nothing of the first copy stays behind";
}

TEST(SingleInstance, AHolderThatDoesNotAnswerIsGivenUpAfterTheLimit)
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

TEST(SingleInstance, AHolderBetweenBindAndListenOrEndingIsWaitedFor)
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

TEST(SingleInstance, CopiesClaimingAtTheSameMomentEndAsOne)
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

// A peer process (tests/app/InstancePeer.cpp) as root or as "nobody".
class PeerProcess {
public:
    PeerProcess(const std::vector<std::string>& args, bool asNobody)
    {
        // A folder that "nobody" may enter, holding a copy of the peer.
        std::filesystem::permissions(dir_.Path(), std::filesystem::perms(0755));
        const auto here = std::filesystem::read_symlink("/proc/self/exe").parent_path();
        std::filesystem::copy_file(here / "instance_peer", dir_.File("instance_peer"));
        std::vector<std::string> argv;
        if (asNobody)
            argv = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
        argv.push_back(dir_.File("instance_peer"));
        argv.insert(argv.end(), args.begin(), args.end());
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

class OtherUser : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "running a peer as another user needs root";
    }
};

TEST_F(OtherUser, ANameHeldByAnotherUserGivesNoOrdersAndNoAnswers)
{
    // The other user's process holds the name that this user's copy would
    // take, and answers as a running copy would.
    const std::string name = FreshName();
    PeerProcess squatter({"hold", name}, true);
    ASSERT_EQ(squatter.ReadLine(), "ready");
    TSingleInstance instance;
    EXPECT_EQ(instance.Claim(name, 2s), Outcome::NoAnswer);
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
        PeerProcess knock({"knock", name}, c.asNobody);
        EXPECT_EQ(knock.ExitCode(10s), c.peerExit);
        EXPECT_EQ(shown, c.shows);
    }
}

} // namespace
