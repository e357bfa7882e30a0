// The import of a bookmarks file as a command: what it asks or says, what it
// appends, and that it saves once, with stand-ins for the windows.
#include "platform/Exceptions.h"
#include "tests/platform/FaultyFileSystem.h"
#include "tests/sitedb/SiteDatabaseFixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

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

class ImportCommand : public SiteDatabaseTest {
protected:
    std::string Bookmarks(const std::string& name, const std::string& bytes)
    {
        const std::string path = dir.File(name);
        WriteFileBytes(path, Bytes(bytes.begin(), bytes.end()));
        return path;
    }
};

TEST_F(ImportCommand, AsksWithTheCountsAndOnlyYesAppendsTheNewSitesAndSavesOnce)
{
    const std::string file = Bookmarks("bookmarks.html", kBookmarks);
    for (bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "Yes" : "No");
        Seed(kThree);
        const Bytes before = ReadFileBytes(db);
        main.answerYes = yes;
        FaultyFileSystem disk;
        ScopedFileSystem scope(disk);
        database.ImportFile(file);
        PlainList expected = kThree;
        if (yes) {
            expected.insert(expected.end(), kNew.begin(), kNew.end());
            EXPECT_EQ(log.Joined(), std::string("ask ") + kQuestion + ";label Currently 5 sites in the database;");
            EXPECT_EQ(disk.Calls("rename"), 1) << "one save for the whole file";
            EXPECT_EQ(FileList(), expected);
        } else {
            EXPECT_EQ(log.Joined(), std::string("ask ") + kQuestion + ";");
            EXPECT_EQ(ReadFileBytes(db), before) << "saved after No";
        }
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
        {"empty.html", "", "\"empty.html\" has no new sites to add."},
        {"text.txt", "just some words, no links", "\"text.txt\" has no new sites to add."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Seed(kThree);
        const Bytes before = ReadFileBytes(db);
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
            ADD_FAILURE() << c.path << " was read";
        } catch (const EFOpenError& error) {
            EXPECT_EQ(error.Message(), c.message);
        }
    }
    EXPECT_EQ(log.Joined(), "");
    EXPECT_EQ(ModelList(), kThree);
}

TEST_F(ImportCommand, AFailingSaveKeepsTheAddedSitesAsAFailingAddDoes)
{
    ASSERT_EQ(::mkdir(db.c_str(), 0755), 0); // a folder where the file should be
    main.answerYes = true;
    EXPECT_THROW(database.ImportFile(Bookmarks("bookmarks.html", kBookmarks)), EFCreateError);
    PlainList expected = {{"Two again", {"http://2/"}}};
    expected.insert(expected.end(), kNew.begin(), kNew.end());
    EXPECT_EQ(ModelList(), expected) << "the sites stay in the list";
    EXPECT_EQ(main.label, "Currently 3 sites in the database");
}

TEST(ImportTexts, CountsInWords)
{
    struct {
        ImportCounts counts;
        const char* question;
        const char* nothing;
    } cases[] = {
        {{1, 0, 0}, "Add the new site of \"f.html\" to the database?", "\"f.html\" has no new sites to add."},
        {{3, 1, 0}, "Add the 3 new sites of \"f.html\" to the database?\n\nLeft out: 1 already present.",
         "\"f.html\" has no new sites to add.\n\nLeft out: 1 already present."},
        {{2, 0, 4},
         "Add the 2 new sites of \"f.html\" to the database?\n\n"
         "Left out: 4 with a URL longer than the 255 bytes a site can hold.",
         "\"f.html\" has no new sites to add.\n\nLeft out: 4 with a URL longer than the 255 bytes a site can hold."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ImportQuestion(QStringLiteral("f.html"), c.counts), QString::fromUtf8(c.question));
        EXPECT_EQ(NothingToImportText(QStringLiteral("f.html"), c.counts), QString::fromUtf8(c.nothing));
    }
}

} // namespace
