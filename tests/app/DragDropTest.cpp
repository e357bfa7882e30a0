// Drag and drop with the built program in a real window under a window
// manager (run by CTest inside xvfb-run), carried by real pointer input: a
// link from a stand-in browser dropped on the main window, a row dragged out
// onto a stand-in drop target and back onto its own window, the click on the
// selected row that still renames it, and a bookmarks file from a stand-in
// file manager. Then the clipboard, with real key input, between the program
// and a stand-in for another program.
#include "tests/sitedb/ListFixtures.h"
#include "tests/app/RealWindowSupport.h"
#include "listfile/TListViewExUnit.h"
#include "tests/support/BookmarkFiles.h"
#include "tests/support/TestSupport.h"

#include <QString>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <csignal>
#include <fstream>
#include <functional>
#include <map>
#include <sys/wait.h>
#include <thread>

namespace {

using namespace std::chrono_literals;

// UTF-8 bytes; the list stores typed text so.
const PlainList kSites = {{"One", {"https://one.example/a"}},
                          {"Zwei \xC3\x9C", {"https://two.example/b?x=1&y=2"}},
                          {"Three", {"https://three.example/"}}};

// Where things are in the main window's client area: a row's name cell (the
// rows are 16 pixels apart below the header, at the fonts the tests install),
// and the banner.
constexpr int kNameX = 60;
int RowY(int row) { return 83 + 16 * row; }
constexpr int kBannerX = 150, kBannerY = 20;

std::string Utf16(const std::string& utf8)
{
    const QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    return std::string(reinterpret_cast<const char*>(text.utf16()), static_cast<size_t>(text.size()) * 2);
}

// The drop target's record: format name to bytes.
std::map<std::string, std::string> ReadDropRecord(const std::string& path)
{
    std::map<std::string, std::string> record;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const auto tab = line.find('\t');
        const Bytes bytes = HexBytes(line.substr(tab + 1));
        record[line.substr(0, tab)] = std::string(bytes.begin(), bytes.end());
    }
    return record;
}

class RealDragDrop : public RealWindow {
protected:
    void SetUp() override
    {
        RealWindow::SetUp();
        if (HasFatalFailure())
            return;
        WriteFileBytes(db, ListFile(kSites, true));
        saved = ReadFileBytes(db);
        program = Spawn({dir.File("quorvel")}, "/");
        main = WaitForWindow("Quorvel");
        ASSERT_FALSE(main.empty()) << "the main window never showed";
    }

    void TearDown() override
    {
        if (helper > 0) {
            ::kill(helper, SIGKILL);
            ::waitpid(helper, nullptr, 0);
        }
        RealWindow::TearDown();
    }

    // Starts a helper program and puts its window where the main window is not.
    std::string StartHelper(const std::vector<std::string>& argv, const std::string& title, int x, int y)
    {
        helper = Spawn(argv, dir.Path());
        const std::string window = WaitForWindow(title, 20s);
        if (!window.empty()) {
            Tool("xdotool windowmove --sync " + window + " " + std::to_string(x) + " " + std::to_string(y));
            std::this_thread::sleep_for(300ms);
        }
        return window;
    }

    // Closes the main window as the window manager does; the close saves.
    PlainList CloseAndReadBack()
    {
        Tool("wmctrl -c Quorvel");
        int status = 0;
        const bool ended = WaitForExit(program, &status, 20s);
        EXPECT_TRUE(ended) << "the program did not end on the close request";
        if (ended) // else the tear-down ends it
            program = -1;
        EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0);
        VectorList back;
        EXPECT_TRUE(ListViewLoadFromFile(&back, db));
        return back.items;
    }

    // The import's question, once it shows, answered with its default, Yes.
    void AnswerYesToTheImport(const char* ifNone)
    {
        const std::string confirm = WaitForWindow("Confirm", 15s);
        ASSERT_FALSE(confirm.empty()) << ifNone;
        EXPECT_EQ(ReadFileBytes(db), saved) << "saved before the answer";
        Tool("xdotool windowactivate --sync " + confirm);
        Tool("xdotool key --delay 50 Return");
        EXPECT_TRUE(WaitUntil([&] { return ReadFileBytes(db) != saved; }, 10s)) << "Yes saved nothing";
    }

    std::string db = dir.File("sitedb.dat");
    Bytes saved;
    std::string main;
    pid_t helper = -1;
};

