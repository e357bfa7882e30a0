// The save-file dialog of the export: its settings live on between uses, and
// FileName is the full path chosen last.
#pragma once

#include "platform/ScopedValue.h"

#include <QString>
#include <functional>
#include <optional>

class QWidget;

class TSaveDialog {
public:
    QString FileName = QStringLiteral("sites.html");
    QString DefaultExt = QStringLiteral(".html");
    QString Filter = QStringLiteral("Html Files|*.html");
    int FilterIndex = 1;

    // Shows the dialog, modal to every window of the program. True when the
    // user confirmed a name; FileName is then its full path. Replacing an
    // existing file asks nothing. Raises EAbort when it returns because the
    // session is ending.
    bool Execute(QWidget* owner);
};

// Tests answer the dialog while one of these lives: given the dialog, the
// hook returns the name the user "typed" (relative to the folder it shows, or
// absolute), or nothing to cancel.
using SaveDialogHook = std::function<std::optional<QString>(const TSaveDialog&)>;
class ScopedSaveDialogHook : public ScopedValue<SaveDialogHook> {
public:
    explicit ScopedSaveDialogHook(SaveDialogHook hook);
};

// The full path for a name typed in the dialog: relative names lie in folder,
// and a name without an extension gets DefaultExt.
QString CompleteFileName(const QString& typed, const QString& folder, const QString& defaultExt);
