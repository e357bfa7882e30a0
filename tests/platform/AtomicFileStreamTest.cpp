#include "platform/Exceptions.h"
#include "tests/platform/FaultyFileSystem.h"
#include "platform/FileStream.h"

#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

Bytes Pattern(std::size_t n, unsigned seed)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(i * seed + (i >> 8));
    return b;
}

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
    const Bytes oldBytes = Pattern(5000, 7);
    const Bytes newBytes = Pattern(200000, 13);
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
        {"in place, first write", {{"open", 1, Fault::Fail, EACCES}, {"write", 1, Fault::Fail, ENOSPC}},
         "EWriteError", "Stream write error", false},
        {"in place, cut", {{"open", 1, Fault::Fail, EACCES}, {"ftruncate", 1, Fault::Fail, EIO}},
         "EWriteError", "Stream write error", true},
        {"in place, fsync", {{"open", 1, Fault::Fail, EACCES}, {"fsync", 1, Fault::Fail, EIO}},
         "EWriteError", "Stream write error", true},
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
    const Bytes victimBytes = Pattern(300, 3);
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
    const Bytes otherBytes = Pattern(7000, 5);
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
// old bytes, so the save writes in place and keeps the old bytes aside until
// it is done. Each fault part-way puts them back.
TEST_F(AtomicSave, AFileWithASecondLinkIsWrittenInPlaceAndPutBackOnFailure)
{
    const std::string second = dir.File("second.dat");
    const std::vector<std::string> both = {"second.dat", "sitedb.dat"};
    const struct {
        const char* name;
        std::vector<Fault> faults;
        const char* kind;
        std::string text;
        bool replaced;
        bool copyLeft; // the old bytes could not be put back: their copy stays
    } cases[] = {
        {"no fault", {}, "", "", true, false},
        {"copy by a buffer where the kernel cannot copy", {{"copy_file_range", 1, Fault::Fail, EXDEV}}, "", "", true,
         false},
        {"keeping the old bytes", {{"copy_file_range", 1, Fault::Fail, ENOSPC}}, "EFCreateError",
         "Cannot create file \"" + path + "\". No space left on device", false, false},
        {"flushing the kept bytes", {{"fsync", 1, Fault::Fail, EIO}}, "EFCreateError",
         "Cannot create file \"" + path + "\". Input/output error", false, false},
        {"lock", {{"flock", 3, Fault::Fail, EWOULDBLOCK}}, "EFCreateError",
         "Cannot create file \"" + path + "\". Resource temporarily unavailable", false, false},
        {"first write", {{"write", 1, Fault::Fail, ENOSPC}}, "EWriteError", "Stream write error", false, false},
        {"later write", {{"write", 1, Fault::Short}, {"write", 2, Fault::Fail, EIO}}, "EWriteError",
         "Stream write error", false, false},
        {"cut", {{"ftruncate", 1, Fault::Fail, EIO}}, "EWriteError", "Stream write error", false, false},
        {"fsync", {{"fsync", 2, Fault::Fail, EIO}}, "EWriteError", "Stream write error", false, false},
        {"fsync, and the old bytes cannot go back",
         {{"fsync", 2, Fault::Fail, EIO}, {"copy_file_range", 3, Fault::Fail, EIO}}, "EWriteError",
         "Stream write error", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(second.c_str());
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
        std::vector<std::string> names = ListDir(dir.Path());
        if (c.copyLeft) {
            ASSERT_EQ(names.size(), 3u);
            const std::string copy = dir.File(names[0]);
            EXPECT_EQ(copy.rfind(dir.File(".sitedb.dat.quorvel-old-"), 0), 0u) << copy;
            EXPECT_EQ(ReadFileBytes(copy), oldBytes);
            EXPECT_EQ(ModeOf(copy) & 07777, 0600u) << "the copy is private";
            // The only whole copy of the old list: a later save leaves it.
            EXPECT_EQ(Save(path, newBytes).kind, "");
            EXPECT_EQ(ReadFileBytes(copy), oldBytes);
            ::unlink(copy.c_str());
            names.erase(names.begin());
        }
        EXPECT_EQ(names, both);
        EXPECT_TRUE(fs.OpenDescriptors().empty());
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
