// The save from the kept compressed body: whatever the commands did to the
// list, and however much of the body was kept or built in idle time, the file
// is byte for byte what one plain deflate call over all its records gives,
// and a save compresses only the records from the last kept copy of the
// compressor before the first change. Until the first change after a load
// the save writes the zlib stream that the load read, where it is one that
// the format's writer may have made.
#include "platform/ExecutablePath.h"
#include "platform/Stream.h"
#include "sitedb/IdleSaveWork.h"
#include "listfile/KeptBody.h"
#include "sitedb/SiteDatabase.h"
#include "listfile/TListViewExUnit.h"
#include "tests/sitedb/FakeWindows.h"
#include "tests/sitedb/ListFixtures.h"
#include "tests/platform/FaultyFileSystem.h"
#include "tests/support/DeflateWith.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Wait.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The records as the writer makes them of a list.
Bytes WrittenRecords(const TListItems& items)
{
    TMemoryStream plain;
    ListViewSaveToStream(&items, &plain, false);
    return Bytes(plain.Bytes().begin() + kHeaderSize, plain.Bytes().end());
}

// The file as the format fixes it: the header, then one deflate call (level
// 9, window bits 15, memory level 8, default strategy) over all the records.
Bytes OneDeflateFile(const TListItems& items)
{
    return Concat({Header(1, items.Count()), ZDeflate(WrittenRecords(items), 9)});
}

// How a file to be loaded got its zlib stream: as this program writes it,
// at other settings that still open with 78 DA (another zlib release would
// give other bytes just as well), at another level, or with data after it.
enum class StreamShape { Ours, OtherSettings, OtherLevel, DataAfter };

Bytes StreamOf(const Bytes& records, StreamShape shape)
{
    switch (shape) {
    case StreamShape::Ours:
        return ZDeflate(records, 9);
    case StreamShape::OtherSettings:
        return DeflateWith(records, 9, 1, Z_DEFAULT_STRATEGY);
    case StreamShape::OtherLevel:
        return ZDeflate(records, 6);
    case StreamShape::DataAfter:
        return Concat({ZDeflate(records, 9), Bytes{0x00}});
    }
    return {};
}

// Whether the program may write the stream again as it was read: only where
// the format's writer could have made it, for a list of at least one entry.
bool StreamServesTheSave(StreamShape shape, int entries)
{
    return entries > 0 && (shape == StreamShape::Ours || shape == StreamShape::OtherSettings);
}

// Texts of every shape the list holds: empty, short, the longest a field
// keeps and longer (the file cuts them), a zero byte inside (the file ends
// the text there), UTF-8 and Windows-1252 bytes.
std::string TextOfSomeShape(std::mt19937& rng)
{
    switch (rng() % 8) {
    case 0:
        return "";
    case 1:
        return std::string(255, static_cast<char>('a' + rng() % 26));
    case 2:
        return std::string(256 + rng() % 300, 'x');
    case 3:
        return std::string("be") + '\0' + "fore zero " + std::to_string(rng());
    case 4:
        return "Caf\xC3\xA9 \xE2\x82\xAC " + std::to_string(rng() % 1000);
    case 5:
        return LongWindows1252Name();
    default:
        return "site " + std::to_string(rng() % 100000) + " http://example.org/" + std::to_string(rng());
    }
}

PlainList ListOfSomeShapes(int count, std::mt19937& rng)
{
    PlainList list;
    for (int i = 0; i < count; ++i) {
        PlainItem item{TextOfSomeShape(rng), {}};
        const int subs = rng() % 10 == 0 ? static_cast<int>(rng() % 4) : 1; // none, one or several
        for (int j = 0; j < subs; ++j)
            item.subItems.push_back(TextOfSomeShape(rng));
        list.push_back(std::move(item));
    }
    return list;
}

// The database over a list seeded from a file, with the kept body's spacing
// put in place before it is made.
class KeptBodySave : public ::testing::Test {
public: // the cases' commands reach everything
    explicit KeptBodySave(TKeptBody::Spacing spacing = TKeptBody::kDefaultSpacing) : spacing_(spacing) {}

