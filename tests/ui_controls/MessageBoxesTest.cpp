// The notice, confirmation and error boxes: what they show and how they
// answer, through the test hook and on the screen.
#include "platform/ApplicationState.h"
#include "ui/ApplicationTitle.h"
#include "ui/MessageBoxes.h"
#include "export/LaunchBrowser.h"
#include "platform/Shell.h"
#include "tests/support/ModalWatchdog.h"
#include "tests/support/ShellTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

// Checks the message boxes along two paths. With a ScopedMessageBoxHook in place, a Show call
// hands its MessageBoxInfo to a lambda and is expected to give back the lambda's return value as
// the answer. Without a hook, RunRealBox starts a timer before the blocking call, and the timer's
// handler reads and answers the open box from inside that call's own event loop. The tests with
// tables run their cases one after another, and the fixture sets the application title that
// several captions are compared with.
class MessageBoxTest : public ::testing::Test {
protected:
    ScopedApplicationTitle title{QStringLiteral("Quorvel")};
};

// A box that really answered -1 would have its answer check skipped in the hook test.
constexpr int kNoAnswer = -1; // ShowErrorBox gives none

// One row of the hook test: the call, then the description it must give. buttons and answers run
// in parallel, and defaultButton and escapeButton are indexes into both: for the confirm box 0 is
// &Yes, which Enter takes, and 1 is &No, which Esc takes.
struct HookCase {
    const char* name;
    std::function<int()> show;
    QString caption;
    QString text;
    MessageBoxIcon icon;
    QStringList buttons;
    QList<int> answers;
    int defaultButton;
    int escapeButton;
};

} // namespace

TEST_F(MessageBoxTest, EachBoxDescribesItselfToTheHookAndGivesItsAnswer)
{
    const HookCase cases[] = {
        {"notice", [] { return ShowNotice(nullptr, QStringLiteral("Must select")); }, "Quorvel",
         "Must select", MessageBoxIcon::None, {"OK"}, {kAnswerOk}, 0, 0},
        {"confirm", [] { return ShowConfirm(nullptr, QStringLiteral("Are you sure?")); }, "Confirm",
         "Are you sure?", MessageBoxIcon::Question, {"&Yes", "&No"}, {kAnswerYes, kAnswerNo}, 0, 1},
        {"error", [] { ShowErrorBox(QStringLiteral("Disk full.")); return kNoAnswer; }, "Quorvel",
         "Disk full.", MessageBoxIcon::Critical, {"OK"}, {kAnswerOk}, 0, 0},
        {"fatal", [] { ShowFatalErrorBox(QStringLiteral("EOutOfMemory")); return kNoAnswer; },
         "Application Error", "EOutOfMemory", MessageBoxIcon::Critical, {"OK"}, {kAnswerOk}, 0, 0},
    };
    for (const HookCase& c : cases) {
        SCOPED_TRACE(c.name);
        int calls = 0;
        MessageBoxInfo seen;
        // The lambda writes to calls and seen by reference, so both are declared before the hook
        // and outlive it.
        ScopedMessageBoxHook hook([&](const MessageBoxInfo& info) {
            ++calls;
            seen = info;
            // Chosen without regard to the box's buttons, so getting it back shows that the box
            // hands on the hook's answer and does not work out its own.
            return 42;
        });
        const int answer = c.show();
        EXPECT_EQ(calls, 1);
        // The lambdas of the two error boxes return kNoAnswer whatever the hook said, so only
        // notice and confirm have an answer to compare.
        if (answer != kNoAnswer) {
            EXPECT_EQ(answer, 42) << "the box did not pass on the answer";
        }
        EXPECT_EQ(seen.caption, c.caption);
        EXPECT_EQ(seen.text, c.text);
        EXPECT_EQ(seen.icon, c.icon);
        EXPECT_EQ(seen.buttons, c.buttons);
        EXPECT_EQ(seen.answers, c.answers);
        EXPECT_EQ(seen.defaultButton, c.defaultButton);
        EXPECT_EQ(seen.escapeButton, c.escapeButton);
        // Not a column of the table, because it is the same for each box. It is separate from the
        // Esc answer: confirm gives kAnswerNo for Esc.
        EXPECT_EQ(seen.closedAnswer, kAnswerClosed);
    }
}

