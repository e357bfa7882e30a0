/*
 * Reads a selection held by another X client and presents it as MIME data. The reader opens a
 * private connection, finds the owner and creates a hidden window; each read asks the owner to
 * convert the selection into a property of that window, waits for the notice, then fetches the
 * bytes whole or in parts. The MIME object on top first settles which targets are on offer, then
 * reads a format on demand and keeps the result. One deadline covers all the waiting for events,
 * and once it passes during a read, later reads return at once.
 */
#include "ui/X11Selection.h"

#include <QClipboard>

#include <algorithm>
#include <cstring>
#include <poll.h>

namespace {

using namespace std::chrono_literals;

// The top bit of response_type marks an event another client sent through the server. Owners send
// SelectionNotify that way, so without the mask it would never compare equal.
std::uint8_t EventType(const xcb_generic_event_t* event) { return event->response_type & 0x7F; }

// Counts down through the server's screens: for number 1 the first is passed over and the second
// returned. Null when the list ends first.
xcb_screen_t* ScreenOf(xcb_connection_t* c, int number)
{
    for (xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem; xcb_screen_next(&it))
        if (number-- == 0)
            return it.data;
    return nullptr;
}

xcb_window_t OwnerOf(xcb_connection_t* c, xcb_atom_t selection)
{
    const ReplyPtr<xcb_get_selection_owner_reply_t> reply(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
    return reply ? reply->owner : xcb_window_t(XCB_NONE);
}

} // namespace

// Each early return leaves owner_ at XCB_NONE, so Unowned() holds and Read refuses before it
// touches window_. An owner other than XCB_NONE therefore implies that the window's creation was
// requested.
TSelectionReader::TSelectionReader(const char* selection, xcb_timestamp_t time, SelectionDeadline deadline)
    : time_(time), deadline_(deadline)
{
    int screenNumber = 0;
    // xcb_connect returns a connection object even on failure, so c_ is not null and the
    // destructor must disconnect it in either case.
    c_ = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c_))
        return;
    xcb_screen_t* screen = ScreenOf(c_, screenNumber);
    if (!screen)
        return;
    selection_ = InternAtom(c_, selection);
    property_ = InternAtom(c_, "QUORVEL_SELECTION_DATA");
    owner_ = OwnerOf(c_, selection_);
    if (owner_ == XCB_NONE)
        return;
    // Property changes tell the steps of an incremental transfer.
    window_ = xcb_generate_id(c_);
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // Never mapped: the window only serves as requestor and holder of the property. Its event mask
    // is set at creation, before any transfer can start.
    xcb_create_window(c_, 0, window_, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
}

// Disconnecting also makes the server destroy window_ and its properties.
TSelectionReader::~TSelectionReader() { xcb_disconnect(c_); }

// A first lookup costs a round trip, later ones come from the map. A broken connection gives
// XCB_ATOM_NONE even for a known name, which Read refuses and Offers denies.
xcb_atom_t TSelectionReader::Atom(const char* name)
{
    if (xcb_connection_has_error(c_))
        return XCB_ATOM_NONE;
    const auto known = atoms_.find(name);
    if (known != atoms_.end())
        return known->second;
    return atoms_[name] = InternAtom(c_, name);
}

QString TSelectionReader::AtomName(xcb_atom_t atom)
{
    if (xcb_connection_has_error(c_))
        return {};
    const ReplyPtr<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(c_, xcb_get_atom_name(c_, atom), nullptr));
    return reply ? QString::fromUtf8(xcb_get_atom_name_name(reply.get()), xcb_get_atom_name_name_length(reply.get()))
                 : QString();
}

