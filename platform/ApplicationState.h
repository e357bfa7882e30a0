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

// Every box and dialog calls this when it returns. The end of the session
// also ends the box's own event loop, and what called the box must then stop
// instead of acting on the answer (a save after the Delete All question, say):
// raises EAbort while the session is ending.
void AbortIfSessionEnding();

// The application's default error handler. Commands started from Qt's own
// code (a button's clicked signal, a close event) hand their failures here
// instead of letting them unwind through Qt, which is built without exception
// cleanup; the event dispatch catches whatever else escapes.
#include <exception>
#include <functional>
void SetExceptionHandler(std::function<void(const std::exception&)> handler);
// Call it while handling `error` (in a catch block). EAbort is dropped
// unseen, and so is one that the handler raises itself (its error box that
// the end of the session closed): nothing may unwind into Qt from here.
void HandleException(const std::exception& error);
// Runs a command and hands any failure to the handler.
void RunCommand(const std::function<void()>& command);
