// The kept body of a list that has just been loaded is built while the user
// interface is idle: in slices short enough that the window stays responsive,
// on the one thread (a zero-interval timer runs a slice at every turn of the
// event loop). The slices begin a moment after the load, so that the window
// is shown and drawn first. A save after a change that comes first finishes
// the work itself; one with nothing changed writes the bytes the load read
// and leaves the work to go on.
#pragma once

#include "platform/ScopedValue.h"
#include "listfile/KeptBody.h"
#include "sitedb/SiteList.h"

#include <QTimer>
#include <chrono>

class TIdleSaveWork {
public:
    static constexpr std::chrono::milliseconds kSlice{8};
    static constexpr std::chrono::milliseconds kDefaultStartDelay{200};

    TIdleSaveWork(TSiteList& sites, TKeptBody& body);

    // Starts the slices; without an event loop there is no idle time and the
    // next save does it all.
    void Start();
    bool Pending() const { return !body_.Done() && (delay_.isActive() || timer_.isActive()); }
    // One slice; gives whether work is left. Exposed for the tests.
    bool RunSlice();

private:
    TSiteList& sites_;
    TKeptBody& body_;
    QTimer delay_;
    QTimer timer_;
};

// The kept body drops what the changes of the list since the last call have
// made stale: every load, save and idle slice tells it first.
inline void TellBodyOfChanges(TSiteList& sites, TKeptBody& body) { body.Changed(sites.TakeFirstChange()); }

// Tests put another delay before the first slice in place (0: at the next
// turn of the event loop) for the work started meanwhile.
class ScopedIdleStartDelay : public ScopedValue<std::chrono::milliseconds> {
public:
    explicit ScopedIdleStartDelay(std::chrono::milliseconds delay);
};
