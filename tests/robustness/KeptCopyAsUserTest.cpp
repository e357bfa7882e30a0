// Kept copies where the database's folder refuses them, for real: the keep
// driver runs as the user nobody (setpriv) in a folder made for each case,
// which nobody may not write, on a sitedb.dat that nobody may write. While its
// database object lives, this process (as another program would) touches the
// file or left it damaged; then a save and the close's save must both go
// through, with the copy in nobody's own data folder. The test runs as root
// (as in CI) and fails when it cannot become nobody.
#include "tests/sitedb/ListFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// The keep driver as nobody over one folder, with XDG_DATA_HOME set: one
// line out per save asked for.
class KeepDriver {
public:
    KeepDriver(const std::string& folder, const std::string& dataHome)
    {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        std::vector<std::string> args = AsNobody({KEEP_DRIVER, folder});
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env = {"XDG_DATA_HOME=" + dataHome, "HOME=/nonexistent"};
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "XDG_DATA_HOME=", 14) != 0 && std::strncmp(*e, "HOME=", 5) != 0)
                env.emplace_back(*e);
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        const mode_t mask = ::umask(022);
        const int rc = posix_spawnp(&pid_, "setpriv", &actions, nullptr, argv.data(), envp.data());
        ::umask(mask);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        if (rc != 0) {
            pid_ = -1;
            ::close(in[1]);
            ::close(out[0]);
            return;
        }
        toDriver_ = in[1];
        fromDriver_ = out[0];
    }
    ~KeepDriver()
    {
        if (toDriver_ >= 0)
            ::close(toDriver_);
        if (fromDriver_ >= 0)
            ::close(fromDriver_);
        if (pid_ > 0)
            ::waitpid(pid_, nullptr, 0);
    }
    KeepDriver(const KeepDriver&) = delete;
    KeepDriver& operator=(const KeepDriver&) = delete;

    // Its next line of output, without the newline; "" once it has ended.
    std::string Line()
    {
        std::string line;
        char c;
        while (fromDriver_ >= 0 && ::read(fromDriver_, &c, 1) == 1 && c != '\n')
            line += c;
        return line;
    }
    std::string Save()
    {
        struct sigaction ignore = {}, previous = {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &ignore, &previous);
        const bool sent = toDriver_ >= 0 && ::write(toDriver_, "\n", 1) == 1;
        ::sigaction(SIGPIPE, &previous, nullptr);
        return sent ? Line() : "(the driver has ended)";
    }

private:
    pid_t pid_ = -1;
    int toDriver_ = -1;
    int fromDriver_ = -1;
};

