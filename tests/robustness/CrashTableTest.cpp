// A save cut short by a power cut, at every step, on every path a save can
// take: the next start shows the old list or the new one, whole, with no
// error. The crash file system (tests/platform/CrashFileSystem.h) stops the
// world at the chosen mutating call and gives the disks a crash there could
// leave; each is laid down in place of the folder the save ran in (the same
// paths, so that whatever the save left under a name made from the
// database's path is found again), and the start-up load runs on it with the
// real file system.
//
// The table: save paths times crash points (every mutating call of the save,
// counted in a run without a crash, and the moment after its last one) times
// the disks of each point; where the start itself writes, times its own
// crash points and their disks.
#include "platform/ExecutablePath.h"
#include "platform/Exceptions.h"
#include "sitedb/SiteCommands.h"
#include "tests/platform/CrashFileSystem.h"
#include "tests/sitedb/FakeWindows.h"
#include "tests/sitedb/ListFixtures.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Long URLs that do not repeat, so that the compressed list spans several
// 512-byte sectors and a torn write has places to tear.
PlainList OldList()
{
    PlainList list;
    std::uint32_t x = 12345;
    for (int i = 0; i < 64; ++i) {
        std::string tail;
        for (int k = 0; k < 40; ++k) {
            x = x * 1103515245u + 12345u;
            tail += "0123456789abcdef"[(x >> 16) & 15];
        }
        list.push_back({"Site " + std::to_string(i + 1), {"https://host" + std::to_string(i) + ".example/" + tail}});
    }
    return list;
}

// How the save is led onto each of its paths. The test runs as root, whom
// the kernel lets do anything, so what an unprivileged user meets is played
// through the seam.
struct SavePath {
    const char* name;
    bool secondLink;    // the file has a second hard link beside it
    bool groupRefused;  // the temporary file cannot take the file's group (EPERM)
    bool folderRefuses; // the folder takes no new name (EACCES): Quorvel may not write it
    bool inPlace;       // the save writes into the file itself
};

void PrintTo(const SavePath& path, std::ostream* os) { *os << path.name; }

const SavePath kByRename{"ByRename", false, false, false, false};
const SavePath kSecondLink{"InPlaceSecondLink", true, false, false, true};
const SavePath kGroupShared{"InPlaceGroupShared", false, true, false, true};
const SavePath kFolderNotWritable{"InPlaceFolderNotWritable", false, false, true, true};

// The crash file system with the refusals of one path in front of it; what
// it refuses never reaches the disk, so it is no crash point.
class PathFileSystem : public CrashFileSystem {
public:
    PathFileSystem(const std::string& root, const std::string& folder, const SavePath& path)
        : CrashFileSystem(root), path_(path)
    {
        ::stat(folder.c_str(), &folder_);
    }

    int Open(const char* path, int flags, mode_t mode) override
    {
        struct stat st;
        if ((flags & O_CREAT) && InRefusingFolder(path) && ::lstat(path, &st) != 0)
            return Refuse(EACCES);
        return CrashFileSystem::Open(path, flags, mode);
    }
    int Fchown(int fd, uid_t owner, gid_t group) override
    {
        return path_.groupRefused ? Refuse(EPERM) : CrashFileSystem::Fchown(fd, owner, group);
    }
    int Rename(const char* from, const char* to) override
    {
        return InRefusingFolder(from) || InRefusingFolder(to) ? Refuse(EACCES) : CrashFileSystem::Rename(from, to);
    }
    int Link(const char* from, const char* to) override
    {
        return InRefusingFolder(to) ? Refuse(EACCES) : CrashFileSystem::Link(from, to);
    }
    int Unlink(const char* path) override
    {
        return InRefusingFolder(path) ? Refuse(EACCES) : CrashFileSystem::Unlink(path);
    }

private:
    static int Refuse(int error)
    {
        errno = error;
        return -1;
    }
    bool InRefusingFolder(const std::string& path) const
    {
        if (!path_.folderRefuses)
            return false;
        const std::size_t slash = path.rfind('/');
        struct stat st;
        return slash != std::string::npos && ::stat(path.substr(0, slash + 1).c_str(), &st) == 0 &&
               st.st_dev == folder_.st_dev && st.st_ino == folder_.st_ino;
    }

