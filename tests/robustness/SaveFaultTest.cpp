// The site database when the file system fails a step of a save, and when
// "sitedb.dat" is not a regular file: the error that is reported, the old
// file byte for byte, no side file left, and the list in memory unchanged.
#include "platform/ExecutablePath.h"
#include "platform/Exceptions.h"
#include "tests/platform/FaultyFileSystem.h"
#include "tests/sitedb/CheckedModel.h"
#include "tests/sitedb/FakeWindows.h"
#include "tests/sitedb/ListFixtures.h"
#include "sitedb/SiteDatabase.h"
#include "listfile/TListViewExUnit.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs a TSiteDatabase on a file in a temporary folder and makes single file system calls fail
// during its loads and saves. The fixture can write a known two-entry file and load it; the tests
// then change the list and save it while a ScopedFileSystem puts a FaultyFileSystem in place.
// Catch turns what was raised into a class name and text, so that a table of cases can state them,
// with two empty strings for success. After the fault scope has ended, the tests compare three
// things: the bytes on disk, the names in the folder and the list in memory.
FakeMainWindow YesToDeleteAll()
{
    FakeMainWindow main;
    main.answerYes = true;
    return main;
}

struct Failure {
    std::string kind; // "" when nothing was raised
    std::string text;
};

// Only the Exception family is turned into a Failure. Anything else thrown passes through, so it
// cannot be mistaken for an expected error or for success.
template <typename F>
Failure Catch(F&& f)
{
    try {
        f();
    } catch (const Exception& e) {
        return {e.ClassName(), e.what()};
    }
    return {};
}

// The second entry has an extra text, "kept", after its address. It shows whether an update that
// changes the name and address leaves the remaining texts alone.
const PlainList kOld = {{"Old one", {"http://old1/"}}, {"Old two", {"http://old2/", "kept"}}};

