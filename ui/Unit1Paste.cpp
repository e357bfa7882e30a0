// The list's paste key. The clipboard is taken as a drop of what it holds
// would be: a link opens the Add Site window with it, nothing added until the
// user clicks "Add"; local files, as a file manager copies them, are imported
// one after the other; anything else changes nothing.
#include "ui/Unit1.h"

#include "platform/ApplicationState.h"
#include "sitedb/SiteLinks.h"
#include "ui/X11DragData.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

void TForm1::PasteFromClipboard()
{
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data)
        return;
    const DroppedLink pasted = ReadForeignLink(*data, ForeignClipboardFormatBytes);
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
