/*
 * Replaces the routes by which a QLineEdit takes in text from another program: paste key, middle
 * click, context menu and drop. BoundTextFieldPastes installs one event filter on the application
 * object, which sees events before the fields do and handles those four itself. Pastes go through
 * ClipboardText, which reads a foreign owner against a deadline and otherwise asks Qt; drops are
 * read through ForeignDropData. Events the filter declines go on to Qt's normal handling.
 */
#include "ui/X11TextFields.h"

#include "ui/X11DragData.h"
#include "ui/X11Selection.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>

#include <chrono>

namespace {

// What the field would paste from `mode`: this program's own clipboard
// through Qt, which asks no one then, another program's within the bound.
// None when the owner did not answer in time: then nothing is pasted.
std::optional<QString> ClipboardText(QClipboard::Mode mode)
{
    // The limit becomes a fixed point in time before the selection is opened, so opening and
    // reading draw on the same allowance.
    if (const std::unique_ptr<TForeignSelection> foreign =
            TForeignSelection::OpenClipboard(std::chrono::steady_clock::now() + kForeignAnswerLimit, mode)) {
        QString text = foreign->text();
        // Asked only after text() has run, since the read itself can use up the time; the text is
        // then discarded.
        if (foreign->Late())
            return std::nullopt;
        return text;
    }
    return QGuiApplication::clipboard()->text(mode);
}

// As QLineEdit pastes.
void PasteInto(QLineEdit* edit, QClipboard::Mode mode)
{
    const std::optional<QString> text = ClipboardText(mode);
    // Empty text still replaces a selection: with "b" selected in "abc", pasting nothing leaves
    // "ac". Without a selection there is nothing to change.
    if (text && (!text->isEmpty() || edit->hasSelectedText()))
        edit->insert(*text);
}

// The field's own menu, as Qt makes it, but for the paste's: Qt's asks the
// clipboard for its text, unbounded, before the menu shows.
void ShowMenu(QLineEdit* edit, const QPoint& globalPos)
{
    auto* menu = new QMenu(edit);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const bool editable = !edit->isReadOnly();
    // Cut and Copy need the Normal echo mode, so a password field doesn't offer its contents to
    // the clipboard.
    const bool selected = edit->hasSelectedText() && edit->echoMode() == QLineEdit::Normal;
    const QPointer<QLineEdit> field(edit);
    auto add = [&](const char* text, QKeySequence::StandardKey key, bool enabled, auto run) {
        // The "QLineEdit" context finds the translations Qt ships for its own menu.
        QString label = QCoreApplication::translate("QLineEdit", text);
        if (key != QKeySequence::UnknownKey)
            label += QLatin1Char('\t') + QKeySequence(key).toString(QKeySequence::NativeText);
        QAction* action = menu->addAction(label);
        action->setEnabled(enabled);
        // Runs after ShowMenu has returned, so `field` and `run` are captured by value, not by
        // reference like the locals above.
        QObject::connect(action, &QAction::triggered, edit, [field, run] {
            if (field)
                run(field.data());
        });
    };
    add("&Undo", QKeySequence::Undo, editable && edit->isUndoAvailable(), [](QLineEdit* e) { e->undo(); });
    add("&Redo", QKeySequence::Redo, editable && edit->isRedoAvailable(), [](QLineEdit* e) { e->redo(); });
    menu->addSeparator();
    add("Cu&t", QKeySequence::Cut, editable && selected, [](QLineEdit* e) { e->cut(); });
    add("&Copy", QKeySequence::Copy, selected, [](QLineEdit* e) { e->copy(); });
    // Read only to decide whether Paste is enabled; a late answer leaves it disabled. Choosing
    // Paste reads the clipboard afresh, with a new deadline.
    const std::optional<QString> clipboard = ClipboardText(QClipboard::Clipboard);
    add("&Paste", QKeySequence::Paste, editable && clipboard && !clipboard->isEmpty(),
        [](QLineEdit* e) { PasteInto(e, QClipboard::Clipboard); });
    // Tests the selection directly rather than `selected`, so Delete also works in a password
    // field.
    add("Delete", QKeySequence::UnknownKey, editable && !edit->text().isEmpty() && edit->hasSelectedText(),
        [](QLineEdit* e) { e->del(); });
    menu->addSeparator();
    add("Select All", QKeySequence::SelectAll, !edit->text().isEmpty() && edit->selectedText() != edit->text(),
        [](QLineEdit* e) { e->selectAll(); });
    // popup() returns at once, unlike exec(); the menu frees itself on closing through
    // WA_DeleteOnClose.
    menu->popup(globalPos);
}

// A drop of another program's text, read past Qt; as QLineEdit takes it.
void Drop(QLineEdit* edit, QDropEvent* event, const TForeignSelection& data)
{
    const QString text = data.text();
    // Only a null text is refused; an empty but non-null one is accepted as a drop.
    if (data.Late() || text.isNull()) {
        event->ignore();
        return;
    }
    // Moving the cursor also clears any selection, so the insert below adds at the drop point and
    // replaces nothing.
    edit->setCursorPosition(edit->cursorPositionAt(event->position().toPoint()));
    event->acceptProposedAction();
    edit->insert(text);
    edit->setFocus(Qt::MouseFocusReason);
}

class TextFieldPastes : public QObject {
public:
    explicit TextFieldPastes(QObject* parent) : QObject(parent) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The filter receives the events of all kinds of objects, so anything but a QLineEdit is
        // passed on first.
        auto* edit = qobject_cast<QLineEdit*>(watched);
        if (!edit)
            return false;
        switch (event->type()) {
        case QEvent::KeyPress: {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (edit->isReadOnly() || !key->matches(QKeySequence::Paste))
                return false;
            // Ctrl+Shift+Insert is X11's paste of the primary selection.
            const bool primary = key->key() == Qt::Key_Insert &&
                                 key->modifiers() == (Qt::ControlModifier | Qt::ShiftModifier);
            PasteInto(edit, primary ? QClipboard::Selection : QClipboard::Clipboard);
            // Consumed even when nothing was pasted; otherwise Qt would go on to do its own
            // unbounded read.
            return true;
        }
        case QEvent::MouseButtonRelease: {
            // The middle button pastes the primary selection where the press
            // put the cursor.
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (edit->isReadOnly() || mouse->button() != Qt::MiddleButton)
                return false;
            // Unlike PasteInto, this deselects first, so the text goes in at the cursor and
            // selected text stays.
            if (const std::optional<QString> text = ClipboardText(QClipboard::Selection)) {
                edit->deselect();
                edit->insert(*text);
            }
            return true;
        }
        case QEvent::ContextMenu:
            ShowMenu(edit, static_cast<QContextMenuEvent*>(event)->globalPos());
            return true;
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            // source() is non-null when the drag began in this application; Qt handles those
            // itself.
            if (edit->isReadOnly() || drop->source())
                return false;
            const std::unique_ptr<TForeignSelection> data =
                ForeignDropData(std::chrono::steady_clock::now() + kForeignAnswerLimit);
            if (!data)
                return false;
            Drop(edit, drop, *data);
            return true;
        }
        default:
            return false;
        }
    }
};

} // namespace

void BoundTextFieldPastes()
{
    // The filter is a child of the application object and dies with it; the QPointer then turns
    // null instead of dangling.
    static QPointer<TextFieldPastes> installed;
    if (installed || !QtConnection() || !QCoreApplication::instance())
        return;
    installed = new TextFieldPastes(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(installed);
}
