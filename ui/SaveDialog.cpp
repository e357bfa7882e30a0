#include "ui/SaveDialog.h"

#include "platform/ApplicationState.h"
#include "ui/FocusReturn.h"

#include <QDir>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QIcon>
#include <QMimeDatabase>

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

// Icons and type names by a file's name and kind alone. Qt's own provider
// reads a file's first bytes where its name does not settle its type, and a
// special file can hold that read, and the dialog with it, for good
// (/proc/kmsg, as root, waits for the kernel's next message). The icons of
// the kinds are the style's, as Qt's widgets provider gives them.
class TNameIconProvider : public QFileIconProvider {
public:
    TNameIconProvider() { setOptions(DontUseCustomDirectoryIcons); }

    using QFileIconProvider::icon;
    QIcon icon(const QFileInfo& info) const override
    {
        if (info.isRoot())
            return icon(Drive);
        if (info.isDir())
            return icon(Folder);
        const QMimeType type = ByName(info);
        const QIcon themed = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
        return themed.isNull() ? icon(File) : themed;
    }

    QString type(const QFileInfo& info) const override
    {
        // Qt's own reads only a file, to tell its type; folders, links and
        // the rest it names by their kind.
        if (!info.isFile())
            return QFileIconProvider::type(info);
        const QMimeType type = ByName(info);
        return type.comment().isEmpty() ? type.name() : type.comment();
    }

private:
    QMimeType ByName(const QFileInfo& info) const
    {
        return mimeTypes_.mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
    }

    QMimeDatabase mimeTypes_;
};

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
    const QFileInfo current(FileName);
    std::optional<QString> chosen;
    if (Hook()) {
        chosen = Hook()(*this);
        if (chosen)
            chosen = CompleteFileName(*chosen, current.absolutePath(), DefaultExt);
    } else {
        const TFocusReturn focusReturn; // goes after the dialog
        TNameIconProvider icons;        // so does this, which the dialog's listing uses to the end
        QFileDialog dialog(owner);
        dialog.setIconProvider(&icons);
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
