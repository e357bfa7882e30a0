// A save cut short by a power cut, at every step, on every path a save can
// take: the next start shows the old list or the new one, whole, with no
// error and no notice, and a copy that the save kept of another program's
// file is that file whole wherever its name is. The crash file system
// (tests/platform/CrashFileSystem.h) stops the world at the chosen mutating
// call and gives the disks a crash there could leave; each is laid down in
// place of the folder the save ran in (the same paths and, for the files still
// there, the same inodes, so that whatever the save left under a name made
// from the database's path is found again, and a journal knows its file), and
// the start-up load runs on it with the real file system, refused what the
// save's user is refused.
//
// The table: save paths times crash points (every mutating call of the save,
// counted in a run without a crash, and the moment after its last one) times
// the disks of each point; where the start itself writes, times its own
// crash points and their disks.
#include "platform/ExecutablePath.h"
#include "platform/Exceptions.h"
#include "sitedb/SiteDatabase.h"
#include "tests/platform/CrashFileSystem.h"
#include "tests/sitedb/FakeWindows.h"
#include "tests/sitedb/ListFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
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
    bool secondLink = false;    // the file has a second hard link beside it
    bool groupRefused = false;  // the temporary file cannot take the file's group (EPERM)
    bool folderRefuses = false; // the folder takes no new name (EACCES): Quorvel may not write it
    bool journalFull = false;   // the disk fills up under the journal beside the file (ENOSPC)
    bool writeFails = false;    // the disk fills up under the file's second write in place: the old bytes go back
    // Another program wrote its own list into the file after the load, so the
    // save first keeps a copy of it (beside, or where the folder refuses it,
    // in the user's data folder).
    bool theirs = false;
    // At the next start the disk has no room for the file to grow (another
    // writer took the page the save's cut freed): the old bytes can go back
    // only where the start reserves their room first, else the file stays
    // as the crash left it and the journal's list is shown, with the error.
    bool startDiskFull = false;
    bool inPlace = false; // the save writes into the file itself
    // The close with nothing changed since the load, not a Delete Entry: the
    // save writes the compressed bytes the load read, read again from the
    // file just before it is replaced or written over, where they are still
    // the bytes the load read (else the list compressed).
    bool nothingChanged = false;
};

void PrintTo(const SavePath& path, std::ostream* os) { *os << path.name; }

const SavePath kByRename{.name = "ByRename"};
const SavePath kSecondLink{.name = "InPlaceSecondLink", .secondLink = true, .inPlace = true};
const SavePath kGroupShared{.name = "InPlaceGroupShared", .groupRefused = true, .inPlace = true};
// The journal goes to the user's data folder: made by the save, the first
// time, or there because the folder beside the file refused it part-way.
const SavePath kFolderNotWritable{.name = "InPlaceFolderNotWritable", .folderRefuses = true, .inPlace = true};
const SavePath kJournalBesideFull{
    .name = "InPlaceJournalBesideFull", .secondLink = true, .journalFull = true, .inPlace = true};
const SavePath kWriteFails{.name = "InPlaceWriteFails", .secondLink = true, .writeFails = true, .inPlace = true};
const SavePath kByRenameKeepingTheirs{.name = "ByRenameKeepingTheirs", .theirs = true};
const SavePath kFolderNotWritableKeepingTheirs{
    .name = "InPlaceFolderNotWritableKeepingTheirs", .folderRefuses = true, .theirs = true, .inPlace = true};
const SavePath kPutBackOnAFullDisk{
    .name = "InPlacePutBackOnAFullDisk", .folderRefuses = true, .startDiskFull = true, .inPlace = true};
const SavePath kCloseByRename{.name = "CloseByRename", .nothingChanged = true};
const SavePath kCloseInPlace{
    .name = "CloseInPlaceFolderNotWritable", .folderRefuses = true, .inPlace = true, .nothingChanged = true};
