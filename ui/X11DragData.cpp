#include "ui/X11DragData.h"

#include "ui/X11Connection.h"

#include <QAbstractNativeEventFilter>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>


#include <chrono>
#include <poll.h>

namespace {

using namespace std::chrono_literals;

// Data in a drop is a link or two, never this much; larger answers would
// need the incremental protocol, which is left to Qt.
constexpr std::uint32_t kMaxBytes = 64 * 1024;
constexpr auto kAnswerLimit = 3s;
constexpr auto kOfferLimit = 30s;

std::uint8_t EventType(const xcb_generic_event_t* event) { return event->response_type & 0x7F; }

const xcb_generic_event_t* XcbEvent(const QByteArray& eventType, void* message)
{
    return eventType == "xcb_generic_event_t" ? static_cast<const xcb_generic_event_t*>(message) : nullptr;
}

// Notes the time of each drop that reaches this program, before Qt handles it.
class DropWatch : public QObject, public QAbstractNativeEventFilter {
public:
    explicit DropWatch(xcb_connection_t* c)
        : QObject(QCoreApplication::instance()), xdndDrop_(InternAtom(c, "XdndDrop"))
    {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        const xcb_generic_event_t* event = XcbEvent(eventType, message);
        if (event && EventType(event) == XCB_CLIENT_MESSAGE) {
            const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(event);
            if (m->type == xdndDrop_ && m->format == 32)
                dropTime_ = m->data.data32[2];
        }
        return false;
    }

    xcb_timestamp_t DropTime() const { return dropTime_; }

private:
    xcb_atom_t xdndDrop_;
    xcb_timestamp_t dropTime_ = XCB_CURRENT_TIME;
};

// One per application; it goes with the application object.
QPointer<DropWatch>& TheDropWatch()
{
    static QPointer<DropWatch> watch;
    return watch;
}

struct Disconnect {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

xcb_screen_t* ScreenOf(xcb_connection_t* c, int number)
{
    for (xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem; xcb_screen_next(&it))
        if (number-- == 0)
            return it.data;
    return nullptr;
}

std::optional<QByteArray> TakeProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property)
{
    const xcb_atom_t incr = InternAtom(c, "INCR");
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(c, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, kMaxBytes / 4);
    ReplyPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
    if (!reply || reply->type == XCB_ATOM_NONE || reply->type == incr || reply->bytes_after > 0)
        return std::nullopt;
    return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())),
                      xcb_get_property_value_length(reply.get()));
}

// Answers the requests for one format of a selection this program holds (its
// last drag, or what it put on the clipboard), ahead of Qt.
class DragFormatOffer : public QObject, public QAbstractNativeEventFilter {
public:
    enum Of { Drag, Clipboard };

    DragFormatOffer(xcb_connection_t* c, Of of, const char* format, QByteArray bytes)
        : QObject(QCoreApplication::instance()), c_(c),
          selection_(InternAtom(c, of == Drag ? "XdndSelection" : "CLIPBOARD")), target_(InternAtom(c, format)),
          finished_(of == Drag ? InternAtom(c, "XdndFinished") : xcb_atom_t(XCB_ATOM_NONE)),
          bytes_(std::move(bytes))
    {
        if (of == Drag)
            startTimer(kOfferLimit);
        QCoreApplication::instance()->installNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        const xcb_generic_event_t* event = XcbEvent(eventType, message);
        if (!event)
            return false;
        if (finished_ != XCB_ATOM_NONE && EventType(event) == XCB_CLIENT_MESSAGE &&
            reinterpret_cast<const xcb_client_message_event_t*>(event)->type == finished_) {
            deleteLater(); // Qt still hears of it
            return false;
        }
        if (EventType(event) != XCB_SELECTION_REQUEST)
            return false;
        const auto* request = reinterpret_cast<const xcb_selection_request_event_t*>(event);
        if (request->selection != selection_ || request->target != target_ || target_ == XCB_ATOM_NONE)
            return false;
        Answer(*request);
        return true;
    }

protected:
    void timerEvent(QTimerEvent*) override { deleteLater(); }

private:
    void Answer(const xcb_selection_request_event_t& request)
    {
        // A requestor of the oldest protocol names no property: the target's.
        const xcb_atom_t property = request.property == XCB_ATOM_NONE ? request.target : request.property;
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, request.requestor, property, target_, 8,
                            static_cast<std::uint32_t>(bytes_.size()), bytes_.constData());
        xcb_selection_notify_event_t notify;
        std::memset(&notify, 0, sizeof notify);
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request.time;
        notify.requestor = request.requestor;
        notify.selection = request.selection;
        notify.target = request.target;
        notify.property = property;
        xcb_send_event(c_, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
        xcb_flush(c_);
    }