TEST_F(MessageBoxTest, TheErrorBoxTakesTheTitleOfTheMomentOfTheFailure)
{
    QString caption;
    ScopedMessageBoxHook hook([&](const MessageBoxInfo& info) {
        caption = info.caption;
        return kAnswerOk;
    });
    // Runs after the fixture has set Quorvel, so a caption remembered from earlier would still
    // read Quorvel and fail.
    SetApplicationTitle(QStringLiteral("Renamed"));
    ShowErrorBox(QStringLiteral("x"));
    EXPECT_EQ(caption, QStringLiteral("Renamed"));
}

// What the shell shows when nothing can be started: the stop box of the
// program, owned by the window that asked, captioned with the title.
TEST_F(MessageBoxTest, TheShellsFailureBoxIsAStopBoxOwnedByTheWindowThatAsked)
{
    // Declared before path, so the directory object outlives the search path that names it.
    TempDir empty;
    ScopedPath path(empty.Path()); // no browser and no opener
    // Sends the shell's failure report to the message box, which in turn ends at the hook below,
    // so the whole chain from LaunchBrowser to the box is tested at once.
    ScopedShellFailureReporter shellBox(ShowShellFailureBox);
    QWidget mainWindow;
    // A list and not a single record, so that a second box for the same failure is noticed.
    std::vector<MessageBoxInfo> seen;
    ScopedMessageBoxHook hook([&](const MessageBoxInfo& info) {
        seen.push_back(info);
        return kAnswerOk;
    });
    LaunchBrowser(&mainWindow, "http://example.com/");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].parent, &mainWindow);
    EXPECT_EQ(seen[0].caption, QString("Quorvel"));
    EXPECT_EQ(seen[0].icon, MessageBoxIcon::Critical);
    EXPECT_EQ(seen[0].buttons, QStringList{"OK"});
    EXPECT_EQ(seen[0].text, QString("Cannot start \"iexplore.exe\": no such program and no web browser opener "
                                    "(xdg-open) was found."));
}

namespace {

// What the real box showed, read while it was open.
struct SeenBox {
    bool opened = false;
    QString title;
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons; // left to right
    QString defaultButton;
    QString escapeButton;
    Qt::WindowModality modality = Qt::NonModal;
    QPoint offCentre;     // box centre minus the screen's centre
    int buttonsOffCentre = 0; // middle of the button row minus the box's middle
    int width = 0;
    bool otherWindowTookAClick = false;
};

// Closing by the title bar is kept apart from Esc because the answers differ: on the confirm box
// kAnswerClosed against kAnswerNo.
enum class Act { Enter, Esc, TitleBarClose };

// Runs show() and, once its box is open, records it and answers it by act.
// A watchdog closes a box that is still open after some seconds, so that a
// fault cannot hang the run.
int RunRealBox(const std::function<int()>& show, Act act, SeenBox* seen, QPushButton* otherButton)
{
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        poll.stop();
        seen->opened = true;
        seen->title = box->windowTitle();
        seen->text = box->text();
        seen->icon = box->icon();
        QList<QAbstractButton*> buttons = box->buttons();
        std::sort(buttons.begin(), buttons.end(),
                  [](QAbstractButton* a, QAbstractButton* b) { return a->x() < b->x(); });
        for (QAbstractButton* b : buttons)
            seen->buttons << b->text();
        if (box->defaultButton())
            seen->defaultButton = box->defaultButton()->text();
        if (box->escapeButton())
            seen->escapeButton = box->escapeButton()->text();
        seen->modality = box->windowModality();
        const QRect screen = box->screen()->availableGeometry();
        seen->offCentre = box->frameGeometry().center() - screen.center();
        if (!buttons.isEmpty()) {
            const int left = buttons.front()->mapTo(box, QPoint(0, 0)).x();
            const int right = buttons.back()->mapTo(box, QPoint(buttons.back()->width(), 0)).x();
            seen->buttonsOffCentre = (left + right) / 2 - box->width() / 2;
        }
        seen->format = box->textFormat();
        seen->width = box->width();
        // Through the window system, as a user's click comes, so that a
        // blocked window is seen as one.
        QSignalSpy clicks(otherButton, &QAbstractButton::clicked);
        QTest::mouseClick(otherButton->window()->windowHandle(), Qt::LeftButton, {},
                          otherButton->mapTo(otherButton->window(), otherButton->rect().center()));
        seen->otherWindowTookAClick = clicks.count() > 0;

        switch (act) {
        case Act::Enter:
            QTest::keyClick(box, Qt::Key_Return);
            break;
        case Act::Esc:
            QTest::keyClick(box, Qt::Key_Escape);
            break;
        case Act::TitleBarClose:
            box->windowHandle()->close();
            break;
        }
    });
    poll.start();
    const ModalWatchdog watchdog;
    return show();
}

