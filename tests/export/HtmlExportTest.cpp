/*
 * Checks the HTML page built from a list of sites and how it is saved to disk. A list goes through
 * BuildExportDocument, which gives lines without line ends, and SaveExportDocument writes them
 * out; the tests then read the file back byte for byte or look at the lines directly. Other tests
 * cover what surrounds the bytes: a longer old file, a missing folder, the protected site database
 * and a disk that refuses data. Where a fault is needed, a substitute FileSystem is put in force
 * around the save.
 */
#include "tests/support/PlainList.h"
#include "export/HtmlExport.h"

#include "platform/Exceptions.h"
#include "platform/ExecutablePath.h"
#include "platform/FileSystem.h"
#include "tests/platform/FaultyFileSystem.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

std::string AsText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Six lines, 121 bytes with their CRLF ends; the 18 bytes of kTail bring the empty page to 139.
// The line count matters too: it puts the first entry at index 6 of the built lines.
const std::string kHead = "<html>\r\n"
                          "<head>\r\n"
                          "<title>List of sites</title>\r\n"
                          "</head>\r\n"
                          "<body bgcolor=\"#99CCFF\" text=\"#006666\" link=\"#008000\">\r\n"
                          "<center>\r\n";
const std::string kTail = "</body>\r\n"
                          "</html>\r\n";

// Builds, saves and reads back: the bytes a user's file ends up with.
std::string ExportedBytes(const TListItems& sites, const TempDir& dir)
{
    const std::string path = dir.File("sites.html");
    SaveExportDocument(path, BuildExportDocument(sites));
    return AsText(ReadFileBytes(path));
}

TEST(HtmlExportDocument, EmptyListIsTheFixedFrameOf139Bytes)
{
    TempDir dir;
    const std::string bytes = ExportedBytes(VectorList{}, dir);
    EXPECT_EQ(bytes, kHead + kTail);
    EXPECT_EQ(bytes.size(), 139u);
    EXPECT_EQ(bytes.substr(bytes.size() - 9), "</html>\r\n");
}

TEST(HtmlExportDocument, TwoEntriesInListOrderByteForByte)
{
    TempDir dir;
    // The second entry has two sub-items. The first is taken as the URL; the extra text must not
    // show up anywhere in the page.
    const VectorList sites{{"Example", {"http://example.com/"}},
                          {"Local page", {"file:///home/me/index.html", "an extra text"}}};
    const std::string expected = kHead +
                                 "<p>\r\n"
                                 "Example<br>\r\n"
                                 "<a href=\"http://example.com/\">http://example.com/</a>\r\n"
                                 "<p>\r\n"
                                 "<p>\r\n"
                                 "Local page<br>\r\n"
                                 "<a href=\"file:///home/me/index.html\">file:///home/me/index.html</a>\r\n"
                                 "<p>\r\n" +
                                 kTail;
    const std::string bytes = ExportedBytes(sites, dir);
    EXPECT_EQ(bytes, expected);
    // Each entry adds 33 bytes, its name and its URL twice.
    EXPECT_EQ(bytes.size(), 139u + (33 + 7 + 2 * 19) + (33 + 10 + 2 * 26));
}

TEST(HtmlExportDocument, EmptyNameAndEmptyUrlLeaveOnlyTheMarkup)
{
    const std::vector<std::string> lines = BuildExportDocument(VectorList{{"", {""}}});
    // 6 head lines + 4 for the entry + 2 tail lines. A wrong count has to stop the test here,
    // because the indexes below could read past the end of the vector.
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[6], "<p>");
    EXPECT_EQ(lines[7], "<br>");
    EXPECT_EQ(lines[8], "<a href=\"\"></a>");
    EXPECT_EQ(lines[9], "<p>");
    EXPECT_EQ(lines[10], "</body>");
}

struct EscapeCase {
    const char* label;
    std::string name;
    std::string url;
    std::string nameLine;
    std::string anchorLine;
};

// Found by gtest through argument-dependent lookup; without it a failing case would be printed as
// a dump of the struct's raw bytes.
void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.label; }

class HtmlExportEscaping : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(HtmlExportEscaping, NameLineAndBothPlacesOfTheAnchor)
{
    const EscapeCase& c = GetParam();
    const std::vector<std::string> lines = BuildExportDocument(VectorList{{c.name, {c.url}}});
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[7], c.nameLine);
    EXPECT_EQ(lines[8], c.anchorLine);
}

