// The copies a save keeps of what it replaces: one per outside change, each
// under a name of its own that nothing can take from it, in the user's own
// data folder where the database's folder cannot take it, and made block by
// block however large the file.
#include "platform/ApplicationState.h"
#include "platform/Exceptions.h"
#include "tests/platform/FaultyFileSystem.h"
#include "tests/sitedb/SiteDatabaseFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const PlainList kOurs = {{"Ours", {"http://ours/"}}, {"Two", {"http://2/"}}};

// A list of n entries: files of different n differ in size, so that a rewrite
// within one tick of the file system's clock still counts as a change.
Bytes TheirFile(int n)
{
    PlainList list;
    for (int i = 0; i < n; ++i)
        list.push_back({"Theirs " + std::to_string(n) + "." + std::to_string(i), {"http://theirs/"}});
    return ListFile(list, true);
}

// The database beside a stand-in executable, with the user's data folder in a
// folder of the test's own, so that no copy ever lands in the real one.
class KeptCopyTest : public SiteDatabaseTest {
protected:
    std::string DataHome() const { return data.Path(); }
    std::string Kept() const { return data.Path() + "/quorvel/kept"; }

    TempDir data;
    ScopedEnvironment dataHome{"XDG_DATA_HOME", data.Path().c_str()};
};

// Where a copy that the database's folder refuses is named: the folder as a
// name, the file's name, the tag, the time in UTC; the time must lie between
// the two given.
void ExpectKeptName(const std::string& name, const std::string& dbFolder, const std::string& tag,
                    std::time_t from, std::time_t to)
{
    std::string folder; // its parts, each followed by '_'
    std::string part;
    for (char c : dbFolder + "/") {
        if (c != '/') {
            part += c;
        } else if (!part.empty()) {
            folder += part + "_";
            part.clear();
        }
    }
    const std::string prefix = folder + "sitedb.dat" + tag + ".";
    ASSERT_EQ(name.compare(0, prefix.size(), prefix), 0) << name << " does not start with " << prefix;
    struct tm utc = {};
    const char* end = ::strptime(name.c_str() + prefix.size(), "%Y%m%dT%H%M%SZ", &utc);
    ASSERT_NE(end, nullptr) << name;
    EXPECT_STREQ(end, "") << name;
    const std::time_t when = ::timegm(&utc);
    EXPECT_GE(when, from) << name;
    EXPECT_LE(when, to) << name;
}

