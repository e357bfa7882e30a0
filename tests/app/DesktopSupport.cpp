/*
 * Asks the X server about windows and the pointer through Xlib and XFixes and turns the answers
 * into plain values. Each free function that asks opens its own display connection and closes it
 * on return, so no state passes between calls, and a missing display throws. Window ids arrive as
 * text and become rectangles in root coordinates, from which frames and title bar buttons are
 * worked out. PointerWatch instead keeps one connection for its lifetime, because cursor events
 * queue on the connection that selected them.
 */
#include "tests/app/DesktopSupport.h"
#include "tests/support/Wait.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;

struct CloseDisplay {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, CloseDisplay>;

DisplayPtr Open()
{
    DisplayPtr d(XOpenDisplay(nullptr));
    if (!d)
        throw std::runtime_error("no X display");
    return d;
}

// Reads decimal digits and ignores what follows them, such as a newline; text without a leading
// number throws.
Window Id(const std::string& window) { return static_cast<Window>(std::stoul(window)); }

ScreenRect RectOf(Display* d, Window w)
{
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a))
        return {};
    int x = 0, y = 0;
    Window child;
    // The attributes give a position relative to the parent, which is the frame once a window
    // manager has reparented the window, so the window's own origin is translated to the root
    // instead.
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    return {x, y, a.width, a.height};
}

bool Viewable(Display* d, Window w)
{
    XWindowAttributes a;
    return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
}

Window Parent(Display* d, Window w)
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n))
        return 0;
    if (children)
        XFree(children);
    // Zero stands for "directly below the root", which ends the climb in MaximizeButton at the
    // outermost frame window.
    return parent == root ? 0 : parent;
}

// Collects depth first. Skipping the subtree of an unviewable window loses nothing, since a window
// is viewable only if its ancestors are mapped.
void ViewableDescendants(Display* d, Window w, std::vector<Window>& out)
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n))
        return;
    for (unsigned int i = 0; i < n; ++i)
        if (Viewable(d, children[i])) {
            out.push_back(children[i]);
            ViewableDescendants(d, children[i], out);
        }
    if (children)
        XFree(children);
}

// Takes over the image and frees it; name and pixels lie in the same block, so both are copied
// first. Null gives an empty image, for which Shown() is false.
PointerImage ImageOf(XFixesCursorImage* image)
{
    PointerImage p;
    if (!image)
        return p;
    if (image->name)
        p.name = image->name;
    p.width = image->width;
    p.height = image->height;
    p.xhot = image->xhot;
    p.yhot = image->yhot;
    const std::size_t n = static_cast<std::size_t>(image->width) * image->height;
    p.pixels.reserve(n);
    // XFixes stores each 32-bit pixel in an unsigned long, which may be 64 bits wide, so they are
    // narrowed one by one.
    for (std::size_t i = 0; i < n; ++i)
        p.pixels.push_back(static_cast<std::uint32_t>(image->pixels[i]));
    XFree(image);
    return p;
}

} // namespace

bool PointerImage::operator==(const PointerImage& other) const
{
    // One name is enough to decide: a named pointer never equals an unnamed one, even with the
    // same pixels.
    if (!name.empty() || !other.name.empty())
        return name == other.name;
    return width == other.width && height == other.height && xhot == other.xhot && yhot == other.yhot &&
           pixels == other.pixels;
}

std::string ToString(const PointerImage& p)
{
    return (p.name.empty() ? std::string("(no name)") : p.name) + " " + std::to_string(p.width) + "x" +
           std::to_string(p.height);
}

std::string ToString(const ScreenRect& r)
{
    return std::to_string(r.width) + "x" + std::to_string(r.height) + "+" + std::to_string(r.x) + "+" +
           std::to_string(r.y);
}

ScreenRect DesktopRect()
{
    const DisplayPtr d = Open();
    return RectOf(d.get(), DefaultRootWindow(d.get()));
}

ScreenRect ClientRect(const std::string& window)
{
    const DisplayPtr d = Open();
    return RectOf(d.get(), Id(window));
}

