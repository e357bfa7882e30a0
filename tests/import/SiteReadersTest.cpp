// Every reader of the import through one table: the file is taken by that
// reader and no other, gives its sites and counts, tells its progress up to
// its end, and stops when the progress hook says so.
#include "import/DroppedFile.h"
#include "import/SiteReaders.h"
#include "listfile/TListViewExUnit.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "tests/import/BrowserStores.h"
#include "tests/import/RecordLimits.h"
#include "tests/support/PlainList.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>


// PrintTo(const ImportedSite&) is BookmarkFileTest's.
void PrintTo(const ImportedSite& site, std::ostream* out);

namespace {

using Sites = std::vector<ImportedSite>;

struct ReaderCase {
    const char* label;
    const char* kind; // of the reader that takes it
    std::function<void(const std::string& path)> write;
    Sites sites;
    // Counts the entries met, not the sites given, so it can exceed the sites and the three counts
    // below together: an entry of a list file that has no URL appears in this number alone.
    std::size_t read = 0;
    std::size_t duplicates = 0;
    std::size_t tooLong = 0;
    std::size_t notWebAddress = 0;
    bool damaged = false;
};

// 320 characters, which the bookmarks page case expects to be counted as too long for a record.
const std::string kLongUrl = "http://long.example/" + std::string(300, 'x');

void WriteText(const std::string& path, const std::string& text) { WriteFileBytes(path, Bytes(text.begin(), text.end())); }

std::vector<ReaderCase> Cases()
{
    std::vector<ReaderCase> cases = {
        {"a list file, compressed, whose entries share a URL", "list file",
         [](const std::string& p) {
             VectorList list{{"A", {"http://a/"}}, {"A again", {"http://a/"}}, {"No URL", {}}, {"B", {"http://b/"}}};
             TMemoryStream out;
             ListViewSaveToStream(&list, &out, true);
             WriteFileBytes(p, out.Bytes());
         },
         {{"A", "http://a/"}, {"A again", "http://a/"}, {"B", "http://b/"}}, 4},
        {"a bookmarks page", "bookmarks page",
         [](const std::string& p) {
             // Five links: the first is kept, the second repeats its URL, the third is no web
             // address, the fourth is too long, and the last has no text and takes its URL as its
             // name. That makes 2 sites and 1 of each count, 5 read.
             WriteText(p, "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<DL><p>\n"
                          "<DT><H3>Folder</H3>\n<DL><p>\n<DT><A HREF=\"http://a/\">A &lt;video&gt;</A>\n</DL><p>\n"
                          "<DT><A HREF=\"http://a/\">A again</A>\n<DT><A HREF=\"place:sort=8\">Recent</A>\n"
                          "<DT><A HREF=\"" + kLongUrl + "\">Long</A>\n<DT><A HREF=\"http://b/\"></A>\n</DL>\n");
         },
         {{"A <video>", "http://a/"}, {"http://b/", "http://b/"}}, 5, 1, 1, 1},
        {"Chromium's Bookmarks file", "Chromium bookmarks",
         [](const std::string& p) { WriteText(p, ChromiumBookmarksFixture()); }, ChromiumFixtureSites(), 7, 1, 1},
        {"Firefox's bookmarks backup as JSON", "Firefox bookmarks backup",
         [](const std::string& p) { WriteText(p, FirefoxBackupFixture()); }, FirefoxFixtureSites(), 6, 0, 0, 1},
        {"Firefox's bookmarks backup, compressed", "Firefox bookmarks backup, compressed",
         [](const std::string& p) { WriteText(p, JsonLz4(FirefoxBackupFixture())); }, FirefoxFixtureSites(), 6, 0, 0, 1},
        {"Firefox's places database", "Firefox places database", [](const std::string& p) { WritePlacesDatabase(p); },
         FirefoxFixtureSites(), 6, 0, 0, 1},
    };
    return cases;
}

// Gives a null reader a name too, so a file that nobody takes shows up as "none" in a failed
// comparison instead of being dereferenced.
std::string KindOf(const SiteReader* reader) { return reader ? reader->kind : "none"; }

// A case's file, written into a folder of its own and opened as a drop opens it.
struct CaseFile {
    explicit CaseFile(const ReaderCase& c) : path(dir.File("file"))
    {
        c.write(path);
        file = OpenDroppedFile(path);
        reader = ReaderFor(*file.stream);
    }
    ImportSource Source() const { return {*file.stream, file.path}; }

