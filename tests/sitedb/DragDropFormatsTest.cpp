// A site as a link: what drops carry in, in the shapes browsers, file managers
// and text programs give them, and what a row dragged out of the list carries.
#include "sitedb/DragDropFormats.h"
#include "sitedb/SiteList.h"
#include "tests/sitedb/CheckedModel.h"

#include <gtest/gtest.h>

#include <QMimeData>
#include <optional>
#include <ostream>
#include <utility>
#include <vector>

// Texts readable in failure messages.
void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

// UTF-16 without a byte-order mark, as browsers write text/x-moz-url.
QByteArray Utf16(const QString& text, bool bigEndian = false)
{
    QByteArray bytes;
    // QChar is one UTF-16 unit, not a whole character, so a character beyond the basic plane goes
    // out as its two surrogates in turn.
    for (QChar c : text) {
        // The euro sign, U+20AC, splits into lo AC and hi 20: little-endian writes AC 20,
        // big-endian 20 AC. unicode() is unsigned, so the shift brings in no sign bits.
        const char lo = static_cast<char>(c.unicode() & 0xFF);
        const char hi = static_cast<char>(c.unicode() >> 8);
        bytes += bigEndian ? hi : lo;
        bytes += bigEndian ? lo : hi;
    }
    return bytes;
}

// Puts the mark in front without looking at the text, so the caller has to pair FE FF with
// big-endian bytes and FF FE with little-endian ones.
QByteArray WithMark(const QByteArray& mark, const QByteArray& text) { return mark + text; }

using Formats = std::vector<std::pair<const char*, QByteArray>>;

// A whole drop and the whole answer expected of it. The name becomes part of a test name, so it
// may hold letters, digits and underscores and has to differ from the other rows'.
struct DropCase {
    const char* name;
    // Raw bytes for each format, just as a drag source would hand them over. A format that is
    // missing and one with no bytes are different inputs, and the table has a row for both.
    Formats formats;
    DroppedLink::Kind kind;
    // Empty in the rows whose kind is Files or Nothing: a local file shows in the paths, not here.
    QString url;
    // No value means that the drop names no title. An empty title line in text/x-moz-url also
    // counts as none, so the reader may not answer with an empty string there.
    std::optional<QString> title;
    // Local paths, already percent-decoded. The default lets the rows for Link and Nothing leave
    // it out, and they then expect an empty list.
    QStringList files = {};
};

// Has to stand before kDrops, whose first rows are built from it: within one source file such
// objects are initialised in the order of their definitions.
const QString kPage = QStringLiteral("https://example.com/page?id=7");

