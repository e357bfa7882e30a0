#include "platform/Exceptions.h"
#include "tests/platform/FaultyFileSystem.h"
#include "platform/FileStream.h"
#include "platform/RollbackJournal.h"

#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

mode_t ModeOf(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

struct Outcome {
    std::string kind; // "" when the save went through
    std::string text;
};

// Saves data to path the way the program does: write all, then commit.
Outcome Save(const std::string& path, const Bytes& data)
{
    try {
        TAtomicFileStream s(path);
        s.WriteBuffer(data.data(), static_cast<std::int64_t>(data.size()));
        s.Commit();
    } catch (const Exception& e) {
        return {e.ClassName(), e.what()};
    }
    return {};
}

// Save() with fs in place.
Outcome SaveThrough(FaultyFileSystem& fs, const std::string& path, const Bytes& data)
{
    ScopedFileSystem scope(fs);
    return Save(path, data);
}

class AtomicSave : public ::testing::Test {
protected:
    void SetUp() override
    {
        WriteFileBytes(path, oldBytes);
        ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    }

    TempDir dir;
    const std::string path = dir.File("sitedb.dat");
    const Bytes oldBytes = PatternBytes(5000, 7);
    const Bytes newBytes = PatternBytes(200000, 13);
};

TEST_F(AtomicSave, FaultAtEachStepLeavesTheOldFile)
{
    const std::string create = "Cannot create file \"" + path + "\". ";
    const struct {
        const char* name;
        std::vector<Fault> faults;
        const char* kind; // "" when the save still goes through
        std::string text;
        bool replaced; // the file holds the new bytes afterwards
    } cases[] = {
        {"no fault", {}, "", "", true},
        {"temporary name taken", {{"open", 1, Fault::Fail, EEXIST}}, "", "", true},
        {"file may not be written", {{"faccessat", 1, Fault::Fail, EACCES}}, "EFCreateError",
         create + "Permission denied", false},
        // A folder that refuses the temporary file: the bytes go into the file.
        {"folder refuses, written in place", {{"open", 1, Fault::Fail, EACCES}}, "", "", true},
        {"folder refuses (EPERM), written in place", {{"open", 1, Fault::Fail, EPERM}}, "", "", true},
        {"folder and file refuse", {{"open", 1, Fault::Fail, EACCES}, {"open", 2, Fault::Fail, EACCES}},
         "EFCreateError", create + "Permission denied", false},
        {"in place, lock", {{"open", 1, Fault::Fail, EACCES}, {"flock", 1, Fault::Fail, EWOULDBLOCK}},
         "EFCreateError", create + "Resource temporarily unavailable", false},
        // In place the journal comes first: its old bytes, the path and the
        // trailer are writes 1 to 3, its two flushes fsyncs 1 and 2. A
        // failure part-way puts the old bytes back from it.
        {"in place, first write", {{"open", 1, Fault::Fail, EACCES}, {"write", 4, Fault::Fail, ENOSPC}},
         "EWriteError", "Stream write error", false},
        {"in place, cut", {{"open", 1, Fault::Fail, EACCES}, {"ftruncate", 1, Fault::Fail, EIO}},
         "EWriteError", "Stream write error", false},
        {"in place, fsync", {{"open", 1, Fault::Fail, EACCES}, {"fsync", 3, Fault::Fail, EIO}},
         "EWriteError", "Stream write error", false},
        {"folder full", {{"open", 1, Fault::Fail, ENOSPC}}, "EFCreateError", create + "No space left on device", false},
        {"lock", {{"flock", 1, Fault::Fail, EIO}}, "EFCreateError", create + "Input/output error", false},
        {"permission bits", {{"fchmod", 1, Fault::Fail, EPERM}}, "EFCreateError", create + "Operation not permitted", false},
        {"short writes", {{"write", 1, Fault::Short}, {"write", 2, Fault::Short}}, "", "", true},
        {"disk full", {{"write", 1, Fault::Short}, {"write", 2, Fault::Fail, ENOSPC}}, "EWriteError", "Stream write error", false},
        {"write i/o error", {{"write", 1, Fault::Fail, EIO}}, "EWriteError", "Stream write error", false},
        {"write moves nothing", {{"write", 1, Fault::Zero}}, "EWriteError", "Stream write error", false},
        {"fsync", {{"fsync", 1, Fault::Fail, EIO}}, "EWriteError", "Stream write error", false},
        {"close", {{"close", 1, Fault::Fail, EIO}}, "EWriteError", "Stream write error", false},
        {"no second descriptor for the lock", {{"dup", 1, Fault::Fail, EMFILE}}, "", "", true},
        {"rollback name taken", {{"link", 1, Fault::Fail, EEXIST}}, "", "", true},
        {"no rollback link", {{"link", 1, Fault::Fail, EPERM}}, "", "", true},
        {"rename", {{"rename", 1, Fault::Fail, EACCES}}, "EFCreateError", create + "Permission denied", false},
        // Renamed, but the folder cannot be opened to flush it: the save stands.
        {"folder open", {{"opendir", 1, Fault::Fail, EMFILE}}, "", "", true},
        {"folder listing for leftovers", {{"opendir", 2, Fault::Fail, EMFILE}}, "", "", true},
        {"folder fsync", {{"fsyncdir", 1, Fault::Fail, EIO}}, "EWriteError", "Stream write error", false},
        // Without a rollback link the old file cannot come back; the save
        // still reports that it is not durable.
        {"folder fsync, no rollback",
         {{"link", 1, Fault::Fail, EPERM}, {"fsyncdir", 1, Fault::Fail, EIO}},
         "EWriteError", "Stream write error", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(path, oldBytes);
        FaultyFileSystem fs(c.faults);
        const Outcome outcome = SaveThrough(fs, path, newBytes);
        EXPECT_EQ(outcome.kind, c.kind);
        EXPECT_EQ(outcome.text, c.text);
        EXPECT_EQ(ReadFileBytes(path), c.replaced ? newBytes : oldBytes);
        EXPECT_EQ(ModeOf(path) & 07777, 0640u);
        EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"sitedb.dat"});
        EXPECT_TRUE(fs.OpenDescriptors().empty());
    }
}

