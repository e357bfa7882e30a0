// The import of a bookmarks file as a command: what it asks or says, what it
// appends, and that it saves once, with stand-ins for the windows.
#include "platform/Exceptions.h"
#include "platform/LongWork.h"
#include "tests/import/BrowserStores.h"
#include "tests/platform/FaultyFileSystem.h"
#include "tests/sitedb/SiteDatabaseFixture.h"
#include "tests/support/MemoryProbe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

// The list that most tests start from. Its URLs decide what counts as present, not its names, and
// the second sub-item of "Two" must survive an import that meets the same URL again.
const PlainList kThree = {{"One", {"http://1/"}}, {"Two", {"http://2/", "kept"}}, {"Three", {"http://3/"}}};

// A browser's export: one link the list has, two new ones (one of them twice),
// one whose URL no record holds, and a browser's own query.
const std::string kBookmarks = "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n"
                               "<TITLE>Bookmarks</TITLE>\n<H1>Bookmarks</H1>\n<DL><p>\n"
                               "  <DT><A HREF=\"http://2/\">Two again</A>\n"
                               "  <DT><H3>Folder</H3>\n  <DL><p>\n"
                               "    <DT><A HREF=\"http://new1/\" ADD_DATE=\"1\">New one</A>\n"
                               "    <DT><A HREF=\"http://new1/\">New one, twice</A>\n"
                               "  </DL><p>\n"
                               "  <DT><A HREF=\"http://long/" +
                               std::string(300, 'x') +
                               "\">Too long</A>\n"
                               "  <DT><A HREF=\"place:sort=8\">Recent</A>\n"
                               "  <DT><A HREF=\"http://new2/\">New &amp; two</A>\n"
                               "</DL><p>\n";

const PlainList kNew = {{"New one", {"http://new1/"}}, {"New & two", {"http://new2/"}}};

const char* const kQuestion = "Add the 2 new sites of \"bookmarks.html\" to the database?\n\n"
                              "Left out: 2 already present, 1 with a URL longer than the 255 bytes a site "
                              "can hold.";

// Adds to the database fixture a way to put an import file beside the database; the windows' log,
// the list and the database come from the base class.
class ImportCommand : public SiteDatabaseTest {
protected:
    // Writes the bytes unchanged into the test's own folder and returns the full path, which
    // ImportFile takes. The questions and notices show just the name.
    std::string Bookmarks(const std::string& name, const std::string& bytes)
    {
        const std::string path = dir.File(name);
        WriteFileBytes(path, Bytes(bytes.begin(), bytes.end()));
        return path;
    }
};

// Runs the same import twice, answered with No and then with Yes, and compares the log, the list
// in memory and the file on disk.
TEST_F(ImportCommand, AsksWithTheCountsAndOnlyYesAppendsTheNewSitesAndSavesOnce)
{
    const std::string file = Bookmarks("bookmarks.html", kBookmarks);
    for (bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "Yes" : "No");
        // Each pass needs the fresh start: the log is compared as a whole, so steps left from the
        // pass before would fail it.
        Seed(kThree);
        const Bytes before = ReadFileBytes(db);
        main.answerYes = yes;
        // Given no faults, it serves as a counter of calls. It comes after Seed so that the
        // writing of the starting list is not counted.
        FaultyFileSystem disk;
        ScopedFileSystem scope(disk);
        database.ImportFile(file);
        PlainList expected = kThree;
        if (yes) {
            expected.insert(expected.end(), kNew.begin(), kNew.end());
            EXPECT_EQ(log.Joined(), std::string("ask ") + kQuestion + ";label Currently 5 sites in the database;");
            // A save puts its file in place with one rename, so the number of renames is the
            // number of saves; saving after each added site would give 2.
            EXPECT_EQ(disk.Calls("rename"), 1) << "one save for the whole file";
            EXPECT_EQ(FileList(), expected);
        } else {
            EXPECT_EQ(log.Joined(), std::string("ask ") + kQuestion + ";");
            EXPECT_EQ(ReadFileBytes(db), before) << "saved after No";
        }
        // After No this is still kThree, after Yes the new sites follow the old ones in the file's
        // order.
        EXPECT_EQ(ModelList(), expected);
    }
}

