// Work that can take longer than a moment: a load or save of a large list.
// It runs on the one user-interface thread, so no event is handled and no
// timer fires while it runs; the work itself looks at the clock as it goes
// and, once a moment has passed, tells the windows through the hook they put
// in place (they show a busy pointer). Work that ends within the moment never
// calls the hook, so a short save changes nothing on the screen.
#pragma once

#include "platform/ScopedValue.h"

#include <chrono>
#include <functional>

class TBusyHook {
public:
    virtual ~TBusyHook() = default;
    // The work has gone on for longer than a moment.
    virtual void Busy() = 0;
    // That work has ended, done or failed.
    virtual void Idle() = 0;
};

// Puts a hook in place for the lifetime of this object.
class ScopedBusyHook : public ScopedValue<TBusyHook*> {
public:
    explicit ScopedBusyHook(TBusyHook& hook);
};

// One piece of long work, from construction to destruction, also when a
// failure unwinds it. Work started inside other work is part of it.
class TLongWork {
public:
    // What still feels immediate; past it the user is shown that the program
    // is busy.
    static constexpr std::chrono::milliseconds kMoment{100};

    TLongWork();
    ~TLongWork();
    TLongWork(const TLongWork&) = delete;
    TLongWork& operator=(const TLongWork&) = delete;

    // Called for every item the work handles (or once for `items` of them);
    // it looks at the clock only now and then, so it costs next to nothing,
    // and nothing at all outside work.
    static void Tick(int items = 1)
    {
        if (current_ && (current_->untilLook_ -= items) <= 0)
            current_->Look();
    }

private:
    void Look();

    static TLongWork* current_;
    std::chrono::steady_clock::time_point start_;
    int untilLook_ = 1; // the first tick looks
    bool busy_ = false;
    TBusyHook* hook_ = nullptr;
};

// Tests put a clock of their own in place for the lifetime of this object.
using WorkClock = std::function<std::chrono::steady_clock::time_point()>;
class ScopedWorkClock : public ScopedValue<WorkClock> {
public:
    explicit ScopedWorkClock(WorkClock clock);
};
