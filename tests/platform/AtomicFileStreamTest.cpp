#include "platform/Exceptions.h"
#include "tests/platform/FaultyFileSystem.h"
#include "platform/FileStream.h"

#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

#include <cerrno>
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
        {"temporary file refused", {{"open", 1, Fault::Fail, EACCES}}, "EFCreateError", create + "Permission denied", false},
        {"folder full", {{"open", 1, Fault::Fail, ENOSPC}}, "EFCreateError", create + "No space left on device", false},
        {"lock", {{"flock", 1, Fault::Fail, EIO}}, "EFCreateError", create + "Input/output error", false},
        {"permission bits", {{"fchmod", 1, Fault::Fail, EPERM}}, "EFCreateError", create + "Operation not permitted", false},
        {"short writes", {{"write", 1, Fault::Short}, {"write", 2, Fault::Short}}, "", "", true},
        {"disk full", {{"write", 1, Fault::Short}, {"write", 2, Fault::Fail, ENOSPC}}, "EWriteError", "Stream write error", false},
        {"write i/o error", {{"write", 1, Fault::Fail, EIO}}, "EWriteError", "Stream write error", false},
        {"write moves nothing", {{"write", 1, Fault::Zero}}, "EWriteError", "Stream write error", false},
        {"fsync", {{"fsync", 1, Fault::Fail, EIO}}, "EWriteError", "Stream write error", false},
        {"close", {{"close", 1, Fault::Fail, EIO}}, "EWriteError", "Stream write error", false},
        {"rollback name taken", {{"link", 1, Fault::Fail, EEXIST}}, "", "", true},
        {"no rollback link", {{"link", 1, Fault::Fail, EPERM}}, "", "", true},
        {"rename", {{"rename", 1, Fault::Fail, EACCES}}, "EFCreateError", create + "Permission denied", false},
        {"folder open", {{"opendir", 1, Fault::Fail, EMFILE}}, "EWriteError", "Stream write error", false},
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
        Outcome outcome;
        {
            ScopedFileSystem scope(fs);
            outcome = Save(path, newBytes);
        }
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
        EXPECT_EQ(temp.rfind(dir.File(".sitedb.dat.tmp-"), 0), 0u) << temp;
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