TEST_F(ImportCommand, AFileWithNothingNewSaysSoAndChangesNothing)
{
    struct {
        const char* name;
        std::string bytes;
        const char* notice;
    } cases[] = {
        {"known.html", "<DL><DT><A HREF=\"http://1/\">One</A><DT><A HREF=\"http://3/\">3</A></DL>",
         "\"known.html\" has no new sites to add.\n\nLeft out: 2 already present."},
        {"no-links.html", "<p>just some words, no links</p>", "\"no-links.html\" has no new sites to add."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Seed(kThree);
        const Bytes before = ReadFileBytes(db);
        // Yes is set so that a question asked by mistake would not be hidden by a No that changes
        // nothing.
        main.answerYes = true;
        database.ImportFile(Bookmarks(c.name, c.bytes));
        EXPECT_EQ(log.Joined(), std::string("notice ") + c.notice + ";");
        EXPECT_EQ(ModelList(), kThree);
        EXPECT_EQ(ReadFileBytes(db), before);
    }
}

TEST_F(ImportCommand, AFileThatCannotBeReadRaisesItsErrorBeforeAnyQuestion)
{
    Seed(kThree);
    // A folder with the name of a bookmarks file: it exists, so it has to fail in another way than
    // the missing one, with a message of its own.
    ASSERT_EQ(::mkdir(dir.File("folder.html").c_str(), 0755), 0);
    struct {
        std::string path;
        std::string message;
    } cases[] = {
        {dir.File("missing.html"), "Cannot open file \"" + dir.File("missing.html") + "\". No such file or directory"},
        {dir.File("folder.html"), "Cannot open file \"" + dir.File("folder.html") + "\". Is a directory"},
    };
    main.answerYes = true;
    for (const auto& c : cases) {
        try {
            database.ImportFile(c.path);
            // Reached if ImportFile returns without throwing. An exception of another type passes
            // this handler and fails the test too.
            ADD_FAILURE() << c.path << " was read";
        } catch (const EFOpenError& error) {
            EXPECT_EQ(error.Message(), c.message);
        }
    }
    // Checked after both files: neither a question nor a notice came, as the error is left to the
    // caller to show.
    EXPECT_EQ(log.Joined(), "");
    EXPECT_EQ(ModelList(), kThree);
}

TEST_F(ImportCommand, AFailingSaveKeepsTheAddedSitesAsAFailingAddDoes)
{
    // The save cannot put its file where a folder stands. Seed is not called here, so the list
    // starts empty.
    ASSERT_EQ(::mkdir(db.c_str(), 0755), 0); // a folder where the file should be
    main.answerYes = true;
    EXPECT_THROW(database.ImportFile(Bookmarks("bookmarks.html", kBookmarks)), EFCreateError);
    PlainList expected = {{"Two again", {"http://2/"}}};
    expected.insert(expected.end(), kNew.begin(), kNew.end());
    EXPECT_EQ(ModelList(), expected) << "the sites stay in the list";
    // The label follows the list and not the file: it counts the added sites although the save
    // threw.
    EXPECT_EQ(main.label, "Currently 3 sites in the database");
}

TEST(ImportTexts, CountsInWords)
{
    struct {
        // In order: new sites, already present, URL too long, and the entries read before the
        // damage, with {} for an undamaged file. A 1 in the last place gives the singular, "only
        // its first entry".
        ImportCounts counts;
        const char* question;
        const char* nothing;
    } cases[] = {
        {{1, 0, 0, {}}, "Add the new site of \"f.html\" to the database?", "\"f.html\" has no new sites to add."},
        {{3, 1, 0, {}}, "Add the 3 new sites of \"f.html\" to the database?\n\nLeft out: 1 already present.",
         "\"f.html\" has no new sites to add.\n\nLeft out: 1 already present."},
        {{2, 0, 4, {}},
         "Add the 2 new sites of \"f.html\" to the database?\n\n"
         "Left out: 4 with a URL longer than the 255 bytes a site can hold.",
         "\"f.html\" has no new sites to add.\n\nLeft out: 4 with a URL longer than the 255 bytes a site can hold."},
        {{1, 0, 0, 1},
         "Add the new site of \"f.html\" to the database?\n\n"
         "The file is damaged: only its first entry could be read, the rest of it could not.",
         "\"f.html\" has no new sites to add.\n\n"
         "The file is damaged: only its first entry could be read, the rest of it could not."},
    };
    // Both texts get the same counts. NothingToImportText does not look at the number of new
    // sites, which is why the row with 3 of them still reads "no new sites".
    for (const auto& c : cases) {
        EXPECT_EQ(ImportQuestion(QStringLiteral("f.html"), c.counts), QString::fromUtf8(c.question));
        EXPECT_EQ(NothingToImportText(QStringLiteral("f.html"), c.counts), QString::fromUtf8(c.nothing));
    }
}

} // namespace

