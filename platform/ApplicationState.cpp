#include "platform/ApplicationState.h"

#include "platform/Exceptions.h"

namespace {
bool g_sessionEnding = false;
} // namespace

bool SessionEnding() { return g_sessionEnding; }
void SetSessionEnding(bool ending) { g_sessionEnding = ending; }

ScopedSessionEnding::ScopedSessionEnding(bool ending) : ScopedValue(g_sessionEnding, ending) {}

void AbortIfSessionEnding()
{
    if (g_sessionEnding)
        throw EAbort("Operation aborted");
}

namespace {
ExceptionHandler& Handler()
{
    static ExceptionHandler handler;
    return handler;
}
} // namespace

ScopedExceptionHandler::ScopedExceptionHandler(ExceptionHandler handler)
    : ScopedValue(Handler(), std::move(handler))
{
}

void HandleException(const std::exception& error)
{
    if (dynamic_cast<const EAbort*>(&error))
        return;
    if (!Handler())
        throw; // only called while handling `error`: with no handler it goes on
    try {
        Handler()(error);
    } catch (const EAbort&) {
        // The error box ended with the session; the program is on its way out.
    }
}

void RunCommand(const std::function<void()>& command)
{
    if (!Handler()) {
        command();
        return;
    }
    try {
        command();
    } catch (const std::exception& error) {
        HandleException(error);
    }
}