const SavePath kCloseKeepingTheirs{.name = "CloseByRenameKeepingTheirs", .theirs = true, .nothingChanged = true};

// The crash file system with the refusals of one path in front of it; what
// it refuses never reaches the disk, so it is no crash point. What the user
// may not do (the folder, the group) holds for the save and the starts alike;
// a full disk only for the save.
class PathFileSystem : public CrashFileSystem {
public:
    enum Run { Save, Start };
    PathFileSystem(const std::string& root, const std::string& folder, const SavePath& path, Run run)
        : CrashFileSystem(root), path_(path), journalBeside_(folder + "/.sitedb.dat.quorvel-journal"),
          database_(folder + "/sitedb.dat")
    {
        ::stat(folder.c_str(), &folder_);
        if (run == Start)
            path_.journalFull = path_.writeFails = false;
        else
            path_.startDiskFull = false;
    }
    // A start on the disk as it is, with room for the file to grow.
    void GiveRoom() { path_.startDiskFull = false; }

    int Open(const char* path, int flags, mode_t mode) override
    {
        return CreateRefused(AT_FDCWD, path, flags) ? Refuse(EACCES) : CrashFileSystem::Open(path, flags, mode);
    }
    int Openat(int dirFd, const char* path, int flags, mode_t mode) override
    {
        return CreateRefused(dirFd, path, flags) ? Refuse(EACCES) : CrashFileSystem::Openat(dirFd, path, flags, mode);
    }
    int Mkdirat(int dirFd, const char* path, mode_t mode) override
    {
        return InRefusingFolder(dirFd, path) ? Refuse(EACCES) : CrashFileSystem::Mkdirat(dirFd, path, mode);
    }
    ssize_t Write(int fd, const void* buffer, size_t count) override
    {
        if (path_.journalFull && Is(fd, journalBeside_))
            return Refuse(ENOSPC);
        if (path_.startDiskFull && Is(fd, database_)) {
            const off_t at = ::lseek(fd, 0, SEEK_CUR);
            const off_t size = SizeOf(fd);
            if (at >= size)
                return Refuse(ENOSPC);
            count = std::min<std::size_t>(count, static_cast<std::size_t>(size - at));
        }
        if (path_.writeFails && Is(fd, database_) && ++databaseWrites_ == 2)
            return Refuse(ENOSPC);
        return CrashFileSystem::Write(fd, buffer, count);
    }
    int Fallocate(int fd, int mode, off_t offset, off_t length) override
    {
        if (path_.startDiskFull && Is(fd, database_) && offset + length > SizeOf(fd))
            return Refuse(ENOSPC);
        return CrashFileSystem::Fallocate(fd, mode, offset, length);
    }
    int Fchown(int fd, uid_t owner, gid_t group) override
    {
        return path_.groupRefused ? Refuse(EPERM) : CrashFileSystem::Fchown(fd, owner, group);
    }
    int Rename(const char* from, const char* to) override
    {
        return InRefusingFolder(AT_FDCWD, from) || InRefusingFolder(AT_FDCWD, to) ? Refuse(EACCES)
                                                                                  : CrashFileSystem::Rename(from, to);
    }
    int Renameat2(int fromDirFd, const char* from, int toDirFd, const char* to, unsigned flags) override
    {
        return InRefusingFolder(fromDirFd, from) || InRefusingFolder(toDirFd, to)
                   ? Refuse(EACCES)
                   : CrashFileSystem::Renameat2(fromDirFd, from, toDirFd, to, flags);
    }
    int Link(const char* from, const char* to) override
    {
        return InRefusingFolder(AT_FDCWD, to) ? Refuse(EACCES) : CrashFileSystem::Link(from, to);
    }
    int Unlink(const char* path) override
    {
        return InRefusingFolder(AT_FDCWD, path) ? Refuse(EACCES) : CrashFileSystem::Unlink(path);
    }

private:
    static int Refuse(int error)
    {
        errno = error;
        return -1;
    }
    // Whether the folder that holds path, named from dirFd, is the one that
    // takes no new name.
    bool InRefusingFolder(int dirFd, const std::string& path) const
    {
        if (!path_.folderRefuses)
            return false;
        const std::size_t slash = path.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
        struct stat st;
        return ::fstatat(dirFd, folder.c_str(), &st, 0) == 0 && st.st_dev == folder_.st_dev &&
               st.st_ino == folder_.st_ino;
    }
    bool CreateRefused(int dirFd, const char* path, int flags) const
    {
        struct stat st;
        return (flags & O_CREAT) && InRefusingFolder(dirFd, path) &&
               ::fstatat(dirFd, path, &st, AT_SYMLINK_NOFOLLOW) != 0;
    }
    static off_t SizeOf(int fd)
    {
        struct stat st;
        return ::fstat(fd, &st) == 0 ? st.st_size : 0;
    }
    // Whether fd is the file at path.
    static bool Is(int fd, const std::string& path)
    {
        struct stat written, named;
        return ::fstat(fd, &written) == 0 && ::lstat(path.c_str(), &named) == 0 && written.st_dev == named.st_dev &&
               written.st_ino == named.st_ino;
    }

