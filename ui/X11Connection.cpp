/*
 * Lends out Qt's own X11 connection, looks up atoms over it and answers selection requests. The
 * connection comes first, and a null one must not reach the other two functions, which use it
 * unchecked.
 */
#include "ui/X11Connection.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <cstring>

xcb_connection_t* QtConnection()
{
    // The offscreen platform may offer the X11 interface too, without a
    // connection: only the xcb platform's windows are X windows.
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t InternAtom(xcb_connection_t* c, const char* name)
{
    // Waits for the server's reply. The 0 has a missing atom created, so XCB_ATOM_NONE means the
    // request failed.
    const ReplyPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

void NotifySelectionRequestor(xcb_connection_t* c, const xcb_selection_request_event_t& request,
                              xcb_atom_t property)
{
    xcb_selection_notify_event_t notify;
    std::memset(&notify, 0, sizeof notify);
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request.time;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    // XCB_ATOM_NONE here tells the requestor that the conversion was refused.
    notify.property = property;
    // This only queues the event; it leaves with the connection's next flush.
    xcb_send_event(c, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
}