    // The file of the list with its stream in the given shape, loaded.
    void Seed(const PlainList& items, StreamShape shape = StreamShape::Ours)
    {
        VectorList list(items);
        SeedFile(Concat({Header(1, list.Count()), StreamOf(WrittenRecords(list), shape)}));
    }
    void SeedFile(const Bytes& file)
    {
        WriteFileBytes(db, file);
        database->LoadSiteDatabase();
    }
    void ExpectFileIsOneDeflate()
    {
        ASSERT_EQ(ReadFileBytes(db), OneDeflateFile(sites)) << sites.Count() << " entries";
    }
    std::uint64_t Fed() const { return database->KeptBody().FedBytes(); }
    void Select(int row) { main.selected = row; }
    void Fill(const std::string& name, const std::string& url)
    {
        window.fields[TEntryWindowAccess::Edit1] = QString::fromStdString(name);
        window.fields[TEntryWindowAccess::Edit2] = QString::fromStdString(url);
    }
    void RenameInPlace(int row, const std::string& name)
    {
        sites.setData(sites.index(row, TSiteList::NameColumn), QString::fromStdString(name), Qt::EditRole);
    }
    // Runs idle slices until the work is done, or for at most a while.
    void RunIdleWork()
    {
        WaitUntil([&] { return !database->IdleWorkPending(); }, std::chrono::seconds(60), RunQtEvents);
    }

    ScopedKeptBodySpacing spacing_;
    ScopedIdleStartDelay noDelay_{std::chrono::milliseconds(0)}; // slices at the next turn of the loop
    TempDir dir;
    ScopedExecutablePath exe{dir.File("quorvel")};
    std::string db = dir.Path() + "//sitedb.dat";
    FakeMainWindow main;
    TSiteList sites;
    std::unique_ptr<TSiteDatabase> database = std::make_unique<TSiteDatabase>(sites, main);
    FakeEntryWindow window;
};

// ---------------------------------------------------------------------------
// Random sequences of every command and change, each save compared with one
// plain deflate of the list as it is then.

struct RandomRun {
    const char* what;
    int entries;
    TKeptBody::Spacing spacing; // record bytes between two kept copies
    StreamShape seedShape;      // of the file the run begins with
    unsigned seed;
    int steps;
};

void PrintTo(const RandomRun& run, std::ostream* os) { *os << run.what; }

class KeptBodyRandomSave : public KeptBodySave, public ::testing::WithParamInterface<RandomRun> {
protected:
    KeptBodyRandomSave() : KeptBodySave(GetParam().spacing) {}
};

