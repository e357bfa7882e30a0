// The rollback journal of a save in place: its bytes, what tells a whole one
// from a cut one, and the order in which a save and a start flush what they
// write, so that a crash at any point leaves the old bytes or the new ones.
#include "platform/Exceptions.h"
#include "platform/FileStream.h"
#include "platform/RollbackJournal.h"
#include "tests/platform/FaultyFileSystem.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace {

std::uint64_t LittleEndian(const Bytes& b, std::size_t at, int width)
{
    std::uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i)
        v = v << 8 | b[at + static_cast<std::size_t>(i)];
    return v;
}

std::uint32_t Crc32(const std::uint8_t* data, std::size_t n, std::uint32_t crc = 0)
{
    return static_cast<std::uint32_t>(::crc32(crc, data, static_cast<uInt>(n)));
}

// What every call on the database, its journal and their folders did, in
// order, as "<call> <label>"; the labels come from the paths that were opened.
class TracingFileSystem : public FaultyFileSystem {
public:
    explicit TracingFileSystem(std::function<std::string(const std::string&)> label, std::vector<Fault> faults = {})
        : FaultyFileSystem(std::move(faults)), label_(std::move(label))
    {
    }
    int Open(const char* path, int flags, mode_t mode) override
    {
        return Named(FaultyFileSystem::Open(path, flags, mode), path);
    }
    int Openat(int dirFd, const char* path, int flags, mode_t mode) override
    {
        return Named(FaultyFileSystem::Openat(dirFd, path, flags, mode), path);
    }
    ssize_t Write(int fd, const void* buffer, size_t count) override
    {
        Note("write", fd);
        return FaultyFileSystem::Write(fd, buffer, count);
    }
    int Ftruncate(int fd, off_t length) override
    {
        Note("truncate", fd);
        return FaultyFileSystem::Ftruncate(fd, length);
    }
    int Fsync(int fd) override
    {
        Note("fsync", fd);
        return FaultyFileSystem::Fsync(fd);
    }
    int Close(int fd) override
    {
        // Of the closes, the file's matters: with it goes the save's lock.
        if (const auto it = names_.find(fd); it != names_.end() && it->second == "db")
            Note("close", fd);
        names_.erase(fd);
        return FaultyFileSystem::Close(fd);
    }
    int Unlink(const char* path) override
    {
        if (const std::string name = label_(path); !name.empty())
            trace.push_back("unlink " + name);
        return FaultyFileSystem::Unlink(path);
    }

    // The trace with each run of one step collapsed into one.
    std::vector<std::string> Steps() const
    {
        std::vector<std::string> steps;
        for (const std::string& step : trace)
            if (steps.empty() || steps.back() != step)
                steps.push_back(step);
        return steps;
    }
    std::vector<std::string> trace;

private:
    int Named(int fd, const std::string& path)
    {
        if (fd >= 0)
            names_[fd] = label_(path);
        return fd;
    }
    void Note(const char* call, int fd)
    {
        const auto it = names_.find(fd);
        if (it != names_.end() && !it->second.empty())
            trace.push_back(std::string(call) + " " + it->second);
    }
    std::function<std::string(const std::string&)> label_;
    std::map<int, std::string> names_;
};

class RollbackJournalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WriteFileBytes(path, oldBytes);
        ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
        ASSERT_EQ(::link(path.c_str(), dir.File("second.dat").c_str()), 0); // so that saves write in place
    }
    // Labels: the database, its journal, the folders they lie in.
    std::string Label(const std::string& p) const
    {
        if (p == path)
            return "db";
        if (p == JournalBeside(path) || p == JournalInDataFolder(path))
            return "journal";
        if (p == dir.Path())
            return "folder";
        if (p == "kept")
            return "kept";
        if (p == ".")
            return "parent";
        return "";
    }
    // Leaves the journal of the file's bytes as a save killed right after it
    // was made would.
    void MakeJournal()
    {
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX), 0);
        struct stat st;
        ASSERT_EQ(::fstat(fd, &st), 0);
        {
            TRollbackJournal journal;
            journal.Begin(path, path, fd, st);
        }
        ::close(fd);
    }
    void Save(FileSystem& fs, const Bytes& bytes)
    {
        ScopedFileSystem scope(fs);
        TAtomicFileStream s(path);
        ASSERT_TRUE(s.WritesInPlace());
        s.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
        s.Commit();
    }

    TempDir dir;
    TempDir data;
    ScopedEnvironment dataHome{"XDG_DATA_HOME", data.Path().c_str()};
    const std::string path = dir.File("sitedb.dat");
    const Bytes oldBytes = PatternBytes(3000, 7);
    const Bytes newBytes = PatternBytes(9000, 13);
};

