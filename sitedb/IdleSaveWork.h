// The kept body of a list that has just been loaded is built while the user
// interface is idle: in slices short enough that the window stays responsive,
// on the one thread (a zero-interval timer runs a slice whenever the event
// loop has nothing else to do). A save that comes first finishes the work
// itself.
#pragma once

#include "sitedb/KeptBody.h"
#include "sitedb/SiteList.h"

#include <QTimer>
#include <chrono>

class TIdleSaveWork {
public:
    static constexpr std::chrono::milliseconds kSlice{8};

    TIdleSaveWork(TSiteList& sites, TKeptBody& body);

    // Starts the slices; without an event loop there is no idle time and the
    // next save does it all.
    void Start();
    bool Pending() const { return timer_.isActive(); }
    // One slice; gives whether work is left. Exposed for the tests.
    bool RunSlice();

private:
    TSiteList& sites_;
    TKeptBody& body_;
    QTimer timer_;
};
