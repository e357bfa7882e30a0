// The windows on a real X server (the test runs inside xvfb-run, on Qt's xcb
// platform), with another program on the clipboard or at the other end of a
// drag: the stand-ins of the real-window tests, started here as processes of
// their own. Keys and clicks are handed to the controls in this process, so
// that how long each paste holds the window is the time the key took; drags
// are real pointer input (xdotool), and how long the window was held is the
// longest gap of a timer's ticks.
#include "tests/ui/WindowsFixture.h"

#include "ui/X11Connection.h"
#include "ui_Unit1.h"
#include "ui_Unit2.h"
#include "tests/support/BookmarkFiles.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <functional>
#include <sys/stat.h>
#include <thread>

namespace {

using namespace std::chrono_literals;

const PlainList kSites = {{"One", {"https://one.example/a"}}, {"Caf\xC3\xA9 Zwei", {"https://two.example/b"}}};

// A paste asks another program for a second at most; what it does before and
// after takes some more on a loaded machine, and a wait of Qt's own is 5 s.
constexpr auto kHeldAtMost = 2500ms;

xcb_window_t ClipboardOwner()
{
    xcb_connection_t* c = QtConnection();
    const ReplyPtr<xcb_get_selection_owner_reply_t> reply(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, InternAtom(c, "CLIPBOARD")), nullptr));
    return reply ? reply->owner : xcb_window_t(XCB_NONE);
}

