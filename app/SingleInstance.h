// One running copy per site database. The first copy holds a name in Linux's
// abstract socket namespace, made from the database's folder and the user id;
// a later copy on the same folder asks it to show its main window and ends.
// The name leaves nothing on disk and dies with the process that holds it, so
// a copy that was killed never blocks the next start.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>

class QSocketNotifier;

// At most this many bytes fit in an abstract socket name (sun_path is 108
// bytes, the first one the zero that marks the abstract namespace).
inline constexpr std::size_t kMaxAbstractNameLength = 107;

// The name of the copy that runs for user `uid` on the database in `folder`
// (symbolic links followed where the folder exists). A folder too long for
// the name is replaced by its SHA-256, never cut, so that two long folders
// never share a name.
std::string SingleInstanceName(const std::string& folder, uid_t uid);

// What a new copy says when the running one does not answer.
std::string RunningCopyDoesNotAnswerText(const std::string& folder);

class TSingleInstance {
public:
    enum class Outcome {
        First,    // no copy runs: this one now holds the name
        Shown,    // the running copy has shown its main window
        NoAnswer, // a copy holds the name but gave no answer in time (stopped,
                  // hung), or the name is held by another user's process
    };

    // How long a new copy waits for the running one.
    static constexpr std::chrono::milliseconds kAnswerLimit{5000};

    TSingleInstance();
    ~TSingleInstance(); // gives the name up
    TSingleInstance(const TSingleInstance&) = delete;
    TSingleInstance& operator=(const TSingleInstance&) = delete;

    // Takes the name, or asks its holder to show its main window. Throws
    // EOSError when the sockets themselves fail.
    Outcome Claim(const std::string& name, std::chrono::milliseconds answerLimit = kAnswerLimit);

    // Once the name is held: each request of this user's later copies runs
    // onShow from the event loop, then is answered. Requests that came
    // earlier wait in the socket's queue until then.
    void Serve(std::function<void()> onShow);

private:
    void AnswerRequests();

    int listenFd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::function<void()> onShow_;
};
