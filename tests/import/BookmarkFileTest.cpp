// The bookmark reader on files in the shapes browsers write, on our own
// export page, and on the text and encoding rules one case at a time.
#include "import/BookmarkFile.h"
#include "import/HtmlPass.h"
#include "import/SiteReaders.h"
#include "tests/import/RecordLimits.h"
#include "tests/support/PlainList.h"
#include "export/HtmlExport.h"

#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

// Googletest finds this by argument-dependent lookup, so it stands at global scope with
// ImportedSite and not in the unnamed namespace below. A failed comparison then shows names and
// URLs instead of a dump of bytes.
void PrintTo(const ImportedSite& site, std::ostream* out) { *out << "{\"" << site.name << "\", \"" << site.url << "\"}"; }

namespace {

using Sites = std::vector<ImportedSite>;

std::string FixturePath(const std::string& name) { return SourceDir() + "/tests/import/fixtures/" + name; }

// Copies by range, so NULs and bytes that are not UTF-8 come through unchanged; a C string would
// end at the first NUL.
std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The sites that the export fixture holds, as the list had them.
const VectorList kExportedList{
    {"Quorvel & friends", {"https://quorvel.example/?a=1&b=<2>"}},
    {"", {"http://empty-name.example/"}},
    {"Grüße \"quoted\"", {"http://grüße.example/"}},
};

// A row that leaves out the two counts expects both to be zero, and that zero is checked like any
// other value.
struct FileCase {
    std::string file;
    Sites sites;
    std::size_t duplicates = 0;
    std::size_t tooLong = 0;
};

// Expected of both the declared and the undeclared fixture, so the META and the fallback are held
// to one result.
const Sites kCp1252Sites = {
    {"Café € 5 “quoted”", "https://café.example/"},
    // The file is not UTF-8 as a whole, so this pair reads as two characters.
    {"Two bytes Ã©", "https://pair.example/"},
};

TEST(BookmarkFixtures, EachFileGivesItsSitesAndCounts)
{
    const std::vector<FileCase> cases = {
        {"netscape-nested.html",
         {{"Example & Co", "https://www.example.org/"},
          {"Tom's \"Shelf\"", "https://books.example.net/shelf?id=7&sort=title"},
          {"https://empty.example/", "https://empty.example/"},
          {"München Straße am Rhein", "https://münchen.example/straße"}},
         1, 1},
        {"lowercase-crlf.html",
         {{"Café & Crème — menu", "https://cafe.example/menu"},
          {"x", "https://x.example/a&b"},
          {"Mixed Case", "HTTPS://Mixed.Example/Path"}}},
        {"bom-utf8.html", {{"Zürich", "https://zürich.example/"}, {"Bad \uFFFD byte", "https://bad.example/"}}},
        {"declared-windows-1252.html", kCp1252Sites},
        {"undeclared-windows-1252.html", kCp1252Sites},
        {"declared-windows-1251.html", {{"Новости дня", "https://новости.example/"}}},
        {"own-export.html",
         {{"Quorvel & friends", "https://quorvel.example/?a=1&b=<2>"},
          {"http://empty-name.example/", "http://empty-name.example/"},
          {"Grüße \"quoted\"", "http://grüße.example/"}}},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.file);
        const ImportedSites got = ReadBookmarksFile(FixturePath(c.file), RecordLimits());
        EXPECT_EQ(got.sites, c.sites);
        EXPECT_EQ(got.duplicates, c.duplicates);
        EXPECT_EQ(got.tooLong, c.tooLong);
        // The same bytes, handed over in memory, read the same.
        EXPECT_EQ(ReadBookmarks(Text(ReadFileBytes(FixturePath(c.file))), RecordLimits()).sites, c.sites);
    }
}

// Ties the checked-in page to the exporter: when the export's format changes, this fails until the
// fixture is written anew, so the own-export.html row above keeps testing a page that the program
// really writes.
TEST(OwnExport, TheFixtureIsWhatTheExportWrites)
{
    EXPECT_EQ(Text(ReadFileBytes(FixturePath("own-export.html"))),
              JoinExportDocument(BuildExportDocument(kExportedList)));
}

