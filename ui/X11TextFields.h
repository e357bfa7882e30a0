// The text fields' paste, their context menu's and their drops under X11,
// past Qt. Qt's own would read another program's clipboard (or the primary
// selection, or a drag) and wait up to 5 s for each answer; here every
// request of one paste or drop shares the bound of the list's paste
// (kForeignAnswerLimit), and what is not given in time is not pasted.
#pragma once

// Call once the application exists; on other platforms it does nothing, and
// more calls do nothing.
void BoundTextFieldPastes();
