/*
 * Asks for the name to save under, through a Qt dialog or, when one is installed, through the test
 * hook. Both routes leave their result in one optional. FileName is written only after the session
 * check and only for a non-empty choice, so a cancel keeps the previous name for the next use.
 */
#include "ui/SaveDialog.h"

#include "platform/ApplicationState.h"
#include "ui/FocusReturn.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace {
SaveDialogHook& Hook()
{
    static SaveDialogHook hook;
    return hook;
}

// "Html Files|*.html" -> "Html Files (*.html)"
QString QtNameFilter(const QString& filter)
{
    const qsizetype bar = filter.indexOf('|');
    return bar < 0 ? filter : filter.left(bar) + " (" + filter.mid(bar + 1) + ")";
}
} // namespace

ScopedSaveDialogHook::ScopedSaveDialogHook(SaveDialogHook hook) : ScopedValue(Hook(), std::move(hook)) {}

QString CompleteFileName(const QString& typed, const QString& folder, const QString& defaultExt)
{
    // An absolute name ignores the folder. With folder "/tmp" and ".html", "list" becomes
    // "/tmp/list.html", while "list.txt" keeps its own extension.
    QString path = QDir(folder).absoluteFilePath(typed);
    if (QFileInfo(path).suffix().isEmpty() && !defaultExt.isEmpty())
        path += defaultExt.startsWith('.') ? defaultExt : "." + defaultExt;
    return QDir::cleanPath(path);
}

bool TSaveDialog::Execute(QWidget* owner)
{
    // A bare name such as the initial "sites.html" resolves against the working directory, which
    // is then the folder shown.
    const QFileInfo current(FileName);
    std::optional<QString> chosen;
    if (Hook()) {
        chosen = Hook()(*this);
        if (chosen)
            chosen = CompleteFileName(*chosen, current.absolutePath(), DefaultExt);
    } else {
        const TFocusReturn focusReturn; // goes after the dialog
        QFileDialog dialog(owner);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setWindowModality(Qt::ApplicationModal);
        dialog.setNameFilter(QtNameFilter(Filter));
        dialog.setDefaultSuffix(DefaultExt.startsWith('.') ? DefaultExt.mid(1) : DefaultExt);
        dialog.setDirectory(current.absolutePath());
        dialog.selectFile(current.fileName());
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            chosen = dialog.selectedFiles().first();
    }
    AbortIfSessionEnding();
    if (!chosen || chosen->isEmpty())
        return false;
    FileName = *chosen;
    return true;
}