template <typename Action>
std::chrono::milliseconds TimeOf(Action action)
{
    const auto start = std::chrono::steady_clock::now();
    action();
    QApplication::processEvents();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

// The longest the event loop went without a tick of a 10 ms timer, while
// this object lived.
class StallMeter {
public:
    StallMeter()
    {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
        timer_.start();
    }
    std::chrono::milliseconds Longest()
    {
        Tick();
        return longest_;
    }

private:
    void Tick()
    {
        const auto now = std::chrono::steady_clock::now();
        longest_ = std::max(longest_, std::chrono::duration_cast<std::chrono::milliseconds>(now - last_));
        last_ = now;
    }
    QTimer timer_;
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
    std::chrono::milliseconds longest_{0};
};

// Runs a helper to its end, this program handling its events meanwhile.
void RunHandlingEvents(QProcess& process, const QString& program, const QStringList& args)
{
    process.start(program, args);
    ASSERT_TRUE(process.waitForStarted()) << program.toStdString();
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while (!process.waitForFinished(10)) {
        ASSERT_LT(std::chrono::steady_clock::now(), limit) << program.toStdString() << " never ended";
        QApplication::processEvents();
    }
}

// Handles events for `span`.
void HandleEventsFor(std::chrono::milliseconds span)
{
    for (const auto end = std::chrono::steady_clock::now() + span; std::chrono::steady_clock::now() < end;) {
        QApplication::processEvents();
        std::this_thread::sleep_for(10ms);
    }
}

// The pointer's moves of a hand's drag with xdotool, from a point to a point
// of the screen.
QStringList DragArguments(QPoint from, QPoint to)
{
    QStringList args;
    auto move = [&args](QPoint at) {
        args << QStringLiteral("mousemove") << QString::number(at.x()) << QString::number(at.y());
    };
    auto pause = [&args](const char* seconds) { args << QStringLiteral("sleep") << QLatin1String(seconds); };
    move(from);
    pause("0.2");
    args << QStringLiteral("mousedown") << QStringLiteral("1");
    for (int step = 1; step <= 2; ++step) {
        pause("0.2");
        move(from + QPoint(12, 12) * step);
    }
    pause("0.3");
    move(to);
    pause("0.3");
    move(to + QPoint(6, 4));
    pause("0.5");
    args << QStringLiteral("mouseup") << QStringLiteral("1");
    return args;
}

class X11PeersTest : public WindowsTest {
protected:
    void SetUp() override
    {
        if (!QtConnection())
            GTEST_SKIP() << "needs Qt's xcb platform";
    }

    void TearDown() override
    {
        StopPeer();
        WindowsTest::TearDown();
    }

    void StopPeer()
    {
        if (peer.state() == QProcess::NotRunning)
            return;
        peer.kill();
        peer.waitForFinished();
    }

    // The other program in a mode of its own, once it holds the clipboard.
    void StartPeer(const QStringList& args)
    {
        StopPeer();
        const xcb_window_t before = ClipboardOwner();
        peer.start(QStringLiteral(QUORVEL_CLIPBOARD_PEER), args);
        ASSERT_TRUE(peer.waitForStarted());
        const auto limit = std::chrono::steady_clock::now() + 20s;
        while (ClipboardOwner() == before || ClipboardOwner() == XCB_NONE) {
            ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the other program never took the clipboard";
            QApplication::processEvents();
            std::this_thread::sleep_for(20ms);
        }
        QApplication::processEvents();
    }

    // The other program reads this program's clipboard into `folder`; this
    // program answers meanwhile.
    void ReadByThePeer(const std::string& folder)
    {
        QProcess read;
        read.start(QStringLiteral(QUORVEL_CLIPBOARD_PEER), {QStringLiteral("read"), QString::fromStdString(folder)});
        ASSERT_TRUE(read.waitForStarted());
        const auto limit = std::chrono::steady_clock::now() + 20s;
        while (!read.waitForFinished(10)) {
            ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the other program's read never ended";
            QApplication::processEvents();
        }
        EXPECT_EQ(read.exitCode(), 0) << read.readAllStandardError().toStdString();
    }

    // A stand-in program with a window of its own, once it shows; where
    // that window is on the screen.
    QPoint StartHelper(const char* program, const QStringList& args, const char* title)
    {
        StopPeer();
        peer.start(QString::fromLatin1(program), args);
        EXPECT_TRUE(peer.waitForStarted());
        QProcess search;
        RunHandlingEvents(search, QStringLiteral("xdotool"),
                          {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                           QStringLiteral("--name"), QStringLiteral("^%1$").arg(QLatin1String(title))});
        const QString window = QString::fromLatin1(search.readAllStandardOutput()).trimmed();
        EXPECT_FALSE(window.isEmpty()) << title << " never showed";
        QProcess geometry;
        RunHandlingEvents(geometry, QStringLiteral("xdotool"),
                          {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window});
        QPoint at;
        for (const QString& line : QString::fromLatin1(geometry.readAllStandardOutput()).split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String("X=")))
                at.setX(line.mid(2).toInt());
            if (line.startsWith(QLatin1String("Y=")))
                at.setY(line.mid(2).toInt());
        }
        return at;
    }

    // A drag with the pointer, this program handling its events meanwhile.
    void DragWithThePointer(QPoint from, QPoint to)
    {
        QProcess drag;
        RunHandlingEvents(drag, QStringLiteral("xdotool"), DragArguments(from, to));
    }

    // Where the drops land on the main window: below the rows of the list.
    QPoint DropPoint() const { return Form1->mapToGlobal(QPoint(300, 150)); }

    QLineEdit* ListView1Editor() { return Form1->Controls().ListView1->findChild<QLineEdit*>(); }

    void PressInList(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::ControlModifier)
    {
        QTest::keyClick(Form1->Controls().ListView1, key, modifiers);
    }

    QProcess peer;
};

