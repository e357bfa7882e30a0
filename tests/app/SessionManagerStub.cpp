/*
 * Runs a one-client session manager inside the test process, with libICE carrying the connection
 * and libSM turning its messages into callbacks. Nothing runs in the background: sockets are read
 * only while PumpUntil polls them, which accepts a connection and then hands its input to libICE.
 * That input reaches the callbacks, which answer the client where a reply is due and note what it
 * did in the stub's fields, where the test's condition can see it. Messages to the client are sent
 * directly, but their answers show up only during a later pump.
 */
#include "tests/app/SessionManagerStub.h"

#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

// Only clients on this machine's local socket are let in; the test's
// listeners on other transports are shut before anyone can reach them.
Bool LocalOnly(char* hostName)
{
    // The prefix up to the slash names the transport: "local/host:/some/path" passes,
    // "tcp/host:5000" does not, and a null name is refused.
    return hostName && std::strncmp(hostName, "local/", 6) == 0;
}

// libICE's default ends the process when a client goes away mid-message.
void IgnoreIOError(IceConn) {}

IceListenObj* Listeners(void* objs) { return static_cast<IceListenObj*>(objs); }

} // namespace

struct SessionManagerStub::Callbacks {
    static SessionManagerStub& Stub(SmPointer data) { return *static_cast<SessionManagerStub*>(data); }

    // libSM calls this when a client opens a session on an accepted connection; returning 0
    // refuses it. On acceptance, every callback needs its function, its manager data and its bit
    // in the mask, so a new one has to be added in all three places.
    static Status NewClient(SmsConn conn, SmPointer data, unsigned long* mask, SmsCallbacks* cb,
                            char** failureReason)
    {
        SessionManagerStub& stub = Stub(data);
        if (stub.client_) {
            // libSM releases the reason with free(), so it must be a malloc'd copy and not the
            // local array; sizeof counts the terminating null too.
            const char reason[] = "this session manager takes one client";
            *failureReason = static_cast<char*>(std::malloc(sizeof reason));
            std::memcpy(*failureReason, reason, sizeof reason);
            return 0;
        }
        stub.client_ = conn;
        std::memset(cb, 0, sizeof *cb);
        cb->register_client.callback = RegisterClient;
        cb->interact_request.callback = InteractRequest;
        cb->interact_done.callback = InteractDone;
        cb->save_yourself_request.callback = SaveYourselfRequest;
        cb->save_yourself_phase2_request.callback = SaveYourselfPhase2Request;
        cb->save_yourself_done.callback = SaveYourselfDone;
        cb->close_connection.callback = CloseConnection;
        cb->set_properties.callback = SetProperties;
        cb->delete_properties.callback = DeleteProperties;
        cb->get_properties.callback = GetProperties;
        cb->register_client.manager_data = data;
        cb->interact_request.manager_data = data;
        cb->interact_done.manager_data = data;
        cb->save_yourself_request.manager_data = data;
        cb->save_yourself_phase2_request.manager_data = data;
        cb->save_yourself_done.manager_data = data;
        cb->close_connection.manager_data = data;
        cb->set_properties.manager_data = data;
        cb->delete_properties.manager_data = data;
        cb->get_properties.manager_data = data;
        *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask |
                SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask |
                SmsSaveYourselfDoneProcMask | SmsCloseConnectionProcMask | SmsSetPropertiesProcMask |
                SmsDeletePropertiesProcMask | SmsGetPropertiesProcMask;
        return 1;
    }

    // A previous id is released and otherwise ignored, so each registration gets a fresh id. The
    // reply has to go out before the first save request, since the client is not registered until
    // it has its id. A client that answers that request brings doneCount_ to 1 before the test has
    // sent any save of its own, so tests should compare against a count they took earlier.
    static Status RegisterClient(SmsConn conn, SmPointer data, char* previousId)
    {
        std::free(previousId);
        char* id = SmsGenerateClientID(conn);
        if (!id)
            return 0;
        const Status ok = SmsRegisterClientReply(conn, id);
        std::free(id);
        if (!ok)
            return 0;
        Stub(data).registered_ = true;
        // As a real session manager does with a client new to the session:
        // it is asked at once to save its state, locally, as a checkpoint.
        SmsSaveYourself(conn, SmSaveLocal, False, SmInteractStyleNone, False);
        return 1;
    }

