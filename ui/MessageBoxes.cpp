#include "ui/MessageBoxes.h"

#include "platform/ApplicationState.h"
#include "ui/ApplicationTitle.h"
#include "ui/FocusReturn.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSocketNotifier>
#include <QWidget>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

MessageBoxHook& Hook()
{
    static MessageBoxHook hook;
    return hook;
}

// QMessageBox treats a title-bar close as a click on its escape button; here
// it is an answer of its own.
class TMessageBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;
    bool ClosedByTitleBar() const { return closed_; }
    void CentreOn(QScreen* screen) { screen_ = screen; }

protected:
    void closeEvent(QCloseEvent* e) override
    {
        QMessageBox::closeEvent(e);
        if (e->isAccepted())
            closed_ = true;
    }

    // QMessageBox sizes itself to its text and buttons alone each time it
    // lays itself out; a short text left a title bar too narrow to show the
    // caption.
    bool event(QEvent* e) override
    {
        const bool handled = QMessageBox::event(e);
        if (e->type() == QEvent::LayoutRequest)
            WidenForCaption();
        return handled;
    }

    void showEvent(QShowEvent* e) override
    {
        QMessageBox::showEvent(e);
        WidenForCaption();
        if (screen_) {
            const QRect area = screen_->availableGeometry();
            const QRect frame = frameGeometry();
            move(area.center() - QPoint(frame.width() / 2, frame.height() / 2));
        }
    }

private:
    void WidenForCaption()
    {
        // Never wider than the screen, as QMessageBox itself keeps it.
        const QScreen* screen = screen_ ? screen_ : this->screen();
        const int limit = screen ? screen->availableGeometry().width() : QWIDGETSIZE_MAX;
        const int wanted = std::min(CaptionWidth(windowTitle()), limit);
        if (width() < wanted)
            setFixedWidth(wanted);
    }

    bool closed_ = false;
    QScreen* screen_ = nullptr;
};

QMessageBox::Icon ToQt(MessageBoxIcon icon)
{
    switch (icon) {
    case MessageBoxIcon::Question:
        return QMessageBox::Question;
    case MessageBoxIcon::Critical:
        return QMessageBox::Critical;
    case MessageBoxIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

int RunRealBox(const MessageBoxInfo& info)
{
    const TFocusReturn focusReturn; // goes after the box
    // No parent widget: a box with one would centre itself on that window
    // rather than on the screen.
    TMessageBox box;
    box.setWindowTitle(info.caption);
    box.setText(info.text);
    box.setTextFormat(Qt::PlainText);
    box.setIcon(ToQt(info.icon));
    box.setWindowModality(Qt::ApplicationModal);

    // One role for all buttons keeps them in the order given, whatever the
    // desktop's convention for Yes and No.
    std::vector<QPushButton*> buttons;
    for (const QString& text : info.buttons)
        buttons.push_back(box.addButton(text, QMessageBox::ActionRole));
    if (info.defaultButton >= 0 && info.defaultButton < static_cast<int>(buttons.size()))
        box.setDefaultButton(buttons[static_cast<std::size_t>(info.defaultButton)]);
    if (info.escapeButton >= 0 && info.escapeButton < static_cast<int>(buttons.size()))
        box.setEscapeButton(buttons[static_cast<std::size_t>(info.escapeButton)]);
    if (auto* row = box.findChild<QDialogButtonBox*>())
        row->setCenterButtons(true);

    QScreen* screen = info.parent ? info.parent->screen() : nullptr;
    box.CentreOn(screen ? screen : QGuiApplication::primaryScreen());
    box.exec();

    if (box.ClosedByTitleBar())
        return info.closedAnswer;
    for (std::size_t i = 0; i < buttons.size(); ++i)
        if (box.clickedButton() == buttons[i] && i < static_cast<std::size_t>(info.answers.size()))
            return info.answers[static_cast<qsizetype>(i)];
    return info.closedAnswer;
}

} // namespace

int CaptionWidth(const QString& caption)
{
    QFont font = QApplication::font();
    font.setBold(true);
    const QFontMetrics metrics(font);
    const int button = metrics.height() + 8; // a title bar's square button
    return metrics.horizontalAdvance(caption) + kTitleBarButtons * button + 2 * button;
}

ScopedMessageBoxHook::ScopedMessageBoxHook(MessageBoxHook hook) : ScopedValue(Hook(), std::move(hook)) {}

namespace {
int ShowBox(const MessageBoxInfo& info)
{
    return Hook() ? Hook()(info) : RunRealBox(info);
}

// A box with one "OK" button, chosen by Enter and by Esc.
MessageBoxInfo OkBox(QWidget* parent, const QString& caption, const QString& text, MessageBoxIcon icon)
{
    MessageBoxInfo info;
    info.parent = parent;
    info.caption = caption;
    info.text = text;
    info.icon = icon;
    info.buttons = {QStringLiteral("OK")};
    info.answers = {kAnswerOk};
    info.defaultButton = 0;
    info.escapeButton = 0;
    return info;
}
} // namespace

int RunMessageBox(const MessageBoxInfo& info)
{
    const int answer = ShowBox(info);
    AbortIfSessionEnding();
    return answer;
}

int ShowNotice(QWidget* parent, const QString& text)
{
    return RunMessageBox(OkBox(parent, ApplicationTitle(), text, MessageBoxIcon::None));
}

int ShowConfirm(QWidget* parent, const QString& question)
{
    MessageBoxInfo info;
    info.parent = parent;
    info.caption = QStringLiteral("Confirm");
    info.text = question;
    info.icon = MessageBoxIcon::Question;
    info.buttons = {QStringLiteral("&Yes"), QStringLiteral("&No")};
    info.answers = {kAnswerYes, kAnswerNo};
    info.defaultButton = 0;
    info.escapeButton = 1;
    return RunMessageBox(info);
}

namespace {

MessageBoxInfo StopBox(const QString& caption, const QString& text)
{
    return OkBox(QApplication::activeWindow(), caption, text, MessageBoxIcon::Critical);
}

} // namespace

void ShowErrorBox(const QString& text)
{
    // The title at the moment of the failure, not a copy made earlier.
    RunMessageBox(StopBox(ApplicationTitle(), text));
}

void ShowShellFailureBox(QWidget* owner, const std::string& message)
{
    RunMessageBox(OkBox(owner, ApplicationTitle(),
                        QString::fromLocal8Bit(message.data(), static_cast<qsizetype>(message.size())),
                        MessageBoxIcon::Critical));
}

void WatchShellEnd(QWidget* owner, int fd, std::function<void(QWidget* owner)> ended)
{
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, qApp);
    const QPointer<QWidget> guarded(owner);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, guarded, ended] {
        // Once: `ended` closes the descriptor.
        notifier->setEnabled(false);
        notifier->deleteLater();
        RunCommand([&] { ended(guarded.data()); });
    });
}

void ShowFatalErrorBox(const QString& text)
{
    // Only the exit follows it: there is nothing left to stop.
    ShowBox(StopBox(QStringLiteral("Application Error"), text));
}
