// The save from the kept compressed body: whatever the commands did to the
// list, the file is the format's stream of exactly its records (78 DA, one
// stream, inflating to the records with their Adler-32, nothing after it, no
// flush marker), spliced from the stream the load read or the last save
// wrote. A save with nothing changed writes the bytes held, which are the
// stream read wherever the format's writer could have made it.
#include "platform/ExecutablePath.h"
#include "platform/Stream.h"
#include "listfile/KeptBody.h"
#include "sitedb/SiteDatabase.h"
#include "listfile/TListViewExUnit.h"
#include "tests/sitedb/FakeWindows.h"
#include "tests/sitedb/ListFixtures.h"
#include "tests/platform/FaultyFileSystem.h"
#include "tests/support/DeflateWith.h"
#include "tests/support/ListFileFault.h"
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


// How a file to be loaded got its zlib stream: as this program writes it,
// at other settings that still open with 78 DA (another zlib release would
// give other bytes just as well), at another level, or with data after it.
// Each is continued by the saves after it, the last two once compressed
// whole.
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

// The database over a list seeded from a file, with the check of every
// splice on.
class KeptBodySave : public ::testing::Test {
public: // the cases' commands reach everything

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
    void ExpectFileIsTheList()
    {
        ASSERT_EQ(ListFileFault(ReadFileBytes(db), sites), "") << sites.Count() << " entries";
    }
    const TKeptStream& Held() const { return database->KeptBody().Stream(); }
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

    ScopedValue<bool> check_{TKeptStream::CheckEachSplice(), true};
    TempDir dir;
    ScopedExecutablePath exe{dir.File("quorvel")};
    std::string db = dir.Path() + "//sitedb.dat";
    FakeMainWindow main;
    TSiteList sites;
    std::unique_ptr<TSiteDatabase> database = std::make_unique<TSiteDatabase>(sites, main);
    FakeEntryWindow window;
};

// ---------------------------------------------------------------------------
// Random sequences of every command and change, each save checked against
// the list as it is then.

struct RandomRun {
    const char* what;
    int entries;
    StreamShape seedShape; // of the file the run begins with
    unsigned seed;
    int steps;
};

void PrintTo(const RandomRun& run, std::ostream* os) { *os << run.what; }

class KeptBodyRandomSave : public KeptBodySave, public ::testing::WithParamInterface<RandomRun> {};