// The ampersands that escaping adds must not be escaped again: a less-than sign in the name comes
// out as one entity, while an ampersand already in the text grows by four characters. The function
// at the end takes each test's name from its label, so labels must be unique and hold just
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Texts, HtmlExportEscaping,
    ::testing::Values(
        EscapeCase{"FourCharacters", "Tom & Jerry <b>\"best\"</b>", "http://x/?a=1&b=<2>\"3\"",
                   "Tom &amp; Jerry &lt;b&gt;&quot;best&quot;&lt;/b&gt;<br>",
                   "<a href=\"http://x/?a=1&amp;b=&lt;2&gt;&quot;3&quot;\">"
                   "http://x/?a=1&amp;b=&lt;2&gt;&quot;3&quot;</a>"},
        EscapeCase{"ScriptTag", "<script>alert(1)</script>", "\"><script>alert(2)</script>",
                   "&lt;script&gt;alert(1)&lt;/script&gt;<br>",
                   "<a href=\"&quot;&gt;&lt;script&gt;alert(2)&lt;/script&gt;\">"
                   "&quot;&gt;&lt;script&gt;alert(2)&lt;/script&gt;</a>"},
        // The texts are raw: an entity already in them is text, and stays so.
        EscapeCase{"EntityIsText", "&amp;", "&lt;", "&amp;amp;<br>",
                   "<a href=\"&amp;lt;\">&amp;lt;</a>"},
        // Nothing else is touched: apostrophes, blanks, tabs, high bytes.
        EscapeCase{"OtherBytesUnchanged", "  Caf\xe9 'n' \xc3\xa9\t ", "http://h/p q'r\\s\x80\xff",
                   "  Caf\xe9 'n' \xc3\xa9\t <br>",
                   "<a href=\"http://h/p q'r\\s\x80\xff\">http://h/p q'r\\s\x80\xff</a>"}),
    [](const ::testing::TestParamInfo<EscapeCase>& info) { return std::string(info.param.label); });

TEST(HtmlExportDocument, EntryWithoutUrlFailsWithListIndexError)
{
    // The first entry is fine: the failure names index 0 of the sub-items,
    // whichever entry lacks them.
    const VectorList sites{{"fine", {"http://a/"}}, {"broken", {}}};
    try {
        BuildExportDocument(sites);
        FAIL() << "no error raised";
    } catch (const EStringListError& e) {
        EXPECT_EQ(e.Message(), "List index out of bounds (0)");
    }
}

TEST(HtmlExportFile, OverwritingALongerFileLeavesOnlyTheNewDocument)
{
    TempDir dir;
    const std::string path = dir.File("sites.html");
    // 5000 old bytes against 139 new ones: without truncation 4861 x characters would stay behind
    // the closing line.
    WriteFileBytes(path, Bytes(5000, 'x'));
    SaveExportDocument(path, BuildExportDocument(VectorList{}));
    EXPECT_EQ(AsText(ReadFileBytes(path)), kHead + kTail);
}

TEST(HtmlExportFile, MissingFolderFailsWithCreateError)
{
    TempDir dir;
    const std::string path = dir.File("no-such-folder/sites.html");
    try {
        SaveExportDocument(path, BuildExportDocument(VectorList{}));
        FAIL() << "no error raised";
    } catch (const EFCreateError& e) {
        EXPECT_EQ(e.Message(), "Cannot create file \"" + path + "\". No such file or directory");
    }
    EXPECT_FALSE(PathExists(path));
}

