#include "platform/StartupInfo.h"

#include "platform/Shell.h"

namespace {
int g_override = -1;
}

int StartupShowCommand()
{
    // Linux launchers hand a program no show state of their own; a maximized or
    // minimized start is asked for through the window manager instead.
    return g_override >= 0 ? g_override : SW_SHOWNORMAL;
}

ScopedStartupShowCommand::ScopedStartupShowCommand(int command) : ScopedValue(g_override, command) {}
