// What the X11-only code needs of xcb: Qt's own connection, atoms by name,
// and replies that free themselves. Only the xcb platform has a connection;
// on any other (offscreen, Wayland) there is none and that code does nothing.
#pragma once

#include <cstdlib>
#include <memory>

#include <xcb/xcb.h>

// Qt's connection to the X server; null on other platforms.
xcb_connection_t* QtConnection();

// The atom of a name, made if the server has none yet; XCB_ATOM_NONE when the
// server does not answer.
xcb_atom_t InternAtom(xcb_connection_t* c, const char* name);

// A reply or event of xcb, which the caller frees with free().
struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, FreeReply>;

// Tells the requestor of a selection that its request is answered: the data
// is in `property`, or XCB_ATOM_NONE for a refusal.
void NotifySelectionRequestor(xcb_connection_t* c, const xcb_selection_request_event_t& request,
                              xcb_atom_t property);