// Ctrl+V first pastes a link; Add Site is left with Esc and closed. Then a
// program takes the clipboard that lists its formats and starts to send each
// (100,000,000 bytes announced) without ever sending a part: every way the
// program pastes asks it for a second at most, and pastes nothing.
TEST_F(X11PeersTest, EveryPasteFromAnOwnerThatNeverSendsIsHeldToTheBound)
{
    Start(kSites);
    StartPeer({QStringLiteral("set"), QStringLiteral("text/plain=https://first.example/")});
    PressInList(Qt::Key_V);
    ASSERT_TRUE(Form2->isVisible()) << "the first paste showed no Add Site";
    EXPECT_EQ(Form2->Controls().Edit2->text(), "https://first.example/");
    QTest::keyClick(Form2->Controls().Edit2, Qt::Key_Escape);
    Form2->close();

    StartPeer({QStringLiteral("hold"), QStringLiteral("incr-never")});
    QLineEdit* field = Form2->Controls().Edit2;
    const QString typed = QStringLiteral("typed");
    struct Case {
        const char* name;
        std::function<void()> paste;
    } cases[] = {
        {"Ctrl+V in the list", [&] { PressInList(Qt::Key_V); }},
        {"Ctrl+V in Add Site's field", [&] { QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier); }},
        {"Shift+Insert in the field", [&] { QTest::keyClick(field, Qt::Key_Insert, Qt::ShiftModifier); }},
        {"Ctrl+Shift+Insert in the field (the primary selection)",
         [&] { QTest::keyClick(field, Qt::Key_Insert, Qt::ControlModifier | Qt::ShiftModifier); }},
        {"the middle button in the field (the primary selection)",
         [&] { QTest::mouseClick(field, Qt::MiddleButton, {}, field->rect().center()); }},
        {"the field's context menu",
         [&] {
             QContextMenuEvent menu(QContextMenuEvent::Keyboard, field->rect().center(),
                                    field->mapToGlobal(field->rect().center()));
             QApplication::sendEvent(field, &menu);
         }},
        {"Ctrl+V in the rename of a row",
         [&] {
             ClickRow(0);
             PressInList(Qt::Key_F2, {});
             ASSERT_NE(ListView1Editor(), nullptr) << "no rename started";
             QTest::keyClick(ListView1Editor(), Qt::Key_V, Qt::ControlModifier);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Click(Form1->Controls().SpeedButton1); // Add New
        field->setText(typed);
        const std::chrono::milliseconds held = TimeOf(c.paste);
        std::printf("[ measured ] %s held the window %lld ms\n", c.name, static_cast<long long>(held.count()));
        EXPECT_LT(held, kHeldAtMost);
        EXPECT_EQ(field->text(), typed) << "something was pasted";
        if (QMenu* menu = field->findChild<QMenu*>()) {
            QAction* paste = nullptr;
            for (QAction* action : menu->actions())
                if (action->text().startsWith(QLatin1String("&Paste")))
                    paste = action;
            ASSERT_NE(paste, nullptr) << "the menu has no paste";
            EXPECT_FALSE(paste->isEnabled()) << "a paste of nothing offered";
            delete menu;
        }
        if (QLineEdit* editor = ListView1Editor()) {
            EXPECT_EQ(editor->text().toStdString(), kSites[0].caption);
            QTest::keyClick(editor, Qt::Key_Escape);
        }
        Form2->close();
    }
    QApplication::processEvents();
    EXPECT_EQ(ModelList(), kSites);
}

// Programs that take the clipboard and hang, or stop part of the way, or
// give more than a paste takes: each paste asks for a second at most, and
// takes a link only when it was read whole.
TEST_F(X11PeersTest, APasteFromAMisbehavingOwnerIsBoundAndTakesOnlyWhatItReadInTime)
{
    const std::string first = "https://first.example/";
    const std::string file = BookmarksFile(dir, "bookmarks.html", "<DT><A HREF=\"https://new.example/\">New</A>\n");
    const struct Case {
        const char* name;
        QStringList args;
        std::string shown; // the URL in Add Site; none: the paste does nothing
    } cases[] = {
        {"never answers", {"silent"}, ""},
        {"answers the list of formats only", {"targets"}, ""},
        {"starts the URI list and sends no part", {"incr-stall"}, ""},
        {"a file's address as text/x-moz-url, then never answers for the URI list that names the files",
         {"moz-stall", QString::fromStdString("file://" + file)}, ""},
        {"a URI list of over a megabyte at once", {"huge", QString::fromStdString(first)}, first},
        {"a URI list without end, in parts", {"incr-endless", QString::fromStdString(first)}, first},
    };
    Start(kSites);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartPeer(QStringList{QStringLiteral("hold")} + c.args);
        const std::chrono::milliseconds held = TimeOf([&] { PressInList(Qt::Key_V); });
        std::printf("[ measured ] a paste from an owner that %s held the window %lld ms\n", c.name,
                    static_cast<long long>(held.count()));
        EXPECT_LT(held, kHeldAtMost);
        EXPECT_EQ(Form2->isVisible(), !c.shown.empty());
        if (!c.shown.empty()) {
            EXPECT_EQ(Form2->Controls().Edit2->text().toStdString(), c.shown);
            Form2->close();
        }
        EXPECT_TRUE(boxes.empty()) << "the paste went on past its bound: " << boxes.front().text.toStdString();
        boxes.clear();
    }
    EXPECT_EQ(ModelList(), kSites);
}

