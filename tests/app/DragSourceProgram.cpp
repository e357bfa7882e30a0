// A stand-in for a browser in the real-window tests: a small window that, when
// pressed, starts a drag of the formats given on its command line, each as
// FORMAT=TEXT with \n and \r for line ends. text/x-moz-url goes as UTF-16 in
// the machine's order, as browsers put it, and is carried past Qt's X11 code,
// which would send the URL alone. Prints the drop's answer when it ends.
#include "ui/X11DragData.h"

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QWidget>

#include <cstdio>

namespace {

QString Unescape(const QString& text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('\\') && i + 1 < text.size()) {
            const QChar next = text[++i];
            out += next == QLatin1Char('n') ? QChar('\n') : next == QLatin1Char('r') ? QChar('\r') : next;
        } else {
            out += text[i];
        }
    }
    return out;
}

class DragSource : public QWidget {
public:
    explicit DragSource(QStringList formats) : formats_(std::move(formats)) {}

protected:
    void mousePressEvent(QMouseEvent*) override
    {
        auto* data = new QMimeData;
        for (const QString& arg : formats_) {
            const qsizetype eq = arg.indexOf(QLatin1Char('='));
            const QString format = arg.left(eq);
            const QString text = Unescape(arg.mid(eq + 1));
            if (format == QLatin1String("text/x-moz-url")) {
                const QByteArray utf16(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
                data->setData(format, utf16);
                OfferDragFormatBytes("text/x-moz-url", utf16);
            } else {
                data->setData(format, text.toUtf8());
            }
        }
        auto* drag = new QDrag(this);
        drag->setMimeData(data);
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
