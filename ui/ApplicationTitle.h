// The application title: the caption of the main window, of the program's
// taskbar entry and of its boxes. Set once at start-up.
#pragma once

#include "platform/ScopedValue.h"

#include <QString>

QString ApplicationTitle();
void SetApplicationTitle(const QString& title);

// Tests: the title as given for the lifetime of this object, then as before.
class ScopedApplicationTitle : public ScopedValue<QString> {
public:
    explicit ScopedApplicationTitle(const QString& title);
};