// The old bytes as they were, the path of their file, then the trailer, as
// a reader that knows only the documented layout finds them; the journal has
// the file's own bits.
TEST_F(RollbackJournalTest, HoldsTheOldBytesThePathAndATrailer)
{
    MakeJournal();
    const std::string journal = JournalBeside(path);
    EXPECT_EQ(journal, dir.File(".sitedb.dat.quorvel-journal"));
    const Bytes bytes = ReadFileBytes(journal);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    ASSERT_EQ(bytes.size(), oldBytes.size() + path.size() + kJournalTrailerSize);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + static_cast<long>(oldBytes.size())), oldBytes);
    const std::size_t at = oldBytes.size() + path.size();
    EXPECT_EQ(std::string(bytes.begin() + static_cast<long>(oldBytes.size()), bytes.begin() + static_cast<long>(at)),
              path);
    EXPECT_EQ(std::string(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at) + 8),
              "QVJRNL01");
    EXPECT_EQ(LittleEndian(bytes, at + 8, 8), oldBytes.size());
    EXPECT_EQ(LittleEndian(bytes, at + 16, 8), st.st_ino);
    EXPECT_EQ(LittleEndian(bytes, at + 24, 4), path.size());
    EXPECT_EQ(LittleEndian(bytes, at + 28, 4), Crc32(oldBytes.data(), oldBytes.size()));
    EXPECT_EQ(LittleEndian(bytes, at + 32, 4),
              Crc32(bytes.data() + at, 32, Crc32(bytes.data() + oldBytes.size(), path.size())));

    struct stat js;
    ASSERT_EQ(::stat(journal.c_str(), &js), 0);
    EXPECT_EQ(js.st_mode & 07777, 0640u);
    const std::optional<TJournalFile> whole = ReadWholeJournal(journal);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->length, static_cast<std::int64_t>(oldBytes.size()));
    EXPECT_EQ(whole->of, path);
}