// The rows fix the order of preference: text/x-moz-url, then text/uri-list, then plain text, where
// a format that yields no URL gives way to the next. A file URL in text/x-moz-url counts as a file
// without a title and as a link with one. Some literals are split, as in "\xBC" "cher", because a
// hex escape takes in each hex digit that follows and would swallow the c.
const DropCase kDrops[] = {
    // A link or tab from a browser: all three formats, the title in the first.
    {"browser_link_with_title",
     {{kMozUrlMime, Utf16(kPage + QStringLiteral("\nExample Page"))},
      {kUriListMime, (kPage + QStringLiteral("\r\n")).toUtf8()},
      {kPlainTextMime, kPage.toUtf8()}},
     DroppedLink::Link, kPage, QStringLiteral("Example Page")},
    {"moz_url_with_an_empty_title_line",
     {{kMozUrlMime, Utf16(kPage + QStringLiteral("\n"))}}, DroppedLink::Link, kPage, std::nullopt},
    {"moz_url_without_a_title_line", {{kMozUrlMime, Utf16(kPage)}}, DroppedLink::Link, kPage, std::nullopt},
    {"moz_url_crlf_blanks_and_a_closing_nul",
     {{kMozUrlMime, Utf16(QStringLiteral("  https://a.example/ \r\n  Title  \r\n") + QChar(0) +
                          QStringLiteral("junk"))}},
     DroppedLink::Link, QStringLiteral("https://a.example/"), QStringLiteral("Title")},
    {"moz_url_big_endian_with_mark",
     {{kMozUrlMime, WithMark("\xFE\xFF", Utf16(QStringLiteral("http://be.example/\nBig"), true))}},
     DroppedLink::Link, QStringLiteral("http://be.example/"), QStringLiteral("Big")},
    {"moz_url_big_endian_without_mark",
     {{kMozUrlMime, Utf16(QStringLiteral("http://be.example/\nBig"), true)}},
     DroppedLink::Link, QStringLiteral("http://be.example/"), QStringLiteral("Big")},
    {"moz_url_little_endian_with_mark",
     {{kMozUrlMime, WithMark("\xFF\xFE", Utf16(QStringLiteral("http://le.example/\nLittle")))}},
     DroppedLink::Link, QStringLiteral("http://le.example/"), QStringLiteral("Little")},
    {"moz_url_as_utf8", {{kMozUrlMime, QByteArray("http://u8.example/\nCaf\xC3\xA9")}},
     DroppedLink::Link, QStringLiteral("http://u8.example/"), QString::fromUtf8("Caf\xC3\xA9")},
    {"moz_url_title_beyond_latin1",
     {{kMozUrlMime, Utf16(QStringLiteral("http://x.example/\n") + QString::fromUtf8("\xE6\x97\xA5\xE6\x9C\xAC \xE2\x82\xAC"))}},
     DroppedLink::Link, QStringLiteral("http://x.example/"), QString::fromUtf8("\xE6\x97\xA5\xE6\x9C\xAC \xE2\x82\xAC")},
    {"several_tabs_give_the_first",
     {{kMozUrlMime, Utf16(QStringLiteral("http://one.example/\nOne\nhttp://two.example/\nTwo"))},
      {kUriListMime, "http://one.example/\r\nhttp://two.example/\r\n"}},
     DroppedLink::Link, QStringLiteral("http://one.example/"), QStringLiteral("One")},
    {"moz_url_is_preferred",
     {{kPlainTextMime, "http://plain.example/"},
      {kUriListMime, "http://list.example/\r\n"},
      {kMozUrlMime, Utf16(QStringLiteral("http://moz.example/\nMoz"))}},
     DroppedLink::Link, QStringLiteral("http://moz.example/"), QStringLiteral("Moz")},
    {"moz_url_without_a_url_falls_back_to_the_uri_list",
     {{kMozUrlMime, Utf16(QStringLiteral("no url here\nTitle"))}, {kUriListMime, "http://list.example/\r\n"}},
     DroppedLink::Link, QStringLiteral("http://list.example/"), std::nullopt},
    // text/uri-list: comments and blank lines skipped, the first URL taken.
    {"uri_list_comments_and_several_urls_crlf",
     {{kUriListMime, "# dragged from a list\r\n\r\nhttp://first.example/a\r\nhttp://second.example/\r\n"}},
     DroppedLink::Link, QStringLiteral("http://first.example/a"), std::nullopt},
    {"uri_list_lf_only", {{kUriListMime, "#c\nftp://files.example/pub/\nhttp://x/\n"}}, DroppedLink::Link,
     QStringLiteral("ftp://files.example/pub/"), std::nullopt},
    {"uri_list_without_a_line_end", {{kUriListMime, "https://end.example/"}}, DroppedLink::Link,
     QStringLiteral("https://end.example/"), std::nullopt},
    {"uri_list_of_comments_falls_back_to_text",
     {{kUriListMime, "# nothing\r\n"}, {kPlainTextMime, "http://plain.example/"}}, DroppedLink::Link,
     QStringLiteral("http://plain.example/"), std::nullopt},
    {"uri_list_that_is_no_url_falls_back_to_text",
     {{kUriListMime, "just words\r\n"}, {kPlainTextMime, "www.example.org"}}, DroppedLink::Link,
     QStringLiteral("www.example.org"), std::nullopt},
    // Files from a file manager, as local paths in the order given; Qt
    // programs also give them as text/x-moz-url.
    {"file_from_a_file_manager",
     {{kUriListMime, "file:///home/user/bookmarks.html\r\n"}, {kPlainTextMime, "/home/user/bookmarks.html"}},
     DroppedLink::Files, QString(), std::nullopt, {QStringLiteral("/home/user/bookmarks.html")}},
    {"two_files_in_their_order_percent_decoded",
     {{kUriListMime, "# files\r\nfile:///tmp/b%20marks.html\r\nfile:///tmp/a.html\r\n"}}, DroppedLink::Files,
     QString(), std::nullopt, {QStringLiteral("/tmp/b marks.html"), QStringLiteral("/tmp/a.html")}},
    {"file_first_then_a_web_link",
     {{kUriListMime, "file:///tmp/a.html\r\nhttp://web.example/\r\n"}}, DroppedLink::Files, QString(), std::nullopt,
     {QStringLiteral("/tmp/a.html")}},
    {"file_as_moz_url", {{kMozUrlMime, Utf16(QStringLiteral("FILE:///tmp/a.html\n"))}}, DroppedLink::Files,
     QString(), std::nullopt, {QStringLiteral("/tmp/a.html")}},
    {"file_as_moz_url_as_qt_makes_it_of_a_uri_list",
     {{kMozUrlMime, Utf16(QStringLiteral("file:///tmp/a.html"))}, {kUriListMime, "file:///tmp/a.html\r\n"}},
     DroppedLink::Files, QString(), std::nullopt, {QStringLiteral("/tmp/a.html")}},
    // A local page's address or a link to it, dragged from a browser: the
    // title makes it a link, as Chromium's address chip and links carry it.
    {"local_page_from_a_browser",
     {{kMozUrlMime, Utf16(QStringLiteral("file:///tmp/linkpage.html\nLink Page"))},
      {"_NETSCAPE_URL", "file:///tmp/linkpage.html\nLink Page"},
      {kPlainTextMime, "file:///tmp/linkpage.html"}},
     DroppedLink::Link, QStringLiteral("file:///tmp/linkpage.html"), QStringLiteral("Link Page")},
    {"file_url_as_text", {{kPlainTextMime, "file:///tmp/a.html"}}, DroppedLink::Files, QString(), std::nullopt,
     {QStringLiteral("/tmp/a.html")}},
    {"file_of_another_host_is_no_file_here", {{kUriListMime, "file://elsewhere.example/tmp/a.html\r\n"}},
     DroppedLink::Nothing, QString(), std::nullopt},
    // Plain text: one line, trimmed, that is a URL.
    {"text_with_blanks_around", {{kPlainTextMime, "  \thttps://blank.example/x  \r\n"}}, DroppedLink::Link,
     QStringLiteral("https://blank.example/x"), std::nullopt},
    {"text_www", {{kPlainTextMime, "WWW.Example.com/path"}}, DroppedLink::Link, QStringLiteral("WWW.Example.com/path"),
     std::nullopt},
    {"text_mailto", {{kPlainTextMime, "mailto:someone@example.com"}}, DroppedLink::Link,
     QStringLiteral("mailto:someone@example.com"), std::nullopt},
    {"text_other_scheme_with_slashes", {{kPlainTextMime, "sftp://host.example/dir"}}, DroppedLink::Link,
     QStringLiteral("sftp://host.example/dir"), std::nullopt},
    {"text_utf8_url", {{kPlainTextMime, "http://b\xC3\xBC" "cher.example/"}}, DroppedLink::Link,
     QString::fromUtf8("http://b\xC3\xBC" "cher.example/"), std::nullopt},
    {"text_two_lines", {{kPlainTextMime, "http://a.example/\nhttp://b.example/"}}, DroppedLink::Nothing, QString(),
     std::nullopt},
    {"text_url_then_words", {{kPlainTextMime, "http://a.example/ is nice"}}, DroppedLink::Nothing, QString(),
     std::nullopt},
    {"text_words", {{kPlainTextMime, "hello world"}}, DroppedLink::Nothing, QString(), std::nullopt},
    {"text_word_with_a_colon", {{kPlainTextMime, "Note:remember"}}, DroppedLink::Nothing, QString(), std::nullopt},
    {"text_drive_path", {{kPlainTextMime, "C:\\Users\\me\\x.html"}}, DroppedLink::Nothing, QString(), std::nullopt},
    {"text_bare_host", {{kPlainTextMime, "example.com"}}, DroppedLink::Nothing, QString(), std::nullopt},
    {"text_scheme_only", {{kPlainTextMime, "http://"}}, DroppedLink::Nothing, QString(), std::nullopt},
    {"text_www_only", {{kPlainTextMime, "www."}}, DroppedLink::Nothing, QString(), std::nullopt},
    {"text_blank", {{kPlainTextMime, "   \r\n"}}, DroppedLink::Nothing, QString(), std::nullopt},
    {"empty_drop", {}, DroppedLink::Nothing, QString(), std::nullopt},
    {"empty_formats", {{kMozUrlMime, QByteArray()}, {kUriListMime, QByteArray()}, {kPlainTextMime, QByteArray()}},
     DroppedLink::Nothing, QString(), std::nullopt},
    {"other_formats_only", {{"text/html", "<a href=\"http://h.example/\">H</a>"}, {"image/png", "\x89PNG"}},
     DroppedLink::Nothing, QString(), std::nullopt},
};