// Uses lstat, so a symbolic link is reported as a link and not as what it points to. A path that
// cannot be examined gives 0, which matches no file type.
mode_t ModeOf(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

class SiteDatabaseFaults : public ::testing::Test {
protected:
    // Can be called again on a list that is already filled, because the load replaces the entries.
    // A failed ASSERT here only returns from this helper; the calling test goes on.
    void SeedAndLoad()
    {
        WriteFileBytes(db, oldBytes);
        database.LoadSiteDatabase();
        ASSERT_EQ(Model(), kOld);
    }
    PlainList Model() const { return ItemsOf(sites); }
    // Reads the file back with the list loader and not through the database, so the check does not
    // touch the state under test. A file that fails to load gives nullopt, which differs from an
    // optional holding an empty list; entries read before the error are dropped.
    std::optional<PlainList> FileList() const
    {
        VectorList l;
        try {
            ListViewLoadFromFile(&l, db);
        } catch (const Exception&) {
            return std::nullopt;
        }
        return l.items;
    }

    TempDir dir;
    ScopedExecutablePath exe{dir.File("quorvel")};
    std::string db = dir.Path() + "//sitedb.dat";
    Bytes oldBytes = ListFile(kOld, true);
    FakeMainWindow main = YesToDeleteAll();
    TSiteList sites;
    CheckedModel checked{&sites};
    TSiteDatabase database{sites, main};
    FakeEntryWindow window;
};

// Every step of a save made to fail. Writes: the first is the 5-byte header,
// the second the whole zlib stream (a small list fits one output block). Each
// save is the first after the load, which reads the file once to compare it
// with what the load read (the first open, flock and close); the save's own
// calls come after it.
TEST_F(SiteDatabaseFaults, AFailureAtAnyStepOfASaveLeavesTheOldFile)
{
    const std::string create = "Cannot create file \"" + db + "\". ";
    const struct {
        const char* step;
        std::vector<Fault> faults;
        const char* kind; // "" when the save still goes through
        std::string text;
    } cases[] = {
        {"no fault", {}, "", ""},
        {"folder refuses, written in place", {{"open", 2, Fault::Fail, EACCES}}, "", ""},
        {"create refused", {{"open", 2, Fault::Fail, EACCES}, {"open", 3, Fault::Fail, EACCES}}, "EFCreateError",
         create + "Permission denied"},
        {"create, disk full", {{"open", 2, Fault::Fail, ENOSPC}}, "EFCreateError", create + "No space left on device"},
        {"create, lock", {{"flock", 2, Fault::Fail, EWOULDBLOCK}}, "EFCreateError",
         create + "Resource temporarily unavailable"},
        {"short writes only", {{"write", 1, Fault::Short}, {"write", 3, Fault::Short}}, "", ""},
        {"short header write, then disk full", {{"write", 1, Fault::Short}, {"write", 2, Fault::Fail, ENOSPC}},
         "EWriteError", "Stream write error"},
        {"short data write, then disk full", {{"write", 2, Fault::Short}, {"write", 3, Fault::Fail, ENOSPC}},
         "EWriteError", "Stream write error"},
        {"header write, disk full", {{"write", 1, Fault::Fail, ENOSPC}}, "EWriteError", "Stream write error"},
        {"data write, disk full", {{"write", 2, Fault::Fail, ENOSPC}}, "EWriteError", "Stream write error"},
        {"data write, i/o error", {{"write", 2, Fault::Fail, EIO}}, "EWriteError", "Stream write error"},
        {"data write moves nothing", {{"write", 2, Fault::Zero}}, "EWriteError", "Stream write error"},
        {"fsync", {{"fsync", 1, Fault::Fail, EIO}}, "EWriteError", "Stream write error"},
        {"close", {{"close", 2, Fault::Fail, EIO}}, "EWriteError", "Stream write error"},
        {"rename", {{"rename", 1, Fault::Fail, EACCES}}, "EFCreateError", create + "Permission denied"},
        {"rename, i/o error", {{"rename", 1, Fault::Fail, EIO}}, "EFCreateError", create + "Input/output error"},
        // Renamed, but the folder cannot be opened to flush it: the save stands.
        {"folder open", {{"opendir", 1, Fault::Fail, EMFILE}}, "", ""},
        {"folder fsync", {{"fsyncdir", 1, Fault::Fail, EIO}}, "EWriteError", "Stream write error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        SeedAndLoad(); // the database knows the file it replaces: no changed copy
        sites.AppendEntries({{"new", "http://new/"}});
        const PlainList inMemory = Model();
        FaultyFileSystem fs(c.faults);
        Failure failure;
        {
            ScopedFileSystem scope(fs);
            failure = Catch([&] { database.SaveSiteDatabase(); });
        }
        EXPECT_EQ(failure.kind, c.kind);
        EXPECT_EQ(failure.text, c.text);
        EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"sitedb.dat"}) << "a side file was left";
        EXPECT_TRUE(fs.OpenDescriptors().empty());
        EXPECT_EQ(Model(), inMemory) << "the list in memory is kept";
        if (*c.kind) {
            EXPECT_EQ(ReadFileBytes(db), oldBytes) << "the old file changed";
            // The next save, with the file system well again, writes the list.
            EXPECT_EQ(Catch([&] { database.SaveSiteDatabase(); }).kind, "");
        }
        EXPECT_EQ(FileList(), inMemory);
    }
}