// Each outside change gets a copy of its own, none ever taking another's
// name; a save with no change in between keeps nothing more.
TEST_F(KeptCopyTest, EveryOutsideChangeIsKeptUnderANewNumber)
{
    Seed(kOurs);
    std::vector<std::string> names = {"sitedb.dat"};
    for (int change = 1; change <= 5; ++change) {
        SCOPED_TRACE(change);
        WriteFileBytes(db, TheirFile(change));
        database.SaveSiteDatabase();
        database.SaveSiteDatabase();
        names.push_back(change == 1 ? "sitedb.dat.changed" : "sitedb.dat.changed." + std::to_string(change));
        EXPECT_EQ(FileList(), kOurs);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(ListDir(dir.Path()), names);
    for (int change = 1; change <= 5; ++change) {
        const std::string tag = change == 1 ? ".changed" : ".changed." + std::to_string(change);
        EXPECT_EQ(ReadFileBytes(db + tag), TheirFile(change)) << tag;
    }
    EXPECT_EQ(ListDir(DataHome()), std::vector<std::string>{}) << "the folder took every copy";
}

// Whatever appears at the copy's name while the copy is written stays as it
// is: the copy takes the next free name, and a planted link is not followed.
// So too where the file system has no rename that refuses to replace (EINVAL)
// and the copy is named by a second link instead.
TEST_F(KeptCopyTest, AnEntryThatAppearsAtTheCopysNameMeanwhileIsNeverReplaced)
{
    for (const bool noReplaceKnown : {true, false}) {
        SCOPED_TRACE(noReplaceKnown ? "renameat2 without replacing" : "a second link, then the temporary name goes");
        const std::string victim = dir.File("victim");
        const Bytes planted = HexBytes("AA BB CC");
        const struct {
            const char* name;
            std::function<void(const std::string&)> plant;
            std::function<void(const std::string&)> check;
        } cases[] = {
            {"a file",
             [&](const std::string& at) { WriteFileBytes(at, planted); },
             [&](const std::string& at) { EXPECT_EQ(ReadFileBytes(at), planted); }},
            {"a link to a file of the user's",
             [&](const std::string& at) { ASSERT_EQ(::symlink(victim.c_str(), at.c_str()), 0); },
             [&](const std::string& at) {
                 char target[512] = {};
                 EXPECT_GT(::readlink(at.c_str(), target, sizeof target - 1), 0);
                 EXPECT_EQ(std::string(target), victim);
                 EXPECT_EQ(ReadFileBytes(victim), planted) << "the link's target is untouched";
             }},
            {"a folder",
             [&](const std::string& at) { ASSERT_EQ(::mkdir(at.c_str(), 0700), 0); },
             [&](const std::string& at) {
                 struct stat st;
                 ASSERT_EQ(::lstat(at.c_str(), &st), 0);
                 EXPECT_TRUE(S_ISDIR(st.st_mode));
             }},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            TempDir fresh;
            ScopedExecutablePath here(fresh.File("quorvel"));
            const std::string path = fresh.Path() + "//sitedb.dat";
            WriteFileBytes(path, ListFile(kOurs, true));
            WriteFileBytes(victim, planted);
            TSiteList list;
            TSiteDatabase base(list, main);
            base.LoadSiteDatabase();
            WriteFileBytes(path, TheirFile(1));
            {
                FaultyFileSystem fs;
                // The first flush of the save is the copy's, once all its bytes
                // are written and before it is named.
                fs.OnCall("fsync", [&](int n, const std::string&) {
                    if (n == 1)
                        c.plant(path + ".changed");
                });
                int linkedCopies = 0;
                if (!noReplaceKnown) {
                    for (int n = 1; n <= 2; ++n)
                        fs.Inject({"renameat2", n, Fault::Fail, EINVAL});
                }
                fs.OnCall("link", [&](int, const std::string& from) {
                    linkedCopies += from.find(".quorvel-copy-") != std::string::npos;
                });
                ScopedFileSystem scope(fs);
                base.SaveSiteDatabase();
                EXPECT_EQ(linkedCopies > 0, !noReplaceKnown) << "the way the copy was named";
            }
            c.check(path + ".changed");
            EXPECT_EQ(ReadFileBytes(path + ".changed.2"), TheirFile(1));
            EXPECT_EQ(ListDir(fresh.Path()),
                      (std::vector<std::string>{"sitedb.dat", "sitedb.dat.changed", "sitedb.dat.changed.2"}))
                << "no temporary file is left";
            EXPECT_EQ(LoadedList(path), kOurs);
        }
    }
}

// A folder that refuses the copy, at any step, does not fail the save: the
// copy goes to the user's data folder, made private, and the next change is
// kept there too, under a name of its own.
TEST_F(KeptCopyTest, ACopyTheFolderRefusesGoesToTheUsersDataFolder)
{
    const struct {
        const char* name;
        Fault fault; // in the copy beside the database
    } cases[] = {
        // open 1 reads the database; open 2 makes the copy beside it.
        {"not writable", {"open", 2, Fault::Fail, EACCES}},
        {"read-only file system", {"open", 2, Fault::Fail, EROFS}},
        {"disk full part-way", {"write", 1, Fault::Fail, ENOSPC}},
        {"flush fails", {"fsync", 1, Fault::Fail, EIO}},
        {"naming fails", {"renameat2", 1, Fault::Fail, EIO}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir fresh, dataFolder;
        ScopedEnvironment here{"XDG_DATA_HOME", dataFolder.Path().c_str()};
        ScopedExecutablePath exe(fresh.File("quorvel"));
        const std::string path = fresh.Path() + "//sitedb.dat";
        WriteFileBytes(path, ListFile(kOurs, true));
        ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
        TSiteList list;
        TSiteDatabase base(list, main);
        base.LoadSiteDatabase();
        const std::string kept = dataFolder.Path() + "/quorvel/kept";
        for (int change = 1; change <= 2; ++change) {
            WriteFileBytes(path, TheirFile(change));
            const std::time_t from = std::time(nullptr);
            {
                FaultyFileSystem fs({c.fault});
                ScopedFileSystem scope(fs);
                base.SaveSiteDatabase();
            }
            const std::time_t to = std::time(nullptr);
            EXPECT_EQ(ListDir(fresh.Path()), std::vector<std::string>{"sitedb.dat"}) << "nothing left beside";
            const std::vector<std::string> copies = ListDir(kept);
            ASSERT_EQ(copies.size(), static_cast<std::size_t>(change));
            // The newest: two within one second are told apart by ".2".
            std::string newest;
            for (const std::string& name : copies)
                if (ReadFileBytes(kept + "/" + name) == TheirFile(change))
                    newest = name;
            ASSERT_FALSE(newest.empty()) << "change " << change << " is kept";
            std::string stamped = newest;
            if (stamped.size() > 2 && stamped.compare(stamped.size() - 2, 2, ".2") == 0)
                stamped.resize(stamped.size() - 2);
            ExpectKeptName(stamped, fresh.Path() + "/", ".changed", from, to);
            EXPECT_EQ(SnapshotOf(kept + "/" + newest).exists, true);
            struct stat st;
            ASSERT_EQ(::stat((kept + "/" + newest).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0640u) << "the file's bits";
            EXPECT_EQ(LoadedList(path), kOurs) << "the save went through";
        }
        for (const std::string& folder : {dataFolder.Path() + "/quorvel", kept}) {
            struct stat st;
            ASSERT_EQ(::stat(folder.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
        }
        base.SaveSiteDatabase();
        EXPECT_EQ(ListDir(kept).size(), 2u) << "no change, no copy";
    }
}

// Only when neither place takes the copy does the save fail, saying where the
// copy was meant to go; the file is as it was, and the next save that can
// keep the copy goes through.
TEST_F(KeptCopyTest, ASaveFailsOnlyWhenNeitherPlaceTakesTheCopy)
{
    Seed(kOurs);
    const Bytes theirs = TheirFile(3);
    WriteFileBytes(db, theirs);
    ASSERT_EQ(::mkdir((DataHome() + "/quorvel").c_str(), 0700), 0);
    WriteFileBytes(Kept(), HexBytes("00")); // a file where the folder would be
    const std::time_t from = std::time(nullptr);
    try {
        FaultyFileSystem fs({{"open", 2, Fault::Fail, EACCES}});
        ScopedFileSystem scope(fs);
        database.SaveSiteDatabase();
        ADD_FAILURE() << "the save went on without its copy";
    } catch (const EFCreateError& e) {
        const std::string message = e.Message();
        const std::string start = "Cannot keep a copy of \"" + db + "\" before saving over it. Cannot create file \"" +
                                  db + ".changed\". Permission denied. Cannot create file \"" + Kept() + "/";
        ASSERT_EQ(message.compare(0, start.size(), start), 0) << message;
        const std::string tail = "\". Not a directory";
        ASSERT_GT(message.size(), start.size() + tail.size()) << message;
        EXPECT_EQ(message.substr(message.size() - tail.size()), tail) << message;
        ExpectKeptName(message.substr(start.size(), message.size() - start.size() - tail.size()), dir.Path() + "/",
                       ".changed", from, std::time(nullptr));
    }
    EXPECT_EQ(ReadFileBytes(db), theirs);
    EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"sitedb.dat"});

    database.SaveSiteDatabase();
    EXPECT_EQ(ReadFileBytes(db + ".changed"), theirs);
    EXPECT_EQ(FileList(), kOurs);
}

TEST(KeptCopiesFolder, IsInTheUsersDataFolder)
{
    const struct {
        const char* dataHome; // null: unset
        const char* home;
        std::string folder;
    } cases[] = {
        {"/data/ann", "/home/ann", "/data/ann/quorvel/kept"},
        {"/data/ann//", "/home/ann", "/data/ann/quorvel/kept"},
        {nullptr, "/home/ann", "/home/ann/.local/share/quorvel/kept"},
        {"", "/home/ann", "/home/ann/.local/share/quorvel/kept"},
        {"relative/data", "/home/ann", "/home/ann/.local/share/quorvel/kept"}, // only absolute paths count
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dataHome ? c.dataHome : "(unset)");
        ScopedEnvironment data("XDG_DATA_HOME", c.dataHome);
        ScopedEnvironment home("HOME", c.home);
        EXPECT_EQ(KeptCopiesFolder(), c.folder);
    }
}

// A damaged file of 64 GiB (nearly all of it a hole) is copied block by
// block, holes kept, in moments: never read whole into memory, and the disk
// is not filled with its zeros.
TEST_F(KeptCopyTest, AHugeSparseDamagedFileIsCopiedWithItsHoles)
{
    constexpr off_t kApparentSize = off_t{64} << 30;
    Bytes start = ListFile(kOurs, true);
    start.resize(start.size() / 2);
    WriteFileBytes(db, start);
    const Bytes tail = HexBytes("DE AD BE EF");
    {
        const int fd = ::open(db.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // Data in the middle and at the very end, holes between.
        ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), kApparentSize / 2), 4);
        ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), kApparentSize - 4), 4);
        ::close(fd);
    }
    struct stat original;
    ASSERT_EQ(::stat(db.c_str(), &original), 0);
    ASSERT_EQ(original.st_size, kApparentSize);
    if (original.st_blocks * 512 > (off_t{64} << 20))
        GTEST_SKIP() << "this file system keeps no holes";

    EXPECT_THROW(database.LoadSiteDatabase(), Exception);
    const auto began = std::chrono::steady_clock::now();
    database.SaveSiteDatabase();
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));

    const std::string copy = db + ".damaged";
    struct stat kept;
    ASSERT_EQ(::stat(copy.c_str(), &kept), 0);
    EXPECT_EQ(kept.st_size, kApparentSize);
    EXPECT_LE(kept.st_blocks, original.st_blocks + 64) << "the holes stay holes";
    const int fd = ::open(copy.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    Bytes head(start.size()), middle(4), end(4), between(4096, 0xFF);
    EXPECT_EQ(::pread(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    EXPECT_EQ(::pread(fd, middle.data(), 4, kApparentSize / 2), 4);
    EXPECT_EQ(::pread(fd, end.data(), 4, kApparentSize - 4), 4);
    EXPECT_EQ(::pread(fd, between.data(), between.size(), kApparentSize / 4), 4096);
    ::close(fd);
    EXPECT_EQ(head, start);
    EXPECT_EQ(middle, tail);
    EXPECT_EQ(end, tail);
    EXPECT_EQ(between, Bytes(4096, 0));
    EXPECT_EQ(FileList(), ModelList()) << "the save went through";
}

// One case's database beside a stand-in executable of its own, with a data
// folder of its own.
struct CaseFolders {
    TempDir fresh, data;
    ScopedEnvironment here{"XDG_DATA_HOME", data.Path().c_str()};
    ScopedExecutablePath exe{fresh.File("quorvel")};
    std::string path = fresh.Path() + "//sitedb.dat"; // as the program names it
};

// Every copy a save keeps is told once, in the plain notice box: where it is
// and how its sites come back. Also when the save then fails: the copy is
// there all the same.
TEST_F(KeptCopyTest, EachKeptCopyIsToldOnceWithWhereItIs)
{
    Bytes damaged = ListFile(kOurs, true);
    damaged.resize(damaged.size() / 2);
    const struct {
        const char* name;
        bool damagedAtStart;
        std::vector<Fault> faults;
        const char* tag;
        bool inDataFolder;
        bool saveFails;
    } cases[] = {
        {"damaged, beside", true, {}, ".damaged", false, false},
        {"changed, beside", false, {}, ".changed", false, false},
        // open 1 reads the database; open 2 makes the copy beside it.
        {"changed, in the data folder", false, {{"open", 2, Fault::Fail, EACCES}}, ".changed", true, false},
        // The copy takes its name without the file system's rename.
        {"kept, then the save failed", false, {{"rename", 1, Fault::Fail, EIO}}, ".changed", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CaseFolders folders;
        const std::string& path = folders.path;
        StepLog steps;
        FakeMainWindow window(&steps);
        TSiteList list;
        TSiteDatabase base(list, window);
        WriteFileBytes(path, c.damagedAtStart ? damaged : ListFile(kOurs, true));
        try {
            base.LoadSiteDatabase();
        } catch (const EReadError&) {
            EXPECT_TRUE(c.damagedAtStart);
        }
        if (!c.damagedAtStart)
            WriteFileBytes(path, TheirFile(3));
        steps.steps.clear();
        {
            FaultyFileSystem fs(c.faults);
            ScopedFileSystem scope(fs);
            if (c.saveFails)
                EXPECT_THROW(base.SaveSiteDatabase(), EFCreateError);
            else
                base.SaveSiteDatabase();
        }
        const std::string folder = c.inDataFolder ? folders.data.Path() + "/quorvel/kept" : folders.fresh.Path();
        // Beside the database, the copy's name is the database's own and the tag.
        const std::string prefix = c.inDataFolder ? folder + "/" : path.substr(0, path.rfind('/') + 1);
        std::string copy;
        for (const std::string& name : ListDir(folder))
            if (name.find("sitedb.dat" + std::string(c.tag)) != std::string::npos)
                copy = prefix + name;
        ASSERT_FALSE(copy.empty()) << "no copy kept";
        EXPECT_EQ(steps.Joined(), "notice " + KeptCopyText({c.tag, path, copy}, KeptWhen::AtSave).toStdString() + ";");
        steps.steps.clear();
        base.SaveSiteDatabase();
        EXPECT_EQ(steps.Joined(), "") << "told once";
    }
}

// What each notice says: what happened, when, where the copy is, and how its
// sites come back. At the start no window is up yet; at the close the window
// is going, and the copy is dropped on the next start's.
TEST(KeptCopyNotice, SaysWhatHappenedWhereTheCopyIsAndHowItComesBack)
{
    const std::string db = "/q//sitedb.dat";
    const struct {
        const char* tag;
        KeptWhen when;
        const char* copy;
        const char* text;
    } cases[] = {
        {kDamagedCopyTag, KeptWhen::AtSave, "/q//sitedb.dat.damaged",
         "\"/q//sitedb.dat\" could not be read whole when Quorvel started. Before saving over it, Quorvel kept a copy "
         "of it as \"/q//sitedb.dat.damaged\".\n\nTo bring back the sites of that copy, drop the copy on this window."},
        {kChangedCopyTag, KeptWhen::AtSave, "/k/q_sitedb.dat.changed.20261217T141503Z",
         "Another program changed or replaced \"/q//sitedb.dat\" after Quorvel last read or wrote it. Before saving "
         "over it, Quorvel kept a copy of it as \"/k/q_sitedb.dat.changed.20261217T141503Z\".\n\nTo bring back the "
         "sites of that copy, drop the copy on this window."},
        {kDamagedCopyTag, KeptWhen::AtClose, "/q//sitedb.dat.damaged",
         "\"/q//sitedb.dat\" could not be read whole when Quorvel started. Before saving over it, Quorvel kept a copy "
         "of it as \"/q//sitedb.dat.damaged\".\n\nTo bring back the sites of that copy, start Quorvel again and drop "
         "the copy on its window."},
        {kChangedCopyTag, KeptWhen::AtClose, "/q//sitedb.dat.changed",
         "Another program changed or replaced \"/q//sitedb.dat\" after Quorvel last read or wrote it. Before saving "
         "over it, Quorvel kept a copy of it as \"/q//sitedb.dat.changed\".\n\nTo bring back the sites of that copy, "
         "start Quorvel again and drop the copy on its window."},
        // The start saved nothing: it put back the list from before a save
        // that was cut short.
        {kDamagedCopyTag, KeptWhen::AtStart, "/q//sitedb.dat.damaged",
         "\"/q//sitedb.dat\" could not be read whole: a save of Quorvel's had been cut short. Quorvel put back the "
         "list as it was before that save, and kept the file it found as \"/q//sitedb.dat.damaged\".\n\nTo bring "
         "back the sites of that copy, drop the copy on Quorvel's window."},
        {kChangedCopyTag, KeptWhen::AtStart, "/q//sitedb.dat.changed",
         "A save of Quorvel's to \"/q//sitedb.dat\" had been cut short, and another program then changed or "
         "replaced the file. Quorvel put back the list as it was before that save, and kept the file it found as "
         "\"/q//sitedb.dat.changed\".\n\nTo bring back the sites of that copy, drop the copy on Quorvel's window."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The start's copies of this table are those of a cut save put back.
        EXPECT_EQ(KeptCopyText({c.tag, db, c.copy, c.when == KeptWhen::AtStart}, c.when).toStdString(), c.text);
    }
}

// Another program writes into the file within one tick of its time stamp,
// keeping its size (inside the Adler-32: other bytes, the same identity).
// Gives the bytes it wrote.
Bytes ChangeInPlaceKeepingIdentity(const std::string& db)
{
    struct stat before;
    EXPECT_EQ(::stat(db.c_str(), &before), 0);
    Bytes theirs = ReadFileBytes(db);
    theirs[theirs.size() - 5] ^= 0x20;
    WriteFileBytes(db, theirs);
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    EXPECT_EQ(::utimensat(AT_FDCWD, db.c_str(), times, 0), 0);
    struct stat after;
    EXPECT_EQ(::stat(db.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_size, before.st_size);
    return theirs;
}

// Only the file's bytes read again show such a change, and then it is kept
// like any other outside change, once.
TEST_F(KeptCopyTest, AChangeThatOnlyTheCheckValueSeesIsKeptAsAnyOther)
{
    Seed(kOurs);
    const Bytes theirs = ChangeInPlaceKeepingIdentity(db);
    ASSERT_FALSE(HasFailure());

    database.SaveSiteDatabase(); // the close: nothing changed here
    EXPECT_EQ(ReadFileBytes(db + ".changed"), theirs);
    EXPECT_EQ(log.Joined(),
              "notice " + KeptCopyText({kChangedCopyTag, db, db + ".changed"}, KeptWhen::AtSave).toStdString() + ";");
    EXPECT_EQ(FileList(), kOurs);
    log.steps.clear();
    database.SaveSiteDatabase();
    EXPECT_EQ(log.Joined(), "") << "kept once";
    EXPECT_EQ(ListDir(dir.Path()), (std::vector<std::string>{"sitedb.dat", "sitedb.dat.changed"}));
}

// The same where the list changed here first: the save's splice of the
// stream held does not stand in for reading the file.
TEST_F(KeptCopyTest, AChangeThatOnlyTheBytesShowIsKeptAlsoBeforeTheFirstCommandsSave)
{
    Seed(kOurs);
    const Bytes theirs = ChangeInPlaceKeepingIdentity(db);
    ASSERT_FALSE(HasFailure());
    sites.AppendEntries({{"Added", "http://added/"}});

    database.SaveSiteDatabase();
    EXPECT_EQ(ReadFileBytes(db + ".changed"), theirs);
    PlainList expected = kOurs;
    expected.push_back({"Added", {"http://added/"}});
    EXPECT_EQ(FileList(), expected);
    EXPECT_EQ(ListDir(dir.Path()), (std::vector<std::string>{"sitedb.dat", "sitedb.dat.changed"}));
}

// The notices among the steps, as Joined() gives steps.
std::string Notices(const StepLog& log)
{
    std::string notices;
    for (const std::string& step : log.steps)
        if (step.rfind("notice ", 0) == 0)
            notices += step + ";";
    return notices;
}

// What a save cut short while it kept a copy leaves (a crash, a kill): the
// copy's temporary file, empty, partial or whole, and maybe the copy whole
// under its name with no word of it. The next start tells of a whole copy
// of the file's very bytes that is newer than the file; the next save makes
// no copy that is there whole already (it tells of that one), and takes the
// temporary files of the copies of this file, its own only: another user's,
// one with a second link, and another file's stay.
TEST_F(KeptCopyTest, ACopyCutShortIsNeitherLeftNorMadeTwiceAndAWholeOneIsToldOfOnce)
{
    Bytes damaged = ListFile(kOurs, true);
    damaged.resize(damaged.size() / 2);
    const Bytes theirs = TheirFile(3);
    const std::string kept = Kept();
    const auto temporary = [&](const std::string& folder, const std::string& final, const Bytes& bytes,
                               const char* random = "Ab12Cd") {
        const std::string at = folder + "/." + final + ".quorvel-copy-" + random;
        WriteFileBytes(at, bytes);
        return at;
    };
    const struct {
        const char* name;
        Bytes file;         // at the start
        const char* whole;  // the copy already there whole, under this name beside; null: none
        const char* tag;    // of the notice at start-up or at the save
        bool toldAtStart;
    } cases[] = {
        {"damaged, the copy made whole before the crash", damaged, ".damaged", ".damaged", false},
        {"changed, the copy made whole before the crash", theirs, ".changed", ".changed", true},
        {"damaged, the copy cut before its name", damaged, nullptr, ".damaged", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CaseFolders folders;
        const std::string& path = folders.path;
        const std::string folder = folders.fresh.Path();
        ASSERT_EQ(std::system(("mkdir -p '" + folders.data.Path() + "/quorvel/kept' && chmod -R 700 '" +
                               folders.data.Path() + "'").c_str()),
                  0);
        const std::string keptHere = folders.data.Path() + "/quorvel/kept";
        WriteFileBytes(path, c.file);
        if (c.whole) {
            WriteFileBytes(path + c.whole, c.file);
            // Named after the file was last written, as a copy is.
            const struct timespec old[2] = {{UTIME_OMIT, UTIME_OMIT}, {1000000000, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
        }
        // The copies' temporary files a crash left, and others that are not
        // this save's to take.
        std::string parts;
        for (char ch : folder.substr(1))
            parts += ch == '/' ? '_' : ch;
        const std::vector<std::string> ours = {
            temporary(folder, "sitedb.dat.damaged", {}),
            temporary(folder, "sitedb.dat.changed", Bytes(c.file.begin(), c.file.begin() + 9)),
            temporary(keptHere, parts + "_sitedb.dat.changed.20270104T101010Z", c.file),
        };
        const std::string others = temporary(folder, "sitedb.dat.changed", {}, "Zz99Yy");
        ASSERT_EQ(::chown(others.c_str(), 65534, 65534), 0);
        const std::string linked = temporary(folder, "sitedb.dat.damaged", {}, "Li9kEd");
        const std::string linkedElsewhere = folders.data.Path() + "/second";
        ASSERT_EQ(::link(linked.c_str(), linkedElsewhere.c_str()), 0);
        const std::string anotherFile = temporary(folder, "other.dat.changed", {});

        StepLog steps;
        FakeMainWindow window(&steps);
        TSiteList list;
        TSiteDatabase base(list, window);
        try {
            base.LoadSiteDatabase();
        } catch (const EReadError&) {
            EXPECT_EQ(c.file, damaged);
        }
        const std::string copy = path + c.tag;
        const auto told = [&](KeptWhen when) {
            return "notice " + KeptCopyText({c.tag, path, copy}, when).toStdString() + ";";
        };
        EXPECT_EQ(Notices(steps), c.toldAtStart ? told(KeptWhen::AtStart) : "") << "the start";
        steps.steps.clear();
        base.SaveSiteDatabase();
        EXPECT_EQ(Notices(steps), c.toldAtStart ? "" : told(KeptWhen::AtSave)) << "the save";
        EXPECT_EQ(ReadFileBytes(copy), c.file);
        EXPECT_FALSE(PathExists(copy + ".2")) << "the copy was made twice";
        for (const std::string& left : ours)
            EXPECT_FALSE(PathExists(left)) << left << " was left";
        for (const std::string& stays : {others, linked, anotherFile})
            EXPECT_TRUE(PathExists(stays)) << stays << " was taken";
        steps.steps.clear();
        base.SaveSiteDatabase();
        EXPECT_EQ(Notices(steps), "") << "told once";
        TSiteList again;
        StepLog next;
        FakeMainWindow nextWindow(&next);
        TSiteDatabase nextStart(again, nextWindow);
        nextStart.LoadSiteDatabase();
        EXPECT_EQ(Notices(next), "") << "told once, also by the next start";
    }
}

// A long copy tells its progress, block by block, to its end. Stopped, it
// fails that save with nothing replaced and nothing of the copy left, beside
// the file or in the data folder; the list stays as it is, and the next save
// keeps the copy and saves. When the session is ending the stop stays silent.
TEST_F(KeptCopyTest, ALongCopyShowsItsProgressAndCancelFailsThatSaveWithNothingReplaced)
{
    const Bytes damaged = UnreadableListFile(std::size_t{8} << 20);
    const struct {
        const char* name;
        std::vector<Fault> faults; // in the copy beside the database
        bool sessionEnding;
    } cases[] = {
        {"beside the file", {}, false},
        {"in the data folder", {{"open", 2, Fault::Fail, EACCES}}, false},
        {"while the session ends", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CaseFolders folders;
        const std::string& path = folders.path;
        WriteFileBytes(path, damaged);
        StepLog steps;
        ProgressWindow window(&steps);
        TSiteList list;
        TSiteDatabase base(list, window);
        EXPECT_THROW(base.LoadSiteDatabase(), Exception);
        list.AppendEntries({{"New", "http://new/"}});
        const PlainList before = ItemsOf(list);
        const FileSnapshot file = SnapshotOf(path);
        steps.steps.clear();

        window.stopAt = 3;
        {
            FaultyFileSystem fs(c.faults);
            ScopedFileSystem scope(fs);
            ScopedSessionEnding ending(c.sessionEnding);
            try {
                base.SaveSiteDatabase();
                ADD_FAILURE() << "the save went on after Cancel";
            } catch (const EAbort&) {
                EXPECT_TRUE(c.sessionEnding) << "a Cancel is no silent abort";
            } catch (const EFCreateError& e) {
                EXPECT_FALSE(c.sessionEnding);
                EXPECT_EQ(e.Message(), CopyCancelledText(path));
            }
        }
        EXPECT_EQ(window.reports.size(), 3u);
        EXPECT_EQ(window.copied, std::vector<QString>{QStringLiteral("sitedb.dat")});
        EXPECT_EQ(window.names, std::vector<QString>{}) << "no read of a file to show";
        EXPECT_EQ(steps.Joined(), "") << "no copy to tell of";
        EXPECT_EQ(SnapshotOf(path), file) << "nothing replaced";
        EXPECT_EQ(ListDir(folders.fresh.Path()), std::vector<std::string>{"sitedb.dat"}) << "nothing of the copy left";
        if (PathExists(folders.data.Path() + "/quorvel/kept")) {
            EXPECT_EQ(ListDir(folders.data.Path() + "/quorvel/kept"), std::vector<std::string>{});
        }
        EXPECT_EQ(ItemsOf(list), before);
        EXPECT_TRUE(base.DamagedCopyPending()) << "the next save must copy again";

        window.stopAt = 0;
        window.reports.clear();
        base.SaveSiteDatabase();
        ASSERT_FALSE(window.reports.empty());
        for (std::size_t i = 0; i < window.reports.size(); ++i) {
            EXPECT_EQ(window.reports[i].second, static_cast<std::int64_t>(damaged.size()));
            if (i > 0) {
                EXPECT_GT(window.reports[i].first, window.reports[i - 1].first);
            }
        }
        EXPECT_EQ(window.reports.back().first, static_cast<std::int64_t>(damaged.size())) << "told to its end";
        EXPECT_EQ(ReadFileBytes(path + ".damaged"), damaged);
        EXPECT_EQ(steps.Joined(), "notice " + KeptCopyText({".damaged", path, path + ".damaged"}, KeptWhen::AtSave).toStdString() + ";");
        EXPECT_EQ(LoadedList(path), before);
    }
}

} // namespace
