// Saves under file and folder permissions, which root ignores: each case runs
// the save driver as the user nobody for real (setpriv), or as a second
// unprivileged user where two are needed (a user id and a group id that no
// account has, which the kernel checks just the same), in a folder made for
// it, and checks the outcome, the file's bytes, owners and modes and the side
// files. The test runs as root (as in CI) and fails when it cannot become
// nobody.
#include "platform/Exceptions.h"
#include "platform/RollbackJournal.h"
#include "tests/sitedb/ListFixtures.h"
#include "tests/robustness/SaveDriverList.h"
#include "tests/support/ListFileFault.h"
#include "listfile/TListViewExUnit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <functional>
#include <map>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

struct DriverRun {
    std::string loaded; // the driver's first line
    std::string saved;  // its second: "ok" or "<class> <message>"
    std::string all;    // everything it wrote, for messages
};

bool ReadLine(int fd, std::string& all, std::string& line)
{
    line.clear();
    char c;
    while (::read(fd, &c, 1) == 1) {
        all += c;
        if (c == '\n')
            return true;
        line += c;
    }
    return false;
}

// Runs the driver as the user that `as` makes (setpriv's arguments) with args;
// between its load and its save, runs meanwhile (as this process, root).
DriverRun RunDriver(const std::vector<std::string>& as, const std::vector<std::string>& args,
                    const std::function<void()>& meanwhile = {})
{
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
        return {"", "", "pipe failed"};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    std::vector<std::string> command;
    if (!as.empty()) {
        command = {"setpriv"};
        command.insert(command.end(), as.begin(), as.end());
    }
    command.push_back(SAVE_DRIVER);
    command.insert(command.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : command)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // The copies' bits must not come out right by the umask's chance.
    const mode_t mask = ::umask(022);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    ::umask(mask);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    DriverRun run;
    if (rc != 0) {
        ::close(in[1]);
        ::close(out[0]);
        run.all = "posix_spawnp " + command[0] + ": " + std::string(std::strerror(rc));
        return run;
    }
    if (ReadLine(out[0], run.all, run.loaded) && meanwhile)
        meanwhile();
    // A driver that has already ended (the --uid probe does not read) closes
    // the pipe: the write then fails with EPIPE instead of ending the test.
    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    const bool sent = ::write(in[1], "\n", 1) == 1;
    ::sigaction(SIGPIPE, &previous, nullptr);
    ::close(in[1]);
    if (sent)
        ReadLine(out[0], run.all, run.saved);
    std::string rest;
    while (ReadLine(out[0], run.all, rest)) {
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        run.all += "[driver status " + std::to_string(status) + "]";
    return run;
}

DriverRun RunAsNobody(const std::vector<std::string>& args, const std::function<void()>& meanwhile = {})
{
    return RunDriver(kNobodyArgs, args, meanwhile);
}

// Runs a plain command as the user that `as` makes; true when it ends with 0.
bool RunCommandAs(const std::vector<std::string>& as, const std::vector<std::string>& args)
{
    std::vector<std::string> command = {"setpriv"};
    command.insert(command.end(), as.begin(), as.end());
    command.insert(command.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : command)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "setpriv", nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct stat StatOf(const std::string& path)
{
    struct stat st = {};
    ::lstat(path.c_str(), &st);
    return st;
}

void Own(const std::string& path, bool byNobody, mode_t mode)
{
    ASSERT_EQ(::chown(path.c_str(), byNobody ? kNobody : 0, byNobody ? kNogroup : 0), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

PlainList DriverList()
{
    PlainList list;
    for (const auto& [caption, url] : SaveDriverList())
        list.push_back({caption, {url}});
    return list;
}

PlainList OldList() { return NumberedSites(50, "Old site #", "http://old#.example/"); }

class AsNobody : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(::geteuid(), 0u) << "these cases switch to the user nobody and need root to do so; "
                                      "run this test as root (CI does)";
        const DriverRun probe = RunAsNobody({"--uid"});
        ASSERT_EQ(probe.loaded, std::to_string(kNobody))
            << "cannot run the save driver as nobody with setpriv: " << probe.all
            << "\nthe build tree must be readable and executable by nobody";
        // A TempDir is 0700 root: nobody must be able to reach the case folders.
        ASSERT_EQ(::chmod(dir.Path().c_str(), 0711), 0);
        // Nobody's own data folder, where the journal of a save in place goes
        // when the database's folder does not take it.
        ASSERT_EQ(::mkdir(dataHome.c_str(), 0700), 0);
        ASSERT_EQ(::chown(dataHome.c_str(), kNobody, kNogroup), 0);
    }

    TempDir dir;
    const std::string dataHome = dir.File("nobody-data");
    ScopedEnvironment dataHomeForDrivers{"XDG_DATA_HOME", dataHome.c_str()};
};

TEST_F(AsNobody, SavesUnderFileAndFolderPermissions)
{
    const Bytes oldBytes = ListFile(OldList(), false); // longer than what the driver saves
    Bytes damaged = ListFile(OldList(), true);
    damaged.resize(damaged.size() / 2);
    const Bytes theirs = ListFile({{"Theirs", {"http://theirs/"}}}, true);
    // What the driver's save writes: the same list saved here.
    VectorList driverList(DriverList());
    ASSERT_TRUE(ListViewSaveToFile(&driverList, dir.File("expected"), true));
    const Bytes newBytes = ReadFileBytes(dir.File("expected"));
    ASSERT_LT(newBytes.size(), oldBytes.size());
    std::string db; // of the case at hand
    int reader = -1;

    enum Result { Old, New };
    const struct {
        const char* name;
        mode_t folderMode;
        bool folderByNobody;
        Bytes bytes; // the file at start-up
        mode_t fileMode;
        bool fileByNobody;
        std::function<void()> meanwhile; // between the driver's load and its save
        std::string error;               // "" when the save goes through
        Result result;
        bool sameInode; // written into the file itself
        std::map<std::string, Bytes> copies; // kept beside, with the file's bits
    } cases[] = {
        {"folder not writable, file writable: written in place", 0755, false, oldBytes, 0644, true, {}, "", New,
         true, {}},
        {"written in place only under an exclusive lock", 0755, false, oldBytes, 0644, true,
         [&] {
             reader = ::open(db.c_str(), O_RDONLY | O_CLOEXEC);
             ASSERT_EQ(::flock(reader, LOCK_SH), 0);
         },
         "EFCreateError Cannot create file \"%s\". Resource temporarily unavailable", Old, true, {}},
        {"neither folder nor file writable", 0755, false, oldBytes, 0644, false, {},
         "EFCreateError Cannot create file \"%s\". Permission denied", Old, true, {}},
        {"file not writable in a writable folder", 0755, true, oldBytes, 0644, false, {},
         "EFCreateError Cannot create file \"%s\". Permission denied", Old, true, {}},
        // Its owner may change its bits, but as they stand the file is not to
        // be written: the rename, which needs only the folder, must not
        // replace it either.
        {"own file not writable in a writable folder", 0755, true, oldBytes, 0444, true, {},
         "EFCreateError Cannot create file \"%s\". Permission denied", Old, true, {}},
        {"folder writable but not readable", 0300, true, oldBytes, 0644, true, {}, "", New, false, {}},
        {"damaged copy keeps the file's bits", 0755, true, damaged, 0640, true, {}, "", New, false,
         {{".damaged", damaged}}},
        {"changed copy keeps the file's bits", 0755, true, oldBytes, 0600, true, [&] { WriteFileBytes(db, theirs); },
         "", New, false, {{".changed", theirs}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir.File(std::to_string(&c - cases));
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        db = folder + "/sitedb.dat";
        WriteFileBytes(db, c.bytes);
        Own(db, c.fileByNobody, c.fileMode);
        Own(folder, c.folderByNobody, c.folderMode);
        const struct stat before = StatOf(db);

        const DriverRun run = RunAsNobody({folder}, c.meanwhile);
        if (reader >= 0)
            ::close(reader);
        reader = -1;
        EXPECT_EQ(run.loaded, c.bytes == damaged ? "loaded EReadError" : "loaded ok") << run.all;
        std::string error = c.error;
        if (const std::size_t at = error.find("%s"); at != std::string::npos)
            error.replace(at, 2, db);
        EXPECT_EQ(run.saved, error.empty() ? "ok" : error) << run.all;

        const struct stat after = StatOf(db);
        EXPECT_TRUE(S_ISREG(after.st_mode));
        EXPECT_EQ(after.st_mode & 07777, c.fileMode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_ino == before.st_ino, c.sameInode);
        // Byte for byte: written in place, nothing of the longer old file is left.
        if (c.result == New) {
            EXPECT_EQ(ListFileFault(ReadFileBytes(db), driverList), "");
        } else {
            EXPECT_EQ(ReadFileBytes(db), c.bytes);
        }
        std::vector<std::string> names = {"sitedb.dat"};
        for (const auto& [tag, bytes] : c.copies) {
            names.push_back("sitedb.dat" + tag);
            EXPECT_EQ(ReadFileBytes(db + tag), bytes) << tag;
            EXPECT_EQ(StatOf(db + tag).st_mode & 07777, c.fileMode) << tag;
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(ListDir(folder), names) << "side files left";
        EXPECT_EQ(ListDir(dataHome + "/quorvel/kept"), std::vector<std::string>{}) << "a journal left";
    }
}

// A save in place in a folder that nobody may not write keeps its journal in
// nobody's own data folder, and only where each folder it makes or enters
// there is a real folder of nobody's own that no one else may write: one of
// another user's, or a link (also to a folder of nobody's), is not used, and
// then the file is not written at all.
TEST_F(AsNobody, TheJournalOfASaveInPlaceGoesOnlyIntoAFolderOfTheUsersOwn)
{
    VectorList driverList(DriverList());
    const Bytes oldBytes = ListFile(OldList(), true);
    const std::string elsewhere = dir.File("elsewhere"); // a folder of nobody's own, for links to point at
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    ASSERT_EQ(::chown(elsewhere.c_str(), kNobody, kNogroup), 0);
    const std::string quorvel = dataHome + "/quorvel";
    const std::string kept = quorvel + "/kept";
    const auto made = [&](const std::string& folder, bool byNobody, mode_t mode) {
        ASSERT_EQ(::mkdir(folder.c_str(), mode), 0) << folder;
        Own(folder, byNobody, mode);
    };
    const struct {
        const char* name;
        std::function<void()> prepare; // in nobody's data folder, before the save
        bool used;
    } cases[] = {
        {"made there, 0700", [] {}, true},
        {"already there, nobody's own", [&] { made(quorvel, true, 0700); made(kept, true, 0755); }, true},
        {"the kept folder another user's", [&] { made(quorvel, true, 0700); made(kept, false, 0777); }, false},
        {"the folder on the way another user's", [&] { made(quorvel, false, 0777); }, false},
        {"the kept folder one that others may write", [&] { made(quorvel, true, 0700); made(kept, true, 0777); },
         false},
        {"the kept folder a link to one of nobody's",
         [&] {
             made(quorvel, true, 0700);
             ASSERT_TRUE(RunCommandAs(kNobodyArgs, {"ln", "-s", elsewhere, kept}));
         },
         false},
        {"the folder on the way a link to one of nobody's",
         [&] { ASSERT_TRUE(RunCommandAs(kNobodyArgs, {"ln", "-s", elsewhere, quorvel})); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(std::system(("rm -rf '" + quorvel + "'").c_str()), 0);
        const std::string folder = dir.File(std::to_string(&c - cases));
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        const std::string db = folder + "/sitedb.dat";
        WriteFileBytes(db, oldBytes);
        Own(db, true, 0644);
        c.prepare();

        const DriverRun run = RunAsNobody({folder});
        EXPECT_EQ(run.loaded, "loaded ok") << run.all;
        if (c.used) {
            EXPECT_EQ(run.saved, "ok") << run.all;
            EXPECT_EQ(ListFileFault(ReadFileBytes(db), driverList), "");
            EXPECT_EQ(ListDir(kept), std::vector<std::string>{}) << "the journal goes with the save";
            struct stat st = StatOf(quorvel);
            EXPECT_EQ(st.st_uid, kNobody);
            EXPECT_EQ(st.st_mode & 07777, 0700u);
        } else {
            const std::string start = "EFCreateError Cannot keep the old bytes of \"" + db +
                                      "\" before writing over them. Cannot create file \"" + JournalBeside(db) +
                                      "\". Permission denied. Cannot create file \"" + kept + "/";
            EXPECT_EQ(run.saved.compare(0, start.size(), start), 0) << run.saved;
            EXPECT_EQ(ReadFileBytes(db), oldBytes) << "written without a journal";
        }
        EXPECT_EQ(ListDir(elsewhere), std::vector<std::string>{}) << "a link was followed";
        EXPECT_EQ(ListDir(folder), std::vector<std::string>{"sitedb.dat"});
    }
}

// A user id and a group id that no account has, for a second unprivileged
// user and a group that two users share.
uid_t FreeUserId()
{
    uid_t id = 64100;
    while (::getpwuid(id))
        ++id;
    return id;
}

gid_t FreeGroupId(gid_t from = 64100)
{
    gid_t id = from;
    while (::getgrgid(id))
        ++id;
    return id;
}

// A sitedb.dat of one user's, shared with a second through a group: each may
// write it and its folder, but neither may give a file to the other. The
// second user's save writes into the file itself: it keeps its owner, group
// and bits (so the owner can still read it), and every name of it sees the
// new list. The owner then loads and saves it as usual.
TEST_F(AsNobody, AGroupSharedFileKeepsItsOwnerGroupAndLinks)
{
    const uid_t member = FreeUserId();
    const gid_t shared = FreeGroupId();
    const gid_t memberGroup = FreeGroupId(shared + 1); // the member's own, which the owner is not in
    const std::vector<std::string> asOwner = {"--reuid=nobody", "--regid=nogroup",
                                              "--groups=" + std::to_string(shared)};
    const std::vector<std::string> asMember = {"--reuid=" + std::to_string(member),
                                               "--regid=" + std::to_string(memberGroup),
                                               "--groups=" + std::to_string(shared)};
    VectorList driverList(DriverList());
    const Bytes oldBytes = ListFile(OldList(), false);

    for (const bool secondLink : {false, true}) {
        SCOPED_TRACE(secondLink ? "with a second link" : "one name");
        const std::string folder = dir.File(secondLink ? "linked" : "shared");
        const std::string db = folder + "/sitedb.dat";
        const std::string link = folder + ".dat"; // beside the folder, in root's
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        WriteFileBytes(db, oldBytes);
        ASSERT_EQ(::chown(db.c_str(), kNobody, shared), 0);
        ASSERT_EQ(::chmod(db.c_str(), 0660), 0);
        ASSERT_EQ(::chown(folder.c_str(), kNobody, shared), 0);
        ASSERT_EQ(::chmod(folder.c_str(), 0770), 0);
        if (secondLink) {
            ASSERT_EQ(::link(db.c_str(), link.c_str()), 0);
        }
        const struct stat before = StatOf(db);

        const DriverRun byMember = RunDriver(asMember, {folder});
        EXPECT_EQ(byMember.loaded, "loaded ok") << byMember.all;
        EXPECT_EQ(byMember.saved, "ok") << byMember.all;
        const struct stat after = StatOf(db);
        EXPECT_EQ(after.st_uid, kNobody);
        EXPECT_EQ(after.st_gid, shared);
        EXPECT_EQ(after.st_mode & 07777, 0660u);
        EXPECT_EQ(after.st_ino, before.st_ino) << "written into the file itself";
        EXPECT_EQ(ListFileFault(ReadFileBytes(db), driverList), "");
        if (secondLink) {
            EXPECT_EQ(after.st_nlink, 2u);
            EXPECT_EQ(ListFileFault(ReadFileBytes(link), driverList), "");
        }
        EXPECT_EQ(ListDir(folder), std::vector<std::string>{"sitedb.dat"}) << "side files left";

        const DriverRun byOwner = RunDriver(asOwner, {folder});
        EXPECT_EQ(byOwner.loaded, "loaded ok") << byOwner.all;
        EXPECT_EQ(byOwner.saved, "ok") << byOwner.all;
        EXPECT_EQ(StatOf(db).st_uid, kNobody);
        EXPECT_EQ(StatOf(db).st_gid, shared);
        EXPECT_EQ(StatOf(db).st_mode & 07777, 0660u);
        if (secondLink) {
            EXPECT_EQ(StatOf(db).st_ino, before.st_ino);
            EXPECT_EQ(ListFileFault(ReadFileBytes(link), driverList), "");
        }
        EXPECT_EQ(ListDir(folder), std::vector<std::string>{"sitedb.dat"}) << "side files left";
    }
}

// The program run from a sticky folder that everyone may write (as /tmp): a
// sitedb.dat link that another user planted there is not followed, by root
// least of all, whether the kernel's own protection is on or not: the load
// and the save fail, and the file it names is untouched. The user's own link
// there is followed as anywhere.
TEST_F(AsNobody, ALinkThatAnotherUserPlantedInAStickyFolderIsNotFollowed)
{
    const std::string sticky = dir.File("sticky");
    ASSERT_EQ(::mkdir(sticky.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
    const std::string db = sticky + "/sitedb.dat"; // as the driver names it
    const Bytes oldBytes = ListFile(OldList(), false);
    VectorList driverList(DriverList());
    const std::string notFollowed =
        "\"" + db + "\". It is a symbolic link in a folder that others may write, made by another user, and is not "
        "followed";

    const struct {
        const char* name;
        std::vector<std::string> saver; // setpriv's arguments; none: root
        uid_t targetOwner;
        bool followed;
    } cases[] = {
        {"another user's link, root saves", {}, 0, false},
        {"the user's own link", kNobodyArgs, kNobody, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = dir.File(std::string("target") + std::to_string(&c - cases));
        WriteFileBytes(target, oldBytes);
        ASSERT_EQ(::chown(target.c_str(), c.targetOwner, c.targetOwner == 0 ? 0 : kNogroup), 0);
        ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
        ::unlink(db.c_str());
        ASSERT_TRUE(RunCommandAs(kNobodyArgs, {"ln", "-s", target, db})) << "nobody could not plant the link";
        ASSERT_EQ(StatOf(db).st_uid, kNobody);

        const DriverRun run = RunDriver(c.saver, {sticky});
        if (c.followed) {
            EXPECT_EQ(run.loaded, "loaded ok") << run.all;
            EXPECT_EQ(run.saved, "ok") << run.all;
        } else {
            EXPECT_EQ(run.loaded, "loaded EFOpenError") << run.all;
            EXPECT_EQ(run.saved.rfind("EF", 0), 0u) << run.all;
            EXPECT_NE(run.saved.find(notFollowed), std::string::npos) << run.all;
        }
        if (c.followed) {
            EXPECT_EQ(ListFileFault(ReadFileBytes(target), driverList), "");
        } else {
            EXPECT_EQ(ReadFileBytes(target), oldBytes);
        }
        EXPECT_EQ(StatOf(target).st_uid, c.targetOwner);
        EXPECT_TRUE(S_ISLNK(StatOf(db).st_mode));
        EXPECT_EQ(ListDir(sticky), std::vector<std::string>{"sitedb.dat"}) << "nothing else written";
    }
}

// The clean-up after a save takes only the user's own leftovers: a file of
// the same shape that another user put in the folder stays, though the user
// may remove names there.
TEST_F(AsNobody, TheCleanUpLeavesOtherUsersFilesAlone)
{
    const std::string folder = dir.File("folder");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string db = folder + "/sitedb.dat";
    const std::string own = folder + "/.sitedb.dat.quorvel-save-abc123";
    const std::string others = folder + "/.sitedb.dat.quorvel-save-root00";
    WriteFileBytes(db, ListFile(OldList(), false));
    WriteFileBytes(own, {});
    WriteFileBytes(others, {});
    Own(db, true, 0644);
    Own(own, true, 0600);
    Own(others, false, 0644);
    Own(folder, true, 0755);

    const DriverRun run = RunAsNobody({folder});
    EXPECT_EQ(run.saved, "ok") << run.all;
    EXPECT_EQ(ListDir(folder), (std::vector<std::string>{".sitedb.dat.quorvel-save-root00", "sitedb.dat"}));
}

} // namespace