TEST_F(RealDragDrop, ABrowserLinkDroppedOnTheListOpensAddSiteFilledInAndOnlyAddStoresIt)
{
    const std::string url = "https://example.com/page?id=7";
    const std::string title = "Caf\xC3\xA9 Page";
    const std::string source = StartHelper({QUORVEL_DRAG_SOURCE, "text/x-moz-url=" + url + "\\n" + title,
                                            "text/uri-list=" + url + "\\r\\n", "text/plain=" + url},
                                           "Drag Source", 10, 10);
    ASSERT_FALSE(source.empty()) << "the drag source never showed";

    DragAndDrop(source, 50, 50, main, 300, 150); // below the rows of the list
    const std::string add = WaitForWindow("Add Site", 15s);
    ASSERT_FALSE(add.empty()) << "the drop did not show the Add Site window";
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(ReadFileBytes(db), saved) << "saved before Add was clicked";

    Tool("xdotool windowactivate --sync " + add);
    ClickAt(add, 192 + 36, 58 + 11); // "Add"
    EXPECT_TRUE(WaitUntil([&] { return ReadFileBytes(db) != saved; }, 10s)) << "Add saved nothing";
    PlainList expected = kSites;
    expected.push_back({title, {url}});
    EXPECT_EQ(CloseAndReadBack(), expected);
}

TEST_F(RealDragDrop, ARowDraggedOutCarriesItsSiteAndTheListStaysAsItWas)
{
    const std::string out = dir.File("dropped.txt");
    const std::string target = StartHelper({QUORVEL_DROP_TARGET, out}, "Drop Target", 10, 560);
    ASSERT_FALSE(target.empty()) << "the drop target never showed";
    Tool("xdotool windowactivate --sync " + main);

    DragAndDrop(main, kNameX, RowY(1), target, 60, 50);
    ASSERT_TRUE(WaitUntil([&] { return PathExists(out); }, 15s)) << "nothing reached the drop target";
    const std::map<std::string, std::string> got = ReadDropRecord(out);
    const std::string& url = kSites[1].subItems[0];
    EXPECT_EQ(got.at("text/uri-list"), url + "\r\n");
    EXPECT_EQ(got.at("text/plain"), url);
    EXPECT_EQ(got.at("text/x-moz-url"), Utf16(url + "\n" + kSites[1].caption));

    EXPECT_TRUE(WaitForWindow("Add Site", 1s).empty()) << "a drag out opened Add Site";
    EXPECT_EQ(ReadFileBytes(db), saved) << "a drag out saved the list";
    EXPECT_EQ(CloseAndReadBack(), kSites);
}

TEST_F(RealDragDrop, ARowDroppedBackOnItsOwnWindowAddsNothing)
{
    Tool("xdotool windowactivate --sync " + main);
    DragAndDrop(main, kNameX, RowY(0), main, kBannerX, kBannerY);
    EXPECT_TRUE(WaitForWindow("Add Site", 3s).empty()) << "its own row became an Add";
    EXPECT_EQ(ReadFileBytes(db), saved);
    EXPECT_EQ(CloseAndReadBack(), kSites);
}

TEST_F(RealDragDrop, AClickOnTheSelectedRowStillRenamesIt)
{
    Tool("xdotool windowactivate --sync " + main);
    ClickAt(main, kNameX, RowY(0)); // selects
    std::this_thread::sleep_for(1s); // past the double-click time
    // A hand's click: the pointer wanders a pixel between press and release,
    // well short of the drag distance.
    Tool("xdotool " + At(main, kNameX, RowY(0)) + " sleep 0.2 mousedown 1 sleep 0.1 mousemove_relative 1 1"
         " sleep 0.1 mouseup 1");
    std::this_thread::sleep_for(1500ms); // the rename starts after the double-click time
    Tool("xdotool key --delay 50 ctrl+a");
    Tool("xdotool type --delay 30 'Renamed'");
    Tool("xdotool key --delay 50 Return");
    std::this_thread::sleep_for(500ms);
    PlainList expected = kSites;
    expected[0].caption = "Renamed";
    EXPECT_EQ(CloseAndReadBack(), expected);
}