// GoogleTest finds this through the argument's namespace, so it has to stay in the same one as
// DropCase. Without it a failure would print the struct as raw bytes.
void PrintTo(const DropCase& c, std::ostream* os) { *os << c.name; }

// Holds no state of its own; it ties the row type to GetParam(), which gives the row of the
// running test.
class DroppedLinks : public ::testing::TestWithParam<DropCase> {};

// The row's name ends the test's name, as in
// Shapes/DroppedLinks.ReadAsTheUserWouldHaveTypedThem/text_www, so a single row can be run with a
// filter. GoogleTest refuses duplicate names and ones with other characters.
INSTANTIATE_TEST_SUITE_P(Shapes, DroppedLinks, ::testing::ValuesIn(kDrops),
                         [](const auto& info) { return std::string(info.param.name); });

// Runs once for each row of kDrops: packs the row's formats into one QMimeData, as a drop would
// bring them, and compares the four parts of the answer.
TEST_P(DroppedLinks, ReadAsTheUserWouldHaveTypedThem)
{
    QMimeData data;
    // The order in which a row lists its formats must not decide the answer: moz_url_is_preferred
    // puts text/x-moz-url last and still expects its URL.
    for (const auto& [format, bytes] : GetParam().formats)
        data.setData(QString::fromLatin1(format), bytes);
    const DroppedLink link = ReadDroppedLink(data);
    // These are EXPECT and not ASSERT, so that a failing row shows in one run how far the other
    // parts are off as well.
    EXPECT_EQ(link.kind, GetParam().kind);
    EXPECT_EQ(link.url, GetParam().url);
    EXPECT_EQ(link.title, GetParam().title);
    // Compares the order too: two dropped files have to come out as the list gave them, b
    // marks.html before a.html.
    EXPECT_EQ(link.files, GetParam().files);
}

