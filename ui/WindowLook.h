// The look every window of the program shares.
#pragma once

#include <QFont>
#include <QSize>

class QWidget;

// "MS Sans Serif" with a character height of 11 pixels; where that family is
// missing, the system's sans serif at the same pixel size.
QFont FormFont();

// Gives a window the shared look: the form font (inherited by every control),
// the button-face colour as its background, and a fixed client area of the
// given size. Sizes are in device-independent pixels (96 per inch): on a
// denser screen Qt's high-DPI scaling enlarges the window, its controls, its
// font and its pictures by one common factor.
void ApplyFormStyle(QWidget* form, QSize client);

// A window of the size ApplyFormStyle gave it that can be maximized but
// whose frame cannot be dragged to another size. Maximized, the controls keep
// their places at its top-left.
void AllowMaximizeWithoutResize(QWidget* window);

// Centres a top-level window, its window manager's frame included, on the
// desktop, all screens taken together. Meant for a window's first showing,
// before it is mapped (from its show event); afterwards it stays where the
// user leaves it.
void CenterOnDesktop(QWidget* window);

// Shows a top-level window and brings it to the front with the focus: one
// that the user minimized comes back (a maximized one stays maximized), as
// showing it alone would leave it minimized.
void ShowInFront(QWidget* window);