TEST_F(RealDragDrop, ABookmarksFileFromAFileManagerIsImportedOnYes)
{
    const std::string file = BookmarksFile(dir, "bookmarks.html",
                                           "<DT><A HREF=\"https://one.example/a\">One again</A>\n"
                                           "<DT><A HREF=\"https://new.example/\">New &amp; fresh</A>\n");
    // A file manager offers a copy or a move of the file; the window takes a copy.
    const std::string source =
        StartHelper({QUORVEL_DRAG_SOURCE, "text/uri-list=file://" + file + "\\r\\n"}, "Drag Source", 10, 10);
    ASSERT_FALSE(source.empty()) << "the drag source never showed";

    DragAndDrop(source, 50, 50, main, 300, 150);
    ASSERT_NO_FATAL_FAILURE(AnswerYesToTheImport("the dropped file asked nothing"));
    PlainList expected = kSites;
    expected.push_back({"New & fresh", {"https://new.example/"}});
    EXPECT_EQ(CloseAndReadBack(), expected);
}

// The clipboard: the stand-in holds what it was given, or reads what the
// clipboard holds into a folder, a file per format.
class RealClipboard : public RealDragDrop {
protected:
    void KeysToTheList(const std::string& keys)
    {
        Tool("xdotool windowactivate --sync " + main);
        Tool("xdotool key --delay 50 " + keys);
    }

    std::string ReadByAnotherProgram()
    {
        const std::string folder = dir.File("read");
        EXPECT_TRUE(RunToEnd({"mkdir", "-p", folder}).Succeeded());
        const Finished read = RunToEnd({QUORVEL_CLIPBOARD_PEER, "read", folder});
        EXPECT_TRUE(read.Succeeded()) << read.output;
        return folder;
    }

    // The other program, in the mode and with the arguments given.
    void StartPeer(const std::vector<std::string>& args)
    {
        if (helper > 0) {
            ::kill(helper, SIGKILL);
            ::waitpid(helper, nullptr, 0);
        }
        std::vector<std::string> argv = {QUORVEL_CLIPBOARD_PEER};
        argv.insert(argv.end(), args.begin(), args.end());
        ASSERT_FALSE(StartHelper(argv, "Clipboard Peer", 10, 560).empty()) << "the other program never showed";
    }

    void HoldOnTheClipboard(const std::vector<std::string>& formats)
    {
        std::vector<std::string> args = {"set"};
        args.insert(args.end(), formats.begin(), formats.end());
        StartPeer(args);
    }

    // Ctrl+V as one key press, then how long until the window answers a
    // ping: the time the paste held it.
    std::chrono::milliseconds PasteHolds()
    {
        Tool("xdotool windowactivate --sync " + main);
        Tool("xdotool key ctrl+v");
        const std::optional<std::chrono::milliseconds> held = PingTime(main, 60s);
        EXPECT_TRUE(held) << "the window never answered";
        return held.value_or(60s);
    }

    // "Add" in the Add Site window once it shows within `limit`; whether it saved.
    bool Add(std::chrono::seconds limit)
    {
        const std::string add = WaitForWindow("Add Site", limit);
        EXPECT_FALSE(add.empty()) << "the paste did not show the Add Site window in time";
        if (add.empty())
            return false;
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(ReadFileBytes(db), saved) << "saved before Add was clicked";
        Tool("xdotool windowactivate --sync " + add);
        ClickAt(add, 192 + 36, 58 + 11); // "Add"
        const bool stored = WaitUntil([&] { return ReadFileBytes(db) != saved; }, 10s);
        saved = ReadFileBytes(db);
        return stored;
    }
};

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST_F(RealClipboard, CtrlCOnARowGivesAnotherProgramTheSiteWithItsNameAndItPastesBack)
{
    Tool("xdotool windowactivate --sync " + main);
    ClickAt(main, kNameX, RowY(1));
    KeysToTheList("ctrl+c");
    const std::string read = ReadByAnotherProgram();
    const std::string& url = kSites[1].subItems[0];
    EXPECT_EQ(Text(ReadFileBytes(read + "/uri-list")), url + "\r\n");
    EXPECT_EQ(Text(ReadFileBytes(read + "/text")), url);
    EXPECT_EQ(Text(ReadFileBytes(read + "/x-moz-url")), Utf16(url + "\n" + kSites[1].caption))
        << "the name did not reach the other program";
    EXPECT_EQ(ReadFileBytes(db), saved) << "a copy saved the list";

    // Its own clipboard, pasted: at once, not after a wait on itself.
    KeysToTheList("ctrl+v");
    EXPECT_TRUE(Add(2s));
    PlainList expected = kSites;
    expected.push_back(kSites[1]);
    EXPECT_EQ(CloseAndReadBack(), expected);
}