TEST_P(KeptBodyRandomSave, EverySaveIsOneDeflateOfTheWholeListOrTheStreamReadOfTheListAsLoaded)
{
    const RandomRun& run = GetParam();
    std::mt19937 rng(run.seed);
    // What the last load read, and whether its stream may be written again.
    Bytes loadedFile;
    PlainList loadedList;
    bool loadedServes = false;
    const auto loaded = [&](bool serves) {
        loadedFile = ReadFileBytes(db);
        loadedList = ItemsOf(sites);
        loadedServes = serves && sites.Count() > 0;
    };
    Seed(ListOfSomeShapes(run.entries, rng), run.seedShape);
    loaded(StreamServesTheSave(run.seedShape, sites.Count()));
    // A save is one deflate of the list, or the stream read while the list
    // is as loaded; the close right after a load writes the stream read
    // wherever it serves.
    const auto expectSaved = [&](bool rightAfterLoad) {
        const Bytes file = ReadFileBytes(db);
        if (rightAfterLoad && loadedServes) {
            ASSERT_EQ(file, loadedFile) << "the close right after the load";
        } else if (!(loadedServes && file == loadedFile && ItemsOf(sites) == loadedList)) {
            ASSERT_EQ(file, OneDeflateFile(sites)) << sites.Count() << " entries";
        }
    };
    database->SaveSiteDatabase(); // the close right after start-up
    expectSaved(true);
    const auto row = [&] { return sites.Count() == 0 ? -1 : static_cast<int>(rng() % sites.Count()); };
    // A change through the model itself, as no command makes it.
    const auto modelChange = [&] {
        const int r = row();
        if (r < 0)
            return;
        if (rng() % 2)
            sites.SetCaption(r, TextOfSomeShape(rng));
        else
            sites.AppendSubItem(r, TextOfSomeShape(rng));
    };
    for (int step = 0; step < run.steps; ++step) {
        const unsigned op = rng() % 11;
        SCOPED_TRACE("step " + std::to_string(step) + ", operation " + std::to_string(op));
        if (rng() % 4 == 0)
            QCoreApplication::processEvents(); // an idle slice or none first
        switch (op) {
        case 0:
            Fill(TextOfSomeShape(rng), TextOfSomeShape(rng));
            database->AddSite(window);
            break;
        case 1: {
            const int r = row();
            if (r >= 0 && sites.SubItemCount(r) == 0)
                sites.AppendSubItem(r, "http://u/"); // Update needs a URL to change
            Select(r);
            Fill(TextOfSomeShape(rng), TextOfSomeShape(rng));
            database->UpdateSite(window);
            break;
        }
        case 2:
            Select(rng() % 5 == 0 ? -1 : row());
            database->DeleteEntry();
            break;
        case 3:
            main.answerYes = rng() % 3 == 0;
            database->DeleteAll();
            break;
        case 4: {
            const int r = row();
            if (r >= 0)
                RenameInPlace(r, TextOfSomeShape(rng));
            database->SaveSiteDatabase();
            break;
        }
        case 5: { // the import: new sites at the end, saved once
            std::vector<std::string> texts;
            const int n = 1 + static_cast<int>(rng() % 40);
            for (int i = 0; i < 2 * n; ++i)
                texts.push_back(TextOfSomeShape(rng));
            std::vector<ImportedSite> fresh;
            for (int i = 0; i < n; ++i)
                fresh.push_back({texts[2 * i], texts[2 * i + 1]});
            sites.AppendEntries(fresh);
            database->SaveSiteDatabase();
            break;
        }
        case 6: // the close after a command
            database->SaveSiteDatabase();
            break;
        case 7:
            modelChange();
            database->SaveSiteDatabase();
            break;
        case 8: // two changes between saves
            modelChange();
            modelChange();
            database->SaveSiteDatabase();
            break;
        case 9: { // read anew, then a command or the close, at once or after some idle work
            database->LoadSiteDatabase();
            loaded(true);
            for (unsigned slices = rng() % 3; slices > 0; --slices)
                QCoreApplication::processEvents();
            if (rng() % 2) {
                database->SaveSiteDatabase();
                expectSaved(true);
                if (HasFatalFailure())
                    return;
                continue;
            }
            Fill("after load", "http://after/");
            database->AddSite(window);
            break;
        }
        default: {
            const int r = row();
            if (r >= 0 && sites.SubItemCount(r) > 0)
                sites.SetUrl(r, TextOfSomeShape(rng));
            database->SaveSiteDatabase();
            break;
        }
        }
        expectSaved(false);
        if (HasFatalFailure())
            return;
    }
}

// A sixteenth of the list apart between the bounds: the small bounds make
// lists of a few hundred entries keep copies as the program's own make lists
// of thousands do.
constexpr TKeptBody::Spacing kSixteenthSmall{516, 64 * 1024};
constexpr StreamShape kOurs = StreamShape::Ours;