// Here buttons are named by their text as Qt shows it, not by index. answer is compared in every
// row, so the error row expects the kNoAnswer of its own lambda.
struct RealCase {
    const char* name;
    std::function<int()> show;
    Act act;
    int answer;
    QString title;
    QString text;
    QMessageBox::Icon icon;
    QStringList buttons;
    QString defaultButton;
    QString escapeButton;
};

} // namespace

// A box of a short text is as wide as its caption needs in a title bar: the
// caption's text in a bold title font and, beside it, the window manager's
// buttons, at least four of 16 pixels.
TEST_F(MessageBoxTest, EachBoxIsWideEnoughForItsCaption)
{
    QWidget window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* button = new QPushButton(QStringLiteral("Other"), &window);
    QFont titleFont = QApplication::font();
    titleFont.setBold(true);
    const QFontMetrics title(titleFont);
    const struct {
        const char* name;
        std::function<int()> show;
        QString caption;
    } cases[] = {
        {"the start-up error", [] { ShowErrorBox(QStringLiteral("Error.")); return kNoAnswer; }, "Quorvel"},
        {"a notice", [&window] { return ShowNotice(&window, QStringLiteral("?")); }, "Quorvel"},
        {"the confirmation", [&window] { return ShowConfirm(&window, QStringLiteral("?")); }, "Confirm"},
        {"a fatal start", [] { ShowFatalErrorBox(QStringLiteral("E")); return kNoAnswer; }, "Application Error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SeenBox seen;
        RunRealBox(c.show, Act::Enter, &seen, button);
        ASSERT_TRUE(seen.opened);
        EXPECT_EQ(seen.title, c.caption);
        EXPECT_GE(seen.width, title.horizontalAdvance(c.caption) + 4 * 16) << "the caption would be cut";
        EXPECT_GE(seen.width, CaptionWidth(c.caption));
    }
}

TEST_F(MessageBoxTest, TheRealBoxesShowTheirButtonsAndAnswerEnterEscAndClose)
{
    QWidget window;
    window.resize(300, 200);
    auto* button = new QPushButton(QStringLiteral("Other"), &window);
    button->setGeometry(10, 10, 100, 30);
    window.show();
    // The clicks go through the window's native handle, which must exist and be on the screen
    // first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    auto notice = [&window] { return ShowNotice(&window, QStringLiteral("Must select")); };
    auto confirm = [&window] { return ShowConfirm(&window, QStringLiteral("Are you sure?")); };
    auto error = [] {
        ShowErrorBox(QStringLiteral("Disk full."));
        return kNoAnswer;
    };
    const RealCase cases[] = {
        {"confirm, Enter", confirm, Act::Enter, kAnswerYes, "Confirm", "Are you sure?", QMessageBox::Question,
         {"&Yes", "&No"}, "&Yes", "&No"},
        {"confirm, Esc", confirm, Act::Esc, kAnswerNo, "Confirm", "Are you sure?", QMessageBox::Question,
         {"&Yes", "&No"}, "&Yes", "&No"},
        {"confirm, closed", confirm, Act::TitleBarClose, kAnswerClosed, "Confirm",
         "Are you sure?", QMessageBox::Question, {"&Yes", "&No"}, "&Yes", "&No"},
        {"notice, Enter", notice, Act::Enter, kAnswerOk, "Quorvel", "Must select", QMessageBox::NoIcon, {"OK"},
         "OK", "OK"},
        {"notice, closed", notice, Act::TitleBarClose, kAnswerClosed, "Quorvel",
         "Must select", QMessageBox::NoIcon, {"OK"}, "OK", "OK"},
        {"error, Enter", error, Act::Enter, kNoAnswer, "Quorvel", "Disk full.", QMessageBox::Critical, {"OK"},
         "OK", "OK"},
    };
    for (const RealCase& c : cases) {
        SCOPED_TRACE(c.name);
        SeenBox seen;
        const int answer = RunRealBox(c.show, c.act, &seen, button);
        ASSERT_TRUE(seen.opened);
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(seen.title, c.title);
        EXPECT_EQ(seen.text, c.text);
        EXPECT_EQ(seen.format, Qt::PlainText) << "a site name could be taken for markup";
        EXPECT_EQ(seen.icon, c.icon);
        EXPECT_EQ(seen.buttons, c.buttons);
        EXPECT_EQ(seen.defaultButton, c.defaultButton);
        EXPECT_EQ(seen.escapeButton, c.escapeButton);
        EXPECT_EQ(seen.modality, Qt::ApplicationModal);
        EXPECT_FALSE(seen.otherWindowTookAClick) << "the box left another window usable";
        // Centres and halved widths are whole numbers, so a centred box can come out a pixel off;
        // two are allowed.
        EXPECT_LE(std::abs(seen.offCentre.x()), 2) << "not centred on the screen";
        EXPECT_LE(std::abs(seen.offCentre.y()), 2) << "not centred on the screen";
        EXPECT_LE(std::abs(seen.buttonsOffCentre), 2) << "buttons not centred";
        // The box must be gone when its call returns, or the next case's timer could pick up the
        // old one.
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
    // Another window of the program takes input again.
    QSignalSpy clicks(button, &QAbstractButton::clicked);
    // The button is a direct child of the window, so its geometry is already in window
    // coordinates.
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, button->geometry().center());
    EXPECT_EQ(clicks.count(), 1);
}

namespace {

// While a box is up the user minimizes the window it came from: it stays
// minimized when the box closes, and takes no activation; left as it was,
// it gets the activation back, with the focus where it was.
TEST(BoxFocusReturn, TheWindowOfTheBoxIsActiveAgainUnlessItWasMinimizedMeanwhile)
{
    const ScopedApplicationTitle title{QStringLiteral("Quorvel")};
    for (const bool minimize : {false, true}) {
        SCOPED_TRACE(minimize ? "minimized while the box was up" : "left as it was");
        QWidget window;
        window.resize(300, 200);
        auto* field = new QLineEdit(&window);
        field->setGeometry(10, 10, 100, 24);
        new QLineEdit(&window); // takes the focus first
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        field->setFocus();

        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            poll.stop();
            if (minimize)
                window.showMinimized();
            QTest::keyClick(box, Qt::Key_Return);
        });
        poll.start();
        const ModalWatchdog watchdog;
        ShowNotice(&window, QStringLiteral("Must select"));
        QApplication::processEvents();

        EXPECT_EQ(window.isMinimized(), minimize);
        EXPECT_EQ(QApplication::activeWindow() == &window, !minimize);
        if (!minimize)
            EXPECT_EQ(QApplication::focusWidget(), field);
    }
}

} // namespace