// Whatever the exporter escapes, the reader must undo exactly once. A name typed as "&amp;" has to
// come back as those five characters, not as a bare ampersand.
TEST(OwnExport, AnExportReadBackGivesTheSameNamesAndUrls)
{
    const VectorList list{
        {"A & B <tag> \"quoted\" 'single'", {"http://a.example/?x=1&y=<2>&z=\"3\""}},
        {"Ünïcödé ☺ 日本語", {"https://例え.jp/パス?q=ä"}},
        {"&amp; stays as typed", {"http://b.example/&amp;"}},
        {"Last one<br>with a tag in its name", {"http://c.example/"}},
        {std::string(255, 'n'), {"http://d.example/" + std::string(238, 'u')}},
    };
    const ImportedSites got = ReadBookmarks(JoinExportDocument(BuildExportDocument(list)), RecordLimits());
    // Fatal on purpose: the loop indexes got.sites by the list's count and would run past the end
    // if sites were lost.
    ASSERT_EQ(got.sites.size(), static_cast<std::size_t>(list.Count()));
    for (int i = 0; i < list.Count(); ++i) {
        EXPECT_EQ(got.sites[i].name, list.Caption(i));
        EXPECT_EQ(got.sites[i].url, list.SubItem(i, 0));
    }
}

// The three counters default to zero, so a row without them also demands that a dropped link is
// not counted. The links with no href or an empty one rely on this: they give no site and leave
// all three at zero.
struct TextCase {
    const char* label;
    std::string html;
    Sites sites;
    std::size_t duplicates = 0;
    std::size_t tooLong = 0;
    std::size_t notWebAddress = 0;
};

// Puts both arguments into the markup as they are, with no escaping, so that a case can pass
// references, stray blanks or NULs. A caller who wants a literal ampersand or quote has to escape
// it.
std::string Anchor(const std::string& url, const std::string& text)
{
    return "<DT><A HREF=\"" + url + "\">" + text + "</A>\n";
}

TEST(BookmarkText, NamesAndUrlsFollowTheRules)
{
    const std::string url255 = "http://x.example/" + std::string(255 - 17, 'p');
    const std::vector<TextCase> cases = {
        {"blank runs become one blank, ends trimmed", Anchor("u", " \t a\r\n\r\n b \t c\n "), {{"a b c", "u"}}},
        {"character references decoded", Anchor("u?a=1&amp;b=&#50;", "&lt;b&gt; &#x263A; &#9731; &amp;amp;"),
         {{"<b> ☺ ☃ &amp;", "u?a=1&b=2"}}},
        {"an unknown entity, or one without its semicolon, stays as written", Anchor("u", "&bogus; &copy"),
         {{"&bogus; &copy", "u"}}},
        {"the URL is not trimmed or resolved", Anchor(" ../up/./x ", "n"), {{"n", " ../up/./x "}}},
        {"text in nested elements, not in scripts or comments",
         "<a href=u><b>Bold</b> <i>it</i><script>var x = 1;</script>a<!-- not -->lic</a>", {{"Bold italic", "u"}}},
        {"a name is cut to 255 bytes", Anchor("u", std::string(300, 'n')), {{std::string(255, 'n'), "u"}}},
        {"the cut does not split a character", Anchor("u", std::string(254, 'n') + "é"),
         {{std::string(254, 'n'), "u"}}},
        {"the cut does not end on a blank", Anchor("u", std::string(254, 'n') + " tail"),
         {{std::string(254, 'n'), "u"}}},
        {"a URL of 255 bytes is kept, one of 256 is too long",
         Anchor(url255, "kept") + Anchor(url255 + "p", "lost") + Anchor(url255 + "&amp;", "lost too"),
         {{"kept", url255}}, 0, 2},
        {"a NUL ends a name and a URL", Anchor(std::string("http://a/\0tail", 14), std::string("ab\0cd", 5)),
         {{"ab", "http://a/"}}},
        {"a NUL first leaves no URL", Anchor(std::string("\0http://a/", 10), "n"), {}},
        {"place: queries are left out in any case",
         Anchor("place:sort=8", "a") + Anchor("Place:folder=1", "b") + Anchor(std::string("place:") + std::string(300, 'q'), "c"),
         {}, 0, 0, 3},
        {"no href, an empty href, an empty value: no site",
         "<a name=top>Top</a><a href=\"\">empty</a><a href>bare</a>", {}},
        {"a duplicate URL keeps the first name",
         Anchor("http://d/", "first") + Anchor("http://e/", "other") + Anchor("http://d/", "second") +
             Anchor("http://D/", "another case is another URL"),
         {{"first", "http://d/"}, {"other", "http://e/"}, {"another case is another URL", "http://D/"}}, 1},
        {"an unclosed link ends at the next",
         "<DL><DT><A HREF=\"1\">one<DT><A HREF=\"2\">two</DL><DT><A HREF=\"3\">three",
         {{"one", "1"}, {"two", "2"}, {"three", "3"}}},
        {"a DOCTYPE's internal subset declares nothing",
         "<!DOCTYPE html [<!ENTITY x \"EXPANDED\">]>\n" + Anchor("u", "&x;"), {{"&x;", "u"}}},
        {"links after the page's end still count", "<html><body></body></html>" + Anchor("after", "end"),
         {{"end", "after"}}},
        {"a page titled like ours takes the line before a link, when there is one",
         "<title>List of sites</title>name one<br><a href=\"u1\">u1</a> <a href=\"u2\">text two</a>"
         "<p> <br> <a href=\"u3\">u3</a>",
         {{"name one", "u1"}, {"text two", "u2"}, {"u3", "u3"}}},
        {"another title: the link's own text", "<title>Bookmarks</title>line<br><a href=\"u1\">text</a>",
         {{"text", "u1"}}},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.label);
        const ImportedSites got = ReadBookmarks(c.html, RecordLimits());
        EXPECT_EQ(got.sites, c.sites);
        EXPECT_EQ(got.duplicates, c.duplicates);
        EXPECT_EQ(got.tooLong, c.tooLong);
        EXPECT_EQ(got.notWebAddress, c.notWebAddress);
    }
}