    SavePath path_;
    struct stat folder_ = {};
};

// "" when f goes through; else the class and the text of what it raised.
std::string Raised(const std::function<void()>& f)
{
    try {
        f();
    } catch (const Exception& e) {
        return std::string(e.ClassName()) + " \"" + e.what() + "\"";
    }
    return "";
}

// What a start on the folder shows: "" for the old or the new list, whole,
// with no error; else what it shows instead.
std::string NextStart(const PlainList& oldList, const PlainList& newList)
{
    TSiteList sites;
    FakeMainWindow main;
    TSiteDatabase database(sites, main);
    const std::string raised = Raised([&] { database.LoadSiteDatabase(); });
    const PlainList shown = ItemsOf(sites);
    if (raised.empty() && (shown == oldList || shown == newList))
        return "";
    std::string what = std::to_string(shown.size()) + " entries";
    if (shown == oldList || shown == newList)
        what = shown == oldList ? "the old list" : "the new list";
    return raised.empty() ? what + ", neither the old list nor the new one" : raised + ", with " + what;
}

// The first word of each call: which calls, whatever the random side files
// are called.
std::vector<std::string> CallKinds(std::vector<std::string> calls)
{
    for (std::string& call : calls)
        call = call.substr(0, call.find(' '));
    return calls;
}

class CrashTable : public ::testing::TestWithParam<SavePath> {
protected:
    // One run: a fresh database of the old list loaded, then Delete Entry of
    // its first entry with the crash at the point-th mutating call (0: none),
    // then the next start on each disk the crash could leave. Gives the
    // failing disks, each with what the start shows.
    std::vector<std::string> SaveAndStart(int point)
    {
        const SavePath& path = GetParam();
        TempDir root;
        const std::string app = root.File("app");
        const std::string db = app + "/sitedb.dat";
        EXPECT_EQ(::mkdir(app.c_str(), 0755), 0);
        EXPECT_EQ(::mkdir(root.File("data").c_str(), 0700), 0);
        WriteFileBytes(db, ListFile(oldList, true));
        EXPECT_EQ(::chmod(db.c_str(), path.groupRefused ? 0664 : 0644), 0);
        if (path.groupRefused) { // a group this process is not in
            EXPECT_EQ(::chown(db.c_str(), ::geteuid(), ::getegid() + 4321), 0);
        }
        if (path.secondLink) {
            EXPECT_EQ(::link(db.c_str(), (app + "/second.dat").c_str()), 0);
        }
        ScopedExecutablePath exe(app + "/quorvel");
        ScopedEnvironment dataHome("XDG_DATA_HOME", root.File("data").c_str());
        struct stat before = {};
        ::stat(db.c_str(), &before);

        std::vector<CrashState> states;
        {
            TSiteList sites;
            FakeMainWindow main;
            TSiteDatabase database(sites, main);
            database.LoadSiteDatabase();
            EXPECT_EQ(ItemsOf(sites), oldList);
            PathFileSystem fs(root.Path(), app, path);
            fs.CrashAt(point);
            main.selected = 0;
            std::string raised;
            {
                ScopedFileSystem scope(fs);
                raised = Raised([&] { database.DeleteEntry(); });
            }
            EXPECT_EQ(fs.Problems(), std::vector<std::string>{}) << "the crash file system lost track";
            if (point == 0) {
                calls = fs.Calls();
                EXPECT_EQ(raised, "");
                EXPECT_EQ(LoadedList(db), newList);
                struct stat after = {};
                ::stat(db.c_str(), &after);
                EXPECT_EQ(after.st_ino == before.st_ino, path.inPlace) << "the save took another path";
                return {};
            }
            std::vector<std::string> prefix = fs.Calls();
            prefix.resize(std::min<std::size_t>(prefix.size(), point - 1));
            std::vector<std::string> expected = calls;
            expected.resize(prefix.size());
            EXPECT_EQ(CallKinds(prefix), CallKinds(expected)) << "the save made other calls than in the run without a crash";
            EXPECT_EQ(fs.Crashed(), point <= static_cast<int>(calls.size()));
            states = fs.States(static_cast<std::uint32_t>(point), kRandomVariants);
        }
        std::vector<std::string> failing;
        for (const CrashState& state : states)
            if (const std::string shown = NextStarts(state, root.Path()); !shown.empty())
                failing.push_back(state.how + ": " + shown);
        return failing;
    }

