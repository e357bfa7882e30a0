// The crash file system's model: what a crash at each moment may leave of
// flushed and unflushed writes, cuts, modes and name changes, the crash point
// that stops the world, the disks it lays down, and the problems it reports
// when the log does not account for the disk.
#include "tests/platform/CrashFileSystem.h"

#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every step goes through the file system in place, as the program's own
// calls do. Contents are runs of single letters, so that a disk reads as
// "512n 988o": 512 bytes 'n', then 988 bytes 'o'.
std::string Letters(std::size_t count, char letter) { return std::string(count, letter); }

// The file is opened without O_TRUNC, so bytes outside the written range stay: 10 bytes put at 50
// into the 100 of "small" leave 50 old, 10 new, 40 old. With no bytes it only creates the file.
// `flush` covers the file alone, so a new name stays unflushed until its folder is flushed too. A
// failed ASSERT leaves this function, not the calling test.
void Put(const std::string& path, const std::string& bytes, off_t at = 0, bool flush = false)
{
    FileSystem& fs = CurrentFileSystem();
    // O_CREAT makes this open a mutating call even where the file exists, so a Put that writes and
    // flushes counts as three calls: open, write, fsync.
    const int fd = fs.Open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(fs.Seek(fd, at, SEEK_SET), at);
    if (!bytes.empty()) {
        ASSERT_EQ(fs.Write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    if (flush) {
        ASSERT_EQ(fs.Fsync(fd), 0);
    }
    fs.Close(fd);
}

// Runs call on a descriptor of path opened read-write (a folder: read-only).
void OnDescriptor(const std::string& path, const std::function<int(FileSystem&, int)>& call)
{
    FileSystem& fs = CurrentFileSystem();
    struct stat st;
    ASSERT_EQ(fs.Stat(path.c_str(), &st), 0) << path;
    // A folder cannot be opened for writing, hence the two sets of flags. Neither has O_CREAT or
    // O_TRUNC, so this open is no crash point and only what `call` does is counted.
    const int fd = fs.Open(path.c_str(), (S_ISDIR(st.st_mode) ? O_RDONLY | O_DIRECTORY : O_RDWR) | O_CLOEXEC, 0);
    ASSERT_GE(fd, 0) << path;
    // EXPECT rather than ASSERT, so that the descriptor is closed even when the call fails.
    EXPECT_EQ(call(fs, fd), 0) << path;
    fs.Close(fd);
}

// Works for files and folders alike. The descriptor is a fresh one, so the cases that use it also
// check that a flush covers changes made earlier through other descriptors that are closed by now.
void Flush(const std::string& path)
{
    OnDescriptor(path, [](FileSystem& fs, int fd) { return fs.Fsync(fd); });
}

// The folder at path opened as the data folder's walk opens one: by openat
// from "/", one part at a time (O_PATH on the way), so that only descriptors
// from openat name it. Closed when it goes.
class WalkedFolder {
public:
    // Needs an absolute path with no slash at its end. For "/tmp/x" the scan starts after the
    // first slash, opens "tmp" with O_PATH, then "x" with O_RDONLY. The last part must be a real
    // open because fsync refuses an O_PATH descriptor.
    explicit WalkedFolder(const std::string& path)
    {
        FileSystem& fs = CurrentFileSystem();
        fd_ = fs.Openat(AT_FDCWD, "/", O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
        for (std::size_t at = 1; fd_ >= 0 && at < path.size();) {
            // The last part has no slash after it, so find gives npos and min turns that into the
            // path's size, the sign used below for the last part.
            const std::size_t next = std::min(path.find('/', at), path.size());
            const int inner = fs.Openat(fd_, path.substr(at, next - at).c_str(),
                                        (next == path.size() ? O_RDONLY : O_PATH) | O_DIRECTORY | O_CLOEXEC, 0);
            // The outer folder can be closed only now, since the inner one was opened relative to
            // it. If that open failed, fd_ becomes -1, which ends the loop and keeps the
            // destructor from closing anything.
            fs.Close(fd_);
            fd_ = inner;
            at = next + 1;
        }
        EXPECT_GE(fd_, 0) << path;
    }
    // Closes through the file system in place at that moment, so the object has to go before the
    // scope that put the crash file system there ends. The model then sees the close and can
    // forget the descriptor.
    ~WalkedFolder()
    {
        if (fd_ >= 0)
            CurrentFileSystem().Close(fd_);
    }
    int Fd() const { return fd_; }

private:
    int fd_ = -1;
};

// Makes the folder name in the folder at parent, and flushes parent where
// `flush` says so, all through descriptors from openat.
void MakeFolder(const std::string& parent, const std::string& name, bool flush)
{
    // Only the parent is flushed, which makes the new folder's name certain. Names made later
    // inside the new folder need a flush of that folder itself.
    const WalkedFolder folder(parent);
    ASSERT_EQ(CurrentFileSystem().Mkdirat(folder.Fd(), name.c_str(), 0700), 0);
    if (flush) {
        ASSERT_EQ(CurrentFileSystem().Fsync(folder.Fd()), 0);
    }
}

// Creates name in the folder at parent by openat and writes bytes to it;
// flushes the file, and the folder through a duplicate of its descriptor,
// where told.
void PutAt(const std::string& parent, const std::string& name, const std::string& bytes, bool flushFile,
           bool flushFolder)
{
    FileSystem& fs = CurrentFileSystem();
    const WalkedFolder folder(parent);
    // O_EXCL makes the open fail if the name is already there, so a success is a real create and a
    // name change for the model to follow.
    const int fd = fs.Openat(folder.Fd(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << name;
    ASSERT_EQ(fs.Write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    if (flushFile) {
        ASSERT_EQ(fs.Fsync(fd), 0);
    }
    fs.Close(fd);
    if (flushFolder) {
        // The flush goes through the copy, so the model has to carry the folder over from one
        // descriptor to the other in Dup. Otherwise the fsync would count as one on an unknown
        // folder and the name would stay unflushed.
        const int copy = fs.Dup(folder.Fd());
        ASSERT_GE(copy, 0);
        ASSERT_EQ(fs.Fsync(copy), 0);
        fs.Close(copy);
    }
}

// "aab" gives "2a 1b": each round finds the first byte that differs from the one at `at`, and the
// distance is the run's length. A zero byte is written as the digit 0 after its count, so 512 of
// them read "5120".
std::string RunLengths(const std::string& bytes)
{
    if (bytes.empty())
        return "empty";
    std::string out;
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t end = bytes.find_first_not_of(bytes[at], at);
        if (end == std::string::npos)
            end = bytes.size();
        out += (out.empty() ? "" : " ") + std::to_string(end - at) + std::string(1, bytes[at] ? bytes[at] : '0');
        at = end;
    }
    return out;
}

std::string RunLengthsOf(const std::string& path)
{
    const Bytes bytes = ReadFileBytes(path);
    return RunLengths(std::string(bytes.begin(), bytes.end()));
}

// The names, as one state shows them: their contents' runs, "absent" for no
// file, and a mode other than 0644 after them; a name that ends in '/' is a
// folder, "folder" or "absent".
std::string View(const CrashState& state, const std::vector<std::string>& names)
{
    std::string out;
    for (const std::string& name : names) {
        // Folders are kept without a slash at the end, so it is cut off before the lookup. back()
        // needs a name that is not empty.
        if (name.back() == '/') {
            out += (out.empty() ? "" : ", ") +
                   std::string(state.folders.count(name.substr(0, name.size() - 1)) ? "folder" : "absent");
            continue;
        }
        const CrashFile* file = state.FileAt(name);
        std::string shown = file ? RunLengths(file->bytes) : "absent";
        // 0644 is left out because Seed gives it to each file and Put asks for it, so a mode shows
        // up only where a case changes it, as in "100s 0600".
        if (file && file->mode != 0644) {
            // Holds a space, four octal digits and the ending zero; permission bits go no higher
            // than 07777.
            char mode[8];
            std::snprintf(mode, sizeof mode, " %04o", static_cast<unsigned>(file->mode));
            shown += mode;
        }
        out += (out.empty() ? "" : ", ") + shown;
    }
    return out;
}

// The start of every case: "a" of 1500 bytes, "small" of 100 and "d/f".
class CrashModel : public ::testing::Test {
protected:
    void SetUp() override { Seed(); }
    // Works on the real disk, past the seam, so it has to run before a CrashFileSystem is built on
    // the root: the constructor takes what it finds there as the durable start. Apart from SetUp,
    // the tests that run several cases call it before each one, to clear away what the last case
    // left.
    void Seed()
    {
        for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(root.Path()))
            std::filesystem::remove_all(entry.path());
        WriteFileBytes(root.File("a"), Bytes(1500, 'o'));
        WriteFileBytes(root.File("small"), Bytes(100, 's'));
        ASSERT_EQ(::mkdir(root.File("d").c_str(), 0755), 0);
        WriteFileBytes(root.File("d/f"), Bytes(10, 'f'));
        // Set outright because the umask may have taken bits away when the files were made, and
        // View would then show a mode in each result.
        for (const char* name : {"a", "small", "d/f"})
            ASSERT_EQ(::chmod(root.File(name).c_str(), 0644), 0);
    }

    TempDir root;
};

TEST_F(CrashModel, WhatACrashMayLeaveOfEachChange)
{
    const std::string a = root.File("a"), small = root.File("small"), c = root.File("c"), t = root.File("t");
    auto rename = [](const std::string& from, const std::string& to) {
        ASSERT_EQ(CurrentFileSystem().Rename(from.c_str(), to.c_str()), 0);
    };
    auto cut = [](const std::string& path, off_t length) {
        OnDescriptor(path, [length](FileSystem& fs, int fd) { return fs.Ftruncate(fd, length); });
    };
    // The output is opened without O_CREAT, so the target must exist already. The call asks for 1
    // MiB and gets 100 bytes, because the copy stops at the end of "small"; only the count
    // returned may go into the log.
    auto copyInto = [](const std::string& from, const std::string& to) {
        FileSystem& fs = CurrentFileSystem();
        const int in = fs.Open(from.c_str(), O_RDONLY | O_CLOEXEC, 0);
        const int out = fs.Open(to.c_str(), O_RDWR | O_CLOEXEC, 0);
        off_t inAt = 0, outAt = 0;
        EXPECT_EQ(fs.CopyFileRange(in, &inAt, out, &outAt, 1 << 20), 100);
        fs.Close(in);
        fs.Close(out);
    };
    const struct {
        const char* name;
        std::function<void()> steps;
        std::vector<std::string> names; // shown by View
        // The match is exact, drawn variants included, so a new case must list every view the
        // model allows. For 1000 bytes at 300, which end at 1300, the boundaries inside are 512
        // and 1024. Torn at 512, the part before gives 300 old, 212 new, 988 old; the part from
        // there on gives 512 old, 788 new, 200 old.
        std::set<std::string> seen;     // every view that the states give, and nothing else
    } cases[] = {
        {"a flushed write survives", [&] { Put(a, Letters(1500, 'n'), 0, true); }, {"a"}, {"1500n"}},
        {"an unflushed write is lost, or torn at each 512-byte boundary", [&] { Put(a, Letters(1500, 'n')); }, {"a"},
         {"1500o", "1500n", "512n 988o", "1024n 476o", "512o 988n", "1024o 476n"}},
        {"the boundaries are the file's, not the write's", [&] { Put(a, Letters(1000, 'n'), 300); }, {"a"},
         {"1500o", "300o 1000n 200o", "300o 212n 988o", "300o 724n 476o", "512o 788n 200o", "1024o 276n 200o"}},
        {"a file's flush covers that file only",
         [&] {
             // The write to "d/f" is neither flushed nor long enough to reach a 512-byte boundary,
             // so it is there whole or not at all, while "small" is new on each disk.
             Put(small, Letters(100, 't'), 0, true);
             Put(root.File("d/f"), Letters(10, 'g'));
         },
         {"small", "d/f"}, {"100t, 10f", "100t, 10g"}},
        {"a later write may land without an earlier one",
         [&] {
             // Both writes lie below byte 512 and cannot be torn, which leaves four results:
             // neither, the first, the second, both. "50s 10y 40s" is the second without the
             // first.
             Put(small, Letters(10, 'x'));
             Put(small, Letters(10, 'y'), 50);
         },
         {"small"}, {"100s", "10x 90s", "50s 10y 40s", "10x 40s 10y 40s"}},
        {"a write after the flush is unflushed again",
         [&] {
             // The old 's' bytes must not come back: losing the second write falls back to the
             // flushed 't', not to the start.
             Put(small, Letters(100, 't'), 0, true);
             Put(small, Letters(100, 'u'));
         },
         {"small"}, {"100t", "100u"}},
        {"an unflushed cut is undone", [&] { cut(a, 100); }, {"a"}, {"1500o", "100o"}},
        {"a flushed cut stays",
         [&] {
             cut(a, 100);
             Flush(a);
         },
         {"a"}, {"100o"}},
        {"a new file needs its folder's flush", [&] { Put(c, Letters(10, 'c'), 0, true); }, {"c"}, {"absent", "10c"}},
        {"a new name flushed keeps a file whose bytes were not",
         [&] {
             // The root's flush makes the name c certain but says nothing of its bytes, so the
             // worst result is an empty file and not a missing one.
             Put(c, Letters(10, 'c'));
             Flush(root.Path());
         },
         {"c"}, {"empty", "10c"}},
        {"a new file flushed and named",
         [&] {
             Put(c, Letters(10, 'c'), 0, true);
             Flush(root.Path());
         },
         {"c"}, {"10c"}},
        {"a rename not flushed in its folder is undone, in order",
         [&] {
             // Two name changes in the root are unflushed, the create of t and then the rename.
             // Undoing the rename alone brings back t beside the old "small"; undoing both leaves
             // only the old "small". The rename cannot stay without the create before it.
             Put(t, Letters(100, 'n'), 0, true);
             rename(t, small);
         },
         {"small", "t"}, {"100s, absent", "100s, 100n", "100n, absent"}},
        {"a rename flushed in its folder stays",
         [&] {
             Put(t, Letters(100, 'n'), 0, true);
             rename(t, small);
             Flush(root.Path());
         },
         {"small", "t"}, {"100n, absent"}},
        {"a flushed rename of unflushed bytes may show an empty file",
         [&] {
             // The rename is certain and has replaced the old "small", so its 100 's' bytes are on
             // none of the disks, even where the new bytes are lost.
             Put(t, Letters(100, 'n'));
             rename(t, small);
             Flush(root.Path());
         },
         {"small", "t"}, {"empty, absent", "100n, absent"}},
        {"bytes written after a rename that is undone",
         [&] {
             // The last write belongs to the file, not to the name it was opened by. When the
             // rename is undone but the write is kept, the 'x' bytes therefore show up under t, as
             // "100s, 10x 90n".
             Put(t, Letters(100, 'n'), 0, true);
             rename(t, small);
             Put(small, Letters(10, 'x'));
         },
         {"small", "t"}, {"100s, absent", "100s, 100n", "100s, 10x 90n", "100n, absent", "10x 90n, absent"}},
        {"an unflushed unlink is undone",
         [&] { ASSERT_EQ(CurrentFileSystem().Unlink(small.c_str()), 0); }, {"small"}, {"absent", "100s"}},
        {"a flushed unlink stays",
         [&] {
             ASSERT_EQ(CurrentFileSystem().Unlink(small.c_str()), 0);
             Flush(root.Path());
         },
         {"small"}, {"absent"}},
        {"an unflushed link is undone",
         [&] { ASSERT_EQ(CurrentFileSystem().Link(small.c_str(), root.File("l").c_str()), 0); }, {"small", "l"},
         {"100s, absent", "100s, 100s"}},
        {"a folder's flush covers its own names only",
         [&] {
             // Both files' bytes are flushed, so just the names are in question. The root's flush
             // covers x; "d/x" is a name in d, which was not flushed.
             Put(root.File("d/x"), Letters(10, 'x'), 0, true);
             Put(root.File("x"), Letters(10, 'x'), 0, true);
             Flush(root.Path());
         },
         {"x", "d/x"}, {"10x, absent", "10x, 10x"}},
        {"a folder's unflushed names are undone in their order",
         [&] {
             // The creates are in one folder and are undone from the last one back, so q without p
             // is not among the results.
             Put(root.File("p"), Letters(10, 'p'), 0, true);
             Put(root.File("q"), Letters(10, 'q'), 0, true);
         },
         {"p", "q"}, {"absent, absent", "10p, absent", "10p, 10q"}},
        {"copy_file_range is a write",
         [&] {
             // The empty file and its name are made certain first, so that the copy is the one
             // change a crash can still undo.
             Put(c, "");
             Flush(root.Path());
             copyInto(small, c);
         },
         {"c"}, {"empty", "100s"}},
        {"a flushed copy_file_range stays",
         [&] {
             Put(c, "");
             Flush(root.Path());
             copyInto(small, c);
             Flush(c);
         },
         {"c"}, {"100s"}},
        {"an unflushed chmod is undone",
         [&] { OnDescriptor(small, [](FileSystem& fs, int fd) { return fs.Fchmod(fd, 0600); }); }, {"small"},
         {"100s", "100s 0600"}},
        {"a flushed chmod stays",
         [&] {
             OnDescriptor(small, [](FileSystem& fs, int fd) { return fs.Fchmod(fd, 0600); });
             Flush(small);
         },
         {"small"}, {"100s 0600"}},
        {"a folder not flushed in its parent is undone, with what was made in it",
         [&] {
             // x is flushed in m, and so are its bytes, yet both hang on m's own name in the root.
             // "folder, absent" is impossible here: if m is there, x is too.
             MakeFolder(root.Path(), "m", false);
             PutAt(root.File("m"), "x", Letters(10, 'x'), true, true);
         },
         {"m/", "m/x"}, {"absent, absent", "folder, 10x"}},
        {"a folder flushed in its parent stays; what is made in it needs its own flush",
         [&] {
             MakeFolder(root.Path(), "m", true);
             PutAt(root.File("m"), "x", Letters(10, 'x'), true, false);
         },
         {"m/", "m/x"}, {"folder, absent", "folder, 10x"}},
        {"folders made in a row are undone from one on",
         [&] {
             // m is certain, but n is an unflushed name in m. The file x is flushed inside n and
             // so comes and goes with it.
             MakeFolder(root.Path(), "m", true);
             MakeFolder(root.File("m"), "n", false);
             PutAt(root.File("m/n"), "x", Letters(10, 'x'), true, true);
         },
         {"m/", "m/n/", "m/n/x"}, {"folder, absent, absent", "folder, folder, 10x"}},
        {"a create by openat is a name in the folder the descriptor is of",
         [&] { PutAt(root.File("d"), "x", Letters(10, 'x'), true, false); }, {"d/x"}, {"absent", "10x"}},
        {"a flush of a folder's descriptor from openat, or of its duplicate, keeps its names",
         [&] { PutAt(root.File("d"), "x", Letters(10, 'x'), false, true); }, {"d/x"}, {"empty", "10x"}},
        {"renameat2 is a rename: undone until its folder is flushed",
         [&] {
             // The root is flushed once t is there, so the rename is the only open question. The
             // paths are absolute, so AT_FDCWD plays no part in finding them.
             Put(t, Letters(100, 'n'), 0, true);
             Flush(root.Path());
             ASSERT_EQ(CurrentFileSystem().Renameat2(AT_FDCWD, t.c_str(), AT_FDCWD, c.c_str(), RENAME_NOREPLACE), 0);
         },
         {"c", "t"}, {"absent, 100n", "100n, absent"}},
        {"renameat2 between folders' descriptors is undone, whole, until both are flushed",
         [&] {
             // The move changes two folders and only the source is flushed, so d is still owed a
             // flush and the whole move may be undone. The file is under exactly one of the two
             // names on each disk, never under both or neither.
             Put(t, Letters(100, 'n'), 0, true);
             Flush(root.Path());
             const WalkedFolder from(root.Path()), to(root.File("d"));
             ASSERT_EQ(CurrentFileSystem().Renameat2(from.Fd(), "t", to.Fd(), "moved", RENAME_NOREPLACE), 0);
             ASSERT_EQ(CurrentFileSystem().Fsync(from.Fd()), 0);
         },
         {"t", "d/moved"}, {"100n, absent", "absent, 100n"}},
    };
    // Inside the loop c is the case and hides the path c, which the steps have already captured by
    // reference.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Seed();
        CrashFileSystem fs(root.Path());
        {
            ScopedFileSystem scope(fs);
            c.steps();
        }
        EXPECT_EQ(fs.Problems(), std::vector<std::string>{});
        // Sixteen drawn variants, twice the default, give more chances for a view that the case
        // does not list to turn up.
        const std::vector<CrashState> states = fs.States(1, 16);
        std::set<std::string> seen;
        for (std::size_t i = 0; i < states.size(); ++i) {
            seen.insert(View(states[i], c.names));
            // Compares whole disks, not views: the set above would hide a repeated disk, as would
            // files that the case does not show.
            for (std::size_t j = 0; j < i; ++j)
                EXPECT_FALSE(states[i].SameDisk(states[j])) << states[i].how << " repeats " << states[j].how;
        }
        EXPECT_EQ(seen, c.seen);
    }
}

// From the crash point on, every mutating call does nothing and fails, so no
// clean-up reaches the disk; reads and closes still work. The states know
// only what was done before it.
TEST_F(CrashModel, TheCrashPointStopsTheWorld)
{
    const std::string small = root.File("small");
    CrashFileSystem fs(root.Path());
    // Only mutating calls count towards the three. Seeks, reads and closes do not move the crash
    // point.
    fs.CrashAt(3);
    {
        ScopedFileSystem scope(fs);
        FileSystem& cfs = CurrentFileSystem();
        const int fd = cfs.Open(small.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644); // call 1
        ASSERT_GE(fd, 0);
        EXPECT_EQ(cfs.Write(fd, "xxxxxxxxxx", 10), 10); // call 2
        EXPECT_FALSE(fs.Crashed());
        errno = 0;
        EXPECT_EQ(cfs.Fsync(fd), -1); // call 3: the crash
        EXPECT_EQ(errno, EIO);
        EXPECT_TRUE(fs.Crashed());
        // The offset still moves after the crash, which is why the refused write below is logged
        // "at 50".
        EXPECT_EQ(cfs.Seek(fd, 50, SEEK_SET), 50);
        EXPECT_EQ(cfs.Write(fd, "yyyyyyyyyy", 10), -1);
        EXPECT_EQ(cfs.Ftruncate(fd, 0), -1);
        EXPECT_EQ(cfs.Unlink(small.c_str()), -1);
        EXPECT_EQ(cfs.Open(root.File("new").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644), -1);
        EXPECT_EQ(cfs.Mkdirat(AT_FDCWD, root.File("folder").c_str(), 0700), -1);
        EXPECT_EQ(cfs.Renameat2(AT_FDCWD, small.c_str(), AT_FDCWD, root.File("moved").c_str(), RENAME_NOREPLACE), -1);
        // The zeros end the string for the comparison after three bytes are read.
        char read[4] = {};
        EXPECT_EQ(cfs.Seek(fd, 0, SEEK_SET), 0);
        EXPECT_EQ(cfs.Read(fd, read, 3), 3);
        EXPECT_STREQ(read, "xxx");
        EXPECT_EQ(cfs.Close(fd), 0);
    }
    // Refused calls are listed beside the ones that were done: two went through, and the seven
    // from the fsync on were refused. Paths are shown relative to the root, and renameat2 appears
    // as a plain rename.
    EXPECT_EQ(fs.Calls(), (std::vector<std::string>{
                              "open small with O_CREAT", "write 10 bytes at 0 to small", "fsync small",
                              "write 10 bytes at 50 to small", "truncate small to 0 bytes", "unlink small",
                              "open new with O_CREAT", "mkdir folder", "rename small to moved"}));
    EXPECT_EQ(RunLengthsOf(small), "10x 90s");
    EXPECT_FALSE(PathExists(root.File("new")));
    EXPECT_FALSE(PathExists(root.File("folder")));
    EXPECT_FALSE(PathExists(root.File("moved")));
    // A refused call must leave no change in the log, or the account would differ from the disk
    // here.
    EXPECT_EQ(fs.Problems(), std::vector<std::string>{});
    std::set<std::string> seen;
    for (const CrashState& state : fs.States())
        seen.insert(View(state, {"small", "new"}));
    EXPECT_EQ(seen, (std::set<std::string>{"100s, absent", "10x 90s, absent"})) << "the fsync was never done";

    // Without a crash point nothing is refused.
    CrashFileSystem never(root.Path());
    {
        ScopedFileSystem scope(never);
        Put(small, Letters(10, 'z'), 0, true);
    }
    EXPECT_FALSE(never.Crashed());
    // Open, write and fsync; the seek and the close are not mutating calls.
    EXPECT_EQ(never.Calls().size(), 3u);
    EXPECT_EQ(RunLengthsOf(small), "10z 90s");
}

// A state laid down in a folder: what was there goes, names of one file are
// hard links, and modes, owners and folders are as the state says.
TEST_F(CrashModel, AStateIsLaidDownInARealFolder)
{
    // This flag hides the fixture's folder of the same name, so the folder is written this->root
    // throughout the test.
    const bool root = ::geteuid() == 0; // only root can give a file away
    CrashFileSystem fs(this->root.Path());
    {
        ScopedFileSystem scope(fs);
        ASSERT_EQ(CurrentFileSystem().Link(this->root.File("small").c_str(), this->root.File("d/l").c_str()), 0);
        OnDescriptor(this->root.File("small"), [&](FileSystem& cfs, int fd) {
            return cfs.Fchmod(fd, 0600) != 0 ? -1 : root ? cfs.Fchown(fd, 1234, 5678) : 0;
        });
        Put(this->root.File("a"), Letters(10, 'n'));
    }
    // Goes past the seam on purpose: the model keeps the modes of the folders that were there at
    // the start, so the disk laid down must have 0755 and not 0750.
    ASSERT_EQ(::chmod(this->root.File("d").c_str(), 0750), 0);
    const std::vector<CrashState> states = fs.States();
    ASSERT_FALSE(states.empty());
    // States gives the disk with all unflushed changes lost first and the one with everything done
    // second; the name is checked below because the test relies on that order.
    const CrashState& applied = states.size() > 1 ? states[1] : states[0];
    ASSERT_EQ(applied.how, "everything done reached the disk");

    TempDir into;
    // The junk files, and a "d" with another mode, show that Materialise clears what is there and
    // sets the folder's mode, rather than only adding to it.
    WriteFileBytes(into.File("junk"), Bytes(3, 'j'));
    ASSERT_EQ(::mkdir(into.File("d").c_str(), 0700), 0);
    WriteFileBytes(into.File("d/junk"), Bytes(3, 'j'));
    applied.Materialise(into.Path());
    EXPECT_EQ(ListDir(into.Path()), (std::vector<std::string>{"a", "d", "small"}));
    EXPECT_EQ(ListDir(into.File("d")), (std::vector<std::string>{"f", "l"}));
    struct stat small = {}, link = {}, folder = {};
    ASSERT_EQ(::lstat(into.File("small").c_str(), &small), 0);
    ASSERT_EQ(::lstat(into.File("d/l").c_str(), &link), 0);
    ASSERT_EQ(::lstat(into.File("d").c_str(), &folder), 0);
    EXPECT_EQ(small.st_ino, link.st_ino);
    // Exactly the two names "small" and "d/l"; a third link would mean that something was left
    // behind.
    EXPECT_EQ(small.st_nlink, 2u);
    EXPECT_EQ(small.st_mode & 07777, 0600u);
    if (root) {
        EXPECT_EQ(small.st_uid, 1234u);
        EXPECT_EQ(small.st_gid, 5678u);
    }
    EXPECT_EQ(folder.st_mode & 07777, 0755u) << "the folder as it was at the start";
    EXPECT_EQ(ReadFileBytes(into.File("a")), Concat({Bytes(10, 'n'), Bytes(1490, 'o')}));
    EXPECT_EQ(ReadFileBytes(into.File("d/f")), Bytes(10, 'f'));

    // The state with every unflushed change lost has the start's disk.
    states[0].Materialise(into.Path());
    // The link "d/l" was never flushed, so it is gone from this disk, and laying it down had to
    // remove the one left by the state before.
    EXPECT_EQ(ListDir(into.File("d")), std::vector<std::string>{"f"});
    EXPECT_EQ(ReadFileBytes(into.File("a")), Bytes(1500, 'o'));

    // Laid down where the run was, a file keeps its inode, as through a power
    // cut (the program may tell a file by it), whatever its bytes become.
    struct stat a = {}, f = {};
    ASSERT_EQ(::lstat(this->root.File("a").c_str(), &a), 0);
    ASSERT_EQ(::lstat(this->root.File("d/f").c_str(), &f), 0);
    states[0].Materialise(this->root.Path());
    struct stat laid = {};
    ASSERT_EQ(::lstat(this->root.File("a").c_str(), &laid), 0);
    EXPECT_EQ(laid.st_ino, a.st_ino);
    EXPECT_EQ(ReadFileBytes(this->root.File("a")), Bytes(1500, 'o'));
    ASSERT_EQ(::lstat(this->root.File("d/f").c_str(), &laid), 0);
    EXPECT_EQ(laid.st_ino, f.st_ino);
    EXPECT_EQ(ListDir(this->root.Path()), (std::vector<std::string>{"a", "d", "small"})) << "nothing else is left";
    // Laid over the disk that states[0] left in the same folder, not over the run's own. "a" must
    // keep its inode a second time, and "d/l" has to be made again as a link to "small".
    applied.Materialise(this->root.Path());
    ASSERT_EQ(::lstat(this->root.File("d/l").c_str(), &link), 0);
    ASSERT_EQ(::lstat(this->root.File("small").c_str(), &small), 0);
    EXPECT_EQ(small.st_ino, link.st_ino);
    EXPECT_EQ(small.st_nlink, 2u);
    ASSERT_EQ(::lstat(this->root.File("a").c_str(), &laid), 0);
    EXPECT_EQ(laid.st_ino, a.st_ino);
    EXPECT_EQ(ReadFileBytes(this->root.File("a")), Concat({Bytes(10, 'n'), Bytes(1490, 'o')}));
}

// Changes that the log cannot account for make the states worthless, and
// say so.
TEST_F(CrashModel, WhatTheLogMissesIsAProblem)
{
    TempDir outside;
    const struct {
        const char* name;
        std::function<void()> steps;
        std::string problem; // the first one reported
    } cases[] = {
        {"a write past the seam",
         [&] {
             // Writes one 'x' over the first 's'. Size and inode stay the same, so only a
             // comparison of the bytes can find it.
             const int fd = ::open(root.File("small").c_str(), O_WRONLY | O_CLOEXEC);
             ASSERT_EQ(::write(fd, "x", 1), 1);
             ::close(fd);
         },
         "small differs from the log's account of it"},
        {"a file made past the seam", [&] { WriteFileBytes(root.File("made"), Bytes(1, 'm')); },
         "made is on disk but not in the log"},
        {"a file removed past the seam", [&] { ASSERT_EQ(::unlink(root.File("a").c_str()), 0); },
         "a is in the log but not on disk"},
        {"a link made past the seam",
         [&] { ASSERT_EQ(::link(root.File("d/f").c_str(), root.File("d/g").c_str()), 0); },
         "d/g is on disk but not in the log"},
        {"a folder made past the seam", [&] { ASSERT_EQ(::mkdir(root.File("made").c_str(), 0700), 0); },
         "the folder made is on disk but not in the log"},
        {"a folder flushed through a descriptor the model does not know",
         [&] {
             // Opened directly, so the model never learned which folder this number stands for.
             // The fsync still succeeds on the real folder, but the model cannot tell whose names
             // it made certain and has to report it.
             const int fd = ::open(root.File("d").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
             ASSERT_GE(fd, 0);
             EXPECT_EQ(CurrentFileSystem().Fsync(fd), 0);
             ::close(fd);
         },
         "fsync folder descriptor N (unknown): a folder that is not below the root"},
        {"a write to a file outside the root",
         [&] { Put(outside.File("x"), "x"); },
         "a file outside the root opened to be written: " + outside.File("x")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Seed();
        CrashFileSystem fs(root.Path());
        {
            ScopedFileSystem scope(fs);
            // A change made through the seam comes first in each case, so the problem must be
            // found beside a log that is not empty, and this write must not be reported itself.
            Put(root.File("small"), Letters(5, 't'), 20);
            c.steps();
        }
        const std::vector<std::string> problems = fs.Problems();
        // An ASSERT, since front() below needs at least one problem.
        ASSERT_FALSE(problems.empty());
        // Descriptor numbers vary from run to run.
        EXPECT_EQ(std::regex_replace(problems.front(), std::regex("descriptor [0-9]+"), "descriptor N"), c.problem);
    }
}

TEST_F(CrashModel, TheDrawnVariantsFollowTheirSeed)
{
    // Each run starts from a fresh disk and makes the same six writes, so only the seed can change
    // the result. The name of each variant is part of the text, and the lists are compared in
    // order.
    auto hows = [&](std::uint32_t seed) {
        Seed();
        CrashFileSystem fs(root.Path());
        {
            ScopedFileSystem scope(fs);
            // Six separate writes, 100 bytes each at 0, 200 and so on to 1000, can be kept or lost
            // in 64 ways. The fixed variants cover 12 of them: the first 0 to 6 writes kept, and
            // one of the first five lost alone. That leaves the drawn ones room to differ between
            // seeds.
            for (int i = 0; i < 6; ++i)
                Put(root.File("a"), Letters(100, static_cast<char>('p' + i)), 200 * i);
        }
        std::vector<std::string> out;
        for (const CrashState& state : fs.States(seed, 8))
            out.push_back(state.how + ": " + View(state, {"a"}));
        return out;
    };
    EXPECT_EQ(hows(5), hows(5));
    EXPECT_NE(hows(5), hows(6));
}

} // namespace