    static void InteractRequest(SmsConn conn, SmPointer data, int)
    {
        Stub(data).requests_.push_back("interact");
        SmsInteract(conn); // let it go on; the tests watch whether it asked
    }
    static void InteractDone(SmsConn, SmPointer data, Bool cancelShutdown)
    {
        if (cancelShutdown)
            Stub(data).requests_.push_back("cancel shutdown");
    }
    // Only notes the request; no save is sent in return, so whether one follows is up to the test.
    static void SaveYourselfRequest(SmsConn, SmPointer data, int, Bool, int, Bool, Bool)
    {
        Stub(data).requests_.push_back("save yourself");
    }
    static void SaveYourselfPhase2Request(SmsConn conn, SmPointer data)
    {
        Stub(data).requests_.push_back("phase 2");
        SmsSaveYourselfPhase2(conn);
    }
    static void SaveYourselfDone(SmsConn, SmPointer data, Bool success)
    {
        Stub(data).doneCount_++;
        Stub(data).lastSuccess_ = success;
    }
    // Runs inside IceProcessMessages, so iceConn_ is already null when control returns to
    // ProcessConnection.
    static void CloseConnection(SmsConn, SmPointer data, int count, char** reasons)
    {
        SmFreeReasons(count, reasons);
        Stub(data).closed_ = true;
        Stub(data).DropConnection();
    }
    // The callback owns both the properties and the array that holds them. Their contents are
    // dropped, which is why GetProperties answers with an empty list.
    static void SetProperties(SmsConn, SmPointer, int count, SmProp** props)
    {
        for (int i = 0; i < count; ++i)
            SmFreeProperty(props[i]);
        std::free(props);
    }
    static void DeleteProperties(SmsConn, SmPointer, int count, char** names)
    {
        for (int i = 0; i < count; ++i)
            std::free(names[i]);
        std::free(names);
    }
    static void GetProperties(SmsConn conn, SmPointer) { SmsReturnProperties(conn, 0, nullptr); }
};

// On failure error_ is set and address_ stays empty. libSM keeps `this` as the manager data for
// later callbacks, so the stub must stay at the same address while clients can connect.
SessionManagerStub::SessionManagerStub()
{
    IceSetIOErrorHandler(IgnoreIOError);
    char error[256] = "";
    if (!SmsInitialize("quorvel-tests", "1.0", Callbacks::NewClient, this, LocalOnly, sizeof error, error)) {
        error_ = std::string("SmsInitialize: ") + error;
        return;
    }
    IceListenObj* objs = nullptr;
    if (!IceListenForConnections(&listenCount_, &objs, sizeof error, error)) {
        error_ = std::string("IceListenForConnections: ") + error;
        return;
    }
    listenObjs_ = objs;
    for (int i = 0; i < listenCount_; ++i) {
        IceSetHostBasedAuthProc(objs[i], LocalOnly);
        char* id = IceGetListenConnectionString(objs[i]);
        const bool local = id && std::strncmp(id, "local/", 6) == 0;
        if (local && address_.empty()) {
            address_ = id;
            localListeners_.push_back(i);
        } else {
            // libICE opens every transport it knows, TCP among them: that one
            // is shut at once (its descriptor now reads /dev/null, which
            // libICE closes at the end as if it were its own).
            const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            // dup2 swaps the file behind the number and keeps the number taken. Were it merely
            // closed, another file could get the same number and be closed by libICE in its place.
            if (devNull >= 0) {
                ::dup2(devNull, IceGetListenConnectionNumber(objs[i]));
                ::close(devNull);
            }
        }
        std::free(id);
    }
    if (address_.empty())
        error_ = "libICE made no listener on a local socket";
}

SessionManagerStub::~SessionManagerStub()
{
    DropConnection();
    if (listenObjs_)
        IceFreeListenObjs(listenCount_, Listeners(listenObjs_));
}