namespace {

// Adds nothing to its base; its own suite name lets a filter pick or leave out the test with the
// very large files.
class ImportRefusal : public ImportCommand {};

// A file of `size` bytes that costs no disk: a hole, with `start` at its start.
std::string SparseFile(const std::string& path, off_t size, const std::string& start = {})
{
    WriteFileBytes(path, Bytes(start.begin(), start.end()));
    // truncate() extends the file with zeros that take no blocks on file systems with holes. A
    // size below the length of the start would cut it; words.txt gives 25, just the length of its
    // text, and so has no hole.
    EXPECT_EQ(::truncate(path.c_str(), size), 0);
    return path;
}

std::string RandomFile(const std::string& path, std::size_t size)
{
    // The fixed seed and the engine, whose output the C++ standard lays down, give the same bytes
    // on each run.
    std::mt19937_64 random(20261217);
    Bytes bytes(size);
    // Eight bytes are filled from each draw. A size that is no multiple of 8 would leave up to 7
    // zero bytes at the end; the 256 MiB used here divide evenly.
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        const std::uint64_t r = random();
        std::memcpy(bytes.data() + i, &r, 8);
    }
    WriteFileBytes(path, bytes);
    return path;
}

TEST_F(ImportRefusal, AFileThatCanBeNeitherIsRefusedAtOnceNamingItAndNothingChanges)
{
    // Widened before the shift, so that 64 * kGiB is worked out as off_t; the result, 2 to the
    // 36th, does not fit a 32-bit int.
    constexpr off_t kGiB = off_t(1) << 30;
    struct {
        const char* name;
        // Called inside the loop, so a file is made when its turn comes and not while the table is
        // built.
        std::function<std::string(const std::string&)> make;
    } cases[] = {
        {"empty.html", [](const std::string& p) { return SparseFile(p, 0); }},
        {"words.txt", [](const std::string& p) { return SparseFile(p, 25, "just some words, no links"); }},
        {"random.bin", [](const std::string& p) { return RandomFile(p, std::size_t(256) << 20); }},
        {"zeros.img", [](const std::string& p) { return SparseFile(p, kGiB); }},
        {"holiday.mp4", [](const std::string& p) {
             // The length of 13 is needed because the text starts with NUL bytes, at which a plain
             // literal would end: 4 bytes of size, "ftypisom" and a "<". The literal is split
             // after \x20 as the f would otherwise belong to the escape.
             return SparseFile(p, 4 * kGiB, std::string("\0\0\0\x20" "ftypisom<", 13));
         }},
        {"text then zeros.html", [](const std::string& p) { return SparseFile(p, 64 * kGiB, "<a href=x>x</a>"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Seed(kThree);
        const FileSnapshot before = SnapshotOf(db);
        main.answerYes = true;
        // Made before the clock starts, so writing 256 MiB of random bytes is not counted as time
        // taken by the refusal.
        const std::string file = c.make(dir.File(c.name));
        const auto start = std::chrono::steady_clock::now();
        database.ImportFile(file);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("  %s: refused in %.3f s\n", c.name, seconds);
        // A limit that reading 64 GiB through could not meet, so the answer has to come from a
        // part of the file.
        EXPECT_LT(seconds, 1.0) << "not refused at once";
        // The whole log is this one notice: no question came before it, although Yes was set.
        EXPECT_EQ(log.Joined(), "notice " + NotImportableText(QString::fromUtf8(c.name)).toStdString() + ";");
        EXPECT_EQ(ModelList(), kThree);
        EXPECT_EQ(SnapshotOf(db), before);
        ::unlink(file.c_str());
    }
}

TEST(ImportTexts, TheRefusalNamesTheFileInOurOwnWords)
{
    EXPECT_EQ(NotImportableText(QStringLiteral("video.mp4")),
              "\"video.mp4\" is not a bookmarks file, so nothing was added. Drop what your browser keeps: the "
              "\"Bookmarks\" file of Chromium or Chrome, the \"places.sqlite\" file of Firefox or one of its "
              "bookmark backups, or the profile folder that holds them; or bookmarks exported as an HTML file, "
              "or a site list of this program.");
}

// Records flushed so that exactly these entries inflate, with the stream
// left unfinished: what follows decides how the file is damaged.
Bytes FlushedRecords(const PlainList& items)
{
    Bytes records = PlainRecords(items);
    // The zeros matter: deflateInit reads zalloc, zfree and opaque, and null there selects zlib's
    // own allocator.
    z_stream z = {};
    EXPECT_EQ(deflateInit(&z, 9), Z_OK);
    // Records that do not shrink grow by a few bytes, so the spare 1024 let the single deflate()
    // call below finish its flush.
    Bytes out(records.size() + 1024);
    z.next_in = records.data();
    z.avail_in = static_cast<uInt>(records.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    // A sync flush ends on a byte boundary with the input so far fully decodable, but writes
    // neither a last block nor the checksum, as Z_FINISH would. A reader gets the records and then
    // misses the end.
    EXPECT_EQ(deflate(&z, Z_SYNC_FLUSH), Z_OK);
    // avail_out is what deflate() left unused, so this keeps just the bytes written.
    out.resize(out.size() - z.avail_out);
    // Frees the stream. zlib reports an error for one ended before Z_FINISH, which is expected
    // here, so the result is not checked.
    deflateEnd(&z);
    return out;
}

// Another list: one entry the list has as it is, one of its URLs under
// another name, a new URL twice, texts in Windows-1252, an entry of several
// sub-items, one without a URL.
const PlainList kOther = {
    {"Two", {"http://2/"}},
    {"Two, renamed", {"http://2/"}},
    {"Caf\xE9 cr\xE8me", {"http://caf\xE9.example/"}},
    {"", {"http://nameless/"}},
    {"Twice", {"http://caf\xE9.example/"}},
    {"No URL", {}},
    {"More \x80", {"http://more/", "a second sub-item"}},
};
// A list file comes back whole: only the entry that the list has with the
// same name and URL is left out.
const PlainList kOtherNew = {
    {"Two, renamed", {"http://2/"}},
    {"Caf\xE9 cr\xE8me", {"http://caf\xE9.example/"}},
    {"", {"http://nameless/"}},
    {"Twice", {"http://caf\xE9.example/"}},
    {"More \x80", {"http://more/"}},
};

TEST_F(ImportCommand, AListFileIsImportedWithItsBytesWhateverItsName)
{
    const PlainList firstThree(kOther.begin(), kOther.begin() + 3);
    const PlainList firstFour(kOther.begin(), kOther.begin() + 4);
    const Bytes whole = PlainRecords(kOther);
    // The plain file cut `into` bytes into the entry after its first n.
    const auto cutPlain = [&](std::ptrdiff_t n, std::ptrdiff_t into) {
        const Bytes head = PlainRecords(PlainList(kOther.begin(), kOther.begin() + n));
        const auto end = whole.begin() + static_cast<std::ptrdiff_t>(head.size());
        return Concat({Header(0, 7), head, Bytes(end, end + into)});
    };
    const PlainList firstTwoNew(kOtherNew.begin(), kOtherNew.begin() + 2);
    const PlainList firstThreeNew(kOtherNew.begin(), kOtherNew.begin() + 3);
    const PlainList firstFourNew(kOtherNew.begin(), kOtherNew.begin() + 4);
    struct {
        const char* name;
        Bytes bytes;
        PlainList added;
        const char* question;
    } cases[] = {
        {"sitedb.dat", ListFile(kOther, true), kOtherNew,
         "Add the 5 new sites of \"sitedb.dat\" to the database?\n\nLeft out: 1 already present."},
        {"sitedb.dat.changed", ListFile(kOther, false), kOtherNew,
         "Add the 5 new sites of \"sitedb.dat.changed\" to the database?\n\nLeft out: 1 already present."},
        {"old list.txt", ListFile(kOther, true), kOtherNew,
         "Add the 5 new sites of \"old list.txt\" to the database?\n\nLeft out: 1 already present."},
        // Its one entry's records fill the file to its last byte.
        {"one entry.dat", ListFile({kOther[6]}, false), {kOtherNew[4]},
         "Add the new site of \"one entry.dat\" to the database?"},
        {"cut plain.damaged", cutPlain(4, 300), firstThreeNew,
         "Add the 3 new sites of \"cut plain.damaged\" to the database?\n\nLeft out: 1 already present.\n\n"
         "The file is damaged: only its first 4 entries could be read, the rest of it could not."},
        {"cut after no URL.damaged", cutPlain(6, 100), firstFourNew, // the sixth entry has no URL
         "Add the 4 new sites of \"cut after no URL.damaged\" to the database?\n\nLeft out: 1 already present.\n\n"
         "The file is damaged: only its first 6 entries could be read, the rest of it could not."},
        // The last entry's name and URL are whole, its second sub-item is not.
        {"cut in a second sub-item.damaged", cutPlain(6, 260 + 256 + 100), kOtherNew,
         "Add the 5 new sites of \"cut in a second sub-item.damaged\" to the database?\n\nLeft out: 1 already "
         "present.\n\nThe file is damaged: only its first 7 entries could be read, the rest of it could not."},
        {"cut in the last URL.damaged", cutPlain(6, 260 + 100), firstFourNew,
         "Add the 4 new sites of \"cut in the last URL.damaged\" to the database?\n\nLeft out: 1 already present.\n\n"
         "The file is damaged: only its first 6 entries could be read, the rest of it could not."},
        {"cut compressed.damaged", Concat({Header(1, 7), FlushedRecords(firstFour)}), firstThreeNew,
         "Add the 3 new sites of \"cut compressed.damaged\" to the database?\n\nLeft out: 1 already present.\n\n"
         "The file is damaged: only its first 4 entries could be read, the rest of it could not."},
        {"garbled.damaged", Concat({Header(1, 7), FlushedRecords(firstThree), Bytes(64, 0xFF)}), firstTwoNew,
         "Add the 2 new sites of \"garbled.damaged\" to the database?\n\nLeft out: 1 already present.\n\n"
         "The file is damaged: only its first 3 entries could be read, the rest of it could not."},
    };
    ASSERT_EQ(::mkdir(dir.File("elsewhere").c_str(), 0755), 0); // another folder's sitedb.dat
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Seed(kThree);
        const std::string file = dir.File("elsewhere/") + c.name;
        WriteFileBytes(file, c.bytes);
        main.answerYes = true;
        FaultyFileSystem disk;
        ScopedFileSystem scope(disk);
        database.ImportFile(file);
        EXPECT_EQ(log.Joined(), std::string("ask ") + c.question + ";label " +
                                    CountText(static_cast<int>(kThree.size() + c.added.size())).toStdString() + ";");
        PlainList expected = kThree;
        expected.insert(expected.end(), c.added.begin(), c.added.end());
        EXPECT_EQ(ModelList(), expected);
        EXPECT_EQ(FileList(), expected);
        EXPECT_EQ(disk.Calls("rename"), 1) << "one save for the whole file";
    }
}

// A kept copy dropped on an emptied list gives the list back as it was,
// entries that share a URL too; a bookmarks file of the same sites keeps its
// rule and takes a URL once.
TEST_F(ImportCommand, AKeptCopyRestoredIntoAnEmptyListComesBackWhole)
{
    const PlainList kept = {{"Home", {"http://home/"}}, {"Home, again", {"http://home/"}},
                            {"Home", {"http://home/"}}, {"Other", {"http://other/"}}};
    const std::string copy = dir.File("sitedb.dat.changed");
    WriteFileBytes(copy, ListFile(kept, true));
    Seed({});
    main.answerYes = true;
    database.ImportFile(copy);
    EXPECT_EQ(log.Joined(), "ask Add the 4 new sites of \"sitedb.dat.changed\" to the database?;label " +
                                CountText(4).toStdString() + ";");
    EXPECT_EQ(FileList(), kept);

    Seed({});
    database.ImportFile(Bookmarks("same.html", "<a href=\"http://home/\">Home</a><a href=\"http://home/\">Home, "
                                              "again</a><a href=\"http://other/\">Other</a>"));
    EXPECT_EQ(log.Joined(), "ask Add the 2 new sites of \"same.html\" to the database?\n\nLeft out: 1 already "
                            "present.;label " + CountText(2).toStdString() + ";");
    EXPECT_EQ(FileList(), (PlainList{{"Home", {"http://home/"}}, {"Other", {"http://other/"}}}));
}

// What a browser keeps, dropped as it is: the file, its copy, the profile
// folder that holds it; a '<' in a title is no web page. A cut file gives
// what it holds before the cut, and says so.
TEST_F(ImportCommand, ABrowsersStoreIsReadAsTheFileOrItsProfileFolder)
{
    const std::string chromium = ChromiumBookmarksFixture();
    const std::string chromiumLeftOut =
        "\n\nLeft out: 1 already present, 1 with a URL longer than the 255 bytes a site can hold.";
    // Cut in the bookmarks bar: the mobile bookmarks before it in the file
    // come after what was read of the bar.
    const std::vector<ImportedSite> all = ChromiumFixtureSites();
    const std::vector<ImportedSite> cutSites = {all[0], all[1], {"Phone page", "http://phone.example/"}};
    ASSERT_EQ(::mkdir(dir.File("Default").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(dir.File("bookmarkbackups").c_str(), 0700), 0);
    struct {
        const char* drop; // what is dropped, in dir
        const char* file; // what is written there, in dir
        std::string bytes;
        std::vector<ImportedSite> added;
        std::string question;
    } cases[] = {
        {"Bookmarks", "Bookmarks", chromium, ChromiumFixtureSites(),
         "Add the 5 new sites of \"Bookmarks\" to the database?" + chromiumLeftOut},
        {"Bookmarks.bak", "Bookmarks.bak", chromium, ChromiumFixtureSites(),
         "Add the 5 new sites of \"Bookmarks.bak\" to the database?" + chromiumLeftOut},
        {"Default", "Default/Bookmarks", chromium, ChromiumFixtureSites(),
         "Add the 5 new sites of \"Default\" to the database?" + chromiumLeftOut},
        {"Bookmarks", "Bookmarks", chromium.substr(0, chromium.find("{ \"id\": \"8\"")), cutSites,
         "Add the 3 new sites of \"Bookmarks\" to the database?\n\n"
         "The file is damaged: only its first 3 entries could be read, the rest of it could not."},
        {"bookmarkbackups/bookmarks-2027-01-04_5_AbCdEfGhIjKl.jsonlz4",
         "bookmarkbackups/bookmarks-2027-01-04_5_AbCdEfGhIjKl.jsonlz4", JsonLz4(FirefoxBackupFixture()),
         FirefoxFixtureSites(), "Add the 5 new sites of \"bookmarks-2027-01-04_5_AbCdEfGhIjKl.jsonlz4\" to the database?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.bytes.size()));
        Seed(kThree);
        WriteFileBytes(dir.File(c.file), Bytes(c.bytes.begin(), c.bytes.end()));
        main.answerYes = true;
        database.ImportFile(dir.File(c.drop));
        EXPECT_EQ(log.Joined(), "ask " + c.question + ";label " +
                                    CountText(static_cast<int>(kThree.size() + c.added.size())).toStdString() + ";");
        PlainList expected = kThree;
        for (const ImportedSite& site : c.added)
            expected.push_back({site.name, {site.url}});
        EXPECT_EQ(FileList(), expected);
        ::unlink(dir.File(c.file).c_str());
    }
}

// Firefox's profile folder brings in the bookmarks of its places database;
// one that cannot be read is an error box, with nothing changed.
TEST_F(ImportCommand, AFirefoxProfileFolderIsReadAndAnUnreadableDatabaseChangesNothing)
{
    const std::string profile = dir.File("abcd1234.default-esr");
    ASSERT_EQ(::mkdir(profile.c_str(), 0700), 0);
    WritePlacesDatabase(profile + "/places.sqlite");
    Seed(kThree);
    main.answerYes = true;
    database.ImportFile(profile);
    EXPECT_EQ(log.Joined(), "ask Add the 5 new sites of \"abcd1234.default-esr\" to the database?;label " +
                                CountText(8).toStdString() + ";");
    PlainList expected = kThree;
    for (const ImportedSite& site : FirefoxFixtureSites())
        expected.push_back({site.name, {site.url}});
    EXPECT_EQ(FileList(), expected);

    Seed(kThree);
    const FileSnapshot before = SnapshotOf(db);
    Bytes cut = ReadFileBytes(profile + "/places.sqlite");
    cut.resize(cut.size() / 2);
    WriteFileBytes(profile + "/places.sqlite", cut);
    try {
        database.ImportFile(profile);
        ADD_FAILURE() << "a cut database was read";
    } catch (const EReadError& error) {
        EXPECT_EQ(error.Message(), "\"places.sqlite\" could not be read as Firefox's bookmarks: database disk image "
                                   "is malformed. Nothing was added.");
    }
    EXPECT_EQ(log.Joined(), "");
    EXPECT_EQ(ModelList(), kThree);
    EXPECT_EQ(SnapshotOf(db), before);
}

// A list file with no entries is a valid one and gets the plain notice, unlike a file of no bytes,
// which is refused. The broken one has a good list header and zlib header and then bytes that do
// not inflate, so it is called damaged and not refused.
TEST_F(ImportCommand, AListFileWithNothingNewOrNothingReadableSaysSo)
{
    struct {
        const char* name;
        Bytes bytes;
        const char* notice;
    } cases[] = {
        {"empty.dat", ListFile({}, true), "\"empty.dat\" has no new sites to add."},
        {"empty plain.dat", ListFile({}, false), "\"empty plain.dat\" has no new sites to add."},
        {"same.dat", ListFile(kThree, true), "\"same.dat\" has no new sites to add.\n\nLeft out: 3 already present."},
        {"broken.damaged", Concat({Header(1, 6), Bytes{0x78, 0xDA}, Bytes(64, 0xFF)}),
         "\"broken.damaged\" has no new sites to add.\n\nThe file is damaged: none of its entries could be read."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Seed(kThree);
        const FileSnapshot before = SnapshotOf(db);
        const std::string file = dir.File(c.name);
        WriteFileBytes(file, c.bytes);
        main.answerYes = true;
        database.ImportFile(file);
        EXPECT_EQ(log.Joined(), std::string("notice ") + c.notice + ";");
        EXPECT_EQ(ModelList(), kThree);
        // Nothing new means nothing to write, so the database file has to be the very one from
        // before.
        EXPECT_EQ(SnapshotOf(db), before);
    }
}

TEST_F(ImportCommand, AFailingReadOfAListFileIsAnErrorNotDamage)
{
    Seed(kThree);
    const std::string file = dir.File("other.dat");
    // An entry takes 260 + 256 = 516 bytes here, so 2000 of them make 1,032,000.
    WriteFileBytes(file, ListFile(NumberedSites(2000, "Site #", "http://s#/"), false)); // a megabyte, many reads
    main.answerYes = true;
    // The error comes in the middle, when whole entries have been read. They must not be offered
    // as the start of a damaged file, as the disk failed and not the list.
    FaultyFileSystem faulty({{"read", 40, Fault::Fail, EIO}});
    ScopedFileSystem scope(faulty);
    EXPECT_THROW(database.ImportFile(file), EReadError);
    EXPECT_EQ(log.Joined(), "");
    EXPECT_EQ(ModelList(), kThree);
}

TEST_F(ImportCommand, ProgressCoversTheWholeReadAndAStopChangesNothing)
{
    // Texts that do not pack well, so that the compressed file is some
    // blocks long too.
    std::mt19937 random(7);
    PlainList many;
    std::string html = "<DL>\n";
    // Both kinds of file are built from the same 5000 sites, so the cases differ in format and not
    // in content.
    for (int i = 0; i < 5000; ++i) {
        // The number in front keeps the URLs distinct whatever the random digits are. A URL stays
        // under 80 bytes, well within the limit of 255.
        std::string n = std::to_string(i) + "-";
        for (int k = 0; k < 60; ++k)
            n += "0123456789abcdef"[random() % 16];
        many.push_back({"Site " + n, {"http://s" + n + "/"}});
        html += "<DT><A HREF=\"http://s" + n + "/\" ICON=\"data:image/png;base64," + std::string(200, 'Q') +
                "\">Site " + n + "</A>\n";
    }
    struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"bookmarks.html", Bytes(html.begin(), html.end())},
        {"plain.dat", ListFile(many, false)},
        {"compressed.dat", ListFile(many, true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.File(c.name);
        WriteFileBytes(file, c.bytes);
        ProgressWindow window;
        // A second database on the fixture's list, since the window is given when a database is
        // made and this one has to show progress. The file is therefore written and loaded by
        // hand, without Seed.
        TSiteDatabase withProgress(sites, window);
        WriteFileBytes(db, ListFile(kThree, true));
        withProgress.LoadSiteDatabase();
        // Read to its end, with No for an answer.
        withProgress.ImportFile(file);
        // One name, the import's: loading the database just before asked this window for no read
        // progress.
        EXPECT_EQ(window.names, std::vector<QString>{QString::fromUtf8(c.name)});
        // An ASSERT, because back() below needs a report and half of the number has to be a point
        // inside the read.
        ASSERT_GT(window.reports.size(), 3u);
        EXPECT_EQ(window.reports.back().first, window.reports.back().second) << "the bar ends short of its end";
        EXPECT_GE(window.reports.back().first, static_cast<std::int64_t>(c.bytes.size()));
        // Stopped half-way: nothing asked, changed or saved.
        const FileSnapshot before = SnapshotOf(db);
        // Taken from the full run just done, so it has to come before the clear; after it the
        // value would be 0, which means no stop.
        window.stopAt = window.reports.size() / 2;
        window.reports.clear();
        // Yes this time, so a question asked in spite of the stop would lead to added sites and be
        // seen.
        window.answerYes = true;
        EXPECT_THROW(withProgress.ImportFile(file), EAbort);
        // The stopping report is recorded too, so equal numbers mean that none followed it.
        EXPECT_EQ(window.reports.size(), window.stopAt) << "read on after the stop";
        EXPECT_EQ(ModelList(), kThree);
        EXPECT_EQ(SnapshotOf(db), before);
    }
}

// Where the busy pointer would show: the read of the file at which the work
// first told its hook.
struct BusyAtRead : TBusyHook {
    // Must be set before the hook is installed, as Busy() reads it without a check.
    const FaultyFileSystem* disk = nullptr;
    // Stays 0 if the work does not call the hook at all, which fails the lower bound in the test.
    int busyAt = 0;
    void Busy() override { busyAt = disk->Calls("read"); }
    void Idle() override {}
};

TEST_F(ImportCommand, TheBusyPointerComesWithTheBytesReadNotWithTheLinksFound)
{
    // A few links with large favicons: many bytes, hardly any links.
    std::string html = "<DL>\n";
    for (int i = 0; i < 20; ++i)
        html += "<DT><A HREF=\"http://s" + std::to_string(i) + "/\" ICON=\"data:image/png;base64," +
                std::string(100000, 'Q') + "\">Site</A>\n";
    const std::string file = Bookmarks("icons.html", html);
    Seed(kThree);
    // A slow disk: each read takes 30 ms of the work's clock.
    std::chrono::steady_clock::time_point now{};
    // The work sees this variable as its time, so the test does not wait and the result does not
    // depend on the machine's speed.
    ScopedWorkClock clock([&now] { return now; });
    FaultyFileSystem disk;
    disk.OnCall("read", [&now](int, const std::string&) { now += std::chrono::milliseconds(30); });
    ScopedFileSystem scope(disk);
    BusyAtRead hook;
    hook.disk = &disk;
    ScopedBusyHook busy(hook);
    database.ImportFile(file);
    // Makes sure that the file takes far more reads than the few after which the pointer is due;
    // otherwise an early value would prove little.
    ASSERT_GT(disk.Calls("read"), 60);
    // Past the moment of 100 ms, at the next read or the one after.
    EXPECT_GE(hook.busyAt, 4) << "busy within the moment";
    // At 30 ms a read the clock shows 90 ms after three reads and 120 ms after four, so the fourth
    // is the first past 100 ms and the fifth is the one allowed after it.
    EXPECT_LE(hook.busyAt, 5) << "busy only " << hook.busyAt * 30 << " ms into the read";
}

// An import holds the file's sites while it runs; once it ends, however it
// ends, the program is back to about its size before it: the freed memory
// goes back to the system, not only to the allocator.
TEST_F(ImportCommand, TheMemoryHeldForAnImportIsGivenBackWhenItEnds)
{
    if (!kMeasureMemory)
        GTEST_SKIP() << "under AddressSanitizer the resident size says nothing of the code's";
    // 300,000 new sites: some 30 MB of bookmarks, about 100 MB while read.
    constexpr int kSites = 300000;
    {
        // Built in a block of its own so that the string is freed before the memory is measured.
        std::string html = "<DL>\n";
        for (int i = 0; i < kSites; ++i)
            html += "<DT><A HREF=\"http://site" + std::to_string(i) + ".example.org/a/page/of/it/" +
                    std::to_string(i * 7) + "\">Site number " + std::to_string(i) + "</A>\n";
        Bookmarks("many.html", html);
    }
    const std::string file = dir.File("many.html");
    ProgressWindow window;
    TSiteDatabase withProgress(sites, window);
    // What the first import of all sets up once (the parser's tables) is not
    // what an import holds.
    withProgress.ImportFile(Bookmarks("few.html", kBookmarks));
    // Has to be filled by a full read before a case can stop at three quarters of it, so the
    // declined case must stay first.
    std::size_t reports = 0; // of the whole read, as the first case learns
    const struct {
        const char* what;
        bool stop; // late in the read, at three quarters of its reports
    } cases[] = {{"declined", false}, {"stopped late in the read", true}, {"declined again", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFileBytes(db, ListFile(kThree, true));
        withProgress.LoadSiteDatabase();
#if defined(__GLIBC__)
        ::malloc_trim(0); // what the test itself freed is not the import's
#endif
        const long before = CurrentRssKiB();
        window.answerYes = false;
        // With 400 reports in the full read the second case would stop at the 300th, when most of
        // the sites are held.
        window.stopAt = c.stop ? reports * 3 / 4 : 0;
        window.reports.clear();
        if (c.stop)
            EXPECT_THROW(withProgress.ImportFile(file), EAbort);
        else
            withProgress.ImportFile(file);
        // The maximum keeps the number of the full read, as the stopped one makes fewer reports.
        reports = std::max(reports, window.reports.size());
        // Taken before ModelList() below, whose copy of the list would otherwise be measured with
        // it.
        const long after = CurrentRssKiB();
        std::printf("    %s: %ld KiB before, %ld KiB after\n", c.what, before, after);
        EXPECT_EQ(ModelList(), kThree);
        // A tenth of leeway for what the allocator keeps: from 20,000 KiB it allows 22,000, far
        // below the size of the sites held during the read.
        EXPECT_LE(after, before + before / 10) << "KiB held after the import";
    }
    // Done: what stays is what the list of the new sites may take, as the
    // program's memory allowance has it (2 x the texts + 64 bytes an entry +
    // 4 MiB for the copies of the compressor), with the kept body in it.
    WriteFileBytes(db, ListFile(kThree, true));
    withProgress.LoadSiteDatabase();
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
    const long before = CurrentRssKiB();
    window.answerYes = true;
    window.stopAt = 0;
    withProgress.ImportFile(file);
    const long after = CurrentRssKiB();
    ASSERT_EQ(sites.Count(), 3 + kSites);
    std::size_t texts = 0;
    for (int i = 0; i < sites.Count(); ++i)
        texts += sites.Caption(i).size() + sites.Url(i).size();
    // For the 300,003 entries the 64 bytes come to about 18 MiB, to which twice the length of the
    // names and URLs and the fixed 4 MiB are added.
    const std::size_t allowance = 2 * texts + 64 * static_cast<std::size_t>(sites.Count()) + (std::size_t{4} << 20);
    std::printf("    done: %ld KiB before, %ld KiB after, allowance %zu KiB\n", before, after, allowance / 1024);
    EXPECT_LE(static_cast<std::size_t>(after - before) * 1024, allowance);
}

} // namespace
