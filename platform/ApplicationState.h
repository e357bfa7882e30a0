// What the windows need to know of the application as a whole: whether the
// desktop session is ending, and where a failure of a command goes.
#pragma once

#include "platform/ScopedValue.h"

#include <exception>
#include <functional>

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
// cleanup; the event dispatch catches whatever else escapes. The application
// puts its handler in place for as long as it runs.
using ExceptionHandler = std::function<void(const std::exception&)>;
class ScopedExceptionHandler : public ScopedValue<ExceptionHandler> {
public:
    explicit ScopedExceptionHandler(ExceptionHandler handler);
};
// Call it while handling `error` (in a catch block). EAbort is dropped
// unseen, and so is one that the handler raises itself (its error box that
// the end of the session closed): nothing may unwind into Qt from here.
void HandleException(const std::exception& error);
// Runs a command and hands any failure to the handler.
void RunCommand(const std::function<void()>& command);

// Tests: the session's state as given for the lifetime of this object, then
// as it was before.
class ScopedSessionEnding : public ScopedValue<bool> {
public:
    explicit ScopedSessionEnding(bool ending);
};
