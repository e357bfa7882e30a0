// What the program's own widget classes are to a screen reader: Qt knows its
// own controls, but takes a plain QWidget for a "filler" that readers skip.
#pragma once

// Makes the windows frames and the picture control an image for assistive
// technologies. Safe to call any number of times; the windows and the
// picture control call it before their first accessible use.
void InstallAccessibleRoles();
