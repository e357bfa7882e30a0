// What the X server knows of the program's windows and of the pointer, asked
// directly (Xlib, XFixes) by the real-window tests inside xvfb-run.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

struct ScreenRect {
    int x = 0, y = 0, width = 0, height = 0;
    int CentreX2() const { return 2 * x + width; } // twice the centre: no rounding
    int CentreY2() const { return 2 * y + height; }
    bool operator==(const ScreenRect&) const = default;
};
std::string ToString(const ScreenRect& r);
inline void PrintTo(const ScreenRect& r, std::ostream* os) { *os << ToString(r); }

struct FrameExtents {
    int left = 0, right = 0, top = 0, bottom = 0;
    bool Known() const { return left || right || top || bottom; }
};

// The desktop (the root window) and a window given by its id as xdotool
// prints it: the client area in root coordinates, the window manager's frame
// (_NET_FRAME_EXTENTS) and the frame's rectangle.
ScreenRect DesktopRect();
ScreenRect ClientRect(const std::string& window);
FrameExtents Extents(const std::string& window);
ScreenRect FrameRect(const std::string& window);

// The pixels of a window's client area as the screen shows them, "" when
// they cannot be read.
std::string WindowPicture(const std::string& window);

// The centre, in root coordinates, of the maximize button in the window's
// title bar: the middle one of the three small square buttons at its right
// end (openbox's title layout "NLIMC": iconify, maximize, close). x < 0 when
// the frame has none.
struct Point {
    int x = -1, y = -1;
};
Point MaximizeButton(const std::string& window);

// The pointer as the X server shows it. A pointer from a cursor theme has
// the theme's name for it, and may be animated (the busy one is): then two
// looks at it may find different frames, but the same name.
struct PointerImage {
    std::string name;
    int width = 0, height = 0, xhot = 0, yhot = 0;
    std::vector<std::uint32_t> pixels; // ARGB
    bool Shown() const { return !pixels.empty(); }
    // By name where there is one, else by the picture.
    bool operator==(const PointerImage& other) const;
};
std::string ToString(const PointerImage& p);
PointerImage CurrentPointer();

// Every change of the shown pointer from the watch's start on, as the X
// server reports it (XFixes cursor notify): what reaches the screen.
class PointerWatch {
public:
    PointerWatch();
    ~PointerWatch();
    PointerWatch(const PointerWatch&) = delete;
    PointerWatch& operator=(const PointerWatch&) = delete;

    // The pointer images shown one after the other until `done` holds (asked
    // between events) or `limit` has passed. Each is taken as the event for
    // it is read: an animated pointer may have moved on to a later frame.
    std::vector<PointerImage> Changes(const std::function<bool()>& done, std::chrono::milliseconds limit);

private:
    struct _XDisplay* display_ = nullptr; // Xlib's Display
    int eventBase_ = 0;
};
