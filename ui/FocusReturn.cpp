#include "ui/FocusReturn.h"

#include <QApplication>

TFocusReturn::TFocusReturn() : window_(QApplication::activeWindow())
{
    if (window_)
        focus_ = window_->focusWidget();
}

TFocusReturn::~TFocusReturn()
{
    // A window hidden or minimized since is not brought back.
    if (!window_ || !window_->isVisible() || window_->isMinimized())
        return;
    if (focus_ && focus_->window() == window_)
        focus_->setFocus(Qt::ActiveWindowFocusReason);
    window_->activateWindow();
}
