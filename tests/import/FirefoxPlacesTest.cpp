// Firefox's places database as Firefox leaves it while it runs: the newest
// bookmarks in the write-ahead log, the database locked; and files that are
// damaged, cut short or another program's. The reader works on a private
// copy: the user's files stay as they were, nothing is waited for, and no
// copy is left behind.
#include "import/FirefoxStore.h"
#include "platform/Exceptions.h"
#include "platform/FileStream.h"
#include "tests/import/BrowserStores.h"
#include "tests/import/RecordLimits.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <vector>

void PrintTo(const ImportedSite& site, std::ostream* out);

namespace {

struct PlacesFolder {
    TempDir dir;
    TempDir tmp; // the reader's TMPDIR, to see what it leaves there
    ScopedEnvironment tmpdir{"TMPDIR", tmp.Path().c_str()};
    std::string places = dir.File("places.sqlite");

    ImportedSites Read(const ImportProgress& progress = {})
    {
        TFileStream file(places, TFileMode::OpenReadShareDenyWrite);
        return ReadFirefoxPlaces(file, places, RecordLimits(), progress);
    }
    // The user's files, byte for byte.
    std::vector<Bytes> Files() const
    {
        std::vector<Bytes> all;
        for (const char* suffix : {"", "-wal", "-shm"})
            all.push_back(std::filesystem::exists(places + suffix) ? ReadFileBytes(places + suffix) : Bytes{});
        return all;
    }
    bool NothingLeftInTmp() const { return std::filesystem::is_empty(tmp.Path()); }
};

std::vector<ImportedSite> With(std::vector<ImportedSite> sites, std::size_t at, const ImportedSite& site)
{
    sites.insert(sites.begin() + static_cast<std::ptrdiff_t>(at), site);
    return sites;
}

// The database with Firefox's connection still open, after `sql` (which
// opens with `pragmas`) adds a bookmark titled `title` to the toolbar.
sqlite3* OpenAsFirefox(const PlacesFolder& f, const std::string& pragmas, const std::string& title)
{
    sqlite3* firefox = nullptr;
    WritePlacesDatabase(f.places, &firefox);
    RunSql(firefox, pragmas + "INSERT INTO moz_places (id, url, guid) VALUES (9, 'http://new.example/', 'p9');"
                              "INSERT INTO moz_bookmarks (id, type, fk, parent, position, title, guid) "
                              "VALUES (21, 1, 9, 3, 1, '" + title + "', 'b21');");
    return firefox;
}

TEST(FirefoxPlaces, WhatOnlyTheWriteAheadLogHoldsIsReadAndTheUsersFilesStayAsTheyWere)
{
    PlacesFolder f;
    // The newest bookmark, committed into the log and not into the file.
    sqlite3* firefox = OpenAsFirefox(f, "PRAGMA wal_autocheckpoint = 0;", "Newest");
    ASSERT_TRUE(std::filesystem::exists(f.places + "-wal"));
    const std::vector<Bytes> before = f.Files();
    bool privateFolder = false;
    const ImportedSites got = f.Read([&](std::int64_t, std::int64_t) {
        for (const auto& entry : std::filesystem::directory_iterator(f.tmp.Path())) {
            struct stat st = {};
            privateFolder = ::stat(entry.path().c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 0777) == 0700;
        }
        return true;
    });
    EXPECT_EQ(got.sites, With(FirefoxFixtureSites(), 1, {"Newest", "http://new.example/"}));
    EXPECT_TRUE(privateFolder) << "the copy is not in a folder of mode 0700 of its own";
    EXPECT_EQ(f.Files(), before) << "the user's files changed";
    EXPECT_TRUE(f.NothingLeftInTmp());
    sqlite3_close(firefox);
}

TEST(FirefoxPlaces, ADatabaseThatFirefoxHoldsLockedIsReadWithoutWaitingAsLastCommitted)
{
    PlacesFolder f;
    // As Firefox holds it: locked for itself alone, in the middle of a change.
    sqlite3* firefox = OpenAsFirefox(f, "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE;", "Uncommitted");
    // Another connection would wait or fail here.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open_v2(f.places.c_str(), &other, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(other, "SELECT count(*) FROM moz_bookmarks", nullptr, nullptr, nullptr), SQLITE_BUSY);
    sqlite3_close(other);
    const std::vector<Bytes> before = f.Files();
    EXPECT_EQ(f.Read().sites, FirefoxFixtureSites());
    EXPECT_EQ(f.Files(), before) << "the user's files changed";
    RunSql(firefox, "ROLLBACK;");
    sqlite3_close(firefox);
    EXPECT_TRUE(f.NothingLeftInTmp());
}

TEST(FirefoxPlaces, ADamagedCutOrForeignDatabaseSaysSoAndLeavesNoCopy)
{
    const auto cut = [](const std::string& p) {
        WritePlacesDatabase(p);
        const Bytes whole = ReadFileBytes(p);
        WriteFileBytes(p, Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2)));
    };
    const auto damaged = [](const std::string& p) {
        WritePlacesDatabase(p);
        Bytes bytes = ReadFileBytes(p);
        for (std::size_t i = 100; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 37);
        WriteFileBytes(p, bytes);
    };
    const auto foreign = [](const std::string& p) {
        sqlite3* db = nullptr;
        sqlite3_open(p.c_str(), &db);
        RunSql(db, "CREATE TABLE urls (id INTEGER PRIMARY KEY, url TEXT); INSERT INTO urls VALUES (1, 'http://a/');");
        sqlite3_close(db);
    };
    const struct {
        const char* label;
        std::function<void(const std::string&)> write;
        const char* reason;
    } cases[] = {
        {"cut at half its size", cut, "database disk image is malformed"},
        {"its pages overwritten", damaged, "malformed"},
        {"another program's database", foreign, "no such table: moz_bookmarks"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        PlacesFolder f;
        c.write(f.places);
        const std::vector<Bytes> before = f.Files();
        try {
            f.Read();
            ADD_FAILURE() << "read";
        } catch (const EReadError& e) {
            EXPECT_NE(e.Message().find("\"places.sqlite\" could not be read as Firefox's bookmarks: "), std::string::npos)
                << e.Message();
            EXPECT_NE(e.Message().find(c.reason), std::string::npos) << e.Message();
        }
        EXPECT_EQ(f.Files(), before);
        EXPECT_TRUE(f.NothingLeftInTmp());
    }
}

} // namespace