// A site as stored and what each format of its drag has to hold. The stored texts are plain bytes,
// as they need not be valid UTF-8; the expected ones are QStrings, which the test turns into the
// bytes of each format.
struct DragCase {
    const char* name;
    std::string nameBytes;
    std::string urlBytes;
    // Encoded as a URI and closed by CRLF, while the two texts below keep the URL as the list
    // shows it.
    QString uriList;
    QString text;
    QString mozUrl;
    // Chromium's bookmark format, in hex; none for a URL without a scheme.
    const char* chromiumBookmark;
};

const DragCase kDrags[] = {
    // The bookmark: payload size; an empty profile path; one element, a URL
    // (1): its length and bytes padded to 4, the title's length in UTF-16
    // units and its units padded to 4, id 0 (64 bits), no meta data.
    {"ascii", "Example", "http://example.com/?a=1&b=2", QStringLiteral("http://example.com/?a=1&b=2\r\n"),
     QStringLiteral("http://example.com/?a=1&b=2"), QStringLiteral("http://example.com/?a=1&b=2\nExample"),
     "4c000000" "00000000" "01000000" "01000000"
     "1b000000" "687474703a2f2f6578616d706c652e636f6d2f3f613d3126623d3200"
     "07000000" "4500780061006d0070006c0065000000" "0000000000000000" "00000000"},
    // The bytes as the list shows them: UTF-8 as UTF-8, others as Windows-1252;
    // the link formats have the blank encoded, as the browser opens it; in
    // the URI list the host is encoded too, as URIs are.
    {"utf8_and_cp1252", "Caf\xE9 \x80", "http://b\xC3\xBC" "cher.example/a b",
     QStringLiteral("http://xn--bcher-kva.example/a%20b\r\n"), QString::fromUtf8("http://b\xC3\xBC" "cher.example/a b"),
     QString::fromUtf8("http://b\xC3\xBC" "cher.example/a%20b\nCaf\xC3\xA9 \xE2\x82\xAC"),
     "48000000" "00000000" "01000000" "01000000"
     "1c000000" "687474703a2f2f62c3bc636865722e6578616d706c652f6125323062"
     "06000000" "430061006600e9002000ac20" "0000000000000000" "00000000"},
    {"empty_name", "", "http://x.example/", QStringLiteral("http://x.example/\r\n"), QStringLiteral("http://x.example/"),
     QStringLiteral("http://x.example/\n"),
     "34000000" "00000000" "01000000" "01000000" "11000000" "687474703a2f2f782e6578616d706c652f000000"
     "00000000" "0000000000000000" "00000000"},
    // Without a scheme, the links are to what the address bar opens (as
    // Visit Site opens it); the text stays as stored.
    {"no_scheme", "Debian", "www.debian.org", QStringLiteral("http://www.debian.org\r\n"),
     QStringLiteral("www.debian.org"), QStringLiteral("http://www.debian.org\nDebian"),
     "44000000" "00000000" "01000000" "01000000"
     "15000000" "687474703a2f2f7777772e64656269616e2e6f7267000000"
     "06000000" "440065006200690061006e00" "0000000000000000" "00000000"},
    {"host_and_port_with_blanks", "Local", "  localhost:8080/a b ", QStringLiteral("http://localhost:8080/a%20b\r\n"),
     QStringLiteral("  localhost:8080/a b "), QStringLiteral("http://localhost:8080/a%20b\nLocal"),
     "48000000" "00000000" "01000000" "01000000"
     "1b000000" "687474703a2f2f6c6f63616c686f73743a383038302f612532306200"
     "05000000" "4c006f00630061006c000000" "0000000000000000" "00000000"},
    // Chromium would store a bookmark without a valid URL: no such offer.
    {"scheme_alone", "Nothing", "http://", QStringLiteral("http://\r\n"), QStringLiteral("http://"),
     QStringLiteral("http://\nNothing"), nullptr},
    // Line breaks in stored texts (a file written elsewhere) would add lines
    // of their own to the line-based formats: those take the first line.
    {"line_breaks_in_stored_texts", "Two\nlines", "http://a.example/\r\nfile:///etc/passwd",
     QStringLiteral("http://a.example/\r\n"), QStringLiteral("http://a.example/\r\nfile:///etc/passwd"),
     QStringLiteral("http://a.example/\nTwo"),
     "3c000000" "00000000" "01000000" "01000000" "11000000" "687474703a2f2f612e6578616d706c652f000000"
     "03000000" "540077006f000000" "0000000000000000" "00000000"},
};