FrameExtents Extents(const std::string& window)
{
    const DisplayPtr d = Open();
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    FrameExtents e;
    // Without the property count stays 0 and the extents stay zero, which Known() reports as not
    // framed yet.
    if (XGetWindowProperty(d.get(), Id(window), XInternAtom(d.get(), "_NET_FRAME_EXTENTS", False), 0, 4,
                           False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
        data && format == 32 && count == 4) {
        const auto* v = reinterpret_cast<const long*>(data); // format 32 comes as longs
        e = {int(v[0]), int(v[1]), int(v[2]), int(v[3])};
    }
    if (data)
        XFree(data);
    return e;
}

ScreenRect FrameRect(const std::string& window)
{
    const ScreenRect c = ClientRect(window);
    const FrameExtents e = Extents(window);
    // A client at 100,120 of 561x257 with extents left 1, right 1, top 20, bottom 5 gives a frame
    // at 99,100 of 563x282.
    return {c.x - e.left, c.y - e.top, c.width + e.left + e.right, c.height + e.top + e.bottom};
}

std::string WindowPicture(const std::string& window)
{
    const DisplayPtr d = Open();
    const ScreenRect r = RectOf(d.get(), Id(window));
    if (r.width <= 0 || r.height <= 0)
        return {};
    XImage* image = XGetImage(d.get(), Id(window), 0, 0, static_cast<unsigned>(r.width),
                              static_cast<unsigned>(r.height), AllPlanes, ZPixmap);
    if (!image)
        return {};
    std::string pixels;
    for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            // Keeps three bytes of each pixel, the low ones on a little-endian machine, so the
            // unused fourth cannot make equal pictures differ.
            pixels.append(reinterpret_cast<const char*>(&p), 3);
        }
    XDestroyImage(image);
    return pixels;
}

Point MaximizeButton(const std::string& window)
{
    const DisplayPtr d = Open();
    Window frame = Id(window);
    for (Window up; (up = Parent(d.get(), frame));)
        frame = up;
    const ScreenRect client = RectOf(d.get(), Id(window));
    std::vector<Window> all;
    ViewableDescendants(d.get(), frame, all);
    std::vector<ScreenRect> buttons;
    for (Window w : all) {
        const ScreenRect r = RectOf(d.get(), w);
        // Must end above the client area, which keeps out square controls inside the window
        // itself.
        if (r.width == r.height && r.width >= 6 && r.width <= 40 && r.y + r.height <= client.y)
            buttons.push_back(r);
    }
    // Rightmost first, so index 1 is the middle of the last three: with buttons at x 540, 520 and
    // 500, the one at 520.
    std::sort(buttons.begin(), buttons.end(), [](const ScreenRect& a, const ScreenRect& b) { return a.x > b.x; });
    if (buttons.size() < 3)
        return {};
    return {buttons[1].x + buttons[1].width / 2, buttons[1].y + buttons[1].height / 2};
}

PointerImage CurrentPointer()
{
    const DisplayPtr d = Open();
    return ImageOf(XFixesGetCursorImage(d.get()));
}

PointerWatch::PointerWatch()
{
    display_ = XOpenDisplay(nullptr);
    int error = 0;
    if (!display_ || !XFixesQueryExtension(display_, &eventBase_, &error))
        throw std::runtime_error("no XFixes");
    XFixesSelectCursorInput(display_, DefaultRootWindow(display_), XFixesDisplayCursorNotifyMask);
    // The round trip makes sure the server has the selection before the constructor returns; a
    // change caused right after through another connection is then reported.
    XSync(display_, False);
}

PointerWatch::~PointerWatch()
{
    if (display_)
        XCloseDisplay(display_);
}

std::vector<PointerImage> PointerWatch::Changes(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    std::vector<PointerImage> shown;
    const auto readEvents = [&] {
        // XNextEvent blocks on an empty queue, so it is called only while something is pending.
        while (XPending(display_)) {
            XEvent event;
            XNextEvent(display_, &event);
            // The server assigns extension event numbers at run time, hence the offset from the
            // queried base.
            if (event.type == eventBase_ + XFixesCursorNotify)
                shown.push_back(ImageOf(XFixesGetCursorImage(display_)));
        }
    };
    const bool finished = WaitUntil(
        [&] {
            readEvents();
            return done();
        },
        limit, 10ms);
    if (finished) {
        // What `done` saw was shown before it asked; the round trip brings
        // in the events for it.
        XSync(display_, False);
        readEvents();
    }
    return shown;
}
