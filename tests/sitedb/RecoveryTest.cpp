// The start after a save in place was cut short: the journal's old bytes go
// back into the file before it is read, a journal cut before the file changed
// goes, and the copies of old bytes that earlier versions left are taken only
// where the file is plainly cut. A save that meets a journal left behind puts
// its bytes back first.
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "platform/RollbackJournal.h"
#include "tests/platform/FaultyFileSystem.h"
#include "tests/sitedb/SiteDatabaseFixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const PlainList kOlder = {{"Older", {"http://older/"}}};
const PlainList kOld = {{"Old one", {"http://old1/"}}, {"Old two", {"http://old2/", "kept"}}, {"Old three", {"http://old3/"}}};
const PlainList kNew = {{"New", {"http://new/"}}};
const PlainList kTheirs = {{"Theirs", {"http://theirs/"}}};

// The file as a write in place cut part-way leaves it: the new bytes' start
// over the old ones.
Bytes Mixed(const Bytes& newBytes, const Bytes& oldBytes)
{
    Bytes mixed = oldBytes;
    for (std::size_t i = 0; i < newBytes.size() / 2 && i < mixed.size(); ++i)
        mixed[i] = newBytes[i];
    return mixed;
}

// Rewrites the file itself (same inode), as a write in place does.
void WriteInPlace(const std::string& path, const Bytes& bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// The journal that a save in place makes of the file's bytes as they are,
// left where it lies, as by a save killed once it was durable.
void MakeJournal(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    struct stat st;
    ASSERT_EQ(::fstat(fd, &st), 0);
    {
        TRollbackJournal journal;
        journal.Begin(path, path, fd, st);
        ASSERT_TRUE(journal.Active());
    }
    ::close(fd);
}

std::string OldCopyName(const std::string& suffix) { return ".sitedb.dat.quorvel-old-" + suffix; }

// Sets a file's modification time, in seconds since 1970.
void SetTime(const std::string& path, time_t when)
{
    const struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class RecoveryTest : public SiteDatabaseTest {
protected:
    std::string Beside() const { return dir.File(".sitedb.dat.quorvel-journal"); }
    std::string Kept() const { return data.Path() + "/quorvel/kept"; }

    const Bytes olderBytes = ListFile(kOlder, true);
    const Bytes oldBytes = ListFile(kOld, true);
    const Bytes newBytes = ListFile(kNew, true);
    const Bytes theirBytes = ListFile(kTheirs, true);
    TempDir data;
    ScopedEnvironment dataHome{"XDG_DATA_HOME", data.Path().c_str()};
};

TEST_F(RecoveryTest, TheNextStartShowsTheListBeforeTheCutSave)
{
    const struct {
        const char* name;
        std::function<void()> before; // the state the cut save left
        PlainList shows;              // after the start
        const char* error;            // the class the start raises, "" for none
        std::map<std::string, Bytes> files; // the folder afterwards, with each file's bytes (empty: not checked)
        bool journalInDataFolder = false;   // one is left there
    } cases[] = {
        {"a whole journal, the file cut part-way",
         [&] {
             WriteFileBytes(db, oldBytes);
             MakeJournal(db);
             WriteInPlace(db, Mixed(newBytes, oldBytes));
         },
         kOld, "", {{"sitedb.dat", oldBytes}}},
        // Its removal is what makes a save done: the old list comes back.
        {"a whole journal, the file written to its end",
         [&] {
             WriteFileBytes(db, oldBytes);
             MakeJournal(db);
             WriteInPlace(db, newBytes);
         },
         kOld, "", {{"sitedb.dat", oldBytes}}},
        {"a journal cut before its trailer was whole",
         [&] {
             WriteFileBytes(db, oldBytes);
             MakeJournal(db);
             ASSERT_EQ(::truncate(Beside().c_str(), static_cast<off_t>(oldBytes.size() + 3)), 0);
         },
         kOld, "", {{"sitedb.dat", oldBytes}}},
        {"a whole journal in the user's data folder",
         [&] {
             WriteFileBytes(db, oldBytes);
             FaultyFileSystem fs({{"open", 1, Fault::Fail, EACCES}}); // beside, the folder refuses it
             {
                 ScopedFileSystem scope(fs);
                 MakeJournal(db);
             }
             ASSERT_EQ(ListDir(Kept()).size(), 1u);
             WriteInPlace(db, Mixed(newBytes, oldBytes));
         },
         kOld, "", {{"sitedb.dat", oldBytes}}},
        // Another program put a whole file there since: it is kept first.
        {"a whole journal, the file replaced since",
         [&] {
             WriteFileBytes(db, oldBytes);
             MakeJournal(db);
             WriteFileBytes(dir.File("theirs"), theirBytes);
             ASSERT_EQ(::rename(dir.File("theirs").c_str(), db.c_str()), 0);
         },
         kOld, "", {{"sitedb.dat", oldBytes}, {"sitedb.dat.changed", theirBytes}}},
        // Nothing to put the bytes back into: none is made, and the journal
        // stays for whoever brings the file back.
        {"a whole journal, the file gone",
         [&] {
             WriteFileBytes(db, oldBytes);
             MakeJournal(db);
             ::unlink(db.c_str());
         },
         {}, "", {{".sitedb.dat.quorvel-journal", {}}}},
        // Copies of old bytes that earlier versions kept: one goes back only
        // where the file does not load and the copy does, whole; the file
        // itself is kept as a damaged one would be.
        {"an earlier copy, the file cut",
         [&] {
             WriteFileBytes(db, Mixed(newBytes, oldBytes));
             WriteFileBytes(dir.File(OldCopyName("abc123")), oldBytes);
         },
         kOld, "", {{"sitedb.dat", oldBytes}, {"sitedb.dat.damaged", Mixed(newBytes, oldBytes)}}},
        {"an earlier copy, the file whole",
         [&] {
             WriteFileBytes(db, newBytes);
             WriteFileBytes(dir.File(OldCopyName("abc123")), oldBytes);
         },
         kNew, "", {{"sitedb.dat", newBytes}, {OldCopyName("abc123"), oldBytes}}},
        {"an earlier copy cut, the file cut",
         [&] {
             WriteFileBytes(db, Mixed(newBytes, oldBytes));
             WriteFileBytes(dir.File(OldCopyName("abc123")), Bytes(oldBytes.begin(), oldBytes.end() - 9));
         },
         {}, "ECompressionError", {{"sitedb.dat", Mixed(newBytes, oldBytes)}, {OldCopyName("abc123"), {}}}},
        {"two earlier copies, the file cut: the more recent goes back",
         [&] {
             WriteFileBytes(db, Mixed(newBytes, oldBytes));
             WriteFileBytes(dir.File(OldCopyName("older1")), olderBytes);
             WriteFileBytes(dir.File(OldCopyName("newer1")), oldBytes);
             SetTime(dir.File(OldCopyName("older1")), 1700000000);
             SetTime(dir.File(OldCopyName("newer1")), 1700000100);
         },
         kOld, "",
         {{"sitedb.dat", oldBytes}, {"sitedb.dat.damaged", {}}, {OldCopyName("older1"), olderBytes}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& name : ListDir(dir.Path()))
            if (name != "quorvel")
                ::unlink(dir.File(name).c_str());
        ASSERT_EQ(std::system(("rm -rf '" + data.Path() + "/quorvel'").c_str()), 0);
        c.before();
        TSiteList list;
        TSiteDatabase start(list, main);
        log.steps.clear();
        std::string raised;
        try {
            start.LoadSiteDatabase();
        } catch (const Exception& e) {
            raised = e.ClassName();
        }
        EXPECT_EQ(raised, c.error);
        EXPECT_EQ(ItemsOf(list), c.shows);
        // A file kept on the way is told of as what the start did.
        std::vector<std::string> notices, expectedNotices;
        for (const std::string& step : log.steps)
            if (step.rfind("notice ", 0) == 0)
                notices.push_back(step);
        for (const char* tag : {kChangedCopyTag, kDamagedCopyTag})
            if (c.files.count("sitedb.dat" + std::string(tag)))
                expectedNotices.push_back(
                    "notice " + KeptCopyText({tag, db, db + tag, *c.error == 0}, KeptWhen::AtStart).toStdString());
        EXPECT_EQ(notices, expectedNotices);
        std::vector<std::string> names;
        for (const auto& [name, bytes] : c.files) {
            names.push_back(name);
            if (!bytes.empty()) {
                EXPECT_EQ(ReadFileBytes(dir.File(name)), bytes) << name;
            }
        }
        EXPECT_EQ(ListDir(dir.Path()), names);
        if (PathExists(Kept())) {
            EXPECT_EQ(ListDir(Kept()), std::vector<std::string>{}) << "the data folder's journal is gone";
        }
    }
}

// A journal that cannot be put back at the start: the start says so, and
// shows the whole list the journal holds; the file stays as it is, and the
// first save puts the old bytes back before it writes, keeping no copy of the
// program's own restore.
TEST_F(RecoveryTest, AJournalThatCannotGoBackAtTheStartIsShownAndPutBackByTheFirstSave)
{
    WriteFileBytes(db, oldBytes);
    MakeJournal(db);
    WriteInPlace(db, Mixed(newBytes, oldBytes));
    {
        // The old bytes are written back, but the file cannot be cut to
        // their length.
        FaultyFileSystem refusing({{"ftruncate", 1, Fault::Fail, EIO}});
        ScopedFileSystem scope(refusing);
        try {
            database.LoadSiteDatabase();
            ADD_FAILURE() << "the start did not say that the list could not go back";
        } catch (const EWriteError& e) {
            EXPECT_EQ(e.Message(), "Cannot undo the save of \"" + db + "\" that was cut short: its old list is in \"" +
                                       JournalBeside(db) + "\". Input/output error");
        }
    }
    EXPECT_EQ(ModelList(), kOld) << "the journal's list is shown";
    EXPECT_TRUE(FindWholeJournal(db)) << "the journal stays while its bytes are not back";

    sites.AppendEntries({{"Added", "http://added/"}});
    database.SaveSiteDatabase();
    EXPECT_EQ(FileList(), ModelList());
    EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"sitedb.dat"}) << "no journal, no copy";
}

// The cut file is kept as the damaged copy before an old copy of the earlier
// form goes back over it; where that then fails, the copy is told of all
// the same, before the error.
TEST_F(RecoveryTest, TheDamagedCopyIsToldOfAlsoWhenTheOldCopyCannotGoBack)
{
    Bytes cut = oldBytes;
    cut.resize(cut.size() / 2);
    WriteFileBytes(db, cut);
    WriteFileBytes(dir.File(OldCopyName("a1b2c3")), olderBytes);
    {
        // The copy's own cut to length is the first; the file's the second.
        FaultyFileSystem refusing({{"ftruncate", 2, Fault::Fail, EIO}});
        ScopedFileSystem scope(refusing);
        EXPECT_THROW(database.LoadSiteDatabase(), EWriteError);
    }
    ASSERT_FALSE(log.steps.empty());
    EXPECT_EQ(log.steps.front(),
              "notice " + KeptCopyText({kDamagedCopyTag, db, db + kDamagedCopyTag}, KeptWhen::AtStart).toStdString());
    EXPECT_EQ(ReadFileBytes(db + kDamagedCopyTag), cut);
    EXPECT_TRUE(PathExists(dir.File(OldCopyName("a1b2c3")))) << "the old copy stays while it is not back";
}

// A save in place that fails and cannot put the old bytes back leaves its
// journal; the next save puts them back first, and as this copy's own doing
// that needs no copy. A journal that another program's cut save left (the
// file changed under this copy) puts that program's list back, which is then
// kept as the changed copy before this save writes over it.
TEST_F(RecoveryTest, ASaveFirstPutsBackWhatACutSaveLeft)
{
    const struct {
        const char* name;
        bool ours;
    } cases[] = {
        {"this copy's own save", true},
        {"another program's save", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& name : ListDir(dir.Path()))
            ::unlink(dir.File(name).c_str());
        WriteFileBytes(db, oldBytes);
        ASSERT_EQ(::link(db.c_str(), dir.File("second").c_str()), 0); // written in place
        TSiteList list;
        TSiteDatabase base(list, main);
        base.LoadSiteDatabase();
        list.AppendEntries({{"Added", "http://added/"}});
        if (c.ours) {
            // The flush of the new bytes fails, and so does the first write
            // of putting the old ones back.
            FaultyFileSystem fs({{"fsync", 3, Fault::Fail, EIO}, {"write", 6, Fault::Fail, EIO}});
            ScopedFileSystem scope(fs);
            EXPECT_THROW(base.SaveSiteDatabase(), EWriteError);
        } else {
            MakeJournal(db);
            WriteInPlace(db, Mixed(theirBytes, oldBytes));
        }
        ASSERT_TRUE(FindWholeJournal(db));
        base.SaveSiteDatabase();
        EXPECT_EQ(LoadedList(db), ItemsOf(list));
        std::vector<std::string> names = {"second", "sitedb.dat"};
        if (!c.ours) {
            names.push_back("sitedb.dat.changed");
            EXPECT_EQ(ReadFileBytes(db + ".changed"), oldBytes) << "their last whole list";
        }
        EXPECT_EQ(ListDir(dir.Path()), names);
    }
}

} // namespace
