// Gives the activation back, when a box or dialog of the program closes, to
// the window that was active when it opened, with the keyboard focus on the
// control that had it. Left alone, the window manager picks a window of its
// own (the main window, say, after a box from Add Site), and what the user
// types next goes there.
#pragma once

#include <QPointer>
#include <QWidget>

class TFocusReturn {
public:
    // Made before the box or dialog opens.
    TFocusReturn();
    // Destroyed after it has closed, and after the box itself is gone: while
    // the box exists the other windows take no activation.
    ~TFocusReturn();
    TFocusReturn(const TFocusReturn&) = delete;
    TFocusReturn& operator=(const TFocusReturn&) = delete;

private:
    QPointer<QWidget> window_;
    QPointer<QWidget> focus_;
};
