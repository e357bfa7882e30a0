#include "platform/ApplicationState.h"

namespace {
QString& Title()
{
    static QString title;
    return title;
}
bool g_sessionEnding = false;
} // namespace

QString ApplicationTitle() { return Title(); }
void SetApplicationTitle(const QString& title) { Title() = title; }
bool SessionEnding() { return g_sessionEnding; }
void SetSessionEnding(bool ending) { g_sessionEnding = ending; }

namespace {
std::function<void(const std::exception&)>& Handler()
{
    static std::function<void(const std::exception&)> handler;
    return handler;
}
} // namespace

void SetExceptionHandler(std::function<void(const std::exception&)> handler)
{
    Handler() = std::move(handler);
}

void HandleException(const std::exception& error)
{
    if (Handler())
        Handler()(error);
    else
        throw; // only called while handling `error`: with no handler it goes on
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
