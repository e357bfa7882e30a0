#include "ui/WindowFrame.h"

#include "ui/X11Connection.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>


namespace {

// How long the window manager may take to answer; it does at once, but the
// machine may be busy. Without an answer the window is placed without frame.
constexpr std::chrono::milliseconds kAnswerWait{500};

// The 32-bit items of a property, as long as it has at least `count`.
std::optional<std::vector<uint32_t>> Property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property,
                                              xcb_atom_t type, uint32_t count)
{
    const ReplyPtr<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, count), nullptr));
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < int(count * 4))
        return std::nullopt;
    const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    return std::vector<uint32_t>(data, data + count);
}

bool Supported(xcb_connection_t* c, xcb_window_t root, xcb_atom_t feature)
{
    const ReplyPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, root, InternAtom(c, "_NET_SUPPORTED"), XCB_ATOM_ATOM, 0, 4096), nullptr));
    if (!reply || reply->format != 32)
        return false;
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    const int n = xcb_get_property_value_length(reply.get()) / 4;
    for (int i = 0; i < n; ++i)
        if (atoms[i] == feature)
            return true;
    return false;
}

// _NET_FRAME_EXTENTS: left, right, top, bottom, in the display's pixels.
std::optional<QMargins> AskWindowManager(xcb_connection_t* c, xcb_window_t window)
{
    const ReplyPtr<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
    if (!geometry)
        return std::nullopt;
    const xcb_atom_t request = InternAtom(c, "_NET_REQUEST_FRAME_EXTENTS");
    const xcb_atom_t extents = InternAtom(c, "_NET_FRAME_EXTENTS");
    if (request == XCB_ATOM_NONE || extents == XCB_ATOM_NONE || !Supported(c, geometry->root, request))
        return std::nullopt;

    xcb_client_message_event_t message;
    std::memset(&message, 0, sizeof message);
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = request;
    xcb_send_event(c, 0, geometry->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(c);

    // The answer is a property on the window. Qt reads this connection's
    // events on a thread of its own, so the property is polled, not awaited.
    const auto deadline = std::chrono::steady_clock::now() + kAnswerWait;
    do {
        if (const auto e = Property(c, window, extents, XCB_ATOM_CARDINAL, 4))
            return QMargins(int((*e)[0]), int((*e)[2]), int((*e)[1]), int((*e)[3]));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

QMargins Scaled(const QMargins& native, qreal ratio)
{
    if (ratio <= 0 || ratio == 1)
        return native;
    return QMargins(qRound(native.left() / ratio), qRound(native.top() / ratio),
                    qRound(native.right() / ratio), qRound(native.bottom() / ratio));
}

} // namespace

QMargins WindowFrameMargins(QWidget* window)
{
    const QRect frame = window->frameGeometry();
    const QRect client = window->geometry();
    const QMargins known(client.left() - frame.left(), client.top() - frame.top(),
                         frame.right() - client.right(), frame.bottom() - client.bottom());
    if (!known.isNull())
        return known;
    xcb_connection_t* c = QtConnection();
    if (!c)
        return {};
    const auto id = static_cast<xcb_window_t>(window->winId());
    const std::optional<QMargins> native = AskWindowManager(c, id);
    return native ? Scaled(*native, window->windowHandle()->devicePixelRatio()) : QMargins();
}
