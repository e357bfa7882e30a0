#include "ui/WindowLook.h"

#include "ui/WindowFrame.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QWidget>
#include <QWindow>

QFont FormFont()
{
    QFont font;
    // Where "MS Sans Serif" is missing, Liberation Sans keeps the texts of
    // the fixed layout inside their controls; DejaVu Sans, the usual system
    // sans serif, is wider and would cut them.
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans")});
    font.setPixelSize(11);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

void ApplyFormStyle(QWidget* form, QSize client)
{
    form->setFont(FormFont());

    QPalette palette = form->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::Window, palette.color(group, QPalette::Button));
    form->setPalette(palette);
    form->setAutoFillBackground(true);

    form->setFixedSize(client);
}

namespace {

// A Wayland compositor takes the minimum and maximum sizes alone, with no
// step: there the window tells its one size, and whether it maximizes is the
// compositor's choice. A maximized window must take the size the compositor
// gives (weston ends the connection otherwise), so the range opens as soon as
// the window asks to be maximized, before that answer comes.
class WaylandSizeRange : public QObject {
public:
    explicit WaylandSizeRange(QWidget* window) : QObject(window), window_(window), fixed_(window->minimumSize())
    {
        window->winId(); // the native window, whose state is followed
        connect(window->windowHandle(), &QWindow::windowStateChanged, this, &WaylandSizeRange::Follow);
        window->installEventFilter(this);
    }

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Resize)
            Follow();
        return false;
    }

private:
    // The compositor's answers come late and out of step with the requests
    // (a configure of the normal state may still arrive after the request to
    // maximize), so the range closes only once the window has had another
    // size and is back at its own in the normal state.
    void Follow()
    {
        // All the states: maximized and minimized at once is maximized for
        // the compositor.
        const Qt::WindowStates states = window_->windowHandle()->windowStates();
        if ((states & (Qt::WindowMaximized | Qt::WindowFullScreen)) && !open_) {
            open_ = true;
            resized_ = false;
            window_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        }
        if (!open_)
            return;
        if (window_->size() != fixed_) {
            resized_ = true;
        } else if (!(states & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)) && resized_) {
            open_ = false;
            window_->setMaximumSize(fixed_);
        }
    }

    QWidget* window_;
    QSize fixed_;
    bool open_ = false;    // the size range is open
    bool resized_ = false; // since then the window has had another size
};

} // namespace

void AllowMaximizeWithoutResize(QWidget* window)
{
    // X11 window managers offer maximize only to a window they may resize:
    // equal minimum and maximum sizes, or a Motif hint without the resize
    // function, take the maximize button away as well (openbox, for one).
    // So the size stays open upwards, and the step in which the frame may be
    // dragged is wider than any X screen (its coordinates are 16-bit), which
    // leaves a drag no size but this one. A maximized window is not held to
    // the step.
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        new WaylandSizeRange(window);
        return;
    }
    constexpr int kWiderThanAnyScreen = 32767;
    window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    // Qt hands these two on to the native window only once it exists.
    window->winId();
    window->setBaseSize(window->minimumSize());
    window->setSizeIncrement(kWiderThanAnyScreen, kWiderThanAnyScreen);
}

void CenterOnDesktop(QWidget* window)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect desktop = screen->virtualGeometry();
    const QMargins frame = WindowFrameMargins(window);
    const QSize outer = window->size().grownBy(frame);
    const QPoint frameTopLeft(desktop.x() + (desktop.width() - outer.width()) / 2,
                              desktop.y() + (desktop.height() - outer.height()) / 2);
    // The client area's place, which setGeometry takes whether or not the
    // window is framed yet (move() would take the frame's, once Qt knows it).
    window->setGeometry(QRect(frameTopLeft + QPoint(frame.left(), frame.top()), window->size()));
}

void ShowInFront(QWidget* window)
{
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}
