#include "platform/LongWork.h"

#include <utility>

namespace {

TBusyHook* g_hook = nullptr;
WorkClock g_clock;

// Between two looks at the clock; a site takes some microseconds to save, so
// this is well inside the moment even for the slowest sites.
constexpr int kTicksPerLook = 64;

std::chrono::steady_clock::time_point Now()
{
    return g_clock ? g_clock() : std::chrono::steady_clock::now();
}

} // namespace

TLongWork* TLongWork::current_ = nullptr;

ScopedBusyHook::ScopedBusyHook(TBusyHook& hook) : ScopedValue(g_hook, &hook) {}

TLongWork::TLongWork()
{
    if (current_)
        return; // part of the work already running
    current_ = this;
    start_ = Now();
}

TLongWork::~TLongWork()
{
    if (current_ != this)
        return;
    current_ = nullptr;
    if (busy_ && hook_)
        hook_->Idle();
}

void TLongWork::Look()
{
    untilLook_ = kTicksPerLook;
    if (busy_ || Now() - start_ < kMoment)
        return;
    busy_ = true;
    // The hook that was told is the one told of the end.
    hook_ = g_hook;
    if (hook_)
        hook_->Busy();
}

ScopedWorkClock::ScopedWorkClock(WorkClock clock) : ScopedValue(g_clock, std::move(clock)) {}
