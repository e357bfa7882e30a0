// The program's message boxes. Each is application modal (no window of the
// program takes input while it is open) and centred on the screen. A box that
// returns because the session is ending raises EAbort instead of giving an
// answer (AbortIfSessionEnding), all but the fatal start-up box.
#pragma once

#include "platform/ScopedValue.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <string>

class QWidget;

// Answer codes, as the boxes report them.
inline constexpr int kAnswerOk = 1;
inline constexpr int kAnswerClosed = 2; // closed by the box's own title-bar button
inline constexpr int kAnswerYes = 6;
inline constexpr int kAnswerNo = 7;

enum class MessageBoxIcon { None, Question, Critical };

// Everything a box shows and how it answers.
struct MessageBoxInfo {
    QWidget* parent = nullptr; // the window that asked; the box is centred on its screen
    QString caption;
    QString text;
    MessageBoxIcon icon = MessageBoxIcon::None;
    QStringList buttons;        // left to right
    QList<int> answers;         // the answer of each button
    int defaultButton = 0;      // index into buttons: chosen by Enter
    int escapeButton = 0;       // index into buttons: chosen by Esc
    int closedAnswer = kAnswerClosed; // the answer when the box is closed by its title bar
};

// The plain notice box: caption the application title, no icon, "OK".
// Gives kAnswerOk, or kAnswerClosed when closed by its title bar.
int ShowNotice(QWidget* parent, const QString& text);

// The confirmation box: caption "Confirm", the question icon, "&Yes" (the
// default, Enter) and "&No" (Esc). Gives kAnswerYes, kAnswerNo, or
// kAnswerClosed when closed by its title bar; only kAnswerYes is consent.
int ShowConfirm(QWidget* parent, const QString& question);

// The error box: caption the application title, the stop icon, "OK".
void ShowErrorBox(const QString& text);

// The box of a failed start-up: caption "Application Error", the stop icon,
// "OK". Shown while no window of the program exists; never raises EAbort.
void ShowFatalErrorBox(const QString& text);

// The box in which the shell tells the user that nothing could be started:
// caption the application title, the stop icon, "OK", owned by `owner`.
void ShowShellFailureBox(QWidget* owner, const std::string& message);

// How the windows wait for the end of a browser opener that the shell
// watches (ShellEndWatcher, platform/Shell.h): a socket notifier on `fd`,
// so that the window goes on; `ended` then runs from the event loop, as a
// command does (its box's failure goes to the error handler, never into Qt).
void WatchShellEnd(QWidget* owner, int fd, std::function<void(QWidget* owner)> ended);

// The width a box needs for its title bar to show `caption` whole: the text
// in a bold form of the application's font, as window managers commonly draw
// titles, and room for the frame's kTitleBarButtons buttons (the window icon,
// iconify, maximize, close), each a square of the bar's height, and the bar's
// padding. Every box is at least this wide, up to the screen's width.
inline constexpr int kTitleBarButtons = 4;
int CaptionWidth(const QString& caption);

// Lets tests answer the boxes: while one of these lives, every box goes to
// `hook` instead of the screen and the hook's result is the box's answer.
using MessageBoxHook = std::function<int(const MessageBoxInfo&)>;
class ScopedMessageBoxHook : public ScopedValue<MessageBoxHook> {
public:
    explicit ScopedMessageBoxHook(MessageBoxHook hook);
};

// Shows a box as described (or hands it to the hook) and gives its answer.
int RunMessageBox(const MessageBoxInfo& info);
