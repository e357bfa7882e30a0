#include "ui/Bevel.h"

#include <QPainter>

TBevel::TBevel(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

void TBevel::setShape(Shape shape)
{
    if (shape_ != shape) {
        shape_ = shape;
        update();
    }
}

void TBevel::setBevelStyle(BevelStyle style)
{
    if (style_ != style) {
        style_ = style;
        update();
    }
}

namespace {

// Lines are filled one-pixel rectangles rather than pen strokes, so that under
// high-DPI scaling they grow with the rest of the window instead of staying
// one device pixel thin.
void TopLeft(QPainter& p, const QRect& r, const QColor& c)
{
    p.fillRect(QRect(r.left(), r.top(), r.width(), 1), c);
    p.fillRect(QRect(r.left(), r.top(), 1, r.height()), c);
}

void BottomRight(QPainter& p, const QRect& r, const QColor& c)
{
    p.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), c);
    p.fillRect(QRect(r.right(), r.top(), 1, r.height()), c);
}

// Raised edges: light at the top and left, dark at the bottom and right;
// lowered edges the other way round.
void Edge(QPainter& p, const QRect& r, const QColor& topLeft, const QColor& bottomRight)
{
    BottomRight(p, r, bottomRight);
    TopLeft(p, r, topLeft);
}

} // namespace

void TBevel::paintEvent(QPaintEvent*)
{
    const int w = width();
    const int h = height();
    if (w <= 0 || h <= 0)
        return;
    const QColor shadow = palette().color(QPalette::Dark);
    const QColor light = palette().color(QPalette::Light);
    const QColor first = style_ == Lowered ? shadow : light;  // top and left
    const QColor second = style_ == Lowered ? light : shadow; // bottom and right

    QPainter p(this);
    switch (shape_) {
    case Box:
        Edge(p, rect(), first, second);
        break;
    case Frame:
        // Two nested outlines one pixel apart give the etched groove: the
        // inner one in the second colour, the outer one over it in the first.
        p.fillRect(QRect(1, 1, w - 1, 1), second);
        p.fillRect(QRect(1, 1, 1, h - 1), second);
        p.fillRect(QRect(1, h - 1, w - 1, 1), second);
        p.fillRect(QRect(w - 1, 1, 1, h - 1), second);
        p.fillRect(QRect(0, 0, w - 1, 1), first);
        p.fillRect(QRect(0, 0, 1, h - 1), first);
        p.fillRect(QRect(0, h - 2, w - 1, 1), first);
        p.fillRect(QRect(w - 2, 0, 1, h - 1), first);
        break;
    case LeftLine:
        p.fillRect(QRect(0, 0, 1, h), first);
        p.fillRect(QRect(1, 0, 1, h), second);
        break;
    case RightLine:
        p.fillRect(QRect(w - 2, 0, 1, h), first);
        p.fillRect(QRect(w - 1, 0, 1, h), second);
        break;
    }
}