    SavePath path_;
    std::string journalBeside_;
    std::string database_;
    int databaseWrites_ = 0;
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
// with no error and no notice (a crash leaves nothing that another program
// changed, so a kept copy would be a false alarm); else what it shows
// instead.
// One notice may name a kept copy that told is of true (a copy that a save
// cut short before it wrote made whole, and no notice named yet); then,
// with `thenSave`, the close saves, and it must go through.
std::string NextStart(const PlainList& oldList, const PlainList& newList,
                      const std::function<bool(const std::string&)>& told = {}, bool thenSave = false)
{
    TSiteList sites;
    StepLog log;
    FakeMainWindow main(&log);
    TSiteDatabase database(sites, main);
    std::string raised = Raised([&] { database.LoadSiteDatabase(); });
    const PlainList shown = ItemsOf(sites);
    std::string notices;
    bool toldOne = false;
    for (const std::string& step : log.steps)
        if (step.rfind("notice ", 0) == 0) {
            if (told && !toldOne && told(step.substr(7))) {
                toldOne = true;
                continue;
            }
            notices += ", " + step;
        }
    if (thenSave && raised.empty()) {
        log.steps.clear();
        raised = Raised([&] { database.SaveSiteDatabase(); });
        for (const std::string& step : log.steps)
            if (step.rfind("notice ", 0) == 0)
                notices += ", the close: " + step;
    }
    if (raised.empty() && notices.empty() && (shown == oldList || shown == newList))
        return "";
    std::string what = std::to_string(shown.size()) + " entries";
    if (shown == oldList || shown == newList)
        what = shown == oldList ? "the old list" : "the new list";
    what += notices;
    return raised.empty() ? what + (notices.empty() ? ", neither the old list nor the new one" : "")
                          : raised + ", with " + what;
}

// The first word of each call: which calls, whatever the random side files
// are called.
std::vector<std::string> CallKinds(std::vector<std::string> calls)
{
    for (std::string& call : calls)
        call = call.substr(0, call.find(' '));
    return calls;
}

// The copies the save kept of another program's file that a disk shows, beside
// the file or in the user's data folder: each must hold that file whole.
// "" when they do; else the first that does not.
std::string KeptCopiesWhole(const CrashState& disk, const Bytes& theirs)
{
    const std::string bytes(theirs.begin(), theirs.end());
    for (const auto& [name, file] : disk.names) {
        const std::string leaf = name.substr(name.rfind('/') + 1);
        if (leaf.find(".changed") == std::string::npos || leaf.find(".quorvel-copy-") != std::string::npos)
            continue;
        if (disk.files.at(file).bytes != bytes)
            return "the kept copy " + name + " is not their file whole";
    }
    return "";
}

class CrashTable : public ::testing::TestWithParam<SavePath> {
protected:
    // One run: a fresh database of the old list loaded, then Delete Entry of
    // its first entry (or the close) with the crash at the point-th mutating
    // call (0: none),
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
            if (path.theirs) { // in place: a folder that Quorvel may not write is no one's to rename in
                WriteFileBytes(db, theirFile);
            }
            PathFileSystem fs(root.Path(), app, path, PathFileSystem::Save);
            fs.CrashAt(point);
            main.selected = 0;
            std::string raised;
            {
                ScopedFileSystem scope(fs);
                raised = Raised([&] {
                    if (path.nothingChanged)
                        database.SaveSiteDatabase();
                    else
                        database.DeleteEntry();
                });
            }
            EXPECT_EQ(fs.Problems(), std::vector<std::string>{}) << "the crash file system lost track";
            if (point == 0) {
                calls = fs.Calls();
                if (path.writeFails) {
                    EXPECT_NE(raised, "") << "the save failed, and says so";
                    EXPECT_EQ(LoadedList(db), Before()) << "the old bytes are back";
                    EXPECT_FALSE(PathExists(app + "/.sitedb.dat.quorvel-journal")) << "the journal has gone";
                } else {
                    EXPECT_EQ(raised, "");
                    EXPECT_EQ(LoadedList(db), newList);
                }
                struct stat after = {};
                ::stat(db.c_str(), &after);
                EXPECT_EQ(after.st_ino == before.st_ino, path.inPlace) << "the save took another path";
                const bool inDataFolder = std::any_of(calls.begin(), calls.end(), [](const std::string& call) {
                    return call.rfind("open data/quorvel/kept/", 0) == 0 && call.find(".journal-") != std::string::npos;
                });
                EXPECT_EQ(inDataFolder, path.folderRefuses || path.journalFull)
                    << "the journal went to another place";
                const bool keptTheirs = std::any_of(calls.begin(), calls.end(), [](const std::string& call) {
                    return call.rfind("rename ", 0) == 0 &&
                           call.find(".changed", call.find(" to ")) != std::string::npos;
                });
                EXPECT_EQ(keptTheirs, path.theirs) << "their file was not kept, or another one was";
                if (path.nothingChanged) {
                    const Bytes file = ReadFileBytes(db);
                    EXPECT_EQ(Bytes(file.begin() + std::min<std::size_t>(file.size(), 5), file.end()),
                              database.KeptBody().Stream().Bytes())
                        << "the close with nothing changed writes the stream held";
                }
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
        for (const CrashState& state : states) {
            ++disks;
            std::string shown = KeptCopiesWhole(state, theirFile);
            if (shown.empty())
                shown = NextStarts(state, root.Path(), app);
            if (!shown.empty())
                failing.push_back(state.how + ": " + shown);
        }
        return failing;
    }