INSTANTIATE_TEST_SUITE_P(
    Lists, KeptBodyRandomSave,
    ::testing::Values(RandomRun{"Empty", 0, {2000, 2000}, kOurs, 1, 120},
                      RandomRun{"One", 1, {1, 1}, kOurs, 2, 120},
                      RandomRun{"OneReadAtOtherSettings", 1, {1, 1}, StreamShape::OtherSettings, 12, 60},
                      RandomRun{"FewEveryRecordKept", 12, {1, 1}, kOurs, 3, 200},
                      RandomRun{"Hundreds", 300, {3000, 3000}, kOurs, 4, 200},
                      RandomRun{"HundredsSparse", 300, {40000, 40000}, kOurs, 5, 150},
                      RandomRun{"HundredsSixteenth", 300, kSixteenthSmall, kOurs, 8, 200},
                      RandomRun{"HundredsReadAtOtherSettings", 300, kSixteenthSmall, StreamShape::OtherSettings, 9, 150},
                      RandomRun{"HundredsReadAtOtherLevel", 300, kSixteenthSmall, StreamShape::OtherLevel, 10, 100},
                      RandomRun{"HundredsReadWithDataAfter", 300, kSixteenthSmall, StreamShape::DataAfter, 11, 100},
                      RandomRun{"Thousands", 4000, {100000, 100000}, kOurs, 6, 80},
                      RandomRun{"ThousandsDefaultSpacing", 4000, TKeptBody::kDefaultSpacing, kOurs, 7, 60},
                      RandomRun{"TenThousandsDefaultSpacing", 12000, TKeptBody::kDefaultSpacing,
                                StreamShape::OtherSettings, 13, 30}),
    [](const auto& info) { return std::string(info.param.what); });

// ---------------------------------------------------------------------------
// The hard cases, on 40 entries of 516 record bytes each with a copy kept
// after every 8: at 8, 16, 24 and 32, and one after the last. Each case runs
// on a body that the idle work built whole; it names the entry from which
// its save must compress.

constexpr int kEntries = 40;
constexpr std::size_t kRecord = kItemRecordSize + kSubItemRecordSize;

class KeptBodyCases : public KeptBodySave {
protected:
    KeptBodyCases() : KeptBodySave({8 * kRecord, 8 * kRecord}) {}
    void SetUp() override
    {
        Seed(NumberedSites(kEntries, "Site #", "http://site#/"));
        RunIdleWork();
    }
};