// Events that do not match are freed and lost, so a caller can wait for one kind at a time only.
// Queued events are looked at before the clock, so an answer already received counts even if the
// deadline has just passed.
template <typename Wanted>
ReplyPtr<xcb_generic_event_t> TSelectionReader::NextEvent(Wanted wanted)
{
    for (;;) {
        while (xcb_generic_event_t* raw = xcb_poll_for_event(c_)) {
            ReplyPtr<xcb_generic_event_t> event(raw);
            if (wanted(raw))
                return event;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
        if (xcb_connection_has_error(c_) || left <= 0ms)
            return nullptr;
        // The cast above rounds down, so 5.7 ms left becomes 5 and poll waits up to 6, not ending
        // early. Its result is not needed: after data, a timeout or a signal the loop checks
        // everything again.
        pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
        ::poll(&fd, 1, static_cast<int>(left.count()) + 1);
    }
}

TSelectionReader::Answer TSelectionReader::Read(xcb_atom_t target)
{
    if (late_)
        return {Answer::Late};
    if (owner_ == XCB_NONE || target == XCB_ATOM_NONE)
        return {Answer::Refused};
    // The server deletes a property only when it is read to its end, so an answer cut at the size
    // bound is still there and must go before the next request.
    xcb_delete_property(c_, window_, property_);
    xcb_convert_selection(c_, window_, selection_, target, property_, time_);
    xcb_flush(c_);
    // Matching the requestor is enough because requests go out one at a time, and none follows one
    // that timed out.
    const ReplyPtr<xcb_generic_event_t> event = NextEvent([this](const xcb_generic_event_t* e) {
        return EventType(e) == XCB_SELECTION_NOTIFY &&
               reinterpret_cast<const xcb_selection_notify_event_t*>(e)->requestor == window_;
    });
    if (!event) {
        late_ = !xcb_connection_has_error(c_);
        return {late_ ? Answer::Late : Answer::Refused};
    }
    const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(event.get());
    if (notify->property == XCB_ATOM_NONE)
        return {Answer::Refused}; // no such format
    // Deleting what was read tells the owner it may go on (or end).
    const ReplyPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c_, xcb_get_property(c_, 1, window_, notify->property, XCB_GET_PROPERTY_TYPE_ANY, 0, kMaxSelectionBytes / 4),
        nullptr));
    if (!reply || reply->type == XCB_ATOM_NONE)
        return {Answer::Refused};
    // An INCR value is only an announcement, not data. Its own PropertyNotify came before the
    // SelectionNotify and was dropped by the wait above, so the next new value is the first part.
    if (reply->type == Atom("INCR"))
        return TakeIncrementally(notify->property);
    Answer answer{Answer::Given};
    answer.bytes = QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())),
                              xcb_get_property_value_length(reply.get()));
    answer.truncated = reply->bytes_after > 0;
    return answer;
}

TSelectionReader::Answer TSelectionReader::TakeIncrementally(xcb_atom_t property)
{
    // The INCR property was deleted as it was read: the owner now puts the
    // parts one after the other, each once the last was taken, and an empty
    // one at the end.
    xcb_flush(c_);
    Answer answer{Answer::Given};
    for (;;) {
        const ReplyPtr<xcb_generic_event_t> event = NextEvent([this, property](const xcb_generic_event_t* e) {
            if (EventType(e) != XCB_PROPERTY_NOTIFY)
                return false;
            const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(e);
            // Deleting a part raises a PropertyNotify too, with the state "deleted"; only a new
            // value means there is something to read.
            return p->window == window_ && p->atom == property && p->state == XCB_PROPERTY_NEW_VALUE;
        });
        if (!event) {
            late_ = !xcb_connection_has_error(c_);
            return {late_ ? Answer::Late : Answer::Refused};
        }
        // Lengths are requested in units of four bytes, rounded up. With 65530 bytes taken, room
        // is 6 and two units are asked for, so 8 bytes may come; the append below keeps 6. Room is
        // at least 1 here, as a full answer has already returned.
        const auto room = static_cast<std::uint32_t>(kMaxSelectionBytes - answer.bytes.size());
        const ReplyPtr<xcb_get_property_reply_t> part(xcb_get_property_reply(
            c_, xcb_get_property(c_, 1, window_, property, XCB_GET_PROPERTY_TYPE_ANY, 0, (room + 3) / 4), nullptr));
        if (!part)
            return {Answer::Refused};
        const int length = xcb_get_property_value_length(part.get());
        if (length == 0 && part->bytes_after == 0)
            return answer;
        answer.bytes.append(static_cast<const char*>(xcb_get_property_value(part.get())),
                            std::min<int>(length, static_cast<int>(room)));
        // Reaching the bound exactly counts as truncated as well, since only another wait could
        // tell whether more follows.
        if (answer.bytes.size() >= kMaxSelectionBytes || part->bytes_after > 0 || length > static_cast<int>(room)) {
            // Enough: the rest is not waited for.
            answer.truncated = true;
            return answer;
        }
        xcb_flush(c_);
    }
}

namespace {

// The targets of the text formats, best first, and whether each is UTF-8
// (the others are Latin-1).
struct TextTarget {
    const char* name;
    bool utf8;
};
// Bytes tries these in order and passes the UTF-8 ones through unchanged; from STRING the byte E9
// comes out as C3 A9.
constexpr TextTarget kTextTargets[] = {
    {"UTF8_STRING", true}, {"text/plain;charset=utf-8", true}, {"text/plain", true}, {"STRING", false}};

const QString kText = QStringLiteral("text/plain");

} // namespace

