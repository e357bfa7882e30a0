// The site database beside the executable: its path, its load, and the
// copies kept of what a save would otherwise lose.
#include "platform/ExecutablePath.h"
#include "platform/Exceptions.h"
#include "tests/platform/FaultyFileSystem.h"
#include "tests/sitedb/CheckedModel.h"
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

const PlainList kThree = {{"One", {"http://1/"}}, {"Two", {"http://2/", "kept"}}, {"Three", {"http://3/"}}};

// The file beside the executable: its folder as the executable's path gives
// it, separator and all, then "/sitedb.dat". The pair names the same file as
// one separator would.
TEST_F(SiteDatabaseTest, PathIsBesideTheExecutableWithTheDoubleSeparator)
{
    EXPECT_EQ(SiteDatabasePath(), dir.Path() + "//sitedb.dat");
    const struct {
        const char* executable;
        const char* folder;
        const char* path;
    } cases[] = {
        {"/home/ann/.local/lib/quorvel/quorvel", "/home/ann/.local/lib/quorvel/",
         "/home/ann/.local/lib/quorvel//sitedb.dat"},
        {"/opt/q/bin/quorvel", "/opt/q/bin/", "/opt/q/bin//sitedb.dat"},
        {"/quorvel", "/", "//sitedb.dat"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.executable);
        ScopedExecutablePath elsewhere(c.executable);
        EXPECT_EQ(SiteDatabaseFolder(), c.folder);
        EXPECT_EQ(SiteDatabasePath(), c.path);
    }
    EXPECT_EQ(SiteDatabasePath(), dir.Path() + "//sitedb.dat") << "the stand-in before comes back";
    WriteFileBytes(dir.File("sitedb.dat"), ListFile(kThree, true)); // by the one-separator name
    database.LoadSiteDatabase();
    EXPECT_EQ(ItemsOf(sites), kThree) << "the pair names the same file";
}

TEST_F(SiteDatabaseTest, AnExecutablePathThatCannotBeFoundFailsEveryUseAndWritesNothing)
{
    Seed(kThree);
    ScopedExecutablePath lost{ExecutablePathNotFound{EACCES}};
    try {
        SiteDatabasePath();
        ADD_FAILURE() << "no path may be made up without the executable's own";
    } catch (const EOSError& error) {
        EXPECT_STREQ(error.what(), "Cannot find the program's own path (/proc/self/exe). Permission denied");
    }
    const Bytes before = ReadFileBytes(db);
    EXPECT_THROW(database.SaveSiteDatabase(), EOSError);
    EXPECT_THROW(database.AddSite(window), EOSError) << "a command stops at its save";
    EXPECT_FALSE(window.closed);
    EXPECT_EQ(ReadFileBytes(db), before);
    EXPECT_FALSE(PathExists("/sitedb.dat")) << "nothing lands at the root";
}

TEST_F(SiteDatabaseTest, LoadWithNoFileCreatesNothingAndShowsZero)
{
    database.LoadSiteDatabase();
    EXPECT_EQ(main.label, "Currently 0 sites in the database");
    EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{});
    database.SaveSiteDatabase();
    EXPECT_EQ(ReadFileBytes(db), HexBytes("01 00000000 78DA 0300 00000001"));
}

TEST_F(SiteDatabaseTest, LoadShowsTheFilesEntriesInOrder)
{
    WriteFileBytes(db, ListFile(kThree, false));
    database.LoadSiteDatabase();
    EXPECT_EQ(ModelList(), kThree);
    EXPECT_EQ(main.label, "Currently 3 sites in the database");
    database.SaveSiteDatabase(); // plain in, compressed out
    EXPECT_EQ(ReadFileBytes(db)[0], 1);
    EXPECT_EQ(FileList(), kThree);
}

