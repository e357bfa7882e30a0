// A stand-in for a browser in the real-window tests: a small window that, when
// pressed, starts a drag of the formats given on its command line, each as
// FORMAT=TEXT with \n and \r for line ends. text/x-moz-url goes as UTF-16 in
// the machine's order, as browsers put it, and is carried past Qt's X11 code,
// which would send the URL alone. Prints the drop's answer when it ends.
// With "stall-at-drop" first, it answers no request for the drag's data once
// the button is let go, as a program that hangs when the drop comes.
#include "tests/app/FormatArguments.h"
#include "ui/X11DragData.h"

#include "ui/X11Connection.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QWidget>

#include <cstdio>

namespace {

class StallAtDrop : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        const auto type = event->response_type & 0x7F;
        // Qt has the pointer's events through XInput 2 (XI_ButtonRelease is 5).
        if (type == XCB_BUTTON_RELEASE ||
            (type == XCB_GE_GENERIC && reinterpret_cast<const xcb_ge_generic_event_t*>(event)->event_type == 5))
            released_ = true;
        return released_ && type == XCB_SELECTION_REQUEST; // never answered
    }

private:
    bool released_ = false;
};

class DragSource : public QWidget {
public:
    DragSource(QStringList formats, bool stall) : formats_(std::move(formats)), stall_(stall) {}

protected:
    void mousePressEvent(QMouseEvent*) override
    {
        QByteArray mozUrl;
        auto* drag = new QDrag(this);
        drag->setMimeData(MimeDataOfArguments(formats_, &mozUrl).release());
        if (!mozUrl.isEmpty())
            OfferDragFormatBytes("text/x-moz-url", mozUrl);
        // After the offer: the filter installed last sees the requests first.
        if (stall_ && !stalling_) {
            QCoreApplication::instance()->installNativeEventFilter(&stallAtDrop_);
            stalling_ = true;
        }
        // Browsers offer all three; the target picks.
        const Qt::DropAction action =
            drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::MoveAction);
        std::printf("dropped %d\n", static_cast<int>(action));
        std::fflush(stdout);
    }

private:
    QStringList formats_;
    bool stall_;
    bool stalling_ = false;
    StallAtDrop stallAtDrop_;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QStringList formats = QApplication::arguments();
    formats.removeFirst();
    const bool stall = !formats.isEmpty() && formats.first() == QLatin1String("stall-at-drop");
    if (stall)
        formats.removeFirst();
    DragSource window(formats, stall);
    window.setWindowTitle(QStringLiteral("Drag Source"));
    window.resize(160, 100);
    window.show();
    return QApplication::exec();
}