TEST_F(AtomicSave, KeepsPermissionBitsOfTheOldFile)
{
    for (mode_t mode : {0600, 0604, 0640, 0755}) {
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        EXPECT_EQ(Save(path, newBytes).kind, "");
        EXPECT_EQ(ModeOf(path) & 07777, mode);
        EXPECT_EQ(ReadFileBytes(path), newBytes);
    }
}

TEST_F(AtomicSave, NewFileFollowsTheUmask)
{
    const std::string fresh = dir.File("fresh.dat");
    for (mode_t mask : {022, 077}) {
        ::unlink(fresh.c_str());
        const mode_t previous = ::umask(mask);
        const Outcome outcome = Save(fresh, newBytes);
        ::umask(previous);
        EXPECT_EQ(outcome.kind, "");
        EXPECT_EQ(ModeOf(fresh) & 07777, 0666 & ~mask);
        EXPECT_EQ(ReadFileBytes(fresh), newBytes);
    }
}

TEST_F(AtomicSave, NewFileThatCannotBeMadeDurableIsRemoved)
{
    const std::string fresh = dir.File("fresh.dat");
    FaultyFileSystem fs({{"fsyncdir", 1, Fault::Fail, EIO}});
    ScopedFileSystem scope(fs);
    EXPECT_EQ(Save(fresh, newBytes).kind, "EWriteError");
    EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"sitedb.dat"});
}

TEST_F(AtomicSave, TargetIsUntouchedUntilCommit)
{
    {
        TAtomicFileStream s(path);
        s.WriteBuffer(newBytes.data(), static_cast<std::int64_t>(newBytes.size()));
        EXPECT_EQ(ReadFileBytes(path), oldBytes);
        const std::string temp = s.TemporaryName();
        EXPECT_EQ(temp.rfind(dir.File(".sitedb.dat.quorvel-save-"), 0), 0u) << temp;
        EXPECT_EQ(ModeOf(temp) & 07777, 0640u);
        // No Commit(): the destructor throws the new bytes away.
    }
    EXPECT_EQ(ReadFileBytes(path), oldBytes);
    EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"sitedb.dat"});

    { TAtomicFileStream s(dir.File("never.dat")); }
    EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"sitedb.dat"});
}

TEST_F(AtomicSave, CommitAfterAFailedCommitFailsAgain)
{
    TAtomicFileStream s(path);
    s.WriteBuffer(newBytes.data(), 10);
    {
        FaultyFileSystem fs({{"fsync", 1, Fault::Fail, EIO}});
        ScopedFileSystem scope(fs);
        EXPECT_THROW(s.Commit(), EWriteError);
    }
    EXPECT_THROW(s.Commit(), EWriteError);
    EXPECT_EQ(ReadFileBytes(path), oldBytes);
}