TEST_P(KeptBodyRandomSave, EverySaveIsTheFormatsStreamOfTheListAndTheCloseAfterALoadWritesTheStreamRead)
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
    // Every save is the list's stream; the close right after a load writes
    // the stream read wherever it serves, and every save writes what is held.
    const auto expectSaved = [&](bool rightAfterLoad) {
        const Bytes file = ReadFileBytes(db);
        if (rightAfterLoad && loadedServes) {
            ASSERT_EQ(file, loadedFile) << "the close right after the load";
        }
        ASSERT_EQ(ListFileFault(file, sites), "") << sites.Count() << " entries";
        ASSERT_EQ(Bytes(file.begin() + kHeaderSize, file.end()), Held().Bytes());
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
        switch (op) {
        case 0:
            Fill(TextOfSomeShape(rng), TextOfSomeShape(rng));
            database->AddSite(window);
            break;
        case 1: {
            const int r = row();
            if (r >= 0 && sites.SubItemCount(r) == 0) {
                sites.AppendSubItem(r, "http://u/"); // Update needs a URL to change
                database->SaveSiteDatabase(); // an Update cut short by its notice saves nothing
            }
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
        case 9: { // read anew, then a command or the close
            database->LoadSiteDatabase();
            loaded(true);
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

constexpr StreamShape kOurs = StreamShape::Ours;

INSTANTIATE_TEST_SUITE_P(
    Lists, KeptBodyRandomSave,
    ::testing::Values(RandomRun{"Empty", 0, kOurs, 1, 120},
                      RandomRun{"One", 1, kOurs, 2, 120},
                      RandomRun{"OneReadAtOtherSettings", 1, StreamShape::OtherSettings, 12, 60},
                      RandomRun{"Few", 12, kOurs, 3, 200},
                      RandomRun{"Hundreds", 300, kOurs, 4, 200},
                      RandomRun{"HundredsReadAtOtherSettings", 300, StreamShape::OtherSettings, 9, 150},
                      RandomRun{"HundredsReadAtOtherLevel", 300, StreamShape::OtherLevel, 10, 100},
                      RandomRun{"HundredsReadWithDataAfter", 300, StreamShape::DataAfter, 11, 100},
                      RandomRun{"Thousands", 4000, kOurs, 6, 80},
                      RandomRun{"TenThousandsReadAtOtherSettings", 12000, StreamShape::OtherSettings, 13, 30}),
    [](const auto& info) { return std::string(info.param.what); });

// ---------------------------------------------------------------------------
// What a save compresses: nothing where nothing changed, and at any row only
// the blocks around the change, however long the list.

TEST_F(KeptBodySave, ASaveWithNothingChangedWritesTheBytesHeld)
{
    Seed(NumberedSites(40, "Site #", "http://site#/"));
    const struct {
        const char* what;
        std::function<void(KeptBodySave&)> command;
    } cases[] = {
        {"the close after a command", [](auto& t) { t.database->SaveSiteDatabase(); }},
        {"delete entry without a selection", [](auto& t) { t.Select(-1), t.database->DeleteEntry(); }},
        {"delete all answered no", [](auto& t) { t.main.answerYes = false, t.database->DeleteAll(); }},
        {"a rename to the same name", [](auto& t) { t.RenameInPlace(3, "Site 3"), t.database->SaveSiteDatabase(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes held = Held().Bytes();
        const std::uint64_t fed = Held().FedBytes();
        const FileSnapshot old = SnapshotOf(db);
        c.command(*this);
        EXPECT_NE(SnapshotOf(db), old) << "the file is written anew all the same";
        EXPECT_EQ(Held().FedBytes(), fed);
        EXPECT_EQ(Held().Bytes(), held);
        ExpectFileIsTheList();
    }
}

// Every command at the first, middle and last row of a list of thousands,
// read at other settings than this zlib's (so that a whole deflate could not
// give the bytes before the change): each save compresses a small share of
// the records, the first change after the load as any later one, and keeps
// the bytes before the block it begins at.
TEST_F(KeptBodySave, EveryCommandCompressesOnlyTheBlocksAroundItsChange)
{
    constexpr int kSites = 20000;
    PlainList list;
    for (int i = 0; i < kSites; ++i)
        list.push_back({"Site number " + std::to_string(i), {"http://www.example.com/page/" + std::to_string(i * 7919)}});
    const std::uint64_t records = PlainRecords(list).size();
    const struct {
        const char* what;
        std::function<void(KeptBodySave&)> command;
        bool atEnd; // the bytes before the last block or two stay
    } cases[] = {
        {"delete entry, first row", [](auto& t) { t.Select(0), t.database->DeleteEntry(); }, false},
        {"delete entry, middle row", [](auto& t) { t.Select(kSites / 2), t.database->DeleteEntry(); }, false},
        {"delete entry, last row", [](auto& t) { t.Select(t.sites.Count() - 1), t.database->DeleteEntry(); }, true},
        {"add", [](auto& t) { t.Fill("New", "http://new/"), t.database->AddSite(t.window); }, true},
        {"update, first row",
         [](auto& t) { t.Select(0), t.Fill("Renamed", "http://renamed/"), t.database->UpdateSite(t.window); }, false},
        {"rename in place, middle row",
         [](auto& t) { t.RenameInPlace(kSites / 2, "Renamed"), t.database->SaveSiteDatabase(); }, false},
        {"import",
         [](auto& t) {
             t.sites.AppendEntries({{"Imported", "http://imported/"}, {"Imported 2", "http://imported2/"}});
             t.database->SaveSiteDatabase();
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        database = std::make_unique<TSiteDatabase>(sites, main);
        SeedFile(Concat({Header(1, kSites), DeflateWith(PlainRecords(list), 9, 1, Z_DEFAULT_STRATEGY)}));
        ASSERT_TRUE(Held().Holds());
        const Bytes loaded = Held().Bytes();
        for (int round = 0; round < 2; ++round) { // right after the load, then once more
            const std::uint64_t fed = Held().FedBytes();
            c.command(*this);
            ExpectFileIsTheList();
            EXPECT_LT(Held().FedBytes() - fed, records / 8) << "round " << round;
        }
        if (c.atEnd) {
            const Bytes& now = Held().Bytes();
            const auto same = std::mismatch(loaded.begin(), loaded.end(), now.begin(), now.end()).first - loaded.begin();
            EXPECT_GT(static_cast<std::size_t>(same), loaded.size() / 2) << "the bytes before the change are kept";
        }
    }
}

// A save that fails part-way leaves the next one to write the whole list:
// the stream held then is the list's, or nothing is held.
TEST_F(KeptBodySave, AFailedSaveLeavesTheNextToWriteTheList)
{
    Seed(NumberedSites(300, "Site #", "http://site#/"));
    {
        FaultyFileSystem faulty({Fault{"write", 1}});
        ScopedFileSystem scope(faulty);
        Select(5);
        EXPECT_ANY_THROW(database->DeleteEntry());
    }
    Fill("New", "http://new/");
    database->AddSite(window);
    ExpectFileIsTheList();
}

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
        {"78 DA with a full flush inside", Concat({Header(1, n), flushed}), false},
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
        EXPECT_EQ(Held().Holds(), c.writesRead);

        database->SaveSiteDatabase(); // the close right after start-up
        const std::uint64_t fed = Held().FedBytes();
        if (c.writesRead) {
            EXPECT_EQ(ReadFileBytes(db), Concat({Header(1, n), read}));
            EXPECT_EQ(fed, 0u) << "nothing compressed";
        } else {
            ExpectFileIsTheList();
        }
        database->SaveSiteDatabase();
        ExpectFileIsTheList();
        EXPECT_EQ(Held().FedBytes(), fed) << "the second close compresses nothing";

        Fill("New", "http://new/");
        database->AddSite(window);
        ExpectFileIsTheList();
    }
}


} // namespace
