#include "ApplicationState.h"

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