// Whatever a crash or a damaged disk leaves of a journal that is not all of
// it, to the byte, is not whole; one that is not whole goes at the next
// start, the file untouched. A whole one of another file at the journal's
// name in the shared data folder neither goes back nor goes.
TEST_F(RollbackJournalTest, OnlyAWholeJournalIsTakenAndACutOneGoes)
{
    MakeJournal();
    const std::string journal = JournalBeside(path);
    const Bytes whole = ReadFileBytes(journal);
    const std::size_t trailer = whole.size() - kJournalTrailerSize;
    std::vector<std::pair<std::string, Bytes>> damaged;
    for (std::size_t cut = 0; cut < whole.size(); ++cut)
        damaged.emplace_back("cut at " + std::to_string(cut), Bytes(whole.begin(), whole.begin() + static_cast<long>(cut)));
    const struct {
        const char* what;
        std::size_t at;
    } flips[] = {
        {"an old byte", 1234},
        {"the path", oldBytes.size() + 3},
        {"the mark", trailer},
        {"the length", trailer + 8},
        {"the path's length", trailer + 24},
        {"the old bytes' checksum", trailer + 28},
        {"the trailer's checksum", trailer + 32},
    };
    for (const auto& f : flips) {
        Bytes b = whole;
        b[f.at] ^= 0x10;
        damaged.emplace_back(std::string("a byte changed in ") + f.what, b);
    }
    Bytes longer = whole;
    longer.push_back(0);
    damaged.emplace_back("a byte after the trailer", longer);

    for (const auto& [name, bytes] : damaged) {
        SCOPED_TRACE(name);
        WriteFileBytes(journal, bytes);
        EXPECT_FALSE(ReadWholeJournal(journal));
        EXPECT_FALSE(FindWholeJournal(path));
        EXPECT_FALSE(PutJournalBack(path, std::nullopt, path));
        EXPECT_FALSE(PathExists(journal)) << "a journal that is not whole goes";
        EXPECT_EQ(ReadFileBytes(path), oldBytes);
    }

    // Another file's, at this file's name in the data folder.
    const std::string other = dir.File("other.dat");
    WriteFileBytes(other, newBytes);
    const std::string elsewhere = JournalInDataFolder(path);
    ASSERT_EQ(::mkdir((data.Path() + "/quorvel").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((data.Path() + "/quorvel/kept").c_str(), 0700), 0);
    Bytes theirs = whole;
    WriteFileBytes(journal, whole);
    ASSERT_EQ(::rename(journal.c_str(), elsewhere.c_str()), 0);
    {
        // Made for other.dat, then given this file's name there.
        const int fd = ::open(other.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        struct stat st;
        ASSERT_EQ(::fstat(fd, &st), 0);
        TRollbackJournal made;
        made.Begin(other, other, fd, st);
        ::close(fd);
        ASSERT_EQ(::rename(JournalBeside(other).c_str(), elsewhere.c_str()), 0);
    }
    ASSERT_TRUE(ReadWholeJournal(elsewhere));
    EXPECT_FALSE(FindWholeJournal(path)) << "it names another file";
    EXPECT_FALSE(PutJournalBack(path, std::nullopt, path));
    EXPECT_TRUE(PathExists(elsewhere)) << "another file's whole journal stays";
    EXPECT_EQ(ReadFileBytes(path), oldBytes);
}

// The order of the durable steps of a save in place and of a start that puts
// the old bytes back: the journal's bytes flushed before its trailer, the
// trailer and the journal's folder before the file's first byte changes; the
// file's new bytes cut and flushed before the journal goes, its removal
// flushed before the file's lock goes.
TEST_F(RollbackJournalTest, FlushesInTheOrderThatACrashNeeds)
{
    const auto label = [this](const std::string& p) { return Label(p); };
    const std::vector<std::string> journalMade = {"write journal", "fsync journal", "write journal",
                                                  "fsync journal"};
    const struct {
        const char* name;
        std::vector<Fault> faults;
        std::vector<std::string> steps;
    } cases[] = {
        {"beside the file", {},
         [&] {
             std::vector<std::string> s = journalMade;
             s.insert(s.end(), {"fsync folder", "write db", "truncate db", "fsync db", "unlink journal",
                                "fsync folder", "close db"});
             return s;
         }()},
        // Open 1 is the temporary file; 2 the file in place; 3 its journal
        // beside it, refused. The data folder's own folders are made and their
        // entries flushed before the journal goes into the last of them.
        {"in the user's data folder", {{"open", 3, Fault::Fail, EACCES}},
         [&] {
             std::vector<std::string> s = {"fsync parent"};
             s.insert(s.end(), journalMade.begin(), journalMade.end());
             s.insert(s.end(), {"fsync kept", "write db", "truncate db", "fsync db", "unlink journal", "fsync kept",
                                "close db"});
             return s;
         }()},
        // Failing part-way, the old bytes go back, flushed, before the
        // journal goes.
        {"a failure part-way", {{"fsync", 3, Fault::Fail, EIO}},
         [&] {
             std::vector<std::string> s = journalMade;
             s.insert(s.end(), {"fsync folder", "write db", "truncate db", "fsync db", "write db", "truncate db",
                                "fsync db", "unlink journal", "fsync folder", "close db"});
             return s;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(path, oldBytes);
        ASSERT_EQ(std::system(("rm -rf '" + data.Path() + "/quorvel'").c_str()), 0);
        TracingFileSystem fs(label, c.faults);
        try {
            Save(fs, newBytes);
        } catch (const Exception&) {
        }
        EXPECT_EQ(fs.Steps(), c.steps);
        EXPECT_FALSE(FindWholeJournal(path));
    }

    // The start: the old bytes back and flushed before the journal goes, and
    // its removal flushed.
    MakeJournal();
    WriteFileBytes(dir.File("new"), newBytes);
    TracingFileSystem fs(label);
    {
        ScopedFileSystem scope(fs);
        ASSERT_TRUE(PutJournalBack(path, FindWholeJournal(path), path));
    }
    EXPECT_EQ(fs.Steps(), (std::vector<std::string>{"write db", "truncate db", "fsync db", "unlink journal",
                                                    "fsync folder", "close db"}));
    EXPECT_EQ(ReadFileBytes(path), oldBytes);
}

} // namespace