// UTF-16 code units of an ASCII and Latin-1 text, in either byte order.
std::string Utf16(const std::u16string& text, bool bigEndian)
{
    // The byte order mark, U+FEFF, written in the order that the rest of the text uses.
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    // Each code unit gives two bytes. The smiley U+263A has hi 0x26 and lo 0x3A, so it is written
    // as 26 3A in big-endian order and as 3A 26 in little-endian.
    for (const char16_t c : text) {
        const char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    }
    return out;
}

// Holds names alone, because the link text is where the bytes under test stand; the URLs in these
// cases are plain ASCII.
struct EncodingCase {
    const char* label;
    std::string bytes;
    std::vector<std::string> names;
};

TEST(BookmarkEncoding, MarkThenMetaThenUtf8ThenWindows1252)
{
    // The bytes are picked so that a wrong choice of encoding shows in the name: E9 is "é" in
    // Windows-1252 but a Cyrillic letter in windows-1251, and C3 A9 is one character in UTF-8 but
    // two in the others. A hex escape takes in every hex digit that follows it, so the character
    // after one must not be 0-9 or a-f; "<" and "z" are fine here.
    const std::vector<EncodingCase> cases = {
        {"UTF-16 LE with its mark", Utf16(u"<a href=\"x\">Grüße ☺</a>", false), {"Grüße ☺"}},
        {"UTF-16 BE with its mark", Utf16(u"<a href=\"x\">Grüße ☺</a>", true), {"Grüße ☺"}},
        {"the mark wins over the META", "\xEF\xBB\xBF<meta charset=\"windows-1251\"><a href=x>\xC3\xA9</a>", {"é"}},
        {"a charset attribute; ISO-8859-1 reads as Windows-1252", "<meta charset=\"ISO-8859-1\"><a href=x>\x80</a>",
         {"€"}},
        {"an unknown label is passed over for the next META",
         "<meta charset=\"x-bogus\"><meta http-equiv=\"content-type\" content=\"text/html; charset=koi8-r\">"
         "<a href=x>\xF0\xD2\xC9\xD7\xC5\xD4</a>",
         {"Привет"}},
        {"UTF-7 is no ASCII superset and is not taken", "<meta charset=\"utf-7\"><a href=x>+AGEAYgBj-</a>",
         {"+AGEAYgBj-"}},
        {"a label with iconv options is not taken", "<meta charset=\"koi8-r//IGNORE\"><a href=x>\xF0</a>", {"ð"}},
        {"a META declaring UTF-16 means UTF-8", "<meta charset=\"utf-16\"><a href=x>\xC3\xA9</a>", {"é"}},
        {"declared UTF-8 stays UTF-8 with a bad byte", "<meta charset=\"utf-8\"><a href=x>a\xE9z</a>", {"a\uFFFDz"}},
        {"a META after the first link does not count",
         "<a href=x>\xE9</a><meta charset=\"windows-1251\"><a href=y>\xE9</a>", {"é", "é"}},
        {"valid UTF-8 without a declaration", "<a href=x>\xC3\xA9\xE2\x82\xAC</a>", {"é€"}},
        {"anything else is Windows-1252, the five unassigned bytes as C1 controls",
         "<a href=x>\xE9\x80\x81\x9F</a>", {"é€\u0081Ÿ"}},
    };
    for (const EncodingCase& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> names;
        for (const ImportedSite& site : ReadBookmarks(c.bytes, RecordLimits()).sites)
            names.push_back(site.name);
        EXPECT_EQ(names, c.names);
    }
}

