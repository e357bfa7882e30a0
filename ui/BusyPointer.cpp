#include "ui/BusyPointer.h"

#include <QCursor>
#include <QGuiApplication>

void TBusyPointer::Busy()
{
    // Qt sends the new pointer to the display at once; nothing needs the
    // event loop, which does not run until the work ends.
    QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    shown_ = true;
}

void TBusyPointer::Idle()
{
    if (!shown_)
        return;
    shown_ = false;
    QGuiApplication::restoreOverrideCursor();
}
