// How the program was asked to show its main window at launch.
#pragma once

// SW_SHOWNORMAL unless the launch asked otherwise (see Shell.h for the values).
int StartupShowCommand();
// Tests choose the request here; -1 restores what the platform gives.
void SetStartupShowCommand(int command);