    xcb_connection_t* c_;
    xcb_atom_t selection_;
    xcb_atom_t target_;
    xcb_atom_t finished_;
    QByteArray bytes_;
};

QPointer<DragFormatOffer>& TheOffer()
{
    static QPointer<DragFormatOffer> offer;
    return offer;
}

QPointer<DragFormatOffer>& TheClipboardOffer()
{
    static QPointer<DragFormatOffer> offer;
    return offer;
}

} // namespace

void OfferDragFormatBytes(const char* format, QByteArray bytes)
{
    delete TheOffer();
    xcb_connection_t* c = QtConnection();
    if (c && bytes.size() <= static_cast<qsizetype>(kMaxBytes))
        TheOffer() = new DragFormatOffer(c, DragFormatOffer::Drag, format, std::move(bytes));
}

void OfferClipboardFormatBytes(const char* format, QByteArray bytes)
{
    delete TheClipboardOffer();
    xcb_connection_t* c = QtConnection();
    if (!c || bytes.size() > static_cast<qsizetype>(kMaxBytes))
        return;
    TheClipboardOffer() = new DragFormatOffer(c, DragFormatOffer::Clipboard, format, std::move(bytes));
    // Whatever comes next on the clipboard, from this program or another,
    // is not what the bytes belong to.
    QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, TheClipboardOffer(),
                     &QObject::deleteLater);
}

void WatchForeignDrops()
{
    xcb_connection_t* c = QtConnection();
    if (c && !TheDropWatch())
        TheDropWatch() = new DropWatch(c);
}

namespace {

// The bytes of `format` in `selection` as its owner, another program, gives
// them at `time`.
std::optional<QByteArray> ForeignSelectionBytes(const char* selection, const char* format, xcb_timestamp_t time)
{
    // A connection of its own: Qt's reads its events in a thread of its own,
    // and the answer must not be taken from it. Requested by a window that
    // only waits.
    int screenNumber = 0;
    const Connection c(xcb_connect(nullptr, &screenNumber));
    if (xcb_connection_has_error(c.get()))
        return std::nullopt;
    xcb_screen_t* screen = ScreenOf(c.get(), screenNumber);
    if (!screen)
        return std::nullopt;
    const xcb_window_t window = xcb_generate_id(c.get());
    xcb_create_window(c.get(), 0, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    const xcb_atom_t property = InternAtom(c.get(), "QUORVEL_DROP_DATA");
    xcb_convert_selection(c.get(), window, InternAtom(c.get(), selection), InternAtom(c.get(), format), property,
                          time);
    xcb_flush(c.get());

    const auto deadline = std::chrono::steady_clock::now() + kAnswerLimit;
    for (;;) {
        while (xcb_generic_event_t* raw = xcb_poll_for_event(c.get())) {
            const ReplyPtr<xcb_generic_event_t> event(raw);
            if (EventType(raw) != XCB_SELECTION_NOTIFY)
                continue;
            const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(raw);
            if (notify->requestor != window)
                continue;
            if (notify->property == XCB_ATOM_NONE)
                return std::nullopt; // the drop has no such format
            return TakeProperty(c.get(), window, notify->property);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (xcb_connection_has_error(c.get()) || left <= 0ms)
            return std::nullopt;
        pollfd fd{xcb_get_file_descriptor(c.get()), POLLIN, 0};
        ::poll(&fd, 1, static_cast<int>(left.count()));
    }
}

} // namespace

std::optional<QByteArray> ForeignDropFormatBytes(const char* format)
{
    const DropWatch* watch = TheDropWatch();
    if (!watch || !QtConnection())
        return std::nullopt;
    // As the drop protocol says, with the drop's time.
    return ForeignSelectionBytes("XdndSelection", format, watch->DropTime());
}

std::optional<QByteArray> ForeignClipboardFormatBytes(const char* format)
{
    // This program's own clipboard is whole in Qt; asked past it, the answer
    // would wait on this very thread.
    if (!QtConnection() || QGuiApplication::clipboard()->ownsClipboard())
        return std::nullopt;
    return ForeignSelectionBytes("CLIPBOARD", format, XCB_CURRENT_TIME);
}
