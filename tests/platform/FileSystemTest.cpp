/*
 * Exercises the platform's file checks, link resolution and read-ahead against real directory
 * entries, then the swapping of the file system those checks go through. The fixture builds its
 * folder of files, links and a FIFO before each of its tests, and the tests compare results by
 * entry name. What could block runs in a child process with a time limit. The read-ahead test asks
 * the kernel which pages are cached, while a counting file system put in place for the call shows
 * which calls passed through it.
 */
#include "tests/platform/FaultyFileSystem.h"
#include "tests/platform/InChild.h"
#include "platform/FileSystem.h"

#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"
#include "tests/support/Wait.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A folder with one of each kind of entry the checks must tell apart.
class FileKinds : public ::testing::Test {
protected:
    void SetUp() override
    {
        WriteFileBytes(dir.File("file"), HexBytes("01 02"));
        WriteFileBytes(dir.File("empty"), {});
        ASSERT_EQ(::mkdir(dir.File("folder").c_str(), 0755), 0);
        // The long link's target walks through x, so it would dangle without this folder.
        ASSERT_EQ(::mkdir(dir.File("x").c_str(), 0755), 0);
        ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0644), 0);
        // This target is absolute; the relative ones below are looked up from the folder that
        // holds the link, which is why sub/up needs "../file".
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
        // Sixty rounds of five characters plus "file" give a target of 304 characters that still
        // names the plain file.
        for (int i = 0; i < 60; ++i)
            longTarget += "x/../";
        Symlink(longTarget + "file", "long");
    }

    // The target is stored as given and need not exist, which lets loop1 be made before loop2. A
    // failed assertion here leaves only this helper, so SetUp carries on.
    void Symlink(const std::string& target, const std::string& name)
    {
        ASSERT_EQ(::symlink(target.c_str(), dir.File(name).c_str()), 0) << name;
    }

    TempDir dir;
};

TEST_F(FileKinds, FileExistsOnlyForRegularFiles)
{
    // A link counts as what it leads to: chain reaches the file through rel, tofolder ends at a
    // folder, and loop1 ends nowhere.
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
    // The expected paths are joined as text, not normalized: "../file" read from sub gives
    // "/sub/../file". A name that does not exist comes back unchanged, and a dangling link gives
    // the path it points at.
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
    const std::optional<std::string> resolved = ResolveLinks(dir.File("loop1"));
    ASSERT_TRUE(resolved);
    struct stat st;
    // lstat examines the link itself; stat would follow the loop and fail.
    ASSERT_EQ(::lstat(resolved->c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(FileKinds, ReadingAheadNeverWaitsForAFifoWriter)
{
    // Opening a FIFO for reading normally blocks until a writer appears. If that happens, the
    // child is killed at the limit and the result is empty, which differs from "ended".
    const std::optional<std::string> ended = InChildWithin(std::chrono::seconds(5), [&] {
        StartReadingAhead(dir.File("fifo"));
        return std::string("ended");
    });
    EXPECT_EQ(ended, "ended") << "the read-ahead waited for a writer";
}

// How many of a file's pages are in the page cache; mincore looks without
// reading any.
std::size_t ResidentPages(const std::string& path, std::size_t size)
{
    // A failure yields 0, which a caller cannot tell from a file with no cached pages.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    // The mapping outlives the descriptor, so closing it straight away is fine.
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED)
        return 0;
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // mincore fills one byte per page, a partial last page included: with 4096-byte pages, 4097
    // bytes need two entries.
    std::vector<unsigned char> resident((size + page - 1) / page);
    std::size_t n = 0;
    // Only the lowest bit of each entry tells residency, hence the mask when counting.
    if (::mincore(map, size, resident.data()) == 0)
        for (unsigned char r : resident)
            n += r & 1;
    ::munmap(map, size);
    return n;
}

TEST(StartReadingAhead, BringsAFileBackIntoThePageCache)
{
    TempDir dir;
    const std::string path = dir.File("sitedb.dat");
    constexpr std::size_t kSize = std::size_t{4} << 20;
    WriteFileBytes(path, Bytes(kSize, 0x5a));
    const std::size_t pages = (kSize + ::sysconf(_SC_PAGESIZE) - 1) / ::sysconf(_SC_PAGESIZE);
    {
        // Flushing comes first because dirty pages are not dropped by the advice; a length of 0
        // covers the file to its end.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
    // The advice is only a hint, so the test needs at least half the pages gone to prove anything:
    // with 4096-byte pages, at most 512 of 1024 may remain.
    if (ResidentPages(path, kSize) > pages / 2)
        GTEST_SKIP() << "this file system keeps the file in memory";

    FaultyFileSystem counted;
    {
        ScopedFileSystem seam(counted);
        StartReadingAhead(path);
    }
    // Past the replaceable file system: the calls that tests count stay as they were.
    EXPECT_EQ(counted.Calls("stat"), 0);
    EXPECT_EQ(counted.Calls("open"), 0);
    // The kernel reads on its own; give it time.
    std::size_t resident = 0;
    // The lambda keeps its latest count in resident, so a timeout reports how far the reading got.
    WaitUntil([&] { return (resident = ResidentPages(path, kSize)) >= pages; }, std::chrono::seconds(5),
              std::chrono::milliseconds(10));
    EXPECT_EQ(resident, pages);
}

TEST(ScopedFileSystem, NestsAndRestores)
{
    // Kept as a reference because the checks compare addresses, that is, which object is in place.
    FileSystem& real = CurrentFileSystem();
    FaultyFileSystem outer, inner;
    {
        ScopedFileSystem a(outer);
        EXPECT_EQ(&CurrentFileSystem(), &outer);
        {
            // Scopes must end in reverse order of their start; the inner block ensures b is gone
            // before a.
            ScopedFileSystem b(inner);
            EXPECT_EQ(&CurrentFileSystem(), &inner);
        }
        EXPECT_EQ(&CurrentFileSystem(), &outer);
        // The checks go through the file system in place.
        FileExists("/");
        // Exactly one stat on outer shows that calls reach it again once inner has been taken
        // away.
        EXPECT_EQ(outer.Calls("stat"), 1);
    }
    EXPECT_EQ(&CurrentFileSystem(), &real);
}

} // namespace
