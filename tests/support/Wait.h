// The tests' one way to wait for what another process, the kernel, the X
// server or the event loop brings about: ask, and between two questions sleep
// (or take the caller's step, such as a turn of Qt's event loop), until the
// answer is yes or the limit has passed. The question is asked once more
// after the limit has passed, so that a machine slow enough to sleep past it
// still sees what came meanwhile.
#pragma once

#include <QCoreApplication>

#include <chrono>
#include <concepts>
#include <thread>

template <std::predicate Condition, std::invocable Between>
bool WaitUntil(Condition&& condition, std::chrono::milliseconds limit, Between&& between)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        between();
    }
}

template <std::predicate Condition>
bool WaitUntil(Condition&& condition, std::chrono::milliseconds limit,
               std::chrono::milliseconds every = std::chrono::milliseconds(50))
{
    return WaitUntil(condition, limit, [every] { std::this_thread::sleep_for(every); });
}

// The step for a wait on what this process's own event loop does (idle work,
// queued calls): one turn of it, so the wait never sleeps.
inline void RunQtEvents() { QCoreApplication::processEvents(); }
