#include "tests/platform/FaultyFileSystem.h"
#include "platform/FileSystem.h"

#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A folder with one of each kind of entry the checks must tell apart.
class FileKinds : public ::testing::Test {
protected:
    void SetUp() override
    {
        WriteFileBytes(dir.File("file"), HexBytes("01 02"));
        WriteFileBytes(dir.File("empty"), {});
        ASSERT_EQ(::mkdir(dir.File("folder").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(dir.File("x").c_str(), 0755), 0);
        ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0644), 0);
        Symlink(dir.File("file"), "abs");
        Symlink("file", "rel");
        Symlink("rel", "chain");
        Symlink("folder", "tofolder");
        Symlink("missing/x.dat", "dangling");
        Symlink("loop2", "loop1");
        Symlink("loop1", "loop2");
        ASSERT_EQ(::mkdir(dir.File("sub").c_str(), 0755), 0);
        Symlink("../file", "sub/up");
        std::string longTarget;
        for (int i = 0; i < 60; ++i)
            longTarget += "x/../";
        Symlink(longTarget + "file", "long");
    }

    void Symlink(const std::string& target, const std::string& name)
    {
        ASSERT_EQ(::symlink(target.c_str(), dir.File(name).c_str()), 0) << name;
    }

    TempDir dir;
};

TEST_F(FileKinds, FileExistsOnlyForRegularFiles)
{
    const struct {
        const char* name;
        bool exists;
    } cases[] = {
        {"file", true},      {"empty", true},     {"abs", true},      {"chain", true},
        {"folder", false},   {"fifo", false},     {"tofolder", false}, {"dangling", false},
        {"missing", false},  {"loop1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileExists(dir.File(c.name)), c.exists) << c.name;
}

TEST_F(FileKinds, ResolveLinksFollowsTheLastComponent)
{
    const std::string d = dir.Path();
    std::string longTarget;
    for (int i = 0; i < 60; ++i)
        longTarget += "x/../";
    const struct {
        const char* name;
        std::string resolved;
    } cases[] = {
        {"file", d + "/file"},
        {"missing", d + "/missing"},
        {"folder", d + "/folder"},
        {"abs", d + "/file"},
        {"rel", d + "/file"},
        {"chain", d + "/file"},
        {"sub/up", d + "/sub/../file"},
        {"dangling", d + "/missing/x.dat"},
        {"long", d + "/" + longTarget + "file"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResolveLinks(dir.File(c.name)), c.resolved) << c.name;
}

TEST_F(FileKinds, ResolveLinksStopsInALoop)
{
    // The result is still a link; the caller reports that.
    const std::string resolved = ResolveLinks(dir.File("loop1"));
    struct stat st;
    ASSERT_EQ(::lstat(resolved.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST(ScopedFileSystem, NestsAndRestores)
{
    FileSystem& real = CurrentFileSystem();
    FaultyFileSystem outer, inner;
    {
        ScopedFileSystem a(outer);
        EXPECT_EQ(&CurrentFileSystem(), &outer);
        {
            ScopedFileSystem b(inner);
            EXPECT_EQ(&CurrentFileSystem(), &inner);
        }
        EXPECT_EQ(&CurrentFileSystem(), &outer);
        // The checks go through the file system in place.
        FileExists("/");
        EXPECT_EQ(outer.Calls("stat"), 1);
    }
    EXPECT_EQ(&CurrentFileSystem(), &real);
}

} // namespace
