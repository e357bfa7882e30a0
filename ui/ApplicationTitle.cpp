/*
 * Keeps one title string shared by reads, writes and scoped overrides.
 */
#include "ui/ApplicationTitle.h"

namespace {
QString& Title()
{
    // Constructed on first call, so even static initializers can use it.
    static QString title;
    return title;
}
} // namespace

QString ApplicationTitle() { return Title(); }
void SetApplicationTitle(const QString& title) { Title() = title; }

ScopedApplicationTitle::ScopedApplicationTitle(const QString& title) : ScopedValue(Title(), title) {}
