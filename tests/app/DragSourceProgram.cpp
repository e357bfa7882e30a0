// A stand-in for a browser in the real-window tests: a small window that, when
// pressed, starts a drag of the formats given on its command line, each as
// FORMAT=TEXT with \n and \r for line ends. text/x-moz-url goes as UTF-16 in
// the machine's order, as browsers put it, and is carried past Qt's X11 code,
// which would send the URL alone. Prints the drop's answer when it ends.
#include "tests/app/FormatArguments.h"
#include "ui/X11DragData.h"

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QWidget>

#include <cstdio>

namespace {

class DragSource : public QWidget {
public:
    explicit DragSource(QStringList formats) : formats_(std::move(formats)) {}

protected:
    void mousePressEvent(QMouseEvent*) override
    {
        QByteArray mozUrl;
        auto* drag = new QDrag(this);
        drag->setMimeData(MimeDataOfArguments(formats_, &mozUrl).release());
        if (!mozUrl.isEmpty())
            OfferDragFormatBytes("text/x-moz-url", mozUrl);
        // Browsers offer all three; the target picks.
        const Qt::DropAction action =
            drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::MoveAction);
        std::printf("dropped %d\n", static_cast<int>(action));
        std::fflush(stdout);
    }

private:
    QStringList formats_;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QStringList formats = QApplication::arguments();
    formats.removeFirst();
    DragSource window(formats);
    window.setWindowTitle(QStringLiteral("Drag Source"));
    window.resize(160, 100);
    window.show();
    return QApplication::exec();
}