TEST(BookmarkLimits, MoreSitesThanTheMemoryBoundIsAnError)
{
    std::string html;
    for (int i = 0; i < 100; ++i)
        html += Anchor("http://site" + std::to_string(i) + ".example/", "Site");
    // The cost of the largest site in the page: a name of 4 bytes, "Site", and a URL of 22. Sites
    // 0 to 9 have URLs of 21 bytes, so a bound of 100 times this has room for all of them.
    const std::int64_t perSite = LoadCost(4) + LoadCost(std::string("http://site10.example/").size());
    EXPECT_EQ(ReadBookmarks(html, RecordLimits(100 * perSite)).sites.size(), 100u);
    try {
        // Half the room that the same page was just given, so the read has to give up partway.
        ReadBookmarks(html, RecordLimits(50 * perSite));
        FAIL() << "no error";
    } catch (const EOutOfMemory& e) {
        // Compares the text too, so that an EOutOfMemory with some other message does not pass for
        // the reader's own.
        EXPECT_STREQ(e.what(), SBookmarksTooLarge);
    }
}

} // namespace

namespace {

// A browser's export as it comes when the browser keeps favicons: every link
// with its icon inline as a data URL of a few KiB.
std::string ExportWithFavicons(int links, std::size_t iconBytes)
{
    std::string html = "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n"
                       "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n"
                       "<TITLE>Bookmarks</TITLE>\n<H1>Bookmarks</H1>\n<DL><p>\n";
    // Built once and shared by the links, at 22 bytes of prefix plus iconBytes. The links still
    // differ, since the number goes into the URL and the name; otherwise they would count as
    // duplicates and the number of sites would fall short.
    const std::string icon = "data:image/png;base64," + std::string(iconBytes, 'Q');
    for (int i = 0; i < links; ++i) {
        const std::string n = std::to_string(i);
        html += "    <DT><A HREF=\"https://site" + n + ".example/\" ADD_DATE=\"1700000000\" ICON_URI=\"https://site" +
                n + ".example/favicon.ico\" ICON=\"" + icon + "\">Site " + n + "</A>\n";
    }
    return html + "</DL><p>\n";
}

TEST(BookmarkLimits, AnExportFarLargerThanTheBoundOnHeldMarkupIsReadWhole)
{
    // The bound is on one construct that the parser holds, never on the file.
    const int links = 6000;
    const std::string html = ExportWithFavicons(links, 3000);
    // Keeps the test honest if the constant is raised: the page must stay at least 2 MiB above it.
    // The icons alone come to 6000 * 3000 = 18,000,000 bytes.
    ASSERT_GT(html.size(), kMaxHeldMarkup + (std::size_t(2) << 20));
    const ImportedSites got = ReadBookmarks(html, RecordLimits());
    ASSERT_EQ(got.sites.size(), static_cast<std::size_t>(links));
    // The last link shows that the read went to the end. The extra parentheses keep the macro from
    // splitting the braces at their comma.
    EXPECT_EQ(got.sites.back(), (ImportedSite{"Site 5999", "https://site5999.example/"}));
}

// What the progress hook heard of a read.
struct HeardProgress {
    // The pairs of bytes read and size, in the order of the calls.
    std::vector<std::pair<std::int64_t, std::int64_t>> calls;
    std::size_t stopAt = 0; // the call that answers "stop"; 0: none
    // The function keeps a pointer to this object, so the object must outlive the read and stay
    // where it is.
    ImportProgress Hook()
    {
        return [this](std::int64_t read, std::int64_t size) {
            calls.emplace_back(read, size);
            // The call is recorded before the comparison, so calls count from 1: stopAt 1 stops at
            // the first call, and 0 matches none.
            return calls.size() != stopAt;
        };
    }
};

TEST(BookmarkProgressHook, HearsOfAllPassesAsOneReadThatOnlyGrowsAndEndsAtItsSize)
{
    struct {
        const char* label;
        std::string bytes;
    } cases[] = {
        {"no mark, no META: read for the META, for UTF-8, for the links", ExportWithFavicons(400, 2000)},
        {"a mark: its block, then the links", "\xEF\xBB\xBF" + ExportWithFavicons(400, 2000)},
        {"a small file", "<a href=x>x</a>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TMemoryStream stream(Bytes(c.bytes.begin(), c.bytes.end()));
        HeardProgress heard;
        EXPECT_FALSE(ReadBookmarksStream(stream, RecordLimits(), heard.Hook()).sites.empty());
        // Fatal, because back() below needs at least one call.
        ASSERT_FALSE(heard.calls.empty());
        // The first number must rise at every call and the second may stay or fall. Their
        // quotient, the place of a progress bar, therefore cannot go back.
        for (std::size_t i = 1; i < heard.calls.size(); ++i) {
            EXPECT_GT(heard.calls[i].first, heard.calls[i - 1].first) << "call " << i;
            EXPECT_LE(heard.calls[i].second, heard.calls[i - 1].second) << "call " << i;
        }
        for (const auto& [read, size] : heard.calls)
            EXPECT_LE(read, size);
        EXPECT_EQ(heard.calls.back().first, heard.calls.back().second) << "the bar ends short of its end";
    }
}

TEST(BookmarkProgressHook, AStopEndsTheReadWithAnAbortInAnyPass)
{
    const std::string html = ExportWithFavicons(400, 2000); // some 20 blocks, read three times
    // One stream serves every read below and is not rewound here, not even after an aborted read,
    // so the reader has to find the start by itself.
    TMemoryStream stream(Bytes(html.begin(), html.end()));
    // A full run first, to learn how many calls there are; the stops are then placed at the first,
    // the middle and the last.
    HeardProgress all;
    ReadBookmarksStream(stream, RecordLimits(), all.Hook());
    for (std::size_t stop : {std::size_t(1), all.calls.size() / 2, all.calls.size()}) {
        SCOPED_TRACE(stop);
        HeardProgress heard;
        heard.stopAt = stop;
        EXPECT_THROW(ReadBookmarksStream(stream, RecordLimits(), heard.Hook()), EAbort);
        // The hook must not be asked again once it has said stop. At the last call this also means
        // that a stop is honoured when there is nothing left to read.
        EXPECT_EQ(heard.calls.size(), stop) << "read on after the stop";
    }
}

TEST(BookmarkSniff, OnlyAStartWithATagAndNoNulCanBeABookmarksFile)
{
    // Fills the sniffed part with blanks exactly, so the first "<" is the first byte behind it.
    const std::string tagLate = std::string(kBookmarksSniffSize, ' ') + "<a href=x>x</a>";
    // In "UTF-16 without its mark", substr(2) drops the mark and leaves 3C 00 for the first "<",
    // so the NUL bytes rule the text out. The u16string with a NUL is put together from pieces, as
    // a literal would end at the NUL.
    struct {
        const char* label;
        std::string bytes;
        bool can;
    } cases[] = {
        {"a browser's export", ExportWithFavicons(3, 10), true},
        {"text before the first tag", "Bookmarks\n<a href=x>x</a>", true},
        {"UTF-8 with its mark", "\xEF\xBB\xBF<a href=x>x</a>", true},
        {"UTF-16 LE with its mark", Utf16(u"<a href=\"x\">Grüße</a>", false), true},
        {"UTF-16 BE with its mark", Utf16(u"<a href=\"x\">Grüße</a>", true), true},
        {"a NUL after the tag, inside the first 64 KiB", std::string("<a href=x>x</a>\0", 16), false},
        {"a NUL past the first 64 KiB", "<a href=x>" + std::string(kBookmarksSniffSize, 'x') + '\0', true},
        {"a NUL in UTF-16", Utf16(std::u16string(u"<a href=x>") + u'\0' + u"</a>", false), false},
        {"UTF-16 without its mark", Utf16(u"<a href=x>x</a>", false).substr(2), false},
        {"no tag at all", "just some words, no links", false},
        {"an empty file", "", false},
        {"only a mark", "\xEF\xBB\xBF", false},
        {"the first tag after 64 KiB", tagLate, false},
        {"a '<' only as UTF-16's second byte", "\xFF\xFE\x00\x3C\x00\x3C", false},
        {"zeros", std::string(1000, '\0'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Hands over the start of the file and the full size separately, as for a file of which
        // only the beginning was read. substr clamps, so short and empty inputs pass through
        // whole.
        EXPECT_EQ(LooksLikeBookmarksPage(std::string_view(c.bytes).substr(0, kReaderSniffBytes),
                                         static_cast<std::int64_t>(c.bytes.size())),
                  c.can);
    }
}

} // namespace