// The session goes first because SmsCleanUp still works on the ICE connection beneath it. With
// shutdown negotiation off, the close does not wait for the client's consent. Both pointers are
// cleared, so a second call does nothing.
void SessionManagerStub::DropConnection()
{
    if (client_) {
        SmsCleanUp(static_cast<SmsConn>(client_));
        client_ = nullptr;
    }
    if (iceConn_) {
        IceSetShutdownNegotiation(static_cast<IceConn>(iceConn_), False);
        IceCloseConnection(static_cast<IceConn>(iceConn_));
        iceConn_ = nullptr;
    }
}

// Success here means only that the transport is connected. The ICE handshake and the opening of
// the session follow as messages handled by ProcessConnection, so client_ is still null at this
// point.
void SessionManagerStub::AcceptOn(int listenIndex)
{
    IceAcceptStatus status;
    IceConn conn = IceAcceptConnection(Listeners(listenObjs_)[listenIndex], &status);
    if (!conn || status != IceAcceptSuccess)
        return;
    if (iceConn_) {
        IceCloseConnection(conn); // one client at a time
        return;
    }
    iceConn_ = conn;
}

void SessionManagerStub::ProcessConnection()
{
    auto* conn = static_cast<IceConn>(iceConn_);
    const IceProcessMessagesStatus status = IceProcessMessages(conn, nullptr, nullptr);
    // A callback may have dropped the connection during the call, after which the local `conn`
    // must not be used; this test therefore comes before the status query below.
    if (!iceConn_ || status == IceProcessMessagesConnectionClosed) {
        iceConn_ = nullptr; // closed on the client's request; libICE frees it
        return;
    }
    const IceConnectStatus state = IceConnectionStatus(conn);
    if (status == IceProcessMessagesIOError || state == IceConnectRejected || state == IceConnectIOError) {
        if (client_)
            closed_ = true; // gone without a word, as a killed client goes
        DropConnection();
    }
}

void SessionManagerStub::Pump(std::chrono::milliseconds span)
{
    PumpUntil([] { return false; }, span);
}

// The condition is tested before the time, so it is checked at least once even with a limit of
// zero.
bool SessionManagerStub::PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (done())
            return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        std::vector<pollfd> fds;
        for (int i : localListeners_)
            fds.push_back({IceGetListenConnectionNumber(Listeners(listenObjs_)[i]), POLLIN, 0});
        if (iceConn_)
            fds.push_back({IceConnectionNumber(static_cast<IceConn>(iceConn_)), POLLIN, 0});
        // Waits are capped at 50 ms so that a condition that depends on something other than these
        // sockets is still rechecked often. With a limit of 120 ms and no traffic, the waits are
        // about 50, 50 and 20 ms.
        const int timeout = static_cast<int>(std::min<long long>(left.count(), 50));
        if (::poll(fds.data(), fds.size(), timeout) <= 0)
            continue;
        for (std::size_t i = 0; i < localListeners_.size(); ++i)
            if (fds[i].revents & POLLIN)
                AcceptOn(localListeners_[i]);
        // The connection, if there was one, is the last entry, after the listeners. The size test
        // skips a connection accepted just above, which was not part of this poll; hang-ups and
        // errors are passed on too, so that a vanished client is noticed.
        if (fds.size() > localListeners_.size() && (fds.back().revents & (POLLIN | POLLHUP | POLLERR)) && iceConn_)
            ProcessConnection();
    }
}

// Does nothing without a client, like the three senders below. The client's answer arrives as
// SaveYourselfDone, so pump until the count rises before sending SaveComplete or Die.
void SessionManagerStub::SaveYourself(int saveType, bool shutdown, int interactStyle, bool fast)
{
    if (client_)
        SmsSaveYourself(static_cast<SmsConn>(client_), saveType, shutdown, interactStyle, fast);
}

void SessionManagerStub::SaveComplete()
{
    if (client_)
        SmsSaveComplete(static_cast<SmsConn>(client_));
}

void SessionManagerStub::ShutdownCancelled()
{
    if (client_)
        SmsShutdownCancelled(static_cast<SmsConn>(client_));
}

void SessionManagerStub::Die()
{
    if (client_)
        SmsDie(static_cast<SmsConn>(client_));
}
