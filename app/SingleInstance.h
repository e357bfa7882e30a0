// One running copy per site database. The claim lives in a folder that only
// the user can reach: "quorvel" in $XDG_RUNTIME_DIR, else "quorvel-UID" in
// the temp folder ($TMPDIR, else /tmp). The first copy on a database holds an
// flock on NAME.lock there, made from the database's folder, and listens on
// NAME.sock beside it; a later copy on the same folder asks it to show its
// main window and ends. The lock goes with the process, so a copy that was
// killed never blocks the next start (its files are taken over); one that
// ends removes both. Where no such folder can be had
// (another user took its name in the temp folder first), the copy runs
// without the claim: no other user can stop Quorvel from starting.
#pragma once

#include "platform/ScopedValue.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

class QSocketNotifier;

// At most this many bytes in a claim's name, so that the socket's address
// ("/proc/self/fd/N/NAME.sock") always fits in sun_path's 108 bytes.
inline constexpr std::size_t kMaxInstanceNameLength = 77;

// The claim's name for the database in `folder` (symbolic links followed
// where the folder exists): the folder as a file name ("%" and "/" written
// "%25" and "%2F"), or, where that is too long, "#" and the SHA-256 of the
// folder, never cut, so that two long folders never share a name.
std::string SingleInstanceName(const std::string& folder);

// What a new copy says when the running one does not answer.
std::string RunningCopyDoesNotAnswerText(const std::string& folder);

class TSingleInstance {
public:
    enum class Outcome {
        First,     // no copy runs: this one now holds the claim
        Shown,     // the running copy has shown its main window
        NoAnswer,  // a copy holds the claim but gave no answer in time
                   // (stopped, hung), or what answers is another user's
        Unclaimed, // no folder of the user's own for the claim: this copy
                   // runs without it
    };

    // How long a new copy waits for the running one.
    static constexpr std::chrono::milliseconds kAnswerLimit{5000};

    TSingleInstance();
    ~TSingleInstance(); // gives the claim up
    TSingleInstance(const TSingleInstance&) = delete;
    TSingleInstance& operator=(const TSingleInstance&) = delete;

    // Takes the claim, or asks its holder to show its main window. Throws
    // EOSError when the lock or the sockets themselves fail.
    Outcome Claim(const std::string& name, std::chrono::milliseconds answerLimit = kAnswerLimit);

    // Once the claim is held: each request of this user's later copies runs
    // onShow from the event loop (also that of a box still open at start-up),
    // then is answered. Requests that came earlier wait in the socket's
    // queue until then.
    void Serve(std::function<void()> onShow);

private:
    void AnswerRequests();

    int folderFd_ = -1;
    int lockFd_ = -1;
    int listenFd_ = -1;
    std::string name_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::function<void()> onShow_;
};

// Tests: runs `step` between opening a claim's lock file and locking it, for
// the lifetime of this object.
class ScopedBeforeClaimLock : public ScopedValue<std::function<void()>> {
public:
    explicit ScopedBeforeClaimLock(std::function<void()> step);
};
