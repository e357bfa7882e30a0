// Drag-and-drop and clipboard formats carried across X11 as their own bytes.
// Qt's X11 code gives other programs text/x-moz-url only as it makes it from
// the URI list, the URL alone, and cannot read that format from another
// program's drop or clipboard at all (it reads it as a URI list); yet it is
// where browsers put a page's title. These fill that gap. On other platforms they do nothing: Qt
// hands every format over as it is there.
#pragma once

#include "ui/X11Selection.h"

#include <QByteArray>
#include <memory>

// From now on a program that asks this program's drag for `format` gets
// `bytes`: call it before QDrag::exec. Qt's drag ends on the button's
// release, before the target has asked for the data, so the offer stays until
// the target says it has finished with the drop, until the next offer, or for
// half a minute.
void OfferDragFormatBytes(const char* format, QByteArray bytes);

// Call before a drag can reach a window (its formats are named as it
// enters): from then on the program notes what each drag offers and the
// time of its steps, which a request for its data must name. Once for the
// application is enough; more calls do nothing.
void WatchForeignDrops();

// The data of the drag from another program that is being handled now (from
// a drag or drop event), read past Qt, whose own reads wait seconds on a
// source that does not answer: every request within `deadline`. Null on
// other platforms, where Qt hands the data over as it is.
std::unique_ptr<TForeignSelection> ForeignDropData(SelectionDeadline deadline);

// As OfferDragFormatBytes, for the clipboard: call it right after
// QClipboard::setMimeData. The offer stays until the clipboard changes.
void OfferClipboardFormatBytes(const char* format, QByteArray bytes);

// Another program's clipboard is read past Qt too:
// TForeignSelection::OpenClipboard (ui/X11Selection.h).