// As a file manager copies many files: a URI list longer than a paste reads
// is cut to the lines it holds whole; the line the cut went through names a
// file that is there, cut, and that is not imported.
TEST_F(X11PeersTest, ACutListOfCopiedFilesLeavesOutTheLineItCut)
{
    const std::string prefix = dir.File("copied");
    BookmarksFile(dir, "copied-cut", "<DT><A HREF=\"https://cut.example/\">Cut</A>\n");
    Start(kSites);
    StartPeer({QStringLiteral("hold"), QStringLiteral("files"), QString::fromStdString(prefix)});
    PressInList(Qt::Key_V);
    ASSERT_FALSE(boxes.empty()) << "the files were not taken";
    for (const MessageBoxInfo& box : boxes) {
        EXPECT_NE(box.caption, "Confirm") << box.text.toStdString();
        EXPECT_FALSE(box.text.contains(QLatin1String("copied-cut"))) << box.text.toStdString();
    }
    EXPECT_EQ(ModelList(), kSites);
}

// What the program puts on the clipboard, as another program reads it past
// Qt: the name as a browser's link carries it. Pasted back, it is taken at
// once from this program's own clipboard, with nothing asked of the server's
// other clients.
TEST_F(X11PeersTest, CtrlCGivesAnotherProgramTheSiteWithItsNameAndItPastesBackAtOnce)
{
    Start(kSites);
    ClickRow(1);
    PressInList(Qt::Key_C);
    const std::string folder = dir.File("read");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ReadByThePeer(folder);
    const QString moz = QString::fromStdString(kSites[1].subItems[0] + "\n" + kSites[1].caption);
    const Bytes mozBytes = ReadFileBytes(folder + "/x-moz-url");
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(mozBytes.data()), static_cast<qsizetype>(mozBytes.size())),
              QByteArray(reinterpret_cast<const char*>(moz.utf16()), moz.size() * 2))
        << "the name did not reach the other program";
    const Bytes uriList = ReadFileBytes(folder + "/uri-list");
    EXPECT_EQ(std::string(uriList.begin(), uriList.end()), kSites[1].subItems[0] + "\r\n");

    PressInList(Qt::Key_V);
    ASSERT_TRUE(Form2->isVisible()) << "the paste of its own clipboard took nothing";
    EXPECT_EQ(Form2->Controls().Edit1->text().toStdString(), kSites[1].caption);
    EXPECT_EQ(Form2->Controls().Edit2->text().toStdString(), kSites[1].subItems[0]);
}

// The formats a browser drags a link in, each as FORMAT=TEXT for the drag
// source (\\n and \\r for line ends).
QStringList BrowserLink(const QString& url, const QString& title)
{
    return {QStringLiteral("text/x-moz-url=%1\\n%2").arg(url, title), QStringLiteral("text/uri-list=%1\\r\\n").arg(url),
            QStringLiteral("text/plain=") + url};
}

