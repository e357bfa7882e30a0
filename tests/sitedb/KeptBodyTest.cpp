// The save from the kept compressed body: whatever the commands did to the
// list, and however much of the body was kept or built in idle time, the file
// is byte for byte what one plain deflate call over all its records gives,
// and a save compresses only the records from the last kept copy of the
// compressor before the first change.
#include "platform/ExecutablePath.h"
#include "platform/Stream.h"
#include "sitedb/IdleSaveWork.h"
#include "sitedb/KeptBody.h"
#include "sitedb/SiteCommands.h"
#include "sitedb/TListViewExUnit.h"
#include "tests/sitedb/FakeWindows.h"
#include "tests/sitedb/ListFixtures.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <random>

namespace {

// The file as the format fixes it: the header, then one deflate call (level
// 9, window bits 15, memory level 8, default strategy) over all the records.
Bytes OneDeflateFile(const TListItems& items)
{
    TMemoryStream plain;
    ListViewSaveToStream(&items, &plain, false);
    const Bytes records(plain.Bytes().begin() + kHeaderSize, plain.Bytes().end());
    return Concat({Header(1, items.Count()), ZDeflate(records, 9)});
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
    explicit KeptBodySave(std::size_t spacing = TKeptBody::kDefaultSpacing) : spacing_(spacing) {}

    void Seed(const PlainList& items)
    {
        VectorList list(items);
        ListViewSaveToFile(&list, db, true);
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
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (database->IdleWorkPending() && std::chrono::steady_clock::now() < until)
            QCoreApplication::processEvents();
    }

    ScopedKeptBodySpacing spacing_;
    ScopedIdleStartDelay noDelay_{std::chrono::milliseconds(0)}; // slices at the next turn of the loop
    TempDir dir;
    ScopedExecutablePath exe{dir.File("quorvel")};
    std::string db = dir.Path() + "/sitedb.dat";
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
    std::size_t spacing; // record bytes between two kept copies
    unsigned seed;
    int steps;
};

class KeptBodyRandomSave : public KeptBodySave, public ::testing::WithParamInterface<RandomRun> {
protected:
    KeptBodyRandomSave() : KeptBodySave(GetParam().spacing) {}
};

TEST_P(KeptBodyRandomSave, EverySaveIsOneDeflateOfTheWholeList)
{
    const RandomRun& run = GetParam();
    std::mt19937 rng(run.seed);
    Seed(ListOfSomeShapes(run.entries, rng));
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
            std::vector<NewSite> fresh;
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
        case 9: { // read anew, then a command at once or after some idle work
            database->LoadSiteDatabase();
            for (unsigned slices = rng() % 3; slices > 0; --slices)
                QCoreApplication::processEvents();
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
        ExpectFileIsOneDeflate();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lists, KeptBodyRandomSave,
    ::testing::Values(RandomRun{"Empty", 0, 2000, 1, 120}, RandomRun{"One", 1, 1, 2, 120},
                      RandomRun{"FewEveryRecordKept", 12, 1, 3, 200}, RandomRun{"Hundreds", 300, 3000, 4, 200},
                      RandomRun{"HundredsSparse", 300, 40000, 5, 150},
                      RandomRun{"Thousands", 4000, 100000, 6, 80},
                      RandomRun{"ThousandsDefaultSpacing", 4000, TKeptBody::kDefaultSpacing, 7, 60}),
    [](const auto& info) { return std::string(info.param.what); });

// ---------------------------------------------------------------------------
// The hard cases, on 40 entries of 516 record bytes each with a copy kept
// after every 8: at 8, 16, 24 and 32, and one after the last. Each case runs
// on a body that the first save built whole; it names the entry from which
// its save must compress.

constexpr int kEntries = 40;
constexpr std::size_t kRecord = kItemRecordSize + kSubItemRecordSize;

class KeptBodyCases : public KeptBodySave {
protected:
    KeptBodyCases() : KeptBodySave(8 * kRecord) {}
    void SetUp() override
    {
        PlainList list;
        for (int i = 0; i < kEntries; ++i)
            list.push_back({"Site " + std::to_string(i), {"http://site" + std::to_string(i) + "/"}});
        Seed(list);
        database->SaveSiteDatabase();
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
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (c.sliced && Fed() == 0 && std::chrono::steady_clock::now() < until)
            QCoreApplication::processEvents();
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

} // namespace

// The program's own spacing: no copy before the first 8 MiB of records, so a
// list smaller than that keeps only the one after its last record.
TEST(KeptBodyDefault, KeepsNoSpacedCopyInAListSmallerThanTheFirstCopysPlace)
{
    const struct {
        int entries; // 516 record bytes each: one URL
        std::size_t states;
    } cases[] = {{1, 1}, {16000, 1}, {17000, 2}, {25000, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entries);
        PlainList items;
        for (int i = 0; i < c.entries; ++i)
            items.push_back({"site " + std::to_string(i), {"http://" + std::to_string(i) + ".example/"}});
        VectorList list(items);
        TKeptBody body;
        ASSERT_TRUE(body.Build(list));
        EXPECT_EQ(body.KeptStates(), c.states);
    }
}