TEST_F(SiteDatabaseFaults, AnEditCommandWhoseSaveFailsKeepsItsChangeForTheNextSave)
{
    const struct {
        const char* command;
        std::function<void()> run;
        PlainList after;
        bool closes; // the command closes its window (Add, Update) once saved
    } cases[] = {
        {"Add",
         [this] {
             window.fields[1] = QStringLiteral("Added");
             window.fields[2] = QStringLiteral("http://added/");
             database.AddSite(window);
         },
         {kOld[0], kOld[1], {"Added", {"http://added/"}}}, true},
        {"Update",
         [this] {
             // Rows count from 0, so this selects "Old two", the entry with the extra text.
             main.selected = 1;
             window.fields[1] = QStringLiteral("Renamed");
             window.fields[2] = QStringLiteral("http://renamed/");
             database.UpdateSite(window);
         },
         {kOld[0], {"Renamed", {"http://renamed/", "kept"}}}, true},
        {"Delete Entry",
         [this] {
             main.selected = 0;
             database.DeleteEntry();
         },
         {kOld[1]}, false},
        {"Delete All", [this] { database.DeleteAll(); }, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // The cases share the fixture's objects, so the list, the selection and the entry window
        // are reset; otherwise a selection or field text from one command would reach the next.
        sites.RemoveAll();
        main.selected = -1;
        window = FakeEntryWindow();
        SeedAndLoad();
        // The header is write 1 and goes through; the failure hits the data, when a new file has
        // already been started.
        FaultyFileSystem fs({{"write", 2, Fault::Fail, ENOSPC}});
        Failure failure;
        {
            ScopedFileSystem scope(fs);
            failure = Catch([&] { c.run(); });
        }
        EXPECT_EQ(failure.kind, "EWriteError");
        EXPECT_EQ(failure.text, "Stream write error");
        EXPECT_EQ(Model(), c.after) << "the change stays in memory";
        EXPECT_EQ(ReadFileBytes(db), oldBytes);
        EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"sitedb.dat"});
        EXPECT_FALSE(window.closed) << "the window stays open after a failed save";
        if (c.closes) {
            // Add has already emptied its fields when the save fails, while Update leaves the
            // typed text. The comparison goes through std::string because comparing two char
            // pointers would compare addresses.
            EXPECT_EQ(window.fields[1], c.command == std::string("Add") ? "" : "Renamed");
        }

        // The next save, with the disk well again, writes the change.
        database.SaveSiteDatabase();
        // For Delete All this expects a readable file with no entries, which is not the same as
        // the nullopt of an unreadable one.
        EXPECT_EQ(FileList(), c.after);
    }
}

TEST_F(SiteDatabaseFaults, WhatIsNotARegularFileLoadsAsNoFile)
{
    using Make = std::function<void(const TempDir&, const std::string&)>;
    const struct {
        const char* name;
        Make make;
        PlainList loads; // empty: counts as no file
    } cases[] = {
        {"directory", [](const TempDir&, const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0755), 0); }, {}},
        {"fifo", [](const TempDir&, const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, {}},
        {"dangling link",
         [](const TempDir&, const std::string& p) { ASSERT_EQ(::symlink("missing.dat", p.c_str()), 0); }, {}},
        {"link to a directory",
         [](const TempDir& d, const std::string& p) {
             ASSERT_EQ(::mkdir(d.File("folder").c_str(), 0755), 0);
             ASSERT_EQ(::symlink("folder", p.c_str()), 0);
         },
         {}},
        {"link to a real file",
         [this](const TempDir& d, const std::string& p) {
             WriteFileBytes(d.File("real.dat"), oldBytes);
             ASSERT_EQ(::symlink("real.dat", p.c_str()), 0);
         },
         kOld},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir fresh; // each case in a folder of its own
        ScopedExecutablePath here(fresh.File("quorvel"));
        db = fresh.Path() + "//sitedb.dat";
        c.make(fresh, db);
        const auto before = ListDir(fresh.Path());
        sites.RemoveAll();
        sites.AppendEntries({{"stale", "from before"}});
        main.label.clear();
        EXPECT_EQ(Catch([&] { database.LoadSiteDatabase(); }).kind, "");
        const PlainList expected = c.loads.empty() ? PlainList{{"stale", {"from before"}}} : c.loads;
        EXPECT_EQ(Model(), expected)
            << "no file: the list is not touched";
        EXPECT_EQ(main.label, CountText(sites.Count()));
        EXPECT_FALSE(database.DamagedCopyPending());
        EXPECT_EQ(ListDir(fresh.Path()), before) << "a load creates nothing";
    }
}