// A link dragged from a browser: what the drop carries is read past Qt, the
// title in text/x-moz-url included; dropped on a field, its text goes in.
TEST_F(X11PeersTest, ABrowserLinkDroppedFromAnotherProgramOpensAddSiteWithItsTitle)
{
    Start(kSites);
    const QString url = QStringLiteral("https://example.com/page?id=7");
    const QString title = QString::fromUtf8("Caf\xC3\xA9 Page");
    const QPoint source = StartHelper(QUORVEL_DRAG_SOURCE, BrowserLink(url, title), "Drag Source");
    DragWithThePointer(source + QPoint(50, 50), DropPoint());
    HandleEventsFor(300ms);
    ASSERT_TRUE(Form2->isVisible()) << "the drop did not show the Add Site window";
    EXPECT_EQ(Form2->Controls().Edit1->text(), title);
    EXPECT_EQ(Form2->Controls().Edit2->text(), url);

    QLineEdit* name = Form2->Controls().Edit1;
    name->setText(QStringLiteral("[]"));
    const QRect field(name->mapToGlobal(QPoint(0, 0)), name->size());
    // Past the two brackets: the text goes in at the pointer.
    DragWithThePointer(source + QPoint(50, 50), QPoint(field.right() - 20, field.center().y() - 2));
    HandleEventsFor(300ms);
    EXPECT_EQ(name->text(), QStringLiteral("[]") + url);
    EXPECT_EQ(ModelList(), kSites);
}

// A browser that hangs once the link is let go, on the main window or on a
// field: the drop asks it for a second at most and then does nothing.
TEST_F(X11PeersTest, ADropFromASourceThatStopsAnsweringHoldsTheWindowToTheBoundAndDoesNothing)
{
    Start(kSites);
    const QString url = QStringLiteral("https://example.com/page?id=7");
    QLineEdit* field = Form2->Controls().Edit1;
    for (const bool onAField : {false, true}) {
        SCOPED_TRACE(onAField ? "on Add Site's name field" : "on the main window");
        const QPoint source =
            StartHelper(QUORVEL_DRAG_SOURCE, QStringList{QStringLiteral("stall-at-drop")} + BrowserLink(url, QStringLiteral("Title")),
                        "Drag Source");
        if (onAField) {
            Click(Form1->Controls().SpeedButton1); // Add New
            field->setText(QStringLiteral("typed"));
        }
        StallMeter meter;
        DragWithThePointer(source + QPoint(50, 50),
                           onAField ? field->mapToGlobal(field->rect().center()) : DropPoint());
        HandleEventsFor(2s);
        const std::chrono::milliseconds held = meter.Longest();
        std::printf("[ measured ] a drop from a source that stopped answering held the window %lld ms\n",
                    static_cast<long long>(held.count()));
        EXPECT_LT(held, kHeldAtMost);
        EXPECT_EQ(Form2->isVisible(), onAField) << "the drop went on past its bound";
        if (onAField)
            EXPECT_EQ(field->text(), "typed");
        EXPECT_TRUE(boxes.empty());
    }
    EXPECT_EQ(ModelList(), kSites);
}

// A row dragged out onto another program: the name goes with the URL, as a
// browser's link carries it, past Qt.
TEST_F(X11PeersTest, ARowDraggedOntoAnotherProgramCarriesItsNameAsABrowsersLinkDoes)
{
    Start(kSites);
    const std::string out = dir.File("dropped.txt");
    const QPoint target = StartHelper(QUORVEL_DROP_TARGET, {QString::fromStdString(out)}, "Drop Target");
    auto* view = Form1->Controls().ListView1;
    const QPoint row = view->viewport()->mapToGlobal(view->visualRect(view->model()->index(1, 0)).center());
    DragWithThePointer(row, target + QPoint(60, 50));
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (!PathExists(out) && std::chrono::steady_clock::now() < limit)
        HandleEventsFor(50ms);
    ASSERT_TRUE(PathExists(out)) << "nothing reached the drop target";
    const Bytes record = ReadFileBytes(out);
    const QString moz = QString::fromStdString(kSites[1].subItems[0] + "\n" + kSites[1].caption);
    const QByteArray mozHex = QByteArray(reinterpret_cast<const char*>(moz.utf16()), moz.size() * 2).toHex();
    EXPECT_TRUE(QByteArray(reinterpret_cast<const char*>(record.data()), static_cast<qsizetype>(record.size()))
                    .contains("text/x-moz-url\t" + mozHex + "\n"))
        << "the name did not go with the drag";
    EXPECT_FALSE(Form2->isVisible()) << "a drag out opened Add Site";
    EXPECT_EQ(ModelList(), kSites);
}

} // namespace
