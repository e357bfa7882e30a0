// A stand-in for a browser or a text field in the real-window tests: a small
// window that takes any drop as a copy and writes down what it received into
// the file named on its command line: one line per format, its name, a tab
// and its bytes in hex. text/x-moz-url is read past Qt's X11 code, which
// cannot read it from another program.
#include "ui/X11DragData.h"

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QSaveFile>
#include <QWidget>

#include <chrono>
#include <memory>

namespace {

class DropTarget : public QWidget {
public:
    explicit DropTarget(QString out) : out_(std::move(out)) { setAcceptDrops(true); }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override
    {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    }

    void dropEvent(QDropEvent* event) override
    {
        // Past Qt, as the program reads a drop.
        const std::unique_ptr<TForeignSelection> foreign =
            ForeignDropData(std::chrono::steady_clock::now() + std::chrono::seconds(5));
        const QMimeData* data = foreign ? foreign.get() : event->mimeData();
        QByteArray record;
        auto line = [&record](const char* name, const QByteArray& bytes) {
            record += QByteArray(name) + '\t' + bytes.toHex() + '\n';
        };
        line("text/uri-list", data->data(QStringLiteral("text/uri-list")));
        line("text/plain", data->text().toUtf8());
        line("text/x-moz-url", data->data(QStringLiteral("text/x-moz-url")));
        event->setDropAction(Qt::CopyAction);
        event->accept();
        // Written whole or not at all: the test waits for the file.
        QSaveFile file(out_);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(record);
            file.commit();
        }
    }

private:
    QString out_;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (QApplication::arguments().size() != 2)
        return 2;
    WatchForeignDrops();
    DropTarget window(QApplication::arguments().at(1));
    window.setWindowTitle(QStringLiteral("Drop Target"));
    window.resize(200, 120);
    window.show();
    return QApplication::exec();
}