TEST_F(AtomicSave, SymbolicLinkStaysALink)
{
    ASSERT_EQ(::mkdir(dir.File("real").c_str(), 0755), 0);
    const std::string real = dir.File("real/db.dat");
    WriteFileBytes(real, oldBytes);
    const std::string link = dir.File("link.dat");
    ASSERT_EQ(::symlink("real/db.dat", link.c_str()), 0);

    // A failure names the path the caller gave, not the link's target.
    {
        FaultyFileSystem fs({{"rename", 1, Fault::Fail, EACCES}});
        ScopedFileSystem scope(fs);
        const Outcome failed = Save(link, newBytes);
        EXPECT_EQ(failed.text, "Cannot create file \"" + link + "\". Permission denied");
    }
    EXPECT_EQ(ReadFileBytes(real), oldBytes);

    EXPECT_EQ(Save(link, newBytes).kind, "");
    EXPECT_TRUE(S_ISLNK(ModeOf(link)));
    char target[64] = {};
    ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "real/db.dat");
    EXPECT_EQ(ReadFileBytes(real), newBytes);
    EXPECT_EQ(ListDir(dir.File("real")), std::vector<std::string>{"db.dat"});
    EXPECT_EQ(ListDir(dir.Path()), (std::vector<std::string>{"link.dat", "real", "sitedb.dat"}));
}

TEST_F(AtomicSave, DanglingLinkCreatesTheFileItNames)
{
    const std::string link = dir.File("link.dat");
    ASSERT_EQ(::symlink("made.dat", link.c_str()), 0);
    EXPECT_EQ(Save(link, newBytes).kind, "");
    EXPECT_TRUE(S_ISLNK(ModeOf(link)));
    EXPECT_TRUE(S_ISREG(ModeOf(dir.File("made.dat"))));
    EXPECT_EQ(ReadFileBytes(link), newBytes);
}

// Names that someone else puts at the temporary name just before the open
// (links to a file of theirs, and to a file that is not there yet) are never
// written or created through.
TEST_F(AtomicSave, LinksPlantedAtTheTemporaryNameAreNotFollowed)
{
    const std::string victim = dir.File("victim");
    const Bytes victimBytes = PatternBytes(300, 3);
    WriteFileBytes(victim, victimBytes);
    const std::string absent = dir.File("absent");
    std::vector<std::string> planted;
    FaultyFileSystem fs;
    fs.OnCall("open", [&](int occurrence, const std::string& name) {
        if (occurrence <= 2) {
            planted.push_back(name);
            ASSERT_EQ(::symlink((occurrence == 1 ? victim : absent).c_str(), name.c_str()), 0);
        }
    });
    Outcome outcome;
    {
        ScopedFileSystem scope(fs);
        outcome = Save(path, newBytes);
    }
    EXPECT_EQ(outcome.kind, "");
    EXPECT_EQ(ReadFileBytes(victim), victimBytes);
    EXPECT_FALSE(PathExists(absent));
    EXPECT_EQ(ReadFileBytes(path), newBytes);
    EXPECT_TRUE(S_ISREG(ModeOf(path)));
    ASSERT_EQ(planted.size(), 2u);
    for (const std::string& name : planted) {
        EXPECT_EQ(name.rfind(dir.File(".sitedb.dat.quorvel-save-"), 0), 0u) << name;
        EXPECT_TRUE(S_ISLNK(ModeOf(name))) << "someone else's link is left alone";
    }
}

// Replacing a private file, the temporary file that will hold its new bytes
// is private from the moment it exists, not narrowed afterwards.
TEST_F(AtomicSave, TheTemporaryFileOfAPrivateFileIsBornPrivate)
{
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    FaultyFileSystem fs;
    {
        ScopedFileSystem scope(fs);
        ASSERT_EQ(Save(path, newBytes).kind, "");
    }
    int creates = 0;
    for (const OpenCall& open : fs.Opens()) {
        if (!(open.flags & O_CREAT))
            continue;
        ++creates;
        EXPECT_EQ(open.path.rfind(dir.File(".sitedb.dat.quorvel-save-"), 0), 0u) << open.path;
        EXPECT_EQ(open.mode & 077, 0u) << "opened with mode " << std::oct << open.mode;
    }
    EXPECT_EQ(creates, 1);
    EXPECT_EQ(ModeOf(path) & 07777, 0600u);
}

