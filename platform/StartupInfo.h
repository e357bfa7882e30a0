// How the program was asked to show its main window at launch.
#pragma once

#include "platform/ScopedValue.h"

// SW_SHOWNORMAL unless the launch asked otherwise (see Shell.h for the values).
int StartupShowCommand();

// Tests: the launch asks for `command` for the lifetime of this object.
class ScopedStartupShowCommand : public ScopedValue<int> {
public:
    explicit ScopedStartupShowCommand(int command);
};
