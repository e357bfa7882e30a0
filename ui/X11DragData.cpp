#include "ui/X11DragData.h"

#include "ui/X11Connection.h"
#include "ui/X11Selection.h"

#include <QAbstractNativeEventFilter>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>


#include <chrono>

namespace {

using namespace std::chrono_literals;

constexpr auto kOfferLimit = 30s;

// The top bit marks an event sent with SendEvent, as XDND messages are. Masked off, 161 (128 + 33)
// still compares equal to XCB_CLIENT_MESSAGE.
std::uint8_t EventType(const xcb_generic_event_t* event) { return event->response_type & 0x7F; }

// The message may be cast only when Qt names it an xcb event; for other kinds the result is null
// and the filters let it pass.
const xcb_generic_event_t* XcbEvent(const QByteArray& eventType, void* message)
{
    return eventType == "xcb_generic_event_t" ? static_cast<const xcb_generic_event_t*>(message) : nullptr;
}

// Notes, before Qt handles them, what a drag that reaches this program
// offers and the time of its last step (a move over a window, or the drop),
// which a request for its data must name.
class DropWatch : public QObject, public QAbstractNativeEventFilter {
public:
    explicit DropWatch(xcb_connection_t* c)
        : QObject(QCoreApplication::instance()), xdndEnter_(InternAtom(c, "XdndEnter")),
          xdndPosition_(InternAtom(c, "XdndPosition")), xdndDrop_(InternAtom(c, "XdndDrop"))
    {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        const xcb_generic_event_t* event = XcbEvent(eventType, message);
        if (!event || EventType(event) != XCB_CLIENT_MESSAGE)
            return false;
        const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(event);
        if (m->format != 32)
            return false;
        if (m->type == xdndEnter_) {
            source_ = m->data.data32[0];
            // More than three formats are listed on the source's window.
            typeList_ = (m->data.data32[1] & 1) != 0;
            entered_ = true;
            types_.clear();
            for (int i = 2; i < 5; ++i)
                if (m->data.data32[i] != XCB_ATOM_NONE)
                    types_.push_back(m->data.data32[i]);
            time_ = XCB_CURRENT_TIME;
        } else if (m->type == xdndPosition_) {
            time_ = m->data.data32[3];
        } else if (m->type == xdndDrop_) {
            time_ = m->data.data32[2];
        }
        return false;
    }

    xcb_timestamp_t Time() const { return time_; }

    // The formats the drag offers, as its source named them; none when its
    // entry was not seen (the source is asked then).
    std::optional<std::vector<xcb_atom_t>> Types(xcb_connection_t* c) const
    {
        if (!entered_)
            return std::nullopt;
        if (!typeList_)
            return types_;
        // A property on the server: the source is not asked.
        const ReplyPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            c, xcb_get_property(c, 0, source_, InternAtom(c, "XdndTypeList"), XCB_ATOM_ATOM, 0, 1024), nullptr));
        if (!reply || reply->format != 32)
            return std::vector<xcb_atom_t>();
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
        return std::vector<xcb_atom_t>(atoms, atoms + xcb_get_property_value_length(reply.get()) / 4);
    }

private:
    xcb_atom_t xdndEnter_;
    xcb_atom_t xdndPosition_;
    xcb_atom_t xdndDrop_;
    bool entered_ = false;
    xcb_window_t source_ = XCB_NONE;
    bool typeList_ = false;
    std::vector<xcb_atom_t> types_;
    xcb_timestamp_t time_ = XCB_CURRENT_TIME;
};

// One per application; it goes with the application object.
QPointer<DropWatch>& TheDropWatch()
{
    // The application owns the filter as its parent, so the QPointer turns null when the object
    // goes and no dangling pointer is left.
    static QPointer<DropWatch> watch;
    return watch;
}

// Answers the requests for one format of a selection this program holds (its
// last drag, or what it put on the clipboard), ahead of Qt.
class DragFormatOffer : public QObject, public QAbstractNativeEventFilter {
public:
    enum Of { Drag, Clipboard };

    // The connection stays Qt's and is only borrowed. A clipboard offer leaves finished_ at
    // XCB_ATOM_NONE and starts no timer, so neither the end of a drag nor the time limit removes
    // it.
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
        // Other targets, TARGETS among them, are left to Qt: the format is announced to others
        // only if the QMimeData handed to Qt lists it too.
        if (request->selection != selection_ || request->target != target_ || target_ == XCB_ATOM_NONE)
            return false;
        Answer(*request);
        // True keeps the request from Qt, which would otherwise send a second answer.
        return true;
    }

protected:
    void timerEvent(QTimerEvent*) override { deleteLater(); }

private:
    void Answer(const xcb_selection_request_event_t& request)
    {
        // A requestor of the oldest protocol names no property: the target's.
        const xcb_atom_t property = request.property == XCB_ATOM_NONE ? request.target : request.property;
        // The bytes go out in one piece, with no incremental transfer; the size check in the Offer
        // functions keeps them small enough for that. The property must be set before the
        // requestor is notified, as it reads it on that notice.
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, request.requestor, property, target_, 8,
                            static_cast<std::uint32_t>(bytes_.size()), bytes_.constData());
        NotifySelectionRequestor(c_, request, property);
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
    // The old offer goes even if no new one follows, so that a new drag is never answered with the
    // last one's bytes. Bytes over the limit leave the format to Qt.
    delete TheOffer();
    xcb_connection_t* c = QtConnection();
    if (c && bytes.size() <= static_cast<qsizetype>(kMaxSelectionBytes))
        TheOffer() = new DragFormatOffer(c, DragFormatOffer::Drag, format, std::move(bytes));
}

void OfferClipboardFormatBytes(const char* format, QByteArray bytes)
{
    delete TheClipboardOffer();
    xcb_connection_t* c = QtConnection();
    if (!c || bytes.size() > static_cast<qsizetype>(kMaxSelectionBytes))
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

std::unique_ptr<TForeignSelection> ForeignDropData(SelectionDeadline deadline)
{
    const DropWatch* watch = TheDropWatch();
    xcb_connection_t* c = QtConnection();
    if (!watch || !c)
        return nullptr;
    // As the drop protocol says, with the time of the drag's last step.
    return std::make_unique<TForeignSelection>("XdndSelection", watch->Time(), deadline, watch->Types(c));
}
