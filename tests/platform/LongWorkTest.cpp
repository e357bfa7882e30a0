// Long work tells the windows' hook once it has gone on for longer than a
// moment, and again when it ends, also when it fails; short work never.
#include "platform/LongWork.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct RecordingHook : TBusyHook {
    void Busy() override { busyAtTick.push_back(tick); }
    void Idle() override { idleAtTick.push_back(tick); }
    int tick = 0;
    std::vector<int> busyAtTick, idleAtTick;
};

struct Case {
    const char* name;
    std::chrono::microseconds perTick; // how far the clock moves for each item
    int ticks;
    int failAt;  // the work raises at this tick; -1: it ends normally
    bool nested; // the ticks run in work started inside other work
    bool busy;   // the hook hears of it
};

const Case kCases[] = {
    {"WithinTheMoment", 50us, 1000, -1, false, false},
    {"PastTheMoment", 1000us, 1000, -1, false, true},
    {"FailingPastTheMoment", 1000us, 1000, 500, false, true},
    {"FailingWithinTheMoment", 1000us, 1000, 50, false, false},
    {"InsideOtherWork", 1000us, 1000, -1, true, true},
};

class LongWorkTest : public ::testing::TestWithParam<Case> {};

void RunTicks(const Case& c, RecordingHook& hook, Clock::time_point& now)
{
    for (hook.tick = 1; hook.tick <= c.ticks; ++hook.tick) {
        if (hook.tick == c.failAt)
            throw std::runtime_error("failed");
        now += c.perTick;
        TLongWork::Tick();
    }
    hook.tick = c.ticks;
}

} // namespace

TEST_P(LongWorkTest, TellsTheHookOnlyPastTheMomentAndAlwaysOfTheEnd)
{
    const Case& c = GetParam();
    Clock::time_point now{};
    ScopedWorkClock clock([&now] { return now; });
    RecordingHook hook;
    ScopedBusyHook scope(hook);

    constexpr int kInnerEnded = -1, kOuterEnding = -2;
    try {
        TLongWork work;
        if (c.nested) {
            {
                TLongWork inner;
                RunTicks(c, hook, now);
                hook.tick = kInnerEnded;
            }
            hook.tick = kOuterEnding;
        } else {
            RunTicks(c, hook, now);
        }
    } catch (const std::runtime_error&) {
        EXPECT_EQ(hook.tick, c.failAt);
    }

    if (!c.busy) {
        EXPECT_TRUE(hook.busyAtTick.empty());
        EXPECT_TRUE(hook.idleAtTick.empty());
        return;
    }
    ASSERT_EQ(hook.busyAtTick.size(), 1u);
    ASSERT_EQ(hook.idleAtTick.size(), 1u);
    // Soon after the moment: the clock is looked at every few dozen items.
    const int momentTick = static_cast<int>(TLongWork::kMoment / c.perTick);
    EXPECT_GE(hook.busyAtTick[0], momentTick);
    EXPECT_LE(hook.busyAtTick[0], momentTick + 64);
    const int endTick = c.failAt >= 0 ? c.failAt : (c.nested ? kOuterEnding : c.ticks);
    EXPECT_EQ(hook.idleAtTick[0], endTick);
}

INSTANTIATE_TEST_SUITE_P(Cases, LongWorkTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });
