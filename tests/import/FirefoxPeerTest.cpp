// The places database that real Firefox writes: a profile whose user.js has
// it import a bookmarks.html on its first start, run headless once (it takes
// a screenshot of a local page and ends), then dropped as a folder and read
// back, every name and URL in the order Firefox shows them.
#include "import/DroppedFile.h"
#include "import/SiteReaders.h"
#include "tests/import/RecordLimits.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

// Stands outside the anonymous namespace because googletest looks PrintTo up in the namespace of
// the argument's type; from inside it, a failed comparison would show the sites as raw bytes.
void PrintTo(const ImportedSite& site, std::ostream* out) { *out << "{\"" << site.name << "\", \"" << site.url << "\"}"; }

namespace {

const char* const kFirefox = "/usr/bin/firefox-esr";

void WriteText(const std::string& path, const std::string& text) { WriteFileBytes(path, Bytes(text.begin(), text.end())); }

TEST(RealFirefox, ThePlacesDatabaseItWritesIsReadBackWithEveryNameAndUrl)
{
    // A machine without the browser skips the test instead of failing it, as everything below
    // needs the real program.
    if (::access(kFirefox, X_OK) != 0)
        GTEST_SKIP() << kFirefox << " is not installed";
    TempDir dir;
    const std::string profile = dir.File("abcd1234.default-esr");
    std::filesystem::create_directory(profile);
    // Firefox reads user.js at startup, so the import preference has to be in the profile before
    // the one run.
    WriteText(profile + "/user.js", "user_pref(\"browser.places.importBookmarksHTML\", true);\n"
                                    "user_pref(\"browser.shell.checkDefaultBrowser\", false);\n"
                                    "user_pref(\"datareporting.policy.dataSubmissionEnabled\", false);\n"
                                    "user_pref(\"app.update.enabled\", false);\n");
    // Escaped characters must come back plain, the accented title as the same UTF-8 bytes, and the
    // link inside Folder as a site of its own, while the separator and the place: query must give
    // none. The toolbar folder stands last here, yet its sites are expected first.
    WriteText(profile + "/bookmarks.html",
              "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n"
              "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n"
              "<TITLE>Bookmarks</TITLE>\n<H1>Bookmarks Menu</H1>\n<DL><p>\n"
              "    <DT><A HREF=\"https://menu.example/\">Menu &lt;video&gt; element</A>\n"
              "    <DT><H3>Folder</H3>\n    <DL><p>\n"
              "        <DT><A HREF=\"https://infolder.example/a?b=1&amp;c=2\">Caf\xC3\xA9 \xE2\x80\x94 im Ordner</A>\n"
              "    </DL><p>\n    <HR>\n"
              "    <DT><A HREF=\"place:sort=8&amp;maxResults=10\">Most Visited</A>\n"
              "    <DT><H3 PERSONAL_TOOLBAR_FOLDER=\"true\">Bookmarks Toolbar</H3>\n    <DL><p>\n"
              "        <DT><A HREF=\"https://toolbar.example/\">Toolbar site</A>\n"
              "        <DT><A HREF=\"https://toolbar.example/two\">Second on the toolbar</A>\n"
              "    </DL><p>\n</DL>\n");
    WriteText(dir.File("page.html"), "<html><title>Page</title>Page</html>");
    // Its own home, so that nothing of the user's is touched; bounded, as
    // every wait on another program.
    const std::string command = "cd '" + dir.Path() + "' && HOME='" + dir.Path() + "' timeout 120 " + kFirefox +
                                " --headless --no-remote --profile '" + profile + "' --screenshot '" +
                                dir.File("shot.png") + "' 'file://" + dir.File("page.html") + "' >'" +
                                dir.File("firefox.log") + "' 2>&1";
    // timeout exits with 124 when it has to end the browser, and a failed cd never starts it, so
    // both give a status other than 0 and stop the test before it looks for a database.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    ASSERT_TRUE(std::filesystem::exists(profile + "/places.sqlite"));

    // The folder is dropped, not the database: OpenDroppedFile has to find places.sqlite in it,
    // and the path it reports goes on to the reader.
    const DroppedFile file = OpenDroppedFile(profile);
    EXPECT_EQ(file.path, profile + "/places.sqlite");
    const SiteReader* reader = ReaderFor(*file.stream);
    ASSERT_NE(reader, nullptr);
    EXPECT_STREQ(reader->kind, "Firefox places database");
    const ImportedSites got = reader->read({*file.stream, file.path}, RecordLimits(), {});
    // The toolbar comes before the menu, and the folder's link stands at the folder's own
    // position, with no entry for the folder itself.
    const std::vector<ImportedSite> expected = {
        {"Toolbar site", "https://toolbar.example/"},
        {"Second on the toolbar", "https://toolbar.example/two"},
        {"Menu <video> element", "https://menu.example/"},
        {"Caf\xC3\xA9 \xE2\x80\x94 im Ordner", "https://infolder.example/a?b=1&c=2"},
    };
    EXPECT_EQ(got.sites, expected);
    // Of the page's five links four become sites and the query is the fifth; folders and the
    // separator are not counted here.
    EXPECT_EQ(got.notWebAddress, 1u) << "the Most Visited query";
    for (const ImportedSite& site : got.sites)
        std::printf("  read from Firefox's places.sqlite: \"%s\" <%s>\n", site.name.c_str(), site.url.c_str());
}

} // namespace
