// A bevel: etched frames, boxes and single lines drawn in the classic 3D
// manner with the palette's shadow (Dark) and highlight (Light) colours. It
// only draws; it takes neither focus nor mouse input.
#pragma once

#include <QWidget>

class TBevel : public QWidget {
    Q_OBJECT
    Q_PROPERTY(Shape shape READ shape WRITE setShape)
    Q_PROPERTY(BevelStyle bevelStyle READ bevelStyle WRITE setBevelStyle)

public:
    enum Shape { Box, Frame, LeftLine, RightLine };
    Q_ENUM(Shape)
    enum BevelStyle { Lowered, Raised };
    Q_ENUM(BevelStyle)

    explicit TBevel(QWidget* parent = nullptr);

    Shape shape() const { return shape_; }
    void setShape(Shape shape);
    BevelStyle bevelStyle() const { return style_; }
    void setBevelStyle(BevelStyle style);

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    Shape shape_ = Box;
    BevelStyle style_ = Lowered;
};