// What killed saves left: names of the exact shape that the save makes for
// this file, regular files of this user's with one link that no save holds.
// Nothing else is touched: not the names of the older shape either, which a
// person may well have chosen for a copy of their own.
TEST_F(AtomicSave, ASuccessfulSaveRemovesWhatKilledSavesLeft)
{
    const std::string victim = dir.File("victim");
    WriteFileBytes(victim, oldBytes);
    const std::vector<std::string> leftovers = {".sitedb.dat.quorvel-save-abc123", ".sitedb.dat.quorvel-save-XYZ789"};
    for (const std::string& name : leftovers)
        WriteFileBytes(dir.File(name), oldBytes);
    const std::vector<std::string> others = {
        ".sitedb.dat.quorvel-save-abc12",   ".sitedb.dat.quorvel-save-abc1234", ".sitedb.dat.quorvel-save-ab_123",
        ".sitedb.dat.bak-abc123",           "sitedb.dat.quorvel-save-abc123",   ".other.dat.quorvel-save-abc123",
        ".sitedb.dat.changed.quorvel-save-abc123",
        ".sitedb.dat.tmp-abc123",           ".sitedb.dat.old-XYZ789",           ".sitedb.dat.old-backup",
        ".sitedb.dat.quorvel-old-abc123", // the old bytes of a save in place that died
    };
    for (const std::string& name : others)
        WriteFileBytes(dir.File(name), oldBytes);
    // Of the shape, but no file that a save makes.
    ASSERT_EQ(::mkdir(dir.File(".sitedb.dat.quorvel-save-dir000").c_str(), 0755), 0);
    ASSERT_EQ(::symlink(victim.c_str(), dir.File(".sitedb.dat.quorvel-save-lnk000").c_str()), 0);
    ASSERT_EQ(::mkfifo(dir.File(".sitedb.dat.quorvel-save-fifo00").c_str(), 0644), 0);
    ASSERT_EQ(::link(victim.c_str(), dir.File(".sitedb.dat.quorvel-save-hard00").c_str()), 0);
    // Of the shape and held: a save of another process is using it.
    const std::string held = dir.File(".sitedb.dat.quorvel-save-held00");
    WriteFileBytes(held, oldBytes);
    const int holder = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_SH), 0);

    std::vector<std::string> expected = others;
    expected.insert(expected.end(), {".sitedb.dat.quorvel-save-dir000", ".sitedb.dat.quorvel-save-lnk000",
                                     ".sitedb.dat.quorvel-save-fifo00", ".sitedb.dat.quorvel-save-hard00",
                                     ".sitedb.dat.quorvel-save-held00", "sitedb.dat", "victim"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Save(path, newBytes).kind, "");
    ::close(holder);
    EXPECT_EQ(ListDir(dir.Path()), expected);
    EXPECT_EQ(ReadFileBytes(victim), oldBytes);
    EXPECT_EQ(ReadFileBytes(dir.File(".sitedb.dat.old-backup")), oldBytes);
    EXPECT_EQ(ReadFileBytes(path), newBytes);

    // A failed save removes nothing; the next good one removes what is free now.
    WriteFileBytes(dir.File(leftovers[0]), oldBytes);
    {
        FaultyFileSystem fs({{"rename", 1, Fault::Fail, EIO}});
        ScopedFileSystem scope(fs);
        EXPECT_EQ(Save(path, oldBytes).kind, "EFCreateError");
    }
    EXPECT_TRUE(PathExists(dir.File(leftovers[0])));
    EXPECT_EQ(Save(path, oldBytes).kind, "");
    EXPECT_FALSE(PathExists(dir.File(leftovers[0])));
    EXPECT_FALSE(PathExists(held));
}

