// A desktop session manager for the tests: the server side of the X11 session
// management protocol (XSMP, through libSM and libICE), listening on a local
// socket only. A program started with SESSION_MANAGER set to Address()
// registers with it; the test then sends it the messages of a checkpoint, a
// log-off or a cancelled shutdown and waits for its answers.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

class SessionManagerStub {
public:
    SessionManagerStub();
    ~SessionManagerStub();
    SessionManagerStub(const SessionManagerStub&) = delete;
    SessionManagerStub& operator=(const SessionManagerStub&) = delete;

    // The value of SESSION_MANAGER for the client; empty when listening failed
    // (Error() says why).
    const std::string& Address() const { return address_; }
    const std::string& Error() const { return error_; }

    // Handles the clients' messages until `done` holds or `limit` has passed;
    // true when it held.
    bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);
    // Handles messages for `span`, however they go.
    void Pump(std::chrono::milliseconds span);

    // What the one client has done so far.
    bool Registered() const { return client_ != nullptr && registered_; }
    bool Closed() const { return closed_; }
    int SaveYourselfDoneCount() const { return doneCount_; }
    bool LastSaveSucceeded() const { return lastSuccess_; }
    // What the client asked for on its own: interaction with the user, a save
    // of the session, a second save phase, cancelling the shutdown.
    const std::vector<std::string>& Requests() const { return requests_; }

    // Messages to the client (SmSave* and SmInteractStyle* from SMlib).
    void SaveYourself(int saveType, bool shutdown, int interactStyle, bool fast);
    void SaveComplete();
    void ShutdownCancelled();
    void Die();

    // libSM's callbacks, which reach the stub through their manager data.
    struct Callbacks;

private:
    void AcceptOn(int listenIndex);
    void ProcessConnection();
    void DropConnection();

    std::string address_;
    std::string error_;
    // The ICE and SM handles, untyped here: their headers define macros
    // (Bool, Status, True, False) that the tests' other headers must not see.
    int listenCount_ = 0;
    void* listenObjs_ = nullptr;      // IceListenObj*
    std::vector<int> localListeners_; // indexes into listenObjs_
    void* iceConn_ = nullptr;         // IceConn
    void* client_ = nullptr;          // SmsConn
    bool registered_ = false;
    bool closed_ = false;
    int doneCount_ = 0;
    bool lastSuccess_ = false;
    std::vector<std::string> requests_;
};