    // The next start on the disk, laid down in root: "" or what it shows
    // instead of the old or the new list. A start that changes the disk (it
    // puts back what a save cut short left) is cut short in turn at each of
    // its mutating calls and just after them, and the start after that, on
    // each disk this second crash could leave, must show the old or the new
    // list too. Each start meets what the save met where the user may not do
    // something (the folder, the group), as the same user would.
    std::string NextStarts(const CrashState& disk, const std::string& root, const std::string& app)
    {
        disk.Materialise(root);
        std::size_t changes = 0;
        {
            PathFileSystem fs(root, app, GetParam(), PathFileSystem::Start);
            std::string shown;
            {
                ScopedFileSystem scope(fs);
                if (GetParam().startDiskFull) {
                    // No room: the journal's list is shown with the error, and
                    // the file is as the crash left it; the start after it,
                    // with room, then puts the old bytes back.
                    const Bytes before = ReadFileBytes(app + "/sitedb.dat");
                    shown = NextStart(Before(), newList);
                    const std::string noRoom = "EWriteError \"Cannot undo the save of \"" + app +
                                               "//sitedb.dat\" that was cut short: its old list is in \"";
                    if (shown.rfind(noRoom, 0) == 0 &&
                        (shown.ends_with("No space left on device\", with the old list") ||
                         shown.ends_with("No space left on device\", with the new list"))) {
                        if (ReadFileBytes(app + "/sitedb.dat") != before)
                            return "the start without room changed the file: " + shown;
                        shown.clear();
                    }
                    if (shown.empty()) {
                        fs.GiveRoom();
                        shown = NextStart(Before(), newList);
                        if (!shown.empty())
                            shown = "the start with room again: " + shown;
                    }
                } else {
                    shown = NextStart(Before(), newList, Told(root));
                }
            }
            EXPECT_EQ(fs.Problems(), std::vector<std::string>{}) << "the crash file system lost track of the start";
            if (!shown.empty())
                return shown;
            changes = fs.Calls().size();
        }
        if (GetParam().startDiskFull)
            return "";
        if (GetParam().theirs) {
            disk.Materialise(root);
            PathFileSystem fs(root, app, GetParam(), PathFileSystem::Start);
            ScopedFileSystem scope(fs);
            const std::string shown = NextStart(Before(), newList, Told(root), true);
            if (!shown.empty())
                return "the start and its close: " + shown;
            if (const std::string copies = CopiesAfterTheClose(root); !copies.empty())
                return copies;
        }
        for (std::size_t point = 1; changes > 0 && point <= changes + 1; ++point) {
            disk.Materialise(root);
            ++startsCut;
            PathFileSystem fs(root, app, GetParam(), PathFileSystem::Start);
            fs.CrashAt(static_cast<int>(point));
            {
                ScopedFileSystem scope(fs);
                NextStart(Before(), newList); // cut short: whatever it shows
            }
            EXPECT_EQ(fs.Problems(), std::vector<std::string>{}) << "the crash file system lost track of the start";
            EXPECT_EQ(fs.Calls().size() >= point, point <= changes)
                << "the start made other calls than in the run without a crash";
            const std::string at = point > changes ? "its end"
                                   : point <= fs.Calls().size() ? "\"" + fs.Calls()[point - 1] + "\""
                                                                : "call " + std::to_string(point) + ", never made";
            for (const CrashState& after : fs.States(static_cast<std::uint32_t>(point), kRandomVariants)) {
                after.Materialise(root);
                ++disksAfterStarts;
                PathFileSystem asTheUser(root, app, GetParam(), PathFileSystem::Start);
                ScopedFileSystem scope(asTheUser);
                if (const std::string shown = NextStart(Before(), newList, Told(root)); !shown.empty())
                    return "the start cut short at " + at + ", then on \"" + after.how + "\": " + shown;
            }
        }
        return "";
    }

