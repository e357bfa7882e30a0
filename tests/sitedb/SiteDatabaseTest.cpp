// The edit commands, step by step, with stand-ins for the windows that record
// what the commands ask of them.
#include "platform/ExecutablePath.h"
#include "platform/Exceptions.h"
#include "tests/platform/FaultyFileSystem.h"
#include "tests/sitedb/FakeWindows.h"
#include "tests/sitedb/ListFixtures.h"
#include "tests/sitedb/SiteDatabaseFixture.h"
#include "sitedb/SiteDatabase.h"
#include "listfile/TListViewExUnit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <map>
#include <sys/stat.h>

namespace {

// "Two" has a sub-item beyond its URL, so an edit that rebuilds the row instead of changing it
// loses "kept" and fails the comparison.
const PlainList kThree = {{"One", {"http://1/"}}, {"Two", {"http://2/", "kept"}}, {"Three", {"http://3/"}}};

TEST(CountText, PluralDecimalNoGrouping)
{
    // 1 still takes the plural, and 100000 is long enough to show a thousands separator if one
    // were added.
    for (auto [n, text] : {std::pair{0, "Currently 0 sites in the database"},
                           std::pair{1, "Currently 1 sites in the database"},
                           std::pair{100000, "Currently 100000 sites in the database"}})
        EXPECT_EQ(CountText(n), QString::fromLatin1(text));
}

// The fields are cleared only after both are read, and the label already counts the new entry: 3 +
// 1 = 4. Closing comes last.
TEST_F(SiteDatabaseTest, AddRunsItsStepsInOrder)
{
    Seed(kThree);
    window.fields[1] = QStringLiteral("New");
    window.fields[2] = QStringLiteral("http://new/");
    database.AddSite(window);
    EXPECT_EQ(log.Joined(), "read 1;read 2;set 1 '';set 2 '';label Currently 4 sites in the database;close;");
    PlainList expected = kThree;
    expected.push_back({"New", {"http://new/"}});
    EXPECT_EQ(ModelList(), expected);
    VectorList atClose;
    // Saving leaves no step in the log, so its order is proved by parsing the file's bytes as the
    // window saw them when it closed.
    TMemoryStream s(window.fileAtClose);
    ListViewLoadFromStream(&atClose, &s);
    EXPECT_EQ(atClose.items, expected) << "saved before the window closed";
}

// Nothing is seeded, so Add also has to create the file. The empty URL is stored as one empty
// sub-item, not as none; an entry with no sub-item makes UpdateSite throw.
TEST_F(SiteDatabaseTest, AddWithEmptyFieldsAddsAnEmptyEntry)
{
    database.AddSite(window);
    EXPECT_EQ(ModelList(), (PlainList{{"", {""}}}));
    EXPECT_EQ(FileList(), ModelList());
    EXPECT_TRUE(window.closed);
}

TEST_F(SiteDatabaseTest, AFailingSaveStopsTheCommandWhereItFails)
{
    // A directory at the database path makes the save fail after the list, fields and label have
    // changed, but before the close.
    ASSERT_EQ(::mkdir(db.c_str(), 0755), 0); // a folder where the file should be
    window.fields[1] = QStringLiteral("n");
    try {
        database.AddSite(window);
        ADD_FAILURE() << "save into a folder succeeded";
    } catch (const EFCreateError& e) {
        EXPECT_EQ(e.Message(), "Cannot create file \"" + db + "\". Is a directory");
    }
    // Nothing is rolled back: the entry stays in the list without being on disk, and the open
    // window has already lost its texts.
    EXPECT_EQ(sites.Count(), 1) << "the change stays in memory";
    EXPECT_EQ(window.fields[1], "");
    EXPECT_EQ(main.label, "Currently 1 sites in the database");
    EXPECT_FALSE(window.closed);
}

TEST_F(SiteDatabaseTest, UpdateChangesTheSelectedRowAndKeepsFurtherSubItems)
{
    Seed(kThree);
    main.selected = 1;
    window.fields[1] = QStringLiteral("Zwei");
    window.fields[2] = QStringLiteral("http://zwei/");
    database.UpdateSite(window);
    // An update leaves the number of entries as it was, so the label needs no new count.
    EXPECT_EQ(log.Joined(), "read 1;read 2;close;") << "no label refresh";
    PlainList expected = kThree;
    expected[1] = {"Zwei", {"http://zwei/", "kept"}};
    EXPECT_EQ(ModelList(), expected);
    EXPECT_EQ(FileList(), expected);
}

TEST_F(SiteDatabaseTest, UpdateWithNoSelectionStillSavesAndCloses)
{
    // The file Seed wrote is removed, so finding the three entries on disk again proves that the
    // command saved even with no row to change.
    Seed(kThree);
    ::unlink(db.c_str());
    window.fields[1] = QStringLiteral("dropped");
    database.UpdateSite(window);
    EXPECT_EQ(ModelList(), kThree);
    EXPECT_EQ(FileList(), kThree);
    EXPECT_TRUE(window.closed);
}

// The caption is set before sub-item 0 is reached, and this entry has none. The exception
// therefore leaves the new name in memory, while the save and the close never run.
TEST_F(SiteDatabaseTest, UpdateOfAnEntryWithoutUrlSetsTheNameThenFails)
{
    Seed({{"bare", {}}});
    main.selected = 0;
    const Bytes before = ReadFileBytes(db);
    window.fields[1] = QStringLiteral("named");
    try {
        database.UpdateSite(window);
        ADD_FAILURE();
    } catch (const EListError& e) {
        EXPECT_STREQ(e.what(), "List index out of bounds (0)");
    }
    EXPECT_EQ(sites.Caption(0), "named");
    EXPECT_EQ(ReadFileBytes(db), before) << "nothing saved";
    EXPECT_FALSE(window.closed);
}

TEST_F(SiteDatabaseTest, DeleteEntryWithAndWithoutSelection)
{
    Seed(kThree);
    ::unlink(db.c_str());
    // With no row selected the list stays at three, yet the label is refreshed and the removed
    // file is written again.
    database.DeleteEntry();
    EXPECT_EQ(log.Joined(), "label Currently 3 sites in the database;");
    EXPECT_EQ(FileList(), kThree) << "written even with nothing selected";
    main.selected = 0;
    database.DeleteEntry();
    EXPECT_EQ(ModelList(), (PlainList{kThree[1], kThree[2]}));
    EXPECT_EQ(FileList(), ModelList());
    EXPECT_EQ(main.label, "Currently 2 sites in the database");
}

TEST_F(SiteDatabaseTest, DeleteAllAsksAndOnlyYesEmpties)
{
    Seed(kThree);
    // "No" has to run first: it leaves the three entries for the "yes" round to empty. Removing
    // the file in each round shows that the command saves after either answer.
    for (bool yes : {false, true}) {
        ::unlink(db.c_str());
        log.steps.clear();
        main.answerYes = yes;
        database.DeleteAll();
        const std::string count = yes ? "0" : "3";
        // The label step follows the question after a "no" as well, still with the count of 3.
        EXPECT_EQ(log.Joined(), "ask Are you sure you want to Delete all?;label Currently " + count +
                                    " sites in the database;");
        EXPECT_EQ(ModelList(), yes ? PlainList{} : kThree);
        EXPECT_EQ(FileList(), ModelList());
    }
}

} // namespace