void Own(const std::string& path, uid_t uid, gid_t gid, mode_t mode)
{
    ASSERT_EQ(::chown(path.c_str(), uid, gid), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// What touch does, a second later than the file's time, so that no clock tick
// can hide it.
void Touch(const std::string& path)
{
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    const struct timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec + 1, st.st_mtim.tv_nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(KeptCopyAsNobody, ASaveAndTheCloseGoThroughWithTheCopyInTheUsersDataFolder)
{
    ASSERT_EQ(::geteuid(), 0u) << "these cases switch to the user nobody and need root to do so; "
                                  "run this test as root (CI does)";
    TempDir dir;
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0711), 0); // nobody must reach the case folders
    const PlainList old = {{"Old", {"http://old.example/"}}, {"Older", {"http://older.example/"}}};
    const Bytes oldBytes = ListFile(old, true);
    Bytes damaged = oldBytes;
    damaged.resize(7); // the header and the zlib stream's first two bytes: no entry loads
    const PlainList saved = {{"Save 1", {"http://save1.example/"}}, {"Save 2", {"http://save2.example/"}}};

    std::string db; // of the case at hand
    // What the case finds in nobody's data folder before it starts.
    using Prepare = std::function<void(const std::string& data)>;
    const Prepare nothing = [](const std::string&) {};
    const auto folder = [](const std::string& path, uid_t uid, mode_t mode) {
        ASSERT_EQ(::mkdir(path.c_str(), mode), 0) << path;
        Own(path, uid, uid == 0 ? 0 : kNogroup, mode);
    };
    const struct {
        const char* name;
        Bytes atStart;
        bool homeByNobody; // false: the data folder cannot be made either
        Prepare prepare;
        std::function<void()> meanwhile;
        const char* tag;
        const char* loaded;
        PlainList afterClose; // with the old entries that loaded
        const char* refused;  // why the data folder does not take it; null: it does
    } cases[] = {
        {"touched while the program runs", oldBytes, true, nothing, [&] { Touch(db); }, ".changed", "loaded ok",
         {old[0], old[1], saved[0], saved[1]}, nullptr},
        {"damaged at start-up", damaged, true, nothing, {}, ".damaged", "loaded EReadError", saved, nullptr},
        {"neither place takes the copy", oldBytes, false, nothing, [&] { Touch(db); }, ".changed", "loaded ok", {},
         "Permission denied"},
        // The data folder is used only where each folder on the way is a real
        // folder of nobody's own.
        {"the kept folder another user's", oldBytes, true,
         [&](const std::string& data) {
             folder(data, kNobody, 0700);
             folder(data + "/quorvel", kNobody, 0700);
             folder(data + "/quorvel/kept", 0, 0777);
         },
         [&] { Touch(db); }, ".changed", "loaded ok", {}, "Operation not permitted"},
        {"the folder on the way a link to one of nobody's", oldBytes, true,
         [&](const std::string& data) {
             folder(data, kNobody, 0700);
             folder(data + "/elsewhere", kNobody, 0700);
             ASSERT_EQ(::symlink("elsewhere", (data + "/quorvel").c_str()), 0);
             ASSERT_EQ(::lchown((data + "/quorvel").c_str(), kNobody, kNogroup), 0);
         },
         [&] { Touch(db); }, ".changed", "loaded ok", {}, "Not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir.File(std::to_string(&c - cases));
        const std::string home = folder + "-home";
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
        db = folder + "//sitedb.dat";
        WriteFileBytes(db, c.atStart);
        Own(db, kNobody, kNogroup, 0640);
        Own(folder, 0, 0, 0755);
        Own(home, c.homeByNobody ? kNobody : 0, c.homeByNobody ? kNogroup : 0, c.homeByNobody ? 0700 : 0755);
        const std::string kept = home + "/data/quorvel/kept";
        c.prepare(home + "/data");

        KeepDriver driver(folder, home + "/data");
        ASSERT_EQ(driver.Line(), c.loaded) << "cannot run the keep driver as nobody with setpriv? "
                                              "the build tree must be readable and executable by nobody";
        if (c.meanwhile)
            c.meanwhile();
        const std::string first = driver.Save();
        const std::string close = driver.Save();

        if (c.refused) {
            const std::string start = "EFCreateError Cannot keep a copy of \"" + db +
                                      "\" before saving over it. Cannot create file \"" + db + c.tag +
                                      "\". Permission denied. Cannot create file \"" + kept + "/";
            const std::string end = std::string(". ") + c.refused;
            EXPECT_EQ(first.compare(0, start.size(), start), 0) << first;
            EXPECT_EQ(first.substr(first.size() - std::min(first.size(), end.size())), end) << first;
            EXPECT_EQ(close.compare(0, start.size(), start), 0) << "still nowhere to keep it: " << close;
            EXPECT_EQ(ReadFileBytes(db), c.atStart) << "nothing replaced without its copy";
            if (!c.homeByNobody) {
                EXPECT_FALSE(PathExists(home + "/data"));
            } else if (const std::string linked = home + "/data/elsewhere"; PathExists(linked)) {
                EXPECT_EQ(ListDir(linked), std::vector<std::string>{}) << "a link was followed";
            } else {
                EXPECT_EQ(ListDir(kept), std::vector<std::string>{});
            }
            continue;
        }
        EXPECT_EQ(first, "ok");
        EXPECT_EQ(close, "ok");
        EXPECT_EQ(LoadedList(db), c.afterClose);
        EXPECT_EQ(ListDir(folder), std::vector<std::string>{"sitedb.dat"}) << "nothing could go beside it";
        const std::vector<std::string> copies = ListDir(kept);
        ASSERT_EQ(copies.size(), 1u) << "one change, one copy";
        const std::string& name = copies[0];
        std::string parts; // the folder as a name
        for (char ch : folder.substr(1))
            parts += ch == '/' ? '_' : ch;
        const std::string prefix = parts + "_sitedb.dat" + c.tag + ".";
        EXPECT_EQ(name.compare(0, prefix.size(), prefix), 0) << name;
        EXPECT_EQ(ReadFileBytes(kept + "/" + name), c.atStart);
        for (const std::string& made : {home + "/data", home + "/data/quorvel", kept}) {
            struct stat st;
            ASSERT_EQ(::stat(made.c_str(), &st), 0) << made;
            EXPECT_EQ(st.st_uid, kNobody) << made;
            EXPECT_EQ(st.st_mode & 07777, 0700u) << made;
        }
        struct stat copy;
        ASSERT_EQ(::stat((kept + "/" + name).c_str(), &copy), 0);
        EXPECT_EQ(copy.st_mode & 07777, 0640u) << "the file's bits";
    }
}

} // namespace