    // Whether a notice is the one of a kept copy of their file that lies
    // whole on the disk now, beside the file or in the data folder.
    bool ToldOfAWholeCopy(const std::string& notice, const std::string& root) const
    {
        const std::string db = root + "/app//sitedb.dat"; // as the program names it
        // A copy beside the list is named after the list's path, separators and all.
        for (const auto& [folder, named] : {std::pair{root + "/app", root + "/app//"},
                                            std::pair{root + "/data/quorvel/kept", root + "/data/quorvel/kept/"}})
            for (const std::string& name : PathExists(folder) ? ListDir(folder) : std::vector<std::string>{})
                if (name.find(".changed") != std::string::npos && name.find(".quorvel-copy-") == std::string::npos &&
                    notice == KeptCopyText({kChangedCopyTag, db, named + name}, KeptWhen::AtStart).toStdString())
                    return ReadFileBytes(folder + "/" + name) == theirFile;
        return false;
    }

    // On the paths that keep their file, the notice of a whole copy of it
    // that no notice named yet may come once.
    std::function<bool(const std::string&)> Told(const std::string& root) const
    {
        if (!GetParam().theirs)
            return {};
        return [this, root](const std::string& notice) { return ToldOfAWholeCopy(notice, root); };
    }

    // After the start and a close on the disk it left: no temporary file of
    // a copy is left, and their file is kept once at most. "" or what is
    // wrong.
    std::string CopiesAfterTheClose(const std::string& root) const
    {
        int whole = 0;
        for (const std::string& folder : {root + "/app", root + "/data/quorvel/kept"})
            for (const std::string& name : PathExists(folder) ? ListDir(folder) : std::vector<std::string>{}) {
                if (name.find(".quorvel-copy-") != std::string::npos)
                    return "the close left the cut copy " + folder + "/" + name;
                if (name.find(".changed") != std::string::npos && ReadFileBytes(folder + "/" + name) == theirFile)
                    ++whole;
            }
        return whole > 1 ? "their file is kept " + std::to_string(whole) + " times" : "";
    }