TEST_F(KeptBodyCases, ASaveCompressesFromTheLastKeptCopyBeforeTheFirstChange)
{
    const struct {
        const char* what;
        std::function<void(KeptBodyCases&)> command;
        int from; // the first entry compressed again
    } cases[] = {
        {"update of the first entry", [](auto& t) { t.Select(0), t.Fill("First", "http://f/"), t.database->UpdateSite(t.window); }, 0},
        {"update of the last entry", [](auto& t) { t.Select(39), t.Fill("Last", "http://l/"), t.database->UpdateSite(t.window); }, 32},
        {"rename right before a kept copy", [](auto& t) { t.RenameInPlace(7, "seven"), t.database->SaveSiteDatabase(); }, 0},
        {"rename at a kept copy", [](auto& t) { t.RenameInPlace(8, "eight"), t.database->SaveSiteDatabase(); }, 8},
        {"rename right after a kept copy", [](auto& t) { t.RenameInPlace(9, "nine"), t.database->SaveSiteDatabase(); }, 8},
        {"delete of the first entry", [](auto& t) { t.Select(0), t.database->DeleteEntry(); }, 0},
        {"delete right before a kept copy", [](auto& t) { t.Select(15), t.database->DeleteEntry(); }, 8},
        {"delete of the last entry", [](auto& t) { t.Select(39), t.database->DeleteEntry(); }, 32},
        {"two changes between saves",
         [](auto& t) { t.RenameInPlace(30, "thirty"), t.sites.SetUrl(17, "http://17/"), t.database->SaveSiteDatabase(); }, 16},
        {"a change that the model alone makes",
         [](auto& t) { t.sites.AppendSubItem(25, "more"), t.database->SaveSiteDatabase(); }, 24},
        {"add", [](auto& t) { t.Fill("New", "http://new/"), t.database->AddSite(t.window); }, 40},
        {"import of 5 sites",
         [](auto& t) {
             t.sites.AppendEntries({{"a", "http://a/"}, {"b", "http://b/"}, {"c", "http://c/"}, {"d", "http://d/"}, {"e", "http://e/"}});
             t.database->SaveSiteDatabase();
         },
         40},
        {"delete all, then add",
         [](auto& t) { t.main.answerYes = true, t.database->DeleteAll(), t.Fill("Only", "http://o/"), t.database->AddSite(t.window); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        ASSERT_TRUE(database->KeptBody().Done());
        const std::uint64_t before = Fed();
        c.command(*this);
        ExpectFileIsOneDeflate();
        // Every entry from `from` on is compressed again, none before it (the
        // cases change no record's size before their save).
        std::uint64_t expected = 0;
        for (int i = c.from; i < sites.Count(); ++i)
            expected += kItemRecordSize + kSubItemRecordSize * static_cast<std::uint64_t>(sites.SubItemCount(i));
        EXPECT_EQ(Fed() - before, expected);
        database = std::make_unique<TSiteDatabase>(sites, main); // a fresh body for the next case
    }
}

TEST_F(KeptBodyCases, ASaveWithNothingChangedCompressesNothing)
{
    const struct {
        const char* what;
        std::function<void(KeptBodyCases&)> command;
    } cases[] = {
        {"the close after a command", [](auto& t) { t.database->SaveSiteDatabase(); }},
        {"delete entry without a selection", [](auto& t) { t.Select(-1), t.database->DeleteEntry(); }},
        {"delete all answered no", [](auto& t) { t.main.answerYes = false, t.database->DeleteAll(); }},
        {"a rename to the same name", [](auto& t) { t.RenameInPlace(3, "Site 3"), t.database->SaveSiteDatabase(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::uint64_t before = Fed();
        const FileSnapshot old = SnapshotOf(db);
        c.command(*this);
        EXPECT_EQ(Fed(), before);
        EXPECT_NE(SnapshotOf(db), old) << "the file is written anew all the same";
        ExpectFileIsOneDeflate();
    }
}

// ---------------------------------------------------------------------------
// The body of a loaded list is built in idle slices; a command that comes
// first finishes the work in its save, without starting it over.

class KeptBodyIdle : public KeptBodySave {
protected:
    void SeedSites(int count)
    {
        PlainList list;
        for (int i = 0; i < count; ++i)
            list.push_back({"Site number " + std::to_string(i), {"http://www.example.com/page/" + std::to_string(i * 7919)}});
        Seed(list);
    }
    std::uint64_t AllRecordBytes() const { return static_cast<std::uint64_t>(sites.Count()) * kRecord; }
};

TEST_F(KeptBodyIdle, TheLoadedListIsCompressedInIdleTimeAndAnAddThenCompressesOneEntry)
{
    SeedSites(3000);
    EXPECT_TRUE(database->IdleWorkPending());
    RunIdleWork();
    ASSERT_TRUE(database->KeptBody().Done());
    EXPECT_EQ(Fed(), AllRecordBytes());
    Fill("New", "http://new/");
    database->AddSite(window);
    ExpectFileIsOneDeflate();
    EXPECT_EQ(Fed(), AllRecordBytes()) << "only the new entry was compressed";
}

TEST_F(KeptBodyIdle, ACommandBeforeTheIdleWorkFinishesItInItsSave)
{
    const struct {
        const char* what;
        bool sliced; // some idle slices ran between the load and the command
    } cases[] = {{"not begun", false}, {"part-way", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // 20,000 entries: about 10 MB of records, far more than a few slices.
        SeedSites(20000);
        if (c.sliced)
            WaitUntil([&] { return Fed() != 0; }, std::chrono::seconds(10), RunQtEvents);
        ASSERT_TRUE(database->IdleWorkPending());
        ASSERT_FALSE(database->KeptBody().Done()) << "a slice stops at its deadline";
        EXPECT_EQ(Fed() > 0, c.sliced);
        Fill("New", "http://new/");
        database->AddSite(window);
        ExpectFileIsOneDeflate();
        EXPECT_EQ(Fed(), AllRecordBytes()) << "the save went on from where the idle work stopped";
        QCoreApplication::processEvents();
        EXPECT_FALSE(database->IdleWorkPending()) << "nothing left to do in idle time";
        database = std::make_unique<TSiteDatabase>(sites, main);
    }
}

TEST_F(KeptBodyIdle, AChangeDuringTheIdleWorkBeforeWhereItHasGotRestartsItFromThere)
{
    SeedSites(3000);
    QCoreApplication::processEvents();
    RenameInPlace(0, "renamed");
    RunIdleWork();
    ASSERT_TRUE(database->KeptBody().Done());
    database->SaveSiteDatabase();
    ExpectFileIsOneDeflate();
}

// ---------------------------------------------------------------------------
// The close of a loaded list with nothing changed writes the zlib stream
// read as it was, where the format's writer could have made it, whatever the
// idle work has done meanwhile; any other file is compressed anew, as is
// every save after a change.

TEST_F(KeptBodySave, TheCloseWithNothingChangedWritesTheStreamReadWhereTheWriterCouldHaveMadeIt)
{
    // The first entry has no URL, so that its sub-item count can turn
    // negative without moving the records after it.
    PlainList list = {{"Site 0", {}}};
    for (int i = 1; i < 2000; ++i)
        list.push_back({"Site " + std::to_string(i), {"http://www.example.com/" + std::to_string(i * 7919) + "/page"}});
    const int n = static_cast<int>(list.size());
    const Bytes records = PlainRecords(list);
    const Bytes ours = ZDeflate(records, 9);
    const Bytes otherSettings = DeflateWith(records, 9, 1, Z_DEFAULT_STRATEGY);
    const Bytes flushed = DeflateWith(records, 9, 8, Z_DEFAULT_STRATEGY, records.size() / 2);
    ASSERT_NE(otherSettings, ours) << "the bytes read must differ from those this zlib makes";
    ASSERT_NE(flushed, ours);
    ASSERT_EQ(Bytes(otherSettings.begin(), otherSettings.begin() + 2), (Bytes{0x78, 0xDA}));
    Bytes badCheck = ours;
    badCheck.back() ^= 1;
    Bytes afterZero = records; // a byte in the first name's field after its zero
    afterZero[200] = 'x';
    Bytes noZero = records; // a name's field of 256 bytes without a zero
    std::fill(noZero.begin(), noZero.begin() + kTextFieldSize, 'a');
    Bytes negative = records;
    std::fill(negative.begin() + kTextFieldSize, negative.begin() + kItemRecordSize, 0xFF);
    const Bytes oneMore = Concat({records, PlainRecords({{"extra", {"http://extra/"}}})});

    const struct {
        const char* what;
        Bytes file;
        bool writesRead;
    } cases[] = {
        {"78 DA as this zlib makes it", Concat({Header(1, n), ours}), true},
        {"78 DA at another memory level", Concat({Header(1, n), otherSettings}), true},
        {"78 DA with a full flush inside", Concat({Header(1, n), flushed}), true},
        {"a compressed flag of 2", Concat({Header(2, n), otherSettings}), true},
        {"the plain form", Concat({Header(0, n), records}), false},
        {"a byte after the stream", Concat({Header(1, n), ours, Bytes{0x00}}), false},
        {"another level, 78 9C", Concat({Header(1, n), ZDeflate(records, 6)}), false},
        {"another level, 78 01", Concat({Header(1, n), ZDeflate(records, 1)}), false},
        {"a wrong check value", Concat({Header(1, n), badCheck}), false},
        {"a record more than the header counts", Concat({Header(1, n), ZDeflate(oneMore, 9)}), false},
        {"a byte after a text's zero", Concat({Header(1, n), ZDeflate(afterZero, 9)}), false},
        {"a text of 256 bytes", Concat({Header(1, n), ZDeflate(noZero, 9)}), false},
        {"a negative sub-item count", Concat({Header(1, n), ZDeflate(negative, 9)}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        database = std::make_unique<TSiteDatabase>(sites, main);
        SeedFile(c.file);
        ASSERT_EQ(sites.Count(), n);
        const Bytes read(c.file.begin() + kHeaderSize, c.file.end());
        const Bytes expected = c.writesRead ? Concat({Header(1, n), read}) : OneDeflateFile(sites);
        EXPECT_EQ(database->KeptBody().HoldsLoadedBody(), c.writesRead);

        ASSERT_TRUE(database->IdleWorkPending());
        database->SaveSiteDatabase(); // the close right after start-up
        EXPECT_EQ(ReadFileBytes(db), expected) << "the close before the idle work";
        if (c.writesRead) {
            EXPECT_EQ(Fed(), 0u) << "nothing compressed";
        }

        RunIdleWork();
        ASSERT_TRUE(database->KeptBody().Done());
        database->SaveSiteDatabase();
        EXPECT_EQ(ReadFileBytes(db), expected) << "the close after the idle work";

        Fill("New", "http://new/");
        database->AddSite(window);
        ExpectFileIsOneDeflate();
        EXPECT_FALSE(database->KeptBody().HoldsLoadedBody());
    }
}

// The program's own file is read again for the save, after the window is
// shown: what is read then serves the save only where it is the stream the
// load read. A change in place of the same size within the time stamp's
// tick leaves the file's identity as it was; the check value over the
// bytes sees it.
TEST_F(KeptBodySave, TheStreamReadAgainServesTheSaveOnlyWhereItIsTheStreamTheLoadRead)
{
    PlainList list;
    for (int i = 0; i < 2000; ++i)
        list.push_back({"Site " + std::to_string(i), {"http://www.example.com/" + std::to_string(i * 7919)}});
    const auto modified = [&] {
        struct stat st{};
        EXPECT_EQ(::stat(db.c_str(), &st), 0);
        return st.st_mtim;
    };
    const auto setModified = [&](timespec at) {
        const timespec times[2] = {{0, UTIME_OMIT}, at};
        ASSERT_EQ(::utimensat(AT_FDCWD, db.c_str(), times, 0), 0);
    };
    const auto flipInPlace = [&](bool keepTime) {
        const timespec before = modified();
        const int fd = ::open(db.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        std::uint8_t byte = 0;
        const off_t at = static_cast<off_t>(ReadFileBytes(db).size() / 2);
        ASSERT_EQ(::pread(fd, &byte, 1, at), 1);
        byte ^= 0x20;
        ASSERT_EQ(::pwrite(fd, &byte, 1, at), 1);
        ::close(fd);
        if (keepTime)
            setModified(before);
        else
            setModified({before.tv_sec + 2, before.tv_nsec});
    };
    const auto replaceWithSameBytes = [&] {
        WriteFileBytes(db + ".new", ReadFileBytes(db));
        ASSERT_EQ(::rename((db + ".new").c_str(), db.c_str()), 0);
    };
    const struct {
        const char* what;
        std::function<void()> change;
        bool failOpen; // the open that reads it again fails
        bool writesRead;
    } cases[] = {
        {"untouched", [] {}, false, true},
        {"read by another program", [&] { (void)ReadFileBytes(db); }, false, true},
        {"a byte changed in place, its time stamp put back", [&] { flipInPlace(true); }, false, false},
        {"a byte changed in place, a new time stamp", [&] { flipInPlace(false); }, false, false},
        {"the same bytes, a new time stamp", [&] { setModified({modified().tv_sec + 2, 0}); }, false, false},
        {"replaced by a file of the same bytes", replaceWithSameBytes, false, false},
        {"a byte appended",
         [&] {
             const timespec before = modified();
             WriteFileBytes(db, Concat({ReadFileBytes(db), Bytes{0x00}}));
             setModified(before);
         },
         false, false},
        {"removed", [&] { ASSERT_EQ(::unlink(db.c_str()), 0); }, false, false},
        {"the open fails", [] {}, true, false},
    };
    for (const bool idleFirst : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (idleFirst ? ", then the idle work" : ", then the close"));
            database = std::make_unique<TSiteDatabase>(sites, main);
            Seed(list, StreamShape::OtherSettings); // not the bytes this zlib makes of the list
            const Bytes read = ReadFileBytes(db);
            ASSERT_NE(read, OneDeflateFile(sites));
            ASSERT_TRUE(database->KeptBody().HoldsLoadedBody());
            c.change();
            {
                FaultyFileSystem fs({{"open", c.failOpen ? 1 : 0, Fault::Fail, EIO}});
                std::optional<ScopedFileSystem> scope;
                if (c.failOpen)
                    scope.emplace(fs);
                if (idleFirst) {
                    RunIdleWork();
                    EXPECT_EQ(database->KeptBody().HoldsLoadedBody(), c.writesRead);
                } else {
                    database->SaveSiteDatabase();
                }
            }
            if (idleFirst)
                database->SaveSiteDatabase();
            EXPECT_EQ(ReadFileBytes(db), c.writesRead ? read : OneDeflateFile(sites));
            if (c.writesRead && !idleFirst) {
                EXPECT_EQ(Fed(), 0u) << "nothing compressed";
            }
        }
    }
}

// Once built, the body and the stream read are the same bytes where this
// zlib wrote the file: they take the memory of one.
TEST_F(KeptBodySave, TheBuiltBodySharesTheMemoryOfTheStreamReadWhereTheyHoldTheSameBytes)
{
    std::mt19937 rng(5);
    PlainList list;
    for (int i = 0; i < 6000; ++i) { // texts that hardly compress: a body of many blocks
        std::string url = "http://";
        for (int k = 0; k < 60; ++k)
            url.push_back(static_cast<char>('!' + rng() % 90));
        list.push_back({"Site " + std::to_string(i), {url}});
    }
    const struct {
        const char* what;
        StreamShape shape;
        bool shared;
    } cases[] = {{"written by this zlib", StreamShape::Ours, true},
                 {"written at other settings", StreamShape::OtherSettings, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        database = std::make_unique<TSiteDatabase>(sites, main);
        Seed(list, c.shape);
        const std::size_t read = ReadFileBytes(db).size() - kHeaderSize;
        ASSERT_GT(read, 4 * kZBufferSize);
        RunIdleWork();
        const TKeptBody& body = database->KeptBody();
        ASSERT_TRUE(body.Done());
        const std::size_t built = body.Bytes().Size();
        EXPECT_EQ(body.HeldBodyBytes(), c.shared ? read + read % kZBufferSize : read + built);
        Fill("New", "http://new/");
        database->AddSite(window);
        ExpectFileIsOneDeflate();
        EXPECT_EQ(body.HeldBodyBytes(), body.Bytes().Size()) << "the stream read is dropped at the change";
    }
}

// ---------------------------------------------------------------------------
// The program's own spacing: a change compresses at most a sixteenth of the
// records before it, plus those after it.

TEST_F(KeptBodySave, AChangeCompressesAtMostASixteenthOfTheRecordsBeforeIt)
{
    // 10,000 entries of 516 record bytes: a sixteenth is 322,500 bytes, more
    // than the least spacing.
    constexpr int n = 10000;
    PlainList list;
    for (int i = 0; i < n; ++i)
        list.push_back({"Site " + std::to_string(i), {"http://www.example.com/" + std::to_string(i * 7919)}});
    const std::uint64_t total = std::uint64_t{n} * kItemRecordSize + std::uint64_t{n} * kSubItemRecordSize;
    for (const int row : {n - 1, n - 2, 9400, n / 2, 700}) {
        SCOPED_TRACE(row);
        database = std::make_unique<TSiteDatabase>(sites, main);
        Seed(list);
        RunIdleWork();
        ASSERT_TRUE(database->KeptBody().Done());
        const std::uint64_t before = Fed();
        Select(row);
        database->DeleteEntry();
        ExpectFileIsOneDeflate();
        const std::uint64_t after = std::uint64_t(n - 1 - row) * (kItemRecordSize + kSubItemRecordSize);
        EXPECT_LE(Fed() - before, total / 16 + after);
    }
}

} // namespace
