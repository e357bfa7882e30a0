// The window manager's frame around a top-level window: its title bar and
// borders, which the window's own geometry leaves out.
#pragma once

#include <QMargins>

class QWidget;

// The frame's widths on each side, in the window's own (device-independent)
// pixels. Once the window is framed, that is what Qt knows. Before its first
// showing there is no frame yet; then an X11 window manager that offers it
// (_NET_REQUEST_FRAME_EXTENTS) is asked what the frame will be. Empty where
// neither gives an answer (no window manager, another platform).
QMargins WindowFrameMargins(QWidget* window);