std::unique_ptr<TForeignSelection> TForeignSelection::OpenClipboard(SelectionDeadline deadline, QClipboard::Mode mode)
{
    xcb_connection_t* c = QtConnection();
    if (!c)
        return nullptr;
    const char* selection = mode == QClipboard::Selection ? "PRIMARY" : "CLIPBOARD";
    // Asked of the server, not of Qt: Qt still thinks it holds a selection
    // that another program has just taken until it has handled the news, and
    // would then ask that program itself.
    const xcb_window_t owner = OwnerOf(c, InternAtom(c, selection));
    const xcb_setup_t* setup = xcb_get_setup(c);
    // The server gives each client a base, and the client's ids differ from it only in the mask's
    // bits. With base 0x02600000 and mask 0x001FFFFF, owner 0x02600007 reduces to the base and is
    // ours.
    if (owner != XCB_NONE && (owner & ~setup->resource_id_mask) == setup->resource_id_base)
        return nullptr; // a window of Qt's connection
    return std::make_unique<TForeignSelection>(selection, XCB_CURRENT_TIME, deadline);
}

TForeignSelection::TForeignSelection(const char* selection, xcb_timestamp_t time, SelectionDeadline deadline,
                                     std::optional<std::vector<xcb_atom_t>> targets)
    : reader_(selection, time, deadline), targets_(std::move(targets))
{
    if (targets_)
        return;
    if (reader_.Unowned()) {
        // An empty list differs from no list: with the first Offers denies every target, with the
        // second it admits any valid one.
        targets_.emplace(); // nothing on offer
        return;
    }
    const TSelectionReader::Answer answer = reader_.Read(reader_.Atom("TARGETS"));
    if (answer.kind != TSelectionReader::Answer::Given)
        return; // an owner that gives no list may still give a format
    // Four bytes make one atom, so 20 bytes give 5; the division drops an incomplete one at the
    // end.
    std::vector<xcb_atom_t> atoms(static_cast<std::size_t>(answer.bytes.size()) / sizeof(xcb_atom_t));
    std::memcpy(atoms.data(), answer.bytes.constData(), atoms.size() * sizeof(xcb_atom_t));
    targets_ = std::move(atoms);
}

bool TForeignSelection::Offers(xcb_atom_t target) const
{
    if (target == XCB_ATOM_NONE)
        return false;
    return !targets_ || std::find(targets_->begin(), targets_->end(), target) != targets_->end();
}

bool TForeignSelection::hasFormat(const QString& mimeType) const
{
    if (mimeType == kText) {
        for (const TextTarget& text : kTextTargets)
            if (Offers(reader_.Atom(text.name)))
                return true;
        return false;
    }
    return Offers(reader_.Atom(mimeType.toUtf8().constData()));
}

// Without a list this is empty, though hasFormat may still say yes. An owner that lists only
// UTF8_STRING gets "text/plain" added, the name under which Bytes finds its text.
QStringList TForeignSelection::formats() const
{
    QStringList names;
    if (!targets_)
        return names;
    for (xcb_atom_t atom : *targets_)
        if (const QString name = reader_.AtomName(atom); !name.isEmpty())
            names.append(name);
    if (hasFormat(kText) && !names.contains(kText))
        names.append(kText);
    return names;
}

// For text a refusal moves on to the next target, while a late answer ends the search.
std::optional<QByteArray> TForeignSelection::Bytes(const QString& format) const
{
    const auto known = read_.find(format);
    if (known != read_.end())
        return known->second;
    std::optional<QByteArray> bytes;
    if (format == kText) {
        for (const TextTarget& text : kTextTargets) {
            const xcb_atom_t atom = reader_.Atom(text.name);
            if (!Offers(atom))
                continue;
            const TSelectionReader::Answer answer = reader_.Read(atom);
            if (answer.kind == TSelectionReader::Answer::Late)
                break;
            if (answer.kind != TSelectionReader::Answer::Given)
                continue;
            // Cut text is no longer what was copied (a URL, say): none.
            if (!answer.truncated)
                bytes = text.utf8 ? answer.bytes : QString::fromLatin1(answer.bytes).toUtf8();
            break;
        }
    } else {
        const xcb_atom_t atom = reader_.Atom(format.toUtf8().constData());
        if (Offers(atom)) {
            TSelectionReader::Answer answer = reader_.Read(atom);
            if (answer.kind == TSelectionReader::Answer::Given) {
                // A cut list keeps the lines it holds whole.
                if (answer.truncated && format == QLatin1String("text/uri-list"))
                    answer.bytes.truncate(answer.bytes.lastIndexOf('\n') + 1);
                bytes = answer.bytes;
            }
        }
    }
    // A failure is stored too, so a format that was refused or late is not asked for again.
    read_[format] = bytes;
    return bytes;
}

QVariant TForeignSelection::retrieveData(const QString& mimeType, QMetaType type) const
{
    // QMimeData::text() asks for the UTF-8 form first, then for this.
    if (mimeType != kText && mimeType.startsWith(kText))
        return {};
    const std::optional<QByteArray> bytes = Bytes(mimeType);
    if (!bytes)
        return {};
    // Bytes has already brought text to UTF-8, whichever target it came from.
    if (mimeType == kText && type.id() == QMetaType::QString)
        return QString::fromUtf8(*bytes);
    return *bytes;
}
