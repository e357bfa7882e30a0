// A stand-in for another program on the clipboard in the real-window tests.
//   set FORMAT=TEXT...  puts the formats on the clipboard (as the drag source
//                       takes them: FormatArguments.h), then shows a small
//                       window and holds the clipboard until it is killed.
//   read FOLDER         writes what the clipboard holds into FOLDER, one file
//                       per format: uri-list, text, x-moz-url (read past Qt,
//                       which cannot read it from another program); a format
//                       not there gives no file.
#include "tests/app/FormatArguments.h"
#include "ui/X11DragData.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QWidget>

namespace {

int Set(const QStringList& formats)
{
    QByteArray mozUrl;
    QGuiApplication::clipboard()->setMimeData(MimeDataOfArguments(formats, &mozUrl).release());
    if (!mozUrl.isEmpty())
        OfferClipboardFormatBytes("text/x-moz-url", mozUrl);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Clipboard Peer"));
    window.resize(160, 100);
    window.show();
    return QApplication::exec();
}

bool Write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

int Read(const QDir& folder)
{
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data)
        return 1;
    bool written = true;
    if (data->hasFormat(QStringLiteral("text/uri-list")))
        written &= Write(folder.filePath(QStringLiteral("uri-list")), data->data(QStringLiteral("text/uri-list")));
    if (data->hasText())
        written &= Write(folder.filePath(QStringLiteral("text")), data->text().toUtf8());
    if (const std::optional<QByteArray> mozUrl = ForeignClipboardFormatBytes("text/x-moz-url"))
        written &= Write(folder.filePath(QStringLiteral("x-moz-url")), *mozUrl);
    return written ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QStringList args = QApplication::arguments();
    args.removeFirst();
    const QString mode = args.isEmpty() ? QString() : args.takeFirst();
    if (mode == QLatin1String("set"))
        return Set(args);
    if (mode == QLatin1String("read") && args.size() == 1)
        return Read(QDir(args.first()));
    return 2;
}