// A load that fails part-way shows the rows it read, and the count label
// counts them, as after a load that succeeds.
TEST(SiteDatabaseLoad, AFailedLoadCountsTheRowsItRead)
{
    const PlainList three = {{"One", {"http://1/"}}, {"Two", {"http://2/"}}, {"Three", {"http://3/"}}};
    const Bytes plain = ListFile(three, false);
    Bytes compressedCut = ListFile(NumberedSites(400, "Site #", "http://#.example/"), true);
    compressedCut.resize(compressedCut.size() / 2);
    const struct {
        const char* name;
        Bytes bytes;
        int rows; // read before the failure; -1: some, not known in advance
    } cases[] = {
        {"plain, cut inside its third record", Bytes(plain.begin(), plain.end() - 100), 2},
        {"plain, cut inside its first record", Bytes(plain.begin(), plain.begin() + 5 + 100), 0},
        {"compressed, cut in half", compressedCut, -1},
        {"compressed, a broken stream", Concat({HexBytes("01 03000000"), HexBytes("78DA FF 000000")}), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ScopedExecutablePath exe{dir.File("quorvel")};
        WriteFileBytes(dir.File("sitedb.dat"), c.bytes);
        FakeMainWindow main;
        TSiteList sites;
        TSiteDatabase database{sites, main};
        EXPECT_THROW(database.LoadSiteDatabase(), Exception);
        if (c.rows >= 0) {
            EXPECT_EQ(sites.Count(), c.rows);
        } else {
            EXPECT_GT(sites.Count(), 0) << "the case reads some rows";
            EXPECT_LT(sites.Count(), 400);
        }
        EXPECT_EQ(main.label, CountText(sites.Count()));
    }
}

TEST_F(SiteDatabaseTest, AFailedLoadKeepsTheDamagedFileBesideTheNextSave)
{
    Bytes damaged = ListFile(kThree, true);
    damaged.resize(damaged.size() / 2);
    WriteFileBytes(db, damaged);
    EXPECT_THROW(database.LoadSiteDatabase(), EReadError);
    EXPECT_TRUE(database.DamagedCopyPending());
    WriteFileBytes(dir.File("sitedb.dat.damaged"), HexBytes("AA")); // an earlier copy stays
    database.SaveSiteDatabase();
    EXPECT_EQ(ReadFileBytes(dir.File("sitedb.dat.damaged")), HexBytes("AA"));
    EXPECT_EQ(ReadFileBytes(dir.File("sitedb.dat.damaged.2")), damaged);
    EXPECT_EQ(FileList(), ModelList());
    database.SaveSiteDatabase(); // only the first save copies
    EXPECT_EQ(ListDir(dir.Path()),
              (std::vector<std::string>{"sitedb.dat", "sitedb.dat.damaged", "sitedb.dat.damaged.2"}));
}

// Before a save replaces the file, what another program put there since this
// copy last read or wrote it is kept beside it; a damaged file that was
// replaced meanwhile is kept as changed, not as damaged.
TEST_F(SiteDatabaseTest, WhatAnotherProgramPutThereIsKeptBeforeTheSave)
{
    const Bytes ours = ListFile(kThree, true);
    const Bytes theirs = ListFile({{"Theirs", {"http://theirs/"}}}, true);
    Bytes sameSize = ours;
    sameSize[10] ^= 0xFF;
    Bytes damaged = ours;
    damaged.resize(ours.size() / 2);
    const Bytes earlierCopy = HexBytes("AA BB");

    std::string folder, path; // of the case at hand
    const auto rewrite = [&](const Bytes& bytes) { WriteFileBytes(path, bytes); };
    // Another program's save: its own file, renamed over the database. With
    // sameTimes it even carries the old file's times, so only the inode differs.
    const auto replace = [&](const Bytes& bytes, bool sameTimes) {
        const std::string theirFile = folder + "/their.tmp";
        WriteFileBytes(theirFile, bytes);
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (sameTimes) {
            ASSERT_EQ(::utimensat(AT_FDCWD, theirFile.c_str(), times, 0), 0);
        }
        ASSERT_EQ(::rename(theirFile.c_str(), path.c_str()), 0);
    };
    const auto laterTime = [&] {
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        const struct timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec + 1, st.st_mtim.tv_nsec}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    std::function<void()> ourFailedSaveInPlace; // set per case below

    const struct {
        const char* name;
        Bytes atLoad; // empty: no file at start-up
        std::function<void(FaultyFileSystem&)> duringLoad;
        std::function<void()> meanwhile;
        std::map<std::string, Bytes> kept;
    } cases[] = {
        {"unchanged", ours, {}, {}, {}},
        {"rewritten in place", ours, {}, [&] { rewrite(theirs); }, {{".changed", theirs}}},
        {"same size, later time", ours, {}, [&] { rewrite(sameSize); laterTime(); }, {{".changed", sameSize}}},
        {"replaced, same size and times", ours, {}, [&] { replace(sameSize, true); }, {{".changed", sameSize}}},
        {"removed", ours, {}, [&] { ::unlink(path.c_str()); }, {}},
        {"none at load, made meanwhile", {}, {}, [&] { rewrite(theirs); }, {{".changed", theirs}}},
        {"an earlier changed copy stays", ours, {},
         [&] {
             WriteFileBytes(path + ".changed", earlierCopy);
             rewrite(theirs);
         },
         {{".changed", earlierCopy}, {".changed.2", theirs}}},
        {"damaged, left as it is", damaged, {}, {}, {{".damaged", damaged}}},
        {"damaged, then replaced", damaged, {}, [&] { replace(theirs, false); }, {{".changed", theirs}}},
        {"damaged, then removed", damaged, {}, [&] { ::unlink(path.c_str()); }, {}},
        // What the load read is told by its descriptor: a stat by name before
        // the open, or after it, would see another file than the one read.
        {"replaced just before the load opens it", ours,
         [&](FaultyFileSystem& fs) {
             fs.OnCall("open", [&](int n, const std::string&) {
                 if (n == 1)
                     replace(theirs, false);
             });
         },
         {}, {}},
        {"replaced just after the load opened it", ours,
         [&](FaultyFileSystem& fs) {
             fs.OnCall("flock", [&](int n, const std::string&) {
                 if (n == 1)
                     replace(theirs, false);
             });
         },
         {}, {{".changed", theirs}}},
        // Written in place, a failed save has changed the file itself.
        {"our own save in place failed part-way", ours, {}, [&] { ourFailedSaveInPlace(); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir fresh;
        folder = fresh.Path();
        ScopedExecutablePath exe(fresh.File("quorvel"));
        path = fresh.Path() + "//sitedb.dat";
        if (!c.atLoad.empty())
            WriteFileBytes(path, c.atLoad);
        TSiteList list;
        CheckedModel checked(&list);
        TSiteDatabase db(list, main);
        ourFailedSaveInPlace = [&] {
            list.AppendEntries({{"more", "http://more/"}}); // a header that differs from the file's
            // The first open is the read that compares the file with what
            // the load read. Writes 1 to 3 make the journal, 4 is the
            // header, 5 the records.
            FaultyFileSystem fs({{"open", 2, Fault::Fail, EACCES}, {"write", 5, Fault::Fail, ENOSPC}});
            ScopedFileSystem scope(fs);
            EXPECT_THROW(db.SaveSiteDatabase(), EWriteError);
            EXPECT_EQ(fs.Calls("write"), 6) << "the failure was meant to come part-way, the old bytes to go back";
            EXPECT_EQ(ReadFileBytes(path), ours) << "the old bytes are back";
        };
        {
            FaultyFileSystem fs;
            if (c.duringLoad)
                c.duringLoad(fs);
            ScopedFileSystem scope(fs);
            try {
                db.LoadSiteDatabase();
            } catch (const EReadError&) {
                EXPECT_EQ(c.atLoad, damaged);
            }
        }
        if (c.meanwhile)
            c.meanwhile();
        db.SaveSiteDatabase();

        std::vector<std::string> names = {"sitedb.dat"};
        for (const auto& [tag, bytes] : c.kept) {
            names.push_back("sitedb.dat" + tag);
            if (PathExists(path + tag)) {
                EXPECT_EQ(ReadFileBytes(path + tag), bytes) << tag;
            }
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(ListDir(fresh.Path()), names);
        EXPECT_EQ(LoadedList(path), ItemsOf(list));
        db.SaveSiteDatabase();
        EXPECT_EQ(ListDir(fresh.Path()), names) << "the next save keeps nothing more";
    }
}

// Whether a close whose save failed may end: only while the list holds
// nothing that the file lacks. Every step below is followed by a save that
// fails before it touches the file, as the close's would.
TEST(SiteFileNothingUnsaved, OnlyWhileTheListAndTheFileHoldTheSame)
{
    const Bytes ours = ListFile(kThree, true);
    Bytes damaged = ours;
    damaged.resize(ours.size() / 2);
    std::string path; // of the case at hand
    // The save of a command, or of the close, failing at its rename.
    const auto failingSave = [](TSiteDatabase& db, void (TSiteDatabase::*command)()) {
        FaultyFileSystem fs({{"rename", 1, Fault::Fail, EIO}});
        ScopedFileSystem scope(fs);
        EXPECT_THROW((db.*command)(), EFCreateError);
    };
    const auto replaced = [&] {
        WriteFileBytes(path + ".new", ListFile({{"Theirs", {"http://theirs/"}}}, true));
        ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
    };
    FakeMainWindow main;
    const struct {
        const char* name;
        Bytes atLoad; // empty: no file
        std::function<void(TSiteList&, TSiteDatabase&)> then;
        bool nothingUnsaved;
    } cases[] = {
        {"loaded", ours, {}, true},
        {"no file, an empty list", {}, {}, true},
        {"a load that failed part-way", damaged, {}, true},
        {"a Delete Entry with nothing selected", ours,
         [&](TSiteList&, TSiteDatabase& db) { failingSave(db, &TSiteDatabase::DeleteEntry); }, true},
        {"a rename in place", ours,
         [](TSiteList& list, TSiteDatabase&) { list.setData(list.index(0, 0), QStringLiteral("New"), Qt::EditRole); },
         false},
        {"an entry added, its save failed", ours,
         [&](TSiteList& list, TSiteDatabase& db) {
             list.AppendEntries({{"more", "http://more/"}});
             failingSave(db, &TSiteDatabase::SaveSiteDatabase);
         },
         false},
        {"an entry added, then saved", ours,
         [&](TSiteList& list, TSiteDatabase& db) {
             list.AppendEntries({{"more", "http://more/"}});
             db.SaveSiteDatabase();
         },
         true},
        {"the file replaced by another program", ours, [&](TSiteList&, TSiteDatabase&) { replaced(); }, false},
        {"the file removed", ours, [&](TSiteList&, TSiteDatabase&) { ::unlink(path.c_str()); }, false},
        {"an empty list, its file replaced", HexBytes("01 00000000 78DA 0300 00000001"),
         [&](TSiteList&, TSiteDatabase&) { replaced(); }, true},
        // The folder refuses the temporary file (the save's first open, after
        // the read that compares the file with what the load read), so the
        // save goes in place: three
        // writes make the journal (the old bytes, the path, the trailer),
        // the fourth is the file's header, the fifth its body.
        {"our own save in place failed before the file's first byte", ours,
         [&](TSiteList&, TSiteDatabase& db) {
             FaultyFileSystem fs({{"open", 2, Fault::Fail, EACCES}, {"write", 4, Fault::Fail, ENOSPC}});
             ScopedFileSystem scope(fs);
             EXPECT_THROW(db.SaveSiteDatabase(), EWriteError);
         },
         true},
        // Written part-way, the file had its old bytes put back, but it is not
        // the file as read any more: in doubt, the window stays.
        {"our own save in place failed part-way", ours,
         [&](TSiteList&, TSiteDatabase& db) {
             FaultyFileSystem fs({{"open", 2, Fault::Fail, EACCES}, {"write", 5, Fault::Fail, ENOSPC}});
             ScopedFileSystem scope(fs);
             EXPECT_THROW(db.SaveSiteDatabase(), EWriteError);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir fresh;
        ScopedExecutablePath exe(fresh.File("quorvel"));
        path = fresh.File("sitedb.dat");
        if (!c.atLoad.empty())
            WriteFileBytes(path, c.atLoad);
        TSiteList list;
        TSiteDatabase db(list, main);
        try {
            db.LoadSiteDatabase();
        } catch (const EReadError&) {
            EXPECT_EQ(c.atLoad, damaged);
        }
        if (c.then)
            c.then(list, db);
        if (PathExists(path))
            failingSave(db, &TSiteDatabase::SaveSiteDatabase); // the close's
        EXPECT_EQ(db.NothingUnsaved(), c.nothingUnsaved);
    }
}

} // namespace