// Another save of the same file runs to its end at a moment inside this one
// (as a second process could): its clean-up must leave this save's side files
// alone while this save uses them.
TEST_F(AtomicSave, ARunningSaveKeepsItsSideFilesFromAnotherSavesCleanUp)
{
    const Bytes otherBytes = PatternBytes(7000, 5);
    const struct {
        const char* moment;
        const char* call; // the other save runs as this call of ours begins
        std::vector<Fault> faults;
        const char* kind;
        Bytes result;
    } cases[] = {
        // Made, but not yet locked: the clean-up may take it, and this save
        // sees that and makes another.
        {"temporary file made, not yet locked", "flock", {}, "", newBytes},
        {"temporary file closed before the rename", "link", {}, "", newBytes},
        // The other save's folder flush comes first, then ours fails, and the
        // rollback link must still be there to put the old file back.
        {"rollback link made", "rename", {{"fsyncdir", 2, Fault::Fail, EIO}}, "EWriteError", oldBytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.moment);
        WriteFileBytes(path, oldBytes);
        FaultyFileSystem fs(c.faults);
        Outcome other{"not run", ""};
        fs.OnCall(c.call, [&](int occurrence, const std::string&) {
            if (occurrence == 1)
                other = Save(path, otherBytes);
        });
        Outcome outcome;
        {
            ScopedFileSystem scope(fs);
            outcome = Save(path, newBytes);
        }
        EXPECT_EQ(other.kind, "");
        EXPECT_EQ(outcome.kind, c.kind) << outcome.text;
        EXPECT_EQ(ReadFileBytes(path), c.result);
        EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"sitedb.dat"});
        EXPECT_TRUE(fs.OpenDescriptors().empty());
    }
}

TEST_F(AtomicSave, RefusesWhatIsNotARegularFile)
{
    ASSERT_EQ(::mkdir(dir.File("folder").c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("folder", dir.File("tofolder").c_str()), 0);
    ASSERT_EQ(::symlink("loop2", dir.File("loop1").c_str()), 0);
    ASSERT_EQ(::symlink("loop1", dir.File("loop2").c_str()), 0);
    const auto before = ListDir(dir.Path());
    const struct {
        const char* name;
        const char* reason;
    } cases[] = {
        {"folder", "Is a directory"},
        {"fifo", "Invalid argument"},
        {"tofolder", "Is a directory"},
        {"loop1", "Too many levels of symbolic links"},
        {"none/x.dat", "No such file or directory"},
    };
    for (const auto& c : cases) {
        const std::string target = dir.File(c.name);
        const mode_t modeBefore = ModeOf(target);
        const Outcome outcome = Save(target, newBytes);
        EXPECT_EQ(outcome.kind, "EFCreateError") << c.name;
        EXPECT_EQ(outcome.text, "Cannot create file \"" + target + "\". " + c.reason);
        EXPECT_EQ(ModeOf(target), modeBefore) << c.name;
    }
    EXPECT_EQ(ListDir(dir.Path()), before);
    EXPECT_TRUE(ListDir(dir.File("folder")).empty());
}

} // namespace

