// The program beside a real Chromium on the same X server (CTest runs each
// case inside xvfb-run, with a window manager): a row dropped on Chromium's
// bookmarks bar or in its bookmark manager, and one copied and pasted there,
// becomes a bookmark with the site's name (of the address a browser opens for
// a site stored without a scheme), as Chromium's own "Bookmarks" file of the
// profile says; the address of a local page dragged from Chromium
// opens Add Site for that page.
#include "import/DroppedFile.h"
#include "import/SiteReaders.h"
#include "tests/app/RealWindowSupport.h"
#include "tests/import/RecordLimits.h"
#include "tests/sitedb/ListFixtures.h"
#include "listfile/TListViewExUnit.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <regex>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

const char* const kChromium = "/usr/bin/chromium";

// The last is stored without a scheme, as a user types it.
const PlainList kSites = {{"Quorvel Example Site", {"https://quorvel.example/page"}},
                          {"Caf\xC3\xA9 \xE2\x80\x94 Zwei", {"https://zwei.example/b?x=1&y=2"}},
                          {"Debian", {"www.debian.org"}}};
// The bookmark Chromium makes of the last: the address its address bar opens.
const char* const kSchemelessBookmark = "http://www.debian.org/";

// Where things are, in Chromium's window of 1000 by 440 at the top-left of
// the screen, and in the main window, which is moved below it on the right.
// The page's content starts below the bookmarks bar, and below the bar
// that warns of a missing sandbox when there is one (as root).
constexpr int kBarX = 200, kBarY = 99;      // the bookmarks bar, right of its one bookmark
constexpr int kChipX = 160, kChipY = 62;    // the page's address chip, left in the address bar
int ContentY(int y) { return 121 + (::geteuid() == 0 ? 56 : 0) + y; }
constexpr int kSeedRowX = 500, kSeedRowY = 107;   // the bookmark manager's one row
constexpr int kLowerRowX = 600, kLowerRowY = 115; // its lower half: a drop there goes after it
constexpr int kLinkX = 50, kLinkY = 27;           // the first link of the test's page
constexpr int kNameX = 60;
int RowY(int row) { return 83 + 16 * row; }

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

class RealChromium : public RealWindow {
protected:
    void SetUp() override
    {
        if (::access(kChromium, X_OK) != 0)
            GTEST_SKIP() << kChromium << " is not installed";
        RealWindow::SetUp();
        if (HasFatalFailure())
            return;
        // A profile that shows the bookmarks bar, with one bookmark in it,
        // and asks nothing on its first run.
        const std::string profile = dir.File("profile");
        ASSERT_TRUE(RunToEnd({"mkdir", "-p", profile + "/Default"}).Succeeded());
        WriteText(profile + "/First Run", "");
        WriteText(profile + "/Default/Preferences",
                  R"({"bookmark_bar":{"show_on_all_tabs":true},"browser":{"has_seen_welcome_page":true}})");
        WriteText(profile + "/Default/Bookmarks",
                  R"({"roots":{"bookmark_bar":{"children":[{"name":"Seed","type":"url","url":"https://seed.example/"}],)"
                  R"("name":"Bookmarks bar","type":"folder"},"other":{"children":[],"name":"Other bookmarks",)"
                  R"("type":"folder"},"synced":{"children":[],"name":"Mobile bookmarks","type":"folder"}},"version":1})");
        bookmarks = profile + "/Default/Bookmarks";

        WriteFileBytes(db, ListFile(kSites, true));
        saved = ReadFileBytes(db);
        program = Spawn({dir.File("quorvel")}, "/");
        main = WaitForWindow("Quorvel");
        ASSERT_FALSE(main.empty()) << "the main window never showed";
        Tool("xdotool windowmove --sync " + main + " 440 460");
    }

    void TearDown() override
    {
        if (chromium > 0) {
            // Its own process group: its helpers go with it.
            ::kill(-chromium, SIGTERM);
            int status = 0;
            if (!WaitForExit(chromium, &status, 10s)) {
                ::kill(-chromium, SIGKILL);
                ::waitpid(chromium, nullptr, 0);
            }
            ::kill(-chromium, SIGKILL);
        }
        RealWindow::TearDown();
    }

    static void WriteText(const std::string& path, const std::string& text)
    {
        WriteFileBytes(path, Bytes(text.begin(), text.end()));
    }

    // Chromium on `url`, as the tests may run it: as root only without its
    // sandbox, which needs a user namespace root does not get here; with
    // nothing that reaches the network.
    void StartChromium(const std::string& url)
    {
        std::vector<std::string> argv = {"setsid", kChromium};
        if (::geteuid() == 0)
            argv.push_back("--no-sandbox");
        for (const char* flag : {"--disable-gpu", "--no-first-run", "--disable-background-networking",
                                 "--disable-component-update", "--disable-sync", "--window-position=0,0",
                                 "--window-size=1000,440"})
            argv.push_back(flag);
        argv.push_back("--user-data-dir=" + dir.File("profile"));
        argv.push_back(url);
        chromium = Spawn(argv, dir.Path());
        ASSERT_TRUE(WaitUntil(
            [&] {
                browser = Tool("xdotool search --onlyvisible --class chromium | head -n 1");
                return !browser.empty();
            },
            60s))
            << "Chromium never showed";
        // Its first drawing comes a little after the window.
        std::this_thread::sleep_for(3s);
    }

    // Types an address into Chromium's address bar.
    void GoTo(const std::string& url)
    {
        Tool("xdotool windowactivate --sync " + browser);
        Tool("xdotool key --delay 50 ctrl+l");
        Tool("xdotool type --delay 20 '" + url + "'");
        Tool("xdotool key --delay 50 Return");
        std::this_thread::sleep_for(3s);
    }

    void SelectRow(int row)
    {
        Tool("xdotool windowactivate --sync " + main);
        ClickAt(main, kNameX, RowY(row));
    }

    // The name of the bookmark of `url` in Chromium's own file, once it has
    // written one (it saves a few seconds after a change); none after a wait.
    std::optional<std::string> BookmarkName(const std::string& url)
    {
        const std::regex entry("\"name\": \"([^\"]*)\",\\s*\"type\": \"url\",\\s*\"url\": \"" +
                               std::regex_replace(url, std::regex(R"([.?*+^$()\[\]{}|\\])"), R"(\$&)") + "\"");
        std::optional<std::string> name;
        WaitUntil(
            [&] {
                std::smatch match;
                const std::string json = Text(ReadFileBytes(bookmarks));
                if (std::regex_search(json, match, entry))
                    name = match[1].str();
                return name.has_value();
            },
            30s);
        return name;
    }

    std::string db = dir.File("sitedb.dat");
    Bytes saved;
    std::string bookmarks;
    std::string main;
    std::string browser;
    pid_t chromium = -1;
};

TEST_F(RealChromium, ARowDroppedOnTheBookmarksBarKeepsItsName)
{
    ASSERT_NO_FATAL_FAILURE(StartChromium("about:blank"));
    SelectRow(1);
    DragAndDrop(main, kNameX, RowY(1), browser, kBarX, kBarY);
    EXPECT_EQ(BookmarkName(kSites[1].subItems[0]), kSites[1].caption);
    EXPECT_EQ(ReadFileBytes(db), saved) << "a drag out saved the list";
    // The file Chromium wrote, as the import reads its profile folder: every
    // bookmark, in the bar's order, with its name and URL.
    const DroppedFile file = OpenDroppedFile(dir.File("profile/Default"));
    const SiteReader* reader = ReaderFor(*file.stream);
    ASSERT_NE(reader, nullptr);
    EXPECT_STREQ(reader->kind, "Chromium bookmarks");
    const ImportedSites got = reader->read({*file.stream, file.path}, RecordLimits(), {});
    const std::vector<ImportedSite> expected = {{"Seed", "https://seed.example/"},
                                                {kSites[1].caption, kSites[1].subItems[0]}};
    EXPECT_EQ(got.sites, expected);
    for (const ImportedSite& site : got.sites)
        std::printf("  read from Chromium's Bookmarks: \"%s\" <%s>\n", site.name.c_str(), site.url.c_str());
}

TEST_F(RealChromium, ARowWithoutASchemeDroppedOnTheBookmarksBarIsABookmarkOfItsHttpAddress)
{
    ASSERT_NO_FATAL_FAILURE(StartChromium("about:blank"));
    SelectRow(2);
    DragAndDrop(main, kNameX, RowY(2), browser, kBarX, kBarY);
    EXPECT_EQ(BookmarkName(kSchemelessBookmark), kSites[2].caption);
}

TEST_F(RealChromium, ARowDroppedInTheBookmarkManagerKeepsItsName)
{
    ASSERT_NO_FATAL_FAILURE(StartChromium("about:blank"));
    GoTo("chrome://bookmarks/?id=1");
    SelectRow(0);
    DragAndDrop(main, kNameX, RowY(0), browser, kLowerRowX, ContentY(kLowerRowY));
    EXPECT_EQ(BookmarkName(kSites[0].subItems[0]), kSites[0].caption);
}

TEST_F(RealChromium, ARowCopiedAndPastedInTheBookmarkManagerKeepsItsName)
{
    ASSERT_NO_FATAL_FAILURE(StartChromium("about:blank"));
    GoTo("chrome://bookmarks/?id=1");
    const std::pair<int, std::string> rows[] = {{1, kSites[1].subItems[0]}, {2, kSchemelessBookmark}};
    for (const auto& [row, url] : rows) {
        SCOPED_TRACE(url);
        SelectRow(row);
        Tool("xdotool key --delay 50 ctrl+c");
        Tool("xdotool windowactivate --sync " + browser);
        ClickAt(browser, kSeedRowX, ContentY(kSeedRowY)); // the list has the focus
        Tool("xdotool key --delay 50 ctrl+v");
        EXPECT_EQ(BookmarkName(url), kSites[static_cast<std::size_t>(row)].caption);
    }
}

// A local page that links to two others: its address, or a link on it,
// dragged onto the main window is that page to add, not a file to import.
TEST_F(RealChromium, ALocalPagesAddressOrALinkToOneDraggedFromChromiumOpensAddSite)
{
    const std::string page = dir.File("linkpage.html");
    WriteText(page, "<html><head><title>Link Page</title></head><body style=\"margin:20px\">"
                    "<a href=\"file://" + dir.File("other.html") + "\">Other page</a><br>"
                    "<a href=\"https://two.example/\">Two</a></body></html>");
    WriteText(dir.File("other.html"), "<html><head><title>Other</title></head><body>o</body></html>");
    ASSERT_NO_FATAL_FAILURE(StartChromium("file://" + page));

    PlainList expected = kSites;
    const std::pair<int, int> from[] = {{kChipX, kChipY}, {kLinkX, ContentY(kLinkY)}};
    for (const auto& [x, y] : from) {
        SCOPED_TRACE(x);
        Tool("xdotool windowactivate --sync " + browser);
        DragAndDrop(browser, x, y, main, 150, 20); // onto the banner
        const std::string add = WaitForWindow("Add Site", 15s);
        ASSERT_FALSE(add.empty()) << "the drop did not open Add Site";
        EXPECT_TRUE(FindWindow("Confirm").empty()) << "the page was taken for a file to import";
        Tool("xdotool windowactivate --sync " + add);
        ClickAt(add, 192 + 36, 58 + 11); // "Add"
        ASSERT_TRUE(WaitUntil([&] { return ReadFileBytes(db) != saved; }, 10s)) << "Add saved nothing";
        saved = ReadFileBytes(db);
    }
    expected.push_back({"Link Page", {"file://" + page}});
    expected.push_back({"Other page", {"file://" + dir.File("other.html")}});
    VectorList back;
    ASSERT_TRUE(ListViewLoadFromFile(&back, db));
    EXPECT_EQ(back.items, expected);
}

} // namespace
