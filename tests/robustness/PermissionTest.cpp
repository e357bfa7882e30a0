// Saves under file and folder permissions, which root ignores: each case runs
// the save driver as the user nobody for real (setpriv), in a folder made for
// it, and checks the outcome, the file's bytes and modes and the side files.
// The test runs as root (as in CI) and fails when it cannot become nobody.
#include "platform/Exceptions.h"
#include "tests/sitedb/ListFixtures.h"
#include "tests/robustness/SaveDriverList.h"
#include "sitedb/TListViewExUnit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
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

// Runs the driver as nobody with args; between its load and its save, runs
// meanwhile (as this process, root).
DriverRun RunAsNobody(const std::vector<std::string>& args, const std::function<void()>& meanwhile = {})
{
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
        return {"", "", "pipe failed"};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    std::vector<std::string> command = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", SAVE_DRIVER};
    command.insert(command.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : command)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // The copies' bits must not come out right by the umask's chance.
    const mode_t mask = ::umask(022);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "setpriv", &actions, nullptr, argv.data(), environ);
    ::umask(mask);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    DriverRun run;
    if (rc != 0) {
        ::close(in[1]);
        ::close(out[0]);
        run.all = "posix_spawnp setpriv: " + std::string(std::strerror(rc));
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

PlainList OldList()
{
    PlainList list;
    for (int i = 0; i < 50; ++i)
        list.push_back({"Old site " + std::to_string(i), {"http://old" + std::to_string(i) + ".example/"}});
    return list;
}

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
    }

    TempDir dir;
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
        EXPECT_EQ(ReadFileBytes(db), c.result == New ? newBytes : c.bytes);
        std::vector<std::string> names = {"sitedb.dat"};
        for (const auto& [tag, bytes] : c.copies) {
            names.push_back("sitedb.dat" + tag);
            EXPECT_EQ(ReadFileBytes(db + tag), bytes) << tag;
            EXPECT_EQ(StatOf(db + tag).st_mode & 07777, c.fileMode) << tag;
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(ListDir(folder), names) << "side files left";
    }
}

} // namespace