    // The order of these members matters: path is initialised from dir, so dir must come first.
    // They are destroyed in reverse, so the opened file goes before the folder it lies in.
    TempDir dir;
    std::string path;
    DroppedFile file;
    const SiteReader* reader = nullptr;
};

TEST(SiteReaderTable, EachFileIsTakenByItsReaderAloneAndGivesItsSitesAndCounts)
{
    for (const ReaderCase& c : Cases()) {
        SCOPED_TRACE(c.label);
        const CaseFile file(c);
        const SiteReader* reader = file.reader;
        // Must be an ASSERT: a null reader compares as "none" and ends the test here, before the
        // read below uses it.
        ASSERT_EQ(KindOf(reader), c.kind);
        // No other reader would take it either, whatever the order.
        const Bytes bytes = ReadFileBytes(file.path);
        const std::string start(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(
                                                                   std::min(bytes.size(), kReaderSniffBytes)));
        // Compares addresses, not kinds, so ReaderFor has to return a pointer into the very table
        // that SiteReaders gives.
        for (const SiteReader& other : SiteReaders())
            EXPECT_EQ(other.looksLikeMine(start, static_cast<std::int64_t>(bytes.size())), &other == reader)
                << other.kind;
        std::vector<std::pair<std::int64_t, std::int64_t>> heard;
        const ImportedSites got = reader->read(file.Source(), RecordLimits(), [&](std::int64_t r, std::int64_t s) {
            heard.emplace_back(r, s);
            return true;
        });
        EXPECT_EQ(got.sites, c.sites);
        EXPECT_EQ(got.read, c.read);
        EXPECT_EQ(got.duplicates, c.duplicates);
        EXPECT_EQ(got.tooLong, c.tooLong);
        EXPECT_EQ(got.notWebAddress, c.notWebAddress);
        EXPECT_EQ(got.damaged, c.damaged);
        // Has to stop the test when empty, because back() on an empty vector is undefined.
        ASSERT_FALSE(heard.empty()) << "the progress hook heard nothing";
        // Only the last report is held to this: position and total must be equal there, whatever
        // unit the reader counts in.
        EXPECT_EQ(heard.back().first, heard.back().second) << "the bar ends short of its end";
    }
}

TEST(SiteReaderTable, AStopByTheProgressHookEndsEveryReadWithAnAbort)
{
    for (const ReaderCase& c : Cases()) {
        SCOPED_TRACE(c.label);
        const CaseFile file(c);
        ASSERT_NE(file.reader, nullptr);
        // The hook refuses at its first call, so a count of 1 shows that the reader neither
        // reported again nor finished without asking. Even the smallest file must therefore report
        // at least once, or no EAbort would come.
        int calls = 0;
        EXPECT_THROW(file.reader->read(file.Source(), RecordLimits(), [&](std::int64_t, std::int64_t) {
            ++calls;
            return false;
        }), EAbort);
        EXPECT_EQ(calls, 1) << "read on after the stop";
    }
}

TEST(SiteReaderTable, AFileNoReaderTakesIsNoneOfTheirs)
{
    // The length is given because a string built from the bare literal would end at its first NUL
    // and be empty.
    const std::string nul("\0\0\0\0", 4);
    // Several of these come close to a real format: JSON with markup in a string, "roots" inside
    // an array instead of an object, and a signature that differs from "mozLz40" in its last
    // character. The video's literal is split after \x20 because the f that follows is a hex digit
    // and would be read as part of the escape.
    const struct {
        const char* label;
        std::string bytes;
    } cases[] = {
        {"an empty file", ""},
        {"words", "just some words, no links"},
        {"JSON of something else", "{\"name\": \"<b>not bookmarks</b>\", \"items\": [1, 2]}"},
        {"a JSON array", "[{\"roots\": 1}]"},
        {"zeros", std::string(4096, '\0')},
        {"a video's start", std::string("\0\0\0\x20" "ftypisom<", 13)},
        {"LZ4 of another program", "mozLz4a" + nul + "abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TMemoryStream stream(Bytes(c.bytes.begin(), c.bytes.end()));
        EXPECT_EQ(KindOf(ReaderFor(stream)), "none");
    }
}

} // namespace