// Shows the row's name in failures in place of its bytes, as the overload for DropCase does.
void PrintTo(const DragCase& c, std::ostream* os) { *os << c.name; }

// The counterpart of DroppedLinks for the way out: one test for each stored site in kDrags.
class SiteDrags : public ::testing::TestWithParam<DragCase> {};

// The same naming rule as for the drops: a new row needs a name that is unique here and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Sites, SiteDrags, ::testing::ValuesIn(kDrags),
                         [](const auto& info) { return std::string(info.param.name); });

// Checks first which formats are offered at all, then the bytes of each, so that a format too many
// fails as well as a wrong one.
TEST_P(SiteDrags, CarryTheUrlAsUriListAndTextAndTheNameInMozUrlAndChromiumsFormat)
{
    const DragCase& c = GetParam();
    const std::unique_ptr<QMimeData> data = SiteDragData(c.nameBytes, c.urlBytes);
    // Has to be an ASSERT: the lines below dereference the pointer.
    ASSERT_NE(data, nullptr);
    QStringList formats = data->formats();
    // The order in which formats() answers is no part of what is tested, so it is sorted. The
    // expected list is therefore written in sorted order, with Chromium's format put in front.
    formats.sort();
    QStringList expected{kPlainTextMime, kUriListMime, kMozUrlMime};
    // A row without a bookmark thus expects three formats and fails if Chromium's is offered after
    // all, even an empty one.
    if (c.chromiumBookmark)
        expected.prepend(kChromiumBookmarkMime);
    EXPECT_EQ(formats, expected);
    if (c.chromiumBookmark) {
        // toHex() writes lower-case digits, so the table has to as well.
        EXPECT_EQ(data->data(kChromiumBookmarkMime).toHex().toStdString(), c.chromiumBookmark);
    }
    EXPECT_EQ(data->data(kUriListMime), c.uriList.toUtf8());
    // Plain text carries the stored URL whole, line breaks included, where the URI list and
    // text/x-moz-url stop at its first line.
    EXPECT_EQ(data->data(kPlainTextMime), c.text.toUtf8());
    // UTF-16 in the machine's order, as browsers write it.
    EXPECT_EQ(data->data(kMozUrlMime),
              QByteArray(reinterpret_cast<const char*>(c.mozUrl.utf16()), c.mozUrl.size() * 2));
}