namespace {

// A file with a second hard link: a rename would leave the other name on the
// old bytes, so the save writes in place, with a journal of the old bytes
// made durable first, and each fault part-way puts them back. The steps in
// order: open 1 the temporary file (given up), open 2 the file, open 3 the
// journal beside it; writes 1 to 3 the journal (its old bytes, the path, the
// trailer) and fsyncs 1 and 2 its flushes, fsyncdir 1 its folder's; then the
// file's writes and fsync 3; unlink 1 takes the temporary file, unlink 2 the
// journal, and fsyncdir 2 makes that durable.
TEST_F(AtomicSave, AFileWithASecondLinkIsWrittenInPlaceAndPutBackOnFailure)
{
    TempDir data;
    ScopedEnvironment dataHome("XDG_DATA_HOME", data.Path().c_str());
    const std::string second = dir.File("second.dat");
    const std::string beside = JournalBeside(path);
    const std::string elsewhere = JournalInDataFolder(path);
    const std::string noJournal = "Cannot keep the old bytes of \"" + path + "\" before writing over them. ";
    enum Left { Nothing, Whole, Emptied }; // the journal beside afterwards
    const struct {
        const char* name;
        std::vector<Fault> faults;
        const char* kind;
        std::string text;
        bool replaced;
        Left journal;
    } cases[] = {
        {"no fault", {}, "", "", true, Nothing},
        // The journal goes to the user's data folder where the file's own
        // folder does not take it whole.
        {"the folder refuses the journal", {{"open", 3, Fault::Fail, EACCES}}, "", "", true, Nothing},
        {"disk full in the journal", {{"write", 1, Fault::Fail, ENOSPC}}, "", "", true, Nothing},
        {"the journal's flush fails", {{"fsync", 1, Fault::Fail, EIO}}, "", "", true, Nothing},
        {"the journal's folder cannot be flushed", {{"fsyncdir", 1, Fault::Fail, EIO}}, "", "", true, Nothing},
        {"neither place takes the journal", {{"open", 3, Fault::Fail, EACCES}, {"open", 4, Fault::Fail, EACCES}},
         "EFCreateError",
         noJournal + "Cannot create file \"" + beside + "\". Permission denied. Cannot create file \"" + elsewhere +
             "\". Permission denied",
         false, Nothing},
        {"disk full in both", {{"write", 1, Fault::Fail, ENOSPC}, {"write", 2, Fault::Fail, ENOSPC}}, "EFCreateError",
         noJournal + "Cannot create file \"" + beside + "\". No space left on device. Cannot create file \"" +
             elsewhere + "\". No space left on device",
         false, Nothing},
        {"lock", {{"flock", 2, Fault::Fail, EWOULDBLOCK}}, "EFCreateError",
         "Cannot create file \"" + path + "\". Resource temporarily unavailable", false, Nothing},
        {"first write", {{"write", 4, Fault::Fail, ENOSPC}}, "EWriteError", "Stream write error", false, Nothing},
        {"later write", {{"write", 4, Fault::Short}, {"write", 5, Fault::Fail, EIO}}, "EWriteError",
         "Stream write error", false, Nothing},
        {"cut", {{"ftruncate", 1, Fault::Fail, EIO}}, "EWriteError", "Stream write error", false, Nothing},
        {"fsync", {{"fsync", 3, Fault::Fail, EIO}}, "EWriteError", "Stream write error", false, Nothing},
        // The old bytes cannot go back: the journal stays whole for the next
        // start.
        {"fsync, and the old bytes cannot go back", {{"fsync", 3, Fault::Fail, EIO}, {"write", 5, Fault::Fail, EIO}},
         "EWriteError", "Stream write error", true, Whole},
        // The new bytes are durable, but the journal's name cannot go: cut to
        // nothing, it is no journal to go back to.
        {"the journal's name cannot be removed", {{"unlink", 2, Fault::Fail, EIO}}, "", "", true, Emptied},
        // Its removal may not outlive a crash, after which the old bytes
        // would come back: the save does not say it is done.
        {"the journal's removal cannot be flushed", {{"fsyncdir", 2, Fault::Fail, EIO}}, "EWriteError",
         "Stream write error", true, Nothing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(second.c_str());
        ::unlink(beside.c_str());
        WriteFileBytes(path, oldBytes);
        ASSERT_EQ(::link(path.c_str(), second.c_str()), 0);
        const struct stat before = [&] { struct stat st = {}; ::stat(path.c_str(), &st); return st; }();
        FaultyFileSystem fs(c.faults);
        const Outcome outcome = SaveThrough(fs, path, newBytes);
        EXPECT_EQ(outcome.kind, c.kind);
        EXPECT_EQ(outcome.text, c.text);
        struct stat after = {};
        ASSERT_EQ(::stat(second.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "both names stay one file";
        EXPECT_EQ(after.st_nlink, 2u);
        EXPECT_EQ(ReadFileBytes(path), c.replaced ? newBytes : oldBytes);
        EXPECT_EQ(ModeOf(path) & 07777, 0640u);
        EXPECT_TRUE(fs.OpenDescriptors().empty());
        EXPECT_FALSE(PathExists(elsewhere)) << "one journal, and none once the save is over";
        std::vector<std::string> names = {"second.dat", "sitedb.dat"};
        if (c.journal != Nothing)
            names.insert(names.begin(), ".sitedb.dat.quorvel-journal");
        EXPECT_EQ(ListDir(dir.Path()), names);
        if (c.journal == Emptied) {
            EXPECT_EQ(ReadFileBytes(beside), Bytes{});
            EXPECT_FALSE(FindWholeJournal(path));
            EXPECT_FALSE(PutJournalBack(path, std::nullopt, path));
            EXPECT_FALSE(PathExists(beside)) << "the next start removes what is no journal";
        }
        if (c.journal == Whole) {
            // The next start puts the old bytes back, through both names.
            EXPECT_EQ(ModeOf(beside) & 07777, 0640u) << "the file's own bits";
            const std::optional<TJournalFile> whole = FindWholeJournal(path);
            ASSERT_TRUE(whole);
            EXPECT_EQ(whole->path, beside);
            EXPECT_EQ(whole->length, static_cast<std::int64_t>(oldBytes.size()));
            EXPECT_EQ(whole->inode, before.st_ino);
            EXPECT_TRUE(PutJournalBack(path, whole, path));
            EXPECT_EQ(ReadFileBytes(second), oldBytes);
            EXPECT_EQ(ListDir(dir.Path()), (std::vector<std::string>{"second.dat", "sitedb.dat"}));
        }
    }
    EXPECT_EQ(ListDir(data.Path() + "/quorvel/kept"), std::vector<std::string>{});
}

// A save in place that meets the journal of one that could not put its old
// bytes back takes it as its own: those are the bytes to go back to, and
// the journal goes once the new ones are durable.
TEST_F(AtomicSave, ASaveInPlaceTakesTheWholeJournalThatIsThere)
{
    ASSERT_EQ(::link(path.c_str(), dir.File("second.dat").c_str()), 0);
    {
        FaultyFileSystem fs({{"fsync", 3, Fault::Fail, EIO}, {"write", 5, Fault::Fail, EIO}});
        EXPECT_EQ(SaveThrough(fs, path, newBytes).kind, "EWriteError");
    }
    ASSERT_TRUE(FindWholeJournal(path));
    const Bytes third = PatternBytes(100, 3);
    {
        // Failing, it goes back to the journal's bytes: the list before the
        // first save, not the new bytes that file holds now.
        FaultyFileSystem fs({{"fsync", 1, Fault::Fail, EIO}});
        EXPECT_EQ(SaveThrough(fs, path, third).kind, "EWriteError");
        EXPECT_EQ(fs.Calls("write"), 2) << "the journal is not made again";
    }
    EXPECT_EQ(ReadFileBytes(path), oldBytes);
    EXPECT_EQ(ListDir(dir.Path()), (std::vector<std::string>{"second.dat", "sitedb.dat"}));
    EXPECT_EQ(Save(path, third).kind, "");
    EXPECT_EQ(ReadFileBytes(dir.File("second.dat")), third);
    EXPECT_EQ(ListDir(dir.Path()), (std::vector<std::string>{"second.dat", "sitedb.dat"}));
}

// A whole journal at its place that was taken of the file a rename has since
// replaced holds that file's bytes, not this one's: a save in place must not
// take it as the bytes to go back to (it would put them over this file, or
// drop them with its own journal). It fails, and the journal stays for the
// start, which keeps this file first.
TEST_F(AtomicSave, ASaveInPlaceTakesNoJournalOfTheFileARenameReplaced)
{
    {
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        struct stat st;
        ASSERT_EQ(::fstat(fd, &st), 0);
        TRollbackJournal journal;
        journal.Begin(path, path, fd, st); // left as a killed save leaves it
        ::close(fd);
    }
    const Bytes theirs = PatternBytes(3000, 5);
    WriteFileBytes(dir.File("theirs"), theirs);
    ASSERT_EQ(::rename(dir.File("theirs").c_str(), path.c_str()), 0);
    ASSERT_EQ(::link(path.c_str(), dir.File("second.dat").c_str()), 0); // so the save writes in place
    const Bytes journalBytes = ReadFileBytes(JournalBeside(path));

    const Outcome outcome = Save(path, newBytes);
    EXPECT_EQ(outcome.kind, "EFCreateError");
    EXPECT_EQ(outcome.text, "Cannot create file \"" + JournalBeside(path) + "\". File exists");
    EXPECT_EQ(ReadFileBytes(path), theirs);
    EXPECT_EQ(ReadFileBytes(JournalBeside(path)), journalBytes) << "the journal of the replaced file was taken";
}

// Between the look at the file and the open that writes into it, someone
// puts a regular file of theirs at its name: the open sees that it is not
// the file looked at, and nothing is written over it, nor taken as the old
// bytes. On both ways into a save in place.
TEST_F(AtomicSave, AFilePutAtTheNameBeforeTheOpenInPlaceIsNotWrittenOver)
{
    const Bytes theirs = PatternBytes(700, 11);
    const struct {
        const char* name;
        std::vector<Fault> faults;
        bool secondLink;
    } cases[] = {
        {"a second link", {}, true},
        {"the folder refusing the temporary file", {{"open", 1, Fault::Fail, EACCES}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(dir.File("second.dat").c_str());
        WriteFileBytes(path, oldBytes);
        if (c.secondLink) {
            ASSERT_EQ(::link(path.c_str(), dir.File("second.dat").c_str()), 0);
        }
        bool planted = false;
        FaultyFileSystem fs(c.faults);
        fs.OnCall("open", [&](int, const std::string& opened) {
            if (opened != path || planted)
                return;
            planted = true;
            WriteFileBytes(dir.File("theirs"), theirs);
            ASSERT_EQ(::rename(dir.File("theirs").c_str(), path.c_str()), 0);
        });
        const Outcome outcome = SaveThrough(fs, path, newBytes);
        EXPECT_TRUE(planted);
        EXPECT_EQ(outcome.kind, "EFCreateError");
        EXPECT_EQ(outcome.text, "Cannot create file \"" + path + "\". Resource temporarily unavailable");
        EXPECT_EQ(ReadFileBytes(path), theirs) << "their file was written over";
        if (c.secondLink) {
            EXPECT_EQ(ReadFileBytes(dir.File("second.dat")), oldBytes);
        }
        EXPECT_FALSE(FindWholeJournal(path));
        EXPECT_EQ(ListDir(dir.Path()).size(), c.secondLink ? 2u : 1u) << "nothing left beside";
    }
}

// Rollback links of saves that were each killed before their rename leave
// the old file under several names of the save's own shape, and nowhere else:
// the clean-up takes them all. One name of that file elsewhere, or a save
// that holds it, keeps every one.
TEST_F(AtomicSave, LeftoversThatAreLinksOfOneFileGoTogether)
{
    const std::string first = dir.File(".sitedb.dat.quorvel-save-aaaaaa");
    const std::string other = dir.File(".sitedb.dat.quorvel-save-bbbbbb");
    const struct {
        const char* name;
        bool ofTheDatabase; // the two names are links of the database itself, as two killed saves leave them
        const char* outside; // a third name of the file, not of the save's shape
        bool held;
        bool removed;
    } cases[] = {
        {"two names of the database", true, nullptr, false, true},
        {"two names of an old file", false, nullptr, false, true},
        {"a name outside them", false, "mine.dat", false, false},
        {"another save holds the file", false, nullptr, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& name : ListDir(dir.Path()))
            ::unlink(dir.File(name).c_str());
        WriteFileBytes(path, oldBytes);
        const std::string linked = c.ofTheDatabase ? path : dir.File("old");
        if (!c.ofTheDatabase)
            WriteFileBytes(linked, oldBytes);
        ASSERT_EQ(::link(linked.c_str(), first.c_str()), 0);
        ASSERT_EQ(::link(linked.c_str(), other.c_str()), 0);
        if (c.outside) {
            ASSERT_EQ(::link(linked.c_str(), dir.File(c.outside).c_str()), 0);
        }
        if (!c.ofTheDatabase)
            ::unlink(linked.c_str());
        const int holder = c.held ? ::open(first.c_str(), O_RDONLY | O_CLOEXEC) : -1;
        if (c.held) {
            ASSERT_EQ(::flock(holder, LOCK_SH), 0);
        }
        EXPECT_EQ(Save(path, newBytes).kind, "");
        EXPECT_EQ(Save(path, newBytes).kind, "");
        if (holder >= 0)
            ::close(holder);
        std::vector<std::string> names = {"sitedb.dat"};
        if (!c.removed)
            names.insert(names.begin(), {".sitedb.dat.quorvel-save-aaaaaa", ".sitedb.dat.quorvel-save-bbbbbb"});
        if (c.outside)
            names.push_back(c.outside);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(ListDir(dir.Path()), names);
        if (!c.removed) {
            EXPECT_EQ(ReadFileBytes(first), oldBytes);
        }
        EXPECT_EQ(ReadFileBytes(path), newBytes);
    }
}

// The old bytes go back also when the stream goes without Commit(), and the
// stream reports the file it left: the same bytes, but written again.
TEST_F(AtomicSave, AFileWithASecondLinkGetsItsBytesBackWithoutCommit)
{
    ASSERT_EQ(::link(path.c_str(), dir.File("second.dat").c_str()), 0);
    std::optional<FileIdentity> left;
    {
        TAtomicFileStream s(path);
        EXPECT_TRUE(s.WritesInPlace());
        s.WriteBuffer(newBytes.data(), static_cast<std::int64_t>(newBytes.size()));
        EXPECT_EQ(ReadFileBytes(dir.File("second.dat")).size(), newBytes.size());
        left = s.LeftAtTarget();
    }
    EXPECT_TRUE(left);
    EXPECT_EQ(ReadFileBytes(dir.File("second.dat")), oldBytes);
    EXPECT_EQ(ListDir(dir.Path()), (std::vector<std::string>{"second.dat", "sitedb.dat"}));
}

} // namespace
