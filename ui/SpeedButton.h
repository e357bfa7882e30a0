// A flat command button: its border shows only while the pointer is over it,
// it never takes the keyboard focus and it has no shortcut key, so a mouse
// click is the only way to start its command.
#pragma once

#include <QToolButton>

class TSpeedButton : public QToolButton {
    Q_OBJECT

public:
    explicit TSpeedButton(QWidget* parent = nullptr);

    // Hides QAbstractButton::setText, which would turn an "&" in the caption
    // into a keyboard shortcut.
    void setText(const QString& text);

protected:
    bool event(QEvent* e) override;
};