    // The list in the file when the save began.
    const PlainList& Before() const { return GetParam().theirs ? theirList : oldList; }

    static constexpr int kRandomVariants = 8;
    const PlainList oldList = OldList();
    const PlainList newList =
        GetParam().nothingChanged ? oldList : PlainList(oldList.begin() + 1, oldList.end());
    const PlainList theirList = [this] {
        PlainList list = oldList;
        list.push_back({"Their site", {"https://theirs.example/"}});
        return list;
    }();
    const Bytes theirFile = ListFile(theirList, true);
    std::vector<std::string> calls; // of the run without a crash
    std::size_t disks = 0;          // that a crash of the save leaves, each laid down and started on
    std::size_t startsCut = 0;      // starts that wrote, cut short at one of their points
    std::size_t disksAfterStarts = 0; // that those leave, each laid down and started on
};

TEST_P(CrashTable, TheNextStartShowsTheOldListOrTheNewOne)
{
    SaveAndStart(0);
    ASSERT_FALSE(calls.empty());
    const int points = static_cast<int>(calls.size()) + 1; // the last: just after the save
    std::ostringstream summary;
    int failingPoints = 0;
    for (int point = 1; point <= points; ++point) {
        const std::size_t disksBefore = disks, cutBefore = startsCut, afterBefore = disksAfterStarts;
        const std::vector<std::string> failing = SaveAndStart(point);
        const std::string at = point <= static_cast<int>(calls.size()) ? "crash at \"" + calls[point - 1] + "\""
                                                                         : "crash just after the save";
        summary << "  point " << point << ", " << at << ": " << disks - disksBefore << " disks, "
                << startsCut - cutBefore << " starts cut short, " << disksAfterStarts - afterBefore
                << " disks after them; " << failing.size() << " failing\n";
        if (failing.empty())
            continue;
        ++failingPoints;
        std::string list;
        for (const std::string& f : failing)
            list += "\n    " + f;
        ADD_FAILURE() << GetParam().name << ", point " << point << ", " << at << ": " << failing.size() << " of "
                      << disks - disksBefore << " disks fail:" << list;
    }
    std::cout << GetParam().name << ": " << points << " crash points, " << disks << " disks, " << startsCut
              << " starts cut short, " << disksAfterStarts << " disks after them, each laid down and started on; "
              << failingPoints << " points failing\n"
              << summary.str();
}

std::string PathName(const ::testing::TestParamInfo<SavePath>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Paths, CrashTable,
                         ::testing::Values(kByRename, kSecondLink, kGroupShared, kFolderNotWritable,
                                           kJournalBesideFull, kWriteFails, kPutBackOnAFullDisk,
                                           kByRenameKeepingTheirs,
                                           kFolderNotWritableKeepingTheirs, kCloseByRename, kCloseInPlace,
                                           kCloseKeepingTheirs),
                         PathName);

} // namespace