    // The next start on the disk, laid down in root: "" or what it shows
    // instead of the old or the new list. A start that changes the disk (it
    // puts back what a save cut short left) is cut short in turn at each of
    // its mutating calls and just after them, and the start after that, on
    // each disk this second crash could leave, must show the old or the new
    // list too.
    std::string NextStarts(const CrashState& disk, const std::string& root)
    {
        disk.Materialise(root);
        ++disks;
        std::size_t changes = 0;
        {
            CrashFileSystem fs(root);
            std::string shown;
            {
                ScopedFileSystem scope(fs);
                shown = NextStart(oldList, newList);
            }
            EXPECT_EQ(fs.Problems(), std::vector<std::string>{}) << "the crash file system lost track of the start";
            if (!shown.empty())
                return shown;
            changes = fs.Calls().size();
        }
        for (std::size_t point = 1; changes > 0 && point <= changes + 1; ++point) {
            disk.Materialise(root);
            CrashFileSystem fs(root);
            fs.CrashAt(static_cast<int>(point));
            {
                ScopedFileSystem scope(fs);
                NextStart(oldList, newList); // cut short: whatever it shows
            }
            EXPECT_EQ(fs.Problems(), std::vector<std::string>{}) << "the crash file system lost track of the start";
            const std::string at = point <= changes ? "\"" + fs.Calls()[point - 1] + "\"" : "its end";
            for (const CrashState& after : fs.States(static_cast<std::uint32_t>(point), kRandomVariants)) {
                after.Materialise(root);
                ++disks;
                if (const std::string shown = NextStart(oldList, newList); !shown.empty())
                    return "the start cut short at " + at + ", then on \"" + after.how + "\": " + shown;
            }
        }
        return "";
    }

    static constexpr int kRandomVariants = 8;
    const PlainList oldList = OldList();
    const PlainList newList = PlainList(oldList.begin() + 1, oldList.end());
    std::vector<std::string> calls; // of the run without a crash
    std::size_t disks = 0;          // laid down, and a start run on each
};

TEST_P(CrashTable, TheNextStartShowsTheOldListOrTheNewOne)
{
    SaveAndStart(0);
    ASSERT_FALSE(calls.empty());
    const int points = static_cast<int>(calls.size()) + 1; // the last: just after the save
    std::ostringstream summary;
    int failingPoints = 0;
    for (int point = 1; point <= points; ++point) {
        const std::size_t disksBefore = disks;
        const std::vector<std::string> failing = SaveAndStart(point);
        const std::string at = point <= static_cast<int>(calls.size()) ? "crash at \"" + calls[point - 1] + "\""
                                                                         : "crash just after the save";
        summary << "  point " << point << ", " << at << ": " << disks - disksBefore << " disks, " << failing.size()
                << " failing\n";
        if (failing.empty())
            continue;
        ++failingPoints;
        std::string list;
        for (const std::string& f : failing)
            list += "\n    " + f;
        ADD_FAILURE() << GetParam().name << ", point " << point << ", " << at << ": " << failing.size() << " of "
                      << disks - disksBefore << " disks fail:" << list;
    }
    std::cout << GetParam().name << ": " << points << " crash points, " << disks
              << " disks, each laid down and started on; " << failingPoints << " points failing\n"
              << summary.str();
}

std::string PathName(const ::testing::TestParamInfo<SavePath>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Paths, CrashTable,
                         ::testing::Values(kByRename, kSecondLink, kGroupShared, kFolderNotWritable), PathName);

} // namespace