// A link as a browser drags it (the title in text/x-moz-url), then as
// Chromium's "Copy link address" leaves it: the URL as text alone.
TEST_F(RealClipboard, CtrlVTakesAnotherProgramsLinkIntoAddSite)
{
    const std::string url = "https://example.com/page?id=7";
    const std::string title = "Caf\xC3\xA9 Page";
    Tool("xdotool windowactivate --sync " + main);
    ClickAt(main, kNameX, RowY(0)); // a selected row changes nothing
    HoldOnTheClipboard({"text/x-moz-url=" + url + "\\n" + title, "text/uri-list=" + url + "\\r\\n",
                        "text/plain=" + url});
    KeysToTheList("ctrl+v");
    EXPECT_TRUE(Add(15s));
    HoldOnTheClipboard({"text/plain=" + url});
    KeysToTheList("ctrl+v");
    EXPECT_TRUE(Add(15s));
    PlainList expected = kSites;
    expected.push_back({title, {url}});
    expected.push_back({"", {url}});
    EXPECT_EQ(CloseAndReadBack(), expected);
}

// Programs that take the clipboard and then hang, or stop part of the way:
// the paste asks them for about a second in all and then does nothing; the
// window answers a ping once that second is over.
TEST_F(RealClipboard, AnOwnerThatDoesNotAnswerHoldsThePasteForASecondAndItDoesNothing)
{
    for (const char* how : {"silent", "targets", "incr-stall"}) {
        SCOPED_TRACE(how);
        StartPeer({"hold", how});
        const std::chrono::milliseconds held = PasteHolds();
        std::printf("[ measured ] a paste from an owner that is %s held the window %lld ms\n", how,
                    static_cast<long long>(held.count()));
        EXPECT_LT(held, 2000ms) << "the paste held the window";
        EXPECT_TRUE(WaitForWindow("Add Site", 2s).empty()) << "the paste went on past its bound";
    }
    // The window still pastes what a program gives.
    HoldOnTheClipboard({"text/plain=https://after.example/"});
    KeysToTheList("ctrl+v");
    EXPECT_TRUE(Add(15s));
    PlainList expected = kSites;
    expected.push_back({"", {"https://after.example/"}});
    EXPECT_EQ(CloseAndReadBack(), expected);
}

// A URI list of more than a megabyte at once, or one without end in parts:
// read only up to the bound, quickly, and its first link taken.
TEST_F(RealClipboard, AHugeListIsReadOnlyUpToTheBoundAndItsFirstLinkTaken)
{
    PlainList expected = kSites;
    for (const char* how : {"huge", "incr-endless"}) {
        SCOPED_TRACE(how);
        const std::string url = std::string("https://first.example/") + how;
        StartPeer({"hold", how, url});
        const std::chrono::milliseconds held = PasteHolds();
        std::printf("[ measured ] a paste of a huge list (%s) held the window %lld ms\n", how,
                    static_cast<long long>(held.count()));
        EXPECT_LT(held, 1000ms) << "the list was read beyond its bound";
        EXPECT_TRUE(Add(5s));
        expected.push_back({"", {url}});
    }
    EXPECT_EQ(CloseAndReadBack(), expected);
}

// As a file manager copies a file: its URL, and its own format.
TEST_F(RealClipboard, CtrlVWithACopiedBookmarksFileImportsItOnYes)
{
    const std::string file =
        BookmarksFile(dir, "bookmarks.html", "<DT><A HREF=\"https://new.example/\">New</A>\n");
    HoldOnTheClipboard({"text/uri-list=file://" + file + "\\r\\n",
                        "x-special/gnome-copied-files=copy\\nfile://" + file});
    KeysToTheList("ctrl+v");
    ASSERT_NO_FATAL_FAILURE(AnswerYesToTheImport("the pasted file asked nothing"));
    PlainList expected = kSites;
    expected.push_back({"New", {"https://new.example/"}});
    EXPECT_EQ(CloseAndReadBack(), expected);
}

} // namespace