// No URL means a null pointer, not a QMimeData without formats; callers have to check for it
// before use.
TEST(SiteDrag, OfAnEmptyUrlIsNone) { EXPECT_EQ(SiteDragData("Name only", ""), nullptr); }

// Ties the two directions together: what SiteDragData writes, ReadDroppedLink has to understand,
// so a row dropped back on the program gives the site it came from.
TEST(SiteDrag, ReadsBackAsTheSameLink)
{
    const std::unique_ptr<QMimeData> data = SiteDragData("Caf\xC3\xA9", "https://caf\xC3\xA9.example/");
    const DroppedLink link = ReadDroppedLink(*data);
    EXPECT_EQ(link.kind, DroppedLink::Link);
    // The URL comes back as shown, with its accent, and not in the encoded form of the URI list:
    // text/x-moz-url is preferred, and it also brings the title.
    EXPECT_EQ(link.url, QString::fromUtf8("https://caf\xC3\xA9.example/"));
    EXPECT_EQ(link.title, QString::fromUtf8("Caf\xC3\xA9"));
}

// The model gives a dragged row's site, from any of its cells, as a copy.
TEST(SiteListDrag, GivesTheRowsSiteAsACopy)
{
    TSiteList sites;
    // Declared after the list so that it is destroyed first: the tester watches the model and has
    // to go before it does.
    CheckedModel checked(&sites);
    sites.AppendEntries({{"One", "http://1.example/"}});
    sites.AppendEntries({{"Two", "http://2.example/"}});
    // Add() makes the row without sub-items, hence without a URL. It is row 2, after the two sites
    // above.
    const int bare = sites.Add(); // read from a file without a URL
    sites.SetCaption(bare, "No URL");

    EXPECT_TRUE(sites.flags(sites.index(1, 0)) & Qt::ItemIsDragEnabled);
    EXPECT_TRUE(sites.flags(sites.index(1, 1)) & Qt::ItemIsDragEnabled);
    // Compared as a whole and not by a bit: were a move offered as well, a drop elsewhere could
    // take the site out of the list.
    EXPECT_EQ(sites.supportedDragActions(), Qt::CopyAction);
    for (int column : {0, 1}) {
        SCOPED_TRACE(column);
        // mimeData() hands its object to the caller, as Qt's models do, so the pointer is taken
        // over here and freed on each pass.
        const std::unique_ptr<QMimeData> data(sites.mimeData({sites.index(1, column)}));
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->data(kUriListMime), QByteArray("http://2.example/\r\n"));
        EXPECT_EQ(data->data(kMozUrlMime), Utf16(QStringLiteral("http://2.example/\nTwo")));
    }
    // A null answer is how a model tells Qt's views to start no drag, both for a row without a URL
    // and for an empty selection.
    EXPECT_EQ(sites.mimeData({sites.index(bare, 0)}), nullptr);
    EXPECT_EQ(sites.mimeData({}), nullptr);
    EXPECT_EQ(sites.Count(), 3) << "the list changed";
}

} // namespace