TEST_F(SiteDatabaseFaults, AFileThatCannotBeOpenedIsAnErrorAndIsNotSavedOver)
{
    WriteFileBytes(db, oldBytes);
    {
        FaultyFileSystem fs({{"open", 1, Fault::Fail, EACCES}});
        ScopedFileSystem scope(fs);
        const Failure failure = Catch([&] { database.LoadSiteDatabase(); });
        EXPECT_EQ(failure.kind, "EFOpenError");
        EXPECT_EQ(failure.text, "Cannot open file \"" + db + "\". Permission denied");
    }
    EXPECT_EQ(sites.Count(), 0);
    EXPECT_EQ(main.label, "Currently 0 sites in the database");
    // The failed load leaves a note that the file was never read, which makes the next save copy
    // it aside before replacing it.
    EXPECT_TRUE(database.DamagedCopyPending());
    sites.AppendEntries({{"typed", "http://typed/"}});

    // Still unreadable at the save: no copy can be made, so it is not replaced.
    {
        // A new object counts its calls from 1 again. The first open of this save is the one that
        // reads the old file for the copy, hence EFOpenError and not EFCreateError.
        FaultyFileSystem fs({{"open", 1, Fault::Fail, EACCES}});
        ScopedFileSystem scope(fs);
        const Failure failure = Catch([&] { database.SaveSiteDatabase(); });
        EXPECT_EQ(failure.kind, "EFOpenError");
    }
    EXPECT_EQ(ReadFileBytes(db), oldBytes);
    EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"sitedb.dat"});

    // Readable again: the copy is kept first, then the list is saved.
    EXPECT_EQ(Catch([&] { database.SaveSiteDatabase(); }).kind, "");
    EXPECT_EQ(ReadFileBytes(dir.File("sitedb.dat.damaged")), oldBytes);
    EXPECT_EQ(FileList(), (PlainList{{"typed", {"http://typed/"}}}));
}

TEST_F(SiteDatabaseFaults, SavingOverWhatIsNotARegularFile)
{
    const struct {
        const char* name;
        std::function<void(const TempDir&, const std::string&)> make;
        const char* kind;
        const char* reason;
        const char* writes; // the file that receives the list, beside the database
    } cases[] = {
        {"directory", [](const TempDir&, const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0755), 0); },
         "EFCreateError", "Is a directory", nullptr},
        {"fifo", [](const TempDir&, const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
         "EFCreateError", "Invalid argument", nullptr},
        {"dangling link",
         [](const TempDir&, const std::string& p) { ASSERT_EQ(::symlink("made.dat", p.c_str()), 0); }, "", "",
         "made.dat"},
        {"link to a real file",
         [this](const TempDir& d, const std::string& p) {
             WriteFileBytes(d.File("real.dat"), oldBytes);
             ASSERT_EQ(::symlink("real.dat", p.c_str()), 0);
         },
         "", "", "real.dat"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir fresh;
        ScopedExecutablePath here(fresh.File("quorvel"));
        db = fresh.Path() + "//sitedb.dat";
        c.make(fresh, db);
        const mode_t modeBefore = ModeOf(db);
        // As at start-up: the file is read before it is saved over, so the
        // save keeps no changed copy of it.
        EXPECT_EQ(Catch([&] { database.LoadSiteDatabase(); }).kind, "");
        sites.RemoveAll();
        sites.AppendEntries({{"saved", "http://saved/"}});
        const Failure failure = Catch([&] { database.SaveSiteDatabase(); });
        EXPECT_EQ(failure.kind, c.kind);
        EXPECT_EQ(ModeOf(db) & S_IFMT, modeBefore & S_IFMT) << "the name keeps its kind";
        if (*c.kind) {
            EXPECT_EQ(failure.text, "Cannot create file \"" + db + "\". " + c.reason);
            continue;
        }
        EXPECT_TRUE(S_ISLNK(ModeOf(db))) << "the link stays a link";
        EXPECT_EQ(LoadedList(fresh.File(c.writes)), (PlainList{{"saved", {"http://saved/"}}}));
        EXPECT_EQ(ListDir(fresh.Path()), (std::vector<std::string>{std::string(c.writes), "sitedb.dat"}));
    }
}

} // namespace
