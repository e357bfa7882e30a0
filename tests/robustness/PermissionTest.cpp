// Saves under file and folder permissions, which root ignores: each case runs
// the save driver as the user nobody for real (setpriv), or as a second
// unprivileged user where two are needed (a user id and a group id that no
// account has, which the kernel checks just the same), in a folder made for
// it, and checks the outcome, the file's bytes, owners and modes and the side
// files. The test runs as root (as in CI) and fails when it cannot become
// nobody.
#include "export/HtmlExport.h"
#include "platform/DataFolder.h"
#include "platform/Exceptions.h"
#include "platform/RollbackJournal.h"
#include "sitedb/SiteDatabase.h"
#include "tests/sitedb/ListFixtures.h"
#include "tests/robustness/SaveDriverList.h"
#include "tests/support/ListFileFault.h"
#include "tests/support/Wait.h"
#include "listfile/TListViewExUnit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <functional>
#include <map>
#include <set>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

struct DriverRun {
    std::string loaded; // the driver's first line
    std::string saved;  // its second: "ok" or "<class> <message>"
    std::vector<std::string> notices; // the notices the load and the save showed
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
        return {"", "", {}, "pipe failed"};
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
    while (ReadLine(out[0], run.all, rest))
        if (rest.rfind("notice ", 0) == 0)
            run.notices.push_back(rest.substr(7));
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

// Starts a plain command as the user that `as` makes, its standard output
// into the file `output` when one is given: its pid, or -1.
pid_t StartCommandAs(const std::vector<std::string>& as, const std::vector<std::string>& args,
                     const std::string& output = "")
{
    std::vector<std::string> command = {"setpriv"};
    command.insert(command.end(), as.begin(), as.end());
    command.insert(command.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : command)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!output.empty())
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "setpriv", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Runs a plain command as the user that `as` makes; true when it ends with 0.
bool RunCommandAs(const std::vector<std::string>& as, const std::vector<std::string>& args)
{
    const pid_t pid = StartCommandAs(as, args);
    if (pid < 0)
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
        db = folder + "//sitedb.dat";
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
        const std::string db = folder + "//sitedb.dat";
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
    const std::string db = sticky + "//sitedb.dat"; // as the driver names it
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

// The export, run by nobody, onto a name in a sticky folder that everyone may
// write (as /tmp), whatever the kernel's own protections: a link that another
// user put at the name (to a file of nobody's) is not followed, and another
// user's file there (one that anyone may write) is not opened: nothing is
// written and the error says why. Nobody's own link and own file, the folder
// owner's file and a name not taken yet are written as anywhere.
TEST_F(AsNobody, TheExportFollowsNoOtherUsersNameInAStickyFolder)
{
    const uid_t other = FreeUserId();
    const std::string sticky = dir.File("sticky");
    ASSERT_EQ(::mkdir(sticky.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
    const std::string page = sticky + "/page.html";
    const std::string nobodys = dir.File("nobodys.html"); // where the links lead
    const Bytes before = HexBytes("3c 70 3e");
    VectorList driverList(DriverList());
    const std::string document = JoinExportDocument(BuildExportDocument(driverList));
    const Bytes exported(document.begin(), document.end());
    const std::string refused = "EFCreateError Cannot create file \"" + page + "\". ";
    const auto planted = [&](uid_t owner, bool link) {
        if (link) {
            ASSERT_EQ(::symlink(nobodys.c_str(), page.c_str()), 0);
        } else {
            WriteFileBytes(page, before);
            ASSERT_EQ(::chmod(page.c_str(), owner == kNobody ? 0644 : 0666), 0);
        }
        ASSERT_EQ(::lchown(page.c_str(), owner, owner), 0);
    };
    const struct {
        const char* name;
        std::function<void()> plant;
        std::string saved;
        uid_t pageOwner; // of the file written or left at the name (through a link: of the file it leads to)
    } cases[] = {
        {"another user's link to nobody's file", [&] { planted(other, true); },
         refused + "It is a symbolic link in a folder that others may write, made by another user, and is not "
                   "followed",
         kNobody},
        {"another user's file, mode 0666", [&] { planted(other, false); },
         refused + "It is another user's file in a folder that others may write, and is not written over", other},
        {"nobody's own link", [&] { planted(kNobody, true); }, "ok", kNobody},
        {"nobody's own file", [&] { planted(kNobody, false); }, "ok", kNobody},
        {"the folder owner's file, mode 0666", [&] { planted(0, false); }, "ok", 0},
        {"a name not taken yet", [] {}, "ok", kNobody},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(page.c_str());
        WriteFileBytes(nobodys, before);
        Own(nobodys, true, 0644);
        c.plant();
        const bool link = S_ISLNK(StatOf(page).st_mode);

        const DriverRun run = RunAsNobody({"--export", page, dir.Path()});
        EXPECT_EQ(run.loaded, "ready") << run.all;
        EXPECT_EQ(run.saved, c.saved) << run.all;
        const std::string reached = link ? nobodys : page;
        EXPECT_EQ(ReadFileBytes(reached), c.saved == "ok" ? exported : before);
        EXPECT_EQ(StatOf(reached).st_uid, c.pageOwner);
        EXPECT_EQ(S_ISLNK(StatOf(page).st_mode), link);
        EXPECT_EQ(ReadFileBytes(nobodys), link && c.saved == "ok" ? exported : before);
        EXPECT_EQ(ListDir(sticky), std::vector<std::string>{"page.html"}) << "nothing else written";
    }
}

// The same export, 200 times in a row, while another user puts a link to a
// file of nobody's at the page's name and takes it away again as fast as it
// can: whatever the order in which the two meet, the export writes its own
// new file or is refused (the link not followed, or, where every look met a
// link, what the last open met), and never writes through the link.
TEST_F(AsNobody, TheExportNeverWritesThroughALinkSwappedInMeanwhile)
{
    const uid_t other = FreeUserId();
    const std::vector<std::string> asOther = {"--reuid=" + std::to_string(other), "--regid=" + std::to_string(other),
                                              "--clear-groups"};
    const std::string sticky = dir.File("sticky");
    ASSERT_EQ(::mkdir(sticky.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
    const std::string page = sticky + "/page.html";
    const std::string nobodys = dir.File("nobodys.html");
    const std::string stop = dir.File("stop");
    const std::string swapOutput = dir.File("swap.out");
    const Bytes before = HexBytes("3c 70 3e");
    WriteFileBytes(nobodys, before);
    Own(nobodys, true, 0644);

    const pid_t swapper = StartCommandAs(asOther, {SAVE_DRIVER, "--swap", page, nobodys, stop}, swapOutput);
    ASSERT_GT(swapper, 0);
    const bool swapping = WaitUntil([&] { return PathExists(swapOutput) && !ReadFileBytes(swapOutput).empty(); },
                                    std::chrono::seconds(10), std::chrono::milliseconds(5));
    const DriverRun run = swapping ? RunAsNobody({"--export", page, dir.Path(), "200"}) : DriverRun{};
    WriteFileBytes(stop, {});
    int status = 0;
    ::waitpid(swapper, &status, 0);
    ASSERT_TRUE(swapping) << "the other user's swaps never began";
    const Bytes swapped = ReadFileBytes(swapOutput);
    EXPECT_EQ(std::string(swapped.begin(), swapped.end()).rfind("swapping\nswapped ", 0), 0u);

    EXPECT_EQ(run.loaded, "ready") << run.all;
    const std::string refused = "EFCreateError Cannot create file \"" + page + "\". ";
    const std::set<std::string> allowed = {
        "ok", refused + "It is a symbolic link in a folder that others may write, made by another user, and is not "
                        "followed",
        refused + "Too many levels of symbolic links", refused + "Permission denied"};
    int exports = 0;
    for (std::size_t at = 0; at < run.saved.size();) {
        const std::size_t end = std::min(run.saved.find("; ", at), run.saved.size());
        const std::string told = run.saved.substr(at, end - at);
        const std::size_t blank = told.find(' ');
        exports += std::atoi(told.substr(0, blank).c_str());
        EXPECT_TRUE(blank != std::string::npos && allowed.count(told.substr(blank + 1))) << told;
        at = end + 2;
    }
    EXPECT_EQ(exports, 200) << run.all;
    EXPECT_EQ(ReadFileBytes(nobodys), before) << "written through the other user's link";
    EXPECT_EQ(StatOf(nobodys).st_uid, kNobody);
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


// A whole journal of the file at `of` that holds `bytes`, left beside it as a
// save in place that was killed leaves it: made by the save's own code, with
// the file's inode and path in its trailer.
void LeaveJournal(const std::string& of, const Bytes& bytes)
{
    WriteFileBytes(of, bytes);
    const int fd = ::open(of.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0) << of;
    struct stat st;
    ASSERT_EQ(::fstat(fd, &st), 0);
    {
        TRollbackJournal journal;
        journal.Begin(of, of, fd, st); // its destructor removes nothing
    }
    ::close(fd);
    ASSERT_TRUE(ReadWholeJournal(JournalBeside(of))) << "no whole journal made";
}

void SetOwner(const std::string& path, uid_t uid, gid_t gid, mode_t mode)
{
    ASSERT_EQ(::lchown(path.c_str(), uid, gid), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// Another local user plants files at the names of the owner's journal and
// old copies, in a folder both may write (sticky, as /tmp), before the owner
// starts: a journal or an old copy is put back only where a save of the
// owner's file may have left it (a regular file with one link, made by one
// who may write the file, writable by no one else, naming this file, not too
// large). Anything else stays where it is, byte for byte, is named once in a
// notice, and the save goes on: the owner's list is what the start shows and
// what the save replaces. The owner's own journal and old copy, as controls,
// are put back.
TEST_F(AsNobody, PlantedJournalsAndOldCopiesAreNeitherPutBackNorRemoved)
{
    const uid_t other = FreeUserId();
    const gid_t otherGroup = FreeGroupId();
    const gid_t shared = FreeGroupId(otherGroup + 1);
    const Bytes owners = ListFile(OldList(), true);
    const Bytes planted = ListFile({{"Planted", {"http://planted.example/"}}}, true);
    Bytes cut = owners;
    cut.resize(cut.size() / 2);
    VectorList driverList(DriverList());
    ASSERT_TRUE(ListViewSaveToFile(&driverList, dir.File("expected"), true));
    const Bytes newBytes = ReadFileBytes(dir.File("expected"));
    const std::string elsewhere = dir.File("elsewhere"); // root's, for files the plants are made from
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);

    std::string folder, db, journal, oldCopy; // of the case at hand
    const auto journalOf = [&](uid_t uid, gid_t gid, mode_t mode) {
        LeaveJournal(db, planted);
        WriteFileBytes(db, owners); // the same inode: the journal's matches
        SetOwner(journal, uid, gid, mode);
    };
    enum Loaded { Owners, Planted, Cut };
    const struct {
        const char* name;
        Bytes atStart;
        std::function<void()> plant; // as root, with db in place
        Loaded loaded;              // what the file holds once the start is done
        bool foreign;               // the planted file stays and is named
        const char* copyTag;        // a copy kept of the owner's file, or null
        std::vector<std::string> owner = kNobodyArgs; // setpriv's arguments for the owner's start
    } cases[] = {
        {"the owner's own journal (control)", owners, [&] { journalOf(kNobody, kNogroup, 0644); }, Planted, false,
         nullptr},
        {"a journal of a member of the group that may write the file (control)", owners,
         [&] {
             SetOwner(db, kNobody, shared, 0660);
             journalOf(other, shared, 0660);
         },
         Planted, false, nullptr, {"--reuid=nobody", "--regid=nogroup", "--groups=" + std::to_string(shared)}},
        {"another user's journal, the inode matching", owners, [&] { journalOf(other, otherGroup, 0644); }, Owners,
         true, nullptr},
        {"another user's journal, the inode not matching", owners,
         [&] {
             journalOf(other, otherGroup, 0644);
             WriteFileBytes(db + ".new", owners); // the owner's file replaced by a rename since
             ASSERT_EQ(::rename((db + ".new").c_str(), db.c_str()), 0);
             SetOwner(db, kNobody, kNogroup, 0644);
         },
         Owners, true, nullptr},
        {"a journal naming another path", owners,
         [&] {
             const std::string of = elsewhere + "/sitedb.dat";
             LeaveJournal(of, planted);
             ASSERT_EQ(::rename(JournalBeside(of).c_str(), journal.c_str()), 0);
             SetOwner(journal, kNobody, kNogroup, 0644);
         },
         Owners, true, nullptr},
        {"a hard link to a whole journal", owners,
         [&] {
             journalOf(kNobody, kNogroup, 0644);
             ASSERT_EQ(::link(journal.c_str(), (elsewhere + "/linked").c_str()), 0);
         },
         Owners, true, nullptr},
        {"a group-writable journal of a file the group may not write", owners,
         [&] { journalOf(kNobody, shared, 0664); }, Owners, true, nullptr},
        {"a journal larger than any list", owners,
         [&] {
             journalOf(kNobody, kNogroup, 0644);
             ASSERT_EQ(::truncate(journal.c_str(), kMaxJournalLength + 8192), 0);
         },
         Owners, true, nullptr},
        {"the owner's own old copy (control)", cut,
         [&] {
             WriteFileBytes(oldCopy, planted);
             SetOwner(oldCopy, kNobody, kNogroup, 0644);
         },
         Planted, false, ".damaged"},
        {"another user's old copy with a time stamp in the future", cut,
         [&] {
             WriteFileBytes(oldCopy, planted);
             SetOwner(oldCopy, other, otherGroup, 0644);
             const struct timespec times[2] = {{UTIME_OMIT, UTIME_OMIT}, {std::time(nullptr) + 10 * 365 * 86400, 0}};
             ASSERT_EQ(::utimensat(AT_FDCWD, oldCopy.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
         },
         Cut, false, ".damaged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        folder = dir.File("shared" + std::to_string(&c - cases));
        db = folder + "//sitedb.dat"; // as the driver names it
        journal = JournalBeside(db);
        oldCopy = folder + "/.sitedb.dat.quorvel-old-abc123";
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        WriteFileBytes(db, c.atStart);
        SetOwner(db, kNobody, kNogroup, 0644);
        c.plant();
        ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
        const std::string plantedAt = PathExists(oldCopy) ? oldCopy : journal;
        // The oversized one by its status alone: it is not read into memory.
        const struct stat plantedBefore = StatOf(plantedAt);
        const bool small = plantedBefore.st_size < (off_t{1} << 20);
        const Bytes plantedBytes = small ? ReadFileBytes(plantedAt) : Bytes{};

        Bytes atLoad;
        const DriverRun run = RunDriver(c.owner, {folder}, [&] { atLoad = ReadFileBytes(db); });
        EXPECT_EQ(run.loaded, c.loaded == Cut ? "loaded EReadError" : "loaded ok") << run.all;
        EXPECT_EQ(run.saved, "ok") << "the save must go on: " << run.all;
        EXPECT_EQ(atLoad, c.loaded == Owners ? owners : c.loaded == Planted ? planted : cut)
            << "the start put back what it must not, or not what it must";
        EXPECT_EQ(ReadFileBytes(db), newBytes);
        EXPECT_EQ(StatOf(db).st_uid, kNobody);

        std::vector<std::string> notices;
        if (c.foreign) {
            EXPECT_TRUE(PathExists(plantedAt)) << "the planted file was removed";
            const struct stat plantedAfter = StatOf(plantedAt);
            EXPECT_EQ(plantedAfter.st_ino, plantedBefore.st_ino);
            EXPECT_EQ(plantedAfter.st_size, plantedBefore.st_size);
            EXPECT_EQ(plantedAfter.st_mtim.tv_nsec, plantedBefore.st_mtim.tv_nsec);
            if (small) {
                EXPECT_EQ(ReadFileBytes(plantedAt), plantedBytes) << "the planted file was changed";
            }
            notices.push_back(
                KeptCopyText({kForeignFileTag, db, plantedAt}, KeptWhen::AtStart).replace('\n', ' ').toStdString());
        }
        if (c.copyTag) {
            EXPECT_EQ(ReadFileBytes(db + c.copyTag), cut) << "the owner's cut file is kept";
            // The owner's old copy goes back at the start; a cut file that stays
            // is kept by the save.
            const bool atStart = c.loaded == Planted;
            notices.push_back(KeptCopyText({c.copyTag, db, db + c.copyTag, atStart},
                                           atStart ? KeptWhen::AtStart : KeptWhen::AtSave)
                                  .replace('\n', ' ')
                                  .toStdString());
        }
        if (plantedAt == oldCopy && c.loaded == Cut) {
            EXPECT_EQ(ReadFileBytes(oldCopy), plantedBytes) << "another user's old copy was touched";
            EXPECT_EQ(StatOf(oldCopy).st_uid, other);
        }
        if (!c.foreign && c.loaded == Planted) {
            // Where the sticky folder keeps the name (another member's), it is cut.
            EXPECT_TRUE(!PathExists(plantedAt) || StatOf(plantedAt).st_size == 0)
                << "what was put back goes, or is no longer whole";
        }
        EXPECT_EQ(run.notices, notices) << run.all;
    }
}

// The user's data folder takes journals and kept copies only where
// "quorvel" and "kept" are folders of the user's own that no one else may
// write. Root, who may enter and write any folder, shows the owner rule on
// its own: another user's folder is refused even with mode 0700, and so is
// a group-writable folder of the user's own.
TEST_F(AsNobody, TheDataFolderIsUsedOnlyWhereItIsTheUsersOwnAndNoOneElseMayWriteIt)
{
    const std::string home = dir.File("root-data");
    ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
    ScopedEnvironment rootsData{"XDG_DATA_HOME", home.c_str()};
    const struct {
        const char* name;
        uid_t quorvelOwner;
        mode_t quorvelMode;
        uid_t keptOwner;
        mode_t keptMode;
        bool used;
    } cases[] = {
        {"both the user's own, 0700", 0, 0700, 0, 0700, true},
        {"the kept folder another user's, 0700", 0, 0700, kNobody, 0700, false},
        {"the folder on the way another user's, 0700", kNobody, 0700, 0, 0700, false},
        {"the kept folder the user's own, group-writable", 0, 0700, 0, 0770, false},
        {"the folder on the way the user's own, group-writable", 0, 0770, 0, 0700, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(std::system(("rm -rf '" + home + "/quorvel'").c_str()), 0);
        ASSERT_EQ(::mkdir((home + "/quorvel").c_str(), 0700), 0);
        ASSERT_EQ(::mkdir((home + "/quorvel/kept").c_str(), 0700), 0);
        SetOwner(home + "/quorvel/kept", c.keptOwner, c.keptOwner == 0 ? 0 : kNogroup, c.keptMode);
        SetOwner(home + "/quorvel", c.quorvelOwner, c.quorvelOwner == 0 ? 0 : kNogroup, c.quorvelMode);
        for (const bool make : {false, true}) {
            errno = 0;
            const int fd = OpenKeptCopiesFolder(make);
            const int error = errno;
            if (fd >= 0)
                ::close(fd);
            EXPECT_EQ(fd >= 0, c.used) << (make ? "made" : "looked at");
            if (!c.used) {
                EXPECT_EQ(error, EPERM);
            }
        }
    }
}

} // namespace
