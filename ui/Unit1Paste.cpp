// The list's paste key. The clipboard is taken as a drop of what it holds
// would be: a link opens the Add Site window with it, nothing added until the
// user clicks "Add"; local files, as a file manager copies them, are imported
// one after the other; anything else changes nothing.
// What another program holds is asked for within one bound from the key
// press: a program that hangs, or answers part of the way, never holds the
// window longer, and past the bound the paste does nothing.
#include "ui/Unit1.h"

#include "platform/ApplicationState.h"
#include "sitedb/DragDropFormats.h"
#include "ui/X11Selection.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <chrono>

void TForm1::PasteFromClipboard()
{
    DroppedLink pasted;
    if (const std::unique_ptr<TForeignSelection> foreign =
            TForeignSelection::OpenClipboard(std::chrono::steady_clock::now() + kForeignAnswerLimit)) {
        pasted = ReadDroppedLink(*foreign);
        if (foreign->Late())
            return;
    } else if (const QMimeData* data = QGuiApplication::clipboard()->mimeData()) {
        // This program's own clipboard, or a platform that hands every
        // format over as it is.
        pasted = ReadDroppedLink(*data);
    }
    switch (pasted.kind) {
    case DroppedLink::Link:
        RunCommand([this, &pasted] { ShowDroppedLink(pasted.url, pasted.title); });
        break;
    case DroppedLink::Files:
        ImportFiles(pasted.files);
        break;
    case DroppedLink::Nothing:
        break;
    }
}