// The site database beside the executable is never written over, by any
// name that reaches it; told by the file the open reached, so a name that
// turns into a link to it just before the open is refused too. Any other file
// of the same bytes is written as usual.
TEST(HtmlExportFile, TheSiteDatabaseIsNeverWrittenOver)
{
    TempDir dir;
    // Makes the temporary folder count as the executable's folder, which turns the sitedb.dat in
    // it into the protected file.
    ScopedExecutablePath exe(dir.File("quorvel"));
    const std::string db = dir.File("sitedb.dat");
    const Bytes list = HexBytes("01 00000000 78DA 0300 00000001");
    ASSERT_EQ(::mkdir(dir.File("pages").c_str(), 0755), 0);
    const std::string page = dir.File("pages/page.html");
    FaultyFileSystem swapping;
    // The hook runs when page.html is about to be opened and swaps the plain file for a link to
    // the database. A check made on the path before the open would have seen an ordinary page.
    swapping.OnCall("openat", [&](int, const std::string& name) {
        if (name == "page.html") {
            ::unlink(page.c_str());
            ASSERT_EQ(::symlink(db.c_str(), page.c_str()), 0);
        }
    });
    const struct {
        const char* name;
        // Run inside the loop and not up front, since several cases make their link or file at the
        // same page path.
        std::function<std::string()> choose;
        FileSystem* fs; // null: the real one
        bool written;
    } cases[] = {
        {"by its name", [&] { return db; }, nullptr, false},
        {"by another spelling", [&] { return dir.File("pages/../sitedb.dat"); }, nullptr, false},
        {"a symbolic link to it", [&] {
             EXPECT_EQ(::symlink("../sitedb.dat", page.c_str()), 0);
             return page;
         }, nullptr, false},
        {"a second hard link", [&] {
             EXPECT_EQ(::link(db.c_str(), page.c_str()), 0);
             return page;
         }, nullptr, false},
        {"a page that becomes a link to it before the open", [&] {
             WriteFileBytes(page, Bytes(10, 'x'));
             return page;
         }, &swapping, false},
        {"a copy of it", [&] {
             WriteFileBytes(page, list);
             return page;
         }, nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh database and no page. Unlinking removes the link itself,
        // so a link from the case before does not take the database with it.
        WriteFileBytes(db, list);
        ::unlink(page.c_str());
        const std::string chosen = c.choose();
        // Taken after choose, so that what the case sets up is not mistaken for a change made by
        // the save.
        struct stat before = {};
        ASSERT_EQ(::stat(db.c_str(), &before), 0);
        // Optional because one case needs the hook. It goes in force after choose has written the
        // page, and is reset before the checks read the disk.
        std::optional<ScopedFileSystem> scope;
        if (c.fs)
            scope.emplace(*c.fs);
        const std::vector<std::string> document = BuildExportDocument(VectorList{{"a", {"b"}}});
        EXPECT_EQ(SaveExportDocument(chosen, document), c.written);
        scope.reset();
        struct stat after = {};
        ASSERT_EQ(::stat(db.c_str(), &after), 0);
        EXPECT_EQ(ReadFileBytes(db), list);
        // Equal bytes alone would miss a database that was rewritten with the same content; the
        // modification time shows that too.
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        if (c.written) {
            EXPECT_EQ(AsText(ReadFileBytes(chosen)), JoinExportDocument(document));
        }
    }
}

// A disk that refuses the bytes: at the write (full), or only at the close
// (quotas and network file systems report late write errors there).
class RefusingDisk : public FileSystem {
public:
    explicit RefusingDisk(bool atClose) : atClose_(atClose) {}
    ssize_t Write(int fd, const void* buffer, size_t count) override
    {
        if (atClose_)
            return FileSystem::Write(fd, buffer, count);
        errno = ENOSPC;
        return -1;
    }
    int Close(int fd) override
    {
        // The real close comes first, so the descriptor is released even when the caller is told
        // of a failure.
        const int rc = FileSystem::Close(fd);
        if (!atClose_)
            return rc;
        errno = EDQUOT;
        return -1;
    }

private:
    bool atClose_;
};

TEST(HtmlExportFile, ADiskThatRefusesTheBytesRaisesStreamWriteError)
{
    for (const bool atClose : {false, true}) {
        SCOPED_TRACE(atClose ? "close" : "write");
        TempDir dir;
        const std::string path = dir.File("sites.html");
        RefusingDisk refusing(atClose);
        // Declared after dir, so it ends first and the temporary folder is removed through the
        // usual file system.
        ScopedFileSystem scoped(refusing);
        try {
            SaveExportDocument(path, BuildExportDocument(VectorList{{"a", {"b"}}}));
            ADD_FAILURE() << "no error raised";
        } catch (const EWriteError& e) {
            // Both moments must give the same error. A save that ignored the result of close would
            // pass the first round and fail the second.
            EXPECT_EQ(e.Message(), "Stream write error");
        }
    }
}

} // namespace
