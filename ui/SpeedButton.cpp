#include "ui/SpeedButton.h"

#include <QEvent>
#include <QKeySequence>

TSpeedButton::TSpeedButton(QWidget* parent) : QToolButton(parent)
{
    setAutoRaise(true);
    setFocusPolicy(Qt::NoFocus);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
}

void TSpeedButton::setText(const QString& text)
{
    QToolButton::setText(text);
    setShortcut(QKeySequence());
}

bool TSpeedButton::event(QEvent* e)
{
    // A shortcut that reached the button some other way (a caller going
    // through a QAbstractButton pointer) still starts nothing.
    if (e->type() == QEvent::Shortcut) {
        e->ignore();
        return false;
    }
    return QToolButton::event(e);
}
