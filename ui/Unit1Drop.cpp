// The main window's drops. A link dragged from a browser (a link, a tab, the
// address) or a URL as text from any program opens the Add Site window with
// it, as "Add New" opens it; nothing is added until the user clicks "Add".
// Files dragged from a file manager are bookmark files (or list files) to
// import, each in turn, each with its own question; a long read shows its
// progress, with Cancel.
// The drop lands on the window wherever it is let go, the list included: no
// control of the window takes drops itself.
#include "ui/Unit1.h"

#include "platform/ApplicationState.h"
#include "sitedb/DragDropFormats.h"
#include "ui/ReadProgressDialog.h"
#include "ui/Unit2.h"
#include "ui/X11DragData.h"

#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QTimer>

#include <chrono>

namespace {

// What a drop from another program carries. A drag that started in this
// program (a row of the list, the text of a field) is none of those: the
// list has its site already. Under X11 the data is read past Qt, whose reads
// would wait seconds on a source that stops answering, and can give no
// title: each read asks the source for a second at most, and a read that
// ran out of time takes nothing.
DroppedLink ReadDrop(const QDropEvent& event)
{
    const QMimeData* data = event.source() ? nullptr : event.mimeData();
    if (!data)
        return {};
    if (const std::unique_ptr<TForeignSelection> foreign =
            ForeignDropData(std::chrono::steady_clock::now() + kForeignAnswerLimit)) {
        const DroppedLink dropped = ReadDroppedLink(*foreign);
        return foreign->Late() ? DroppedLink{} : dropped;
    }
    return ReadDroppedLink(*data);
}

// Links are taken as a copy, never as a move: a move would have the program
// they come from delete what was dragged, the selected text of an editor say.
bool TakeAsCopy(QDropEvent* event)
{
    if (!(event->possibleActions() & Qt::CopyAction)) {
        event->ignore();
        return false;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return true;
}

// The drops the window takes: links and files.
bool Takes(DroppedLink::Kind kind) { return kind != DroppedLink::Nothing; }

} // namespace

void TForm1::dragEnterEvent(QDragEnterEvent* event)
{
    // The answer holds for the moves that follow (Qt carries it on), so the
    // drag's data is read once, not on every move of the pointer.
    if (Takes(ReadDrop(*event).kind))
        TakeAsCopy(event);
    else
        event->ignore();
}

void TForm1::dropEvent(QDropEvent* event)
{
    const DroppedLink dropped = ReadDrop(*event);
    if (!Takes(dropped.kind) || !TakeAsCopy(event)) {
        event->ignore();
        return;
    }
    switch (dropped.kind) {
    case DroppedLink::Link:
        RunCommand([this, &dropped] { ShowDroppedLink(dropped.url, dropped.title); });
        break;
    case DroppedLink::Files:
        // The drag's source waits for the end of the drop; the questions and
        // the work come after it, from the event loop.
        QTimer::singleShot(0, this, [this, files = dropped.files] { ImportFiles(files); });
        break;
    case DroppedLink::Nothing:
        break;
    }
}

void TForm1::ImportFiles(const QStringList& files)
{
    for (const QString& file : files) {
        if (SessionEnding())
            return;
        RunCommand([this, &file] { database_.ImportFile(QFile::encodeName(file).toStdString()); });
    }
}

std::unique_ptr<TReadProgress> TForm1::ReadProgress(const QString& fileName)
{
    return std::make_unique<TReadProgressDialog>(this, fileName);
}

void TForm1::ShowDroppedLink(const QString& url, const std::optional<QString>& title)
{
    // The texts go into the fields as the user would have typed them.
    Form2->SetFieldText(TEntryWindowAccess::Edit2, url);
    if (title)
        Form2->SetFieldText(TEntryWindowAccess::Edit1, *title);
    SpeedButton1Click();
}
