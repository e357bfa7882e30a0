// What the windows need to know of the application object: its title (the
// caption of the program's boxes) and whether the desktop session is ending.
#pragma once

#include <QString>

QString ApplicationTitle();
void SetApplicationTitle(const QString& title);

// Set when the user logs off or the program is told to terminate: the program
// then ends at once, without the save of a normal close.
bool SessionEnding();
void SetSessionEnding(bool ending);
