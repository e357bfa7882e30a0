/*
 * Builds small browser bookmark stores for the import tests: Chromium's JSON, Firefox's JSON
 * backup, the LZ4 wrapping of such a backup, and a places database. Next to the JSON texts stand
 * the lists of sites that a reader should get from them. The backup and the database hold the same
 * bookmarks, so one list fits both. Each store also carries entries that must not come out or that
 * come in an awkward order, so changing a fixture usually means changing its list too. Failures
 * while building one are thrown as std::runtime_error.
 */
#include "tests/import/BrowserStores.h"
#include "tests/support/PlacesSchema.h"

#include <lz4.h>
#include <sqlite3.h>

#include <cstdint>
#include <stdexcept>

// 20 bytes of address plus 300 make 320, well over the 255 that a URL may have.
const std::string kTooLongUrl = "http://long.example/" + std::string(300, 'x');

std::string ChromiumBookmarksFixture()
{
    return R"({
   "checksum": "4f2b1c0e9d8a7b6c5d4e3f2a1b0c9d8e",
   "roots": {
      "synced": {
         "children": [ {
            "date_added": "13300000000000005", "guid": "00000000-0000-4000-a000-000000000005", "id": "9",
            "name": "Phone page", "type": "url", "url": "http://phone.example/"
         } ],
         "date_added": "13300000000000000", "guid": "00000000-0000-4000-a000-000000000003", "id": "3",
         "name": "Mobile bookmarks", "type": "folder"
      },
      "bookmark_bar": {
         "children": [ {
            "date_added": "13300000000000001", "date_last_used": "0", "guid": "00000000-0000-4000-a000-000000000011",
            "id": "5", "meta_info": { "power_bookmark_meta": "" },
            "name": "\u003Cvideo> element", "type": "url", "url": "https://developer.example/video"
         }, {
            "children": [ {
               "children": [ { "id": "7", "name": "Deep \"quoted\"", "type": "url", "url": "http://deep.example/" } ],
               "id": "6", "name": "Inner", "type": "folder"
            }, { "id": "8", "name": "After <b>inner</b>", "type": "url", "url": "http://after.example/" } ],
            "id": "4", "name": "Outer", "type": "folder"
         }, { "id": "10", "name": "Dup", "type": "url", "url": "http://phone.example/" } ],
         "date_added": "13300000000000000", "guid": "0bc5d13f-2cba-5d74-951f-3f233fe6c908", "id": "1",
         "name": "Bookmarks bar", "type": "folder"
      },
      "other": {
         "children": [ { "id": "11", "name": "", "type": "url", "url": "http://nameless.example/" },
                       { "id": "12", "name": "Long", "type": "url", "url": ")" + kTooLongUrl + R"(" } ],
         "id": "2", "name": "Other bookmarks", "type": "folder"
      }
   },
   "sync_metadata": "CgQIARAB",
   "version": 1
}
)";
}

// Bar first, then other, then synced. So "Dup" from the bar wins over "Phone page", though the
// latter comes first in the text. The nameless entry takes its URL as its name, tags inside names
// stay as text, and the entry with the long URL is missing.
std::vector<ImportedSite> ChromiumFixtureSites()
{
    return {{"<video> element", "https://developer.example/video"},
            {"Deep \"quoted\"", "http://deep.example/"},
            {"After <b>inner</b>", "http://after.example/"},
            {"Dup", "http://phone.example/"},
            {"http://nameless.example/", "http://nameless.example/"}};
}

std::string FirefoxBackupFixture()
{
    return R"({"guid":"root________","title":"","index":0,"dateAdded":1,"lastModified":1,"id":1,"typeCode":2,)"
           R"("type":"text/x-moz-place-container","root":"placesRoot","children":[)"
           R"({"guid":"menu________","title":"menu","index":0,"id":2,"typeCode":2,"type":"text/x-moz-place-container",)"
           R"("root":"bookmarksMenuFolder","children":[)"
           R"({"guid":"aaaaaaaaaaaa","title":"Menu site","index":0,"id":10,"typeCode":1,"type":"text/x-moz-place",)"
           R"("uri":"http://menu.example/"},)"
           R"({"guid":"ssssssssssss","title":"","index":1,"id":11,"typeCode":3,"type":"text/x-moz-place-separator"},)"
           R"({"guid":"qqqqqqqqqqqq","title":"Most visited","index":2,"id":12,"typeCode":1,"type":"text/x-moz-place",)"
           R"("uri":"place:sort=8&maxResults=10"},)"
           R"({"guid":"ffffffffffff","title":"Folder","index":3,"id":13,"typeCode":2,)"
           R"("type":"text/x-moz-place-container","children":[)"
           R"({"guid":"bbbbbbbbbbbb","title":"In folder <b>","index":0,"id":14,"typeCode":1,"type":"text/x-moz-place",)"
           R"("uri":"http://infolder.example/","tags":"news"}]}]},)"
           R"({"guid":"toolbar_____","title":"toolbar","index":1,"id":3,"typeCode":2,)"
           R"("type":"text/x-moz-place-container","root":"toolbarFolder","children":[)"
           R"({"guid":"tttttttttttt","title":"Toolbar site","index":0,"id":15,"typeCode":1,"type":"text/x-moz-place",)"
           R"("iconUri":"http://toolbar.example/favicon.ico","uri":"http://toolbar.example/"}]},)"
           R"({"guid":"tags________","title":"tags","index":2,"id":4,"typeCode":2,)"
           R"("type":"text/x-moz-place-container","root":"tagsFolder","children":[)"
           R"({"guid":"gggggggggggg","title":"news","index":0,"id":16,"typeCode":2,)"
           R"("type":"text/x-moz-place-container","children":[)"
           R"({"guid":"xxxxxxxxxxxx","title":"","index":0,"id":17,"typeCode":1,"type":"text/x-moz-place",)"
           R"("uri":"http://tagged-only.example/"}]}]},)"
           R"({"guid":"unfiled_____","title":"unfiled","index":3,"id":5,"typeCode":2,)"
           R"("type":"text/x-moz-place-container","root":"unfiledBookmarksFolder","children":[)"
           R"({"guid":"uuuuuuuuuuuu","title":"Other site","index":0,"id":18,"typeCode":1,"type":"text/x-moz-place",)"
           R"("uri":"http://unfiled.example/"}]},)"
           R"({"guid":"mobile______","title":"mobile","index":4,"id":6,"typeCode":2,)"
           R"("type":"text/x-moz-place-container","root":"mobileFolder","children":[)"
           R"({"guid":"mmmmmmmmmmmm","title":"Mobile site","index":0,"id":19,"typeCode":1,"type":"text/x-moz-place",)"
           R"("uri":"http://mobile.example/"}]}]})";
}

// The toolbar comes before the menu, although the backup has the menu at index 0 and the toolbar
// at index 1. A folder's sites come in the place of the folder, as "In folder <b>" does.
std::vector<ImportedSite> FirefoxFixtureSites()
{
    return {{"Toolbar site", "http://toolbar.example/"},
            {"Menu site", "http://menu.example/"},
            {"In folder <b>", "http://infolder.example/"},
            {"Other site", "http://unfiled.example/"},
            {"Mobile site", "http://mobile.example/"}};
}

// Lays out an 8-byte signature, the uncompressed size in 4 bytes, then one raw LZ4 block. The
// block does not record its own uncompressed size, so a reader needs the field in front of it.
std::string JsonLz4(const std::string& json)
{
    // The length is given because the signature ends in a NUL, which the plain constructor would
    // drop.
    std::string out("mozLz40\0", 8);
    const auto size = static_cast<std::uint32_t>(json.size());
    // Lowest byte first, whatever the machine's own order: a size of 1000, 0x3E8, is written as E8
    // 03 00 00.
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((size >> (8 * i)) & 0xFF);
    // Room for the worst case, so that text which does not compress still fits.
    std::string block(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(json.size()))), '\0');
    const int n = LZ4_compress_default(json.data(), block.data(), static_cast<int>(json.size()),
                                       static_cast<int>(block.size()));
    if (n <= 0)
        throw std::runtime_error("LZ4_compress_default failed");
    // The buffer is larger than the result; the bytes after the first n are only filler.
    return out + block.substr(0, static_cast<std::size_t>(n));
}

// Runs all the statements in the text, one after another, and stops at the first that fails.
void RunSql(sqlite3* db, const std::string& sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        // Copied before the free, since SQLite owns the buffer and the exception outlives it. The
        // pointer can be null, hence the "?".
        const std::string message = error ? error : "?";
        sqlite3_free(error);
        throw std::runtime_error("SQL failed: " + message);
    }
}

// With keepOpen the caller gets the live connection and has to close it; with null the database is
// closed here.
void WritePlacesDatabase(const std::string& path, sqlite3** keepOpen)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
        throw std::runtime_error("cannot create " + path);
    // In WAL mode new rows go to a file beside the database first. While the connection stays
    // open, a reader that looks at the main file alone may miss them.
    RunSql(db, "PRAGMA journal_mode = WAL;");
    RunSql(db, kPlacesTables);
    // Rows are inserted out of order, so a reader has to sort by position: in the menu folder, id
    // 2, they come as positions 3, 2, 1, 0. The title comes from the bookmark, not the page:
    // bookmark 10 points to place 1, "Other page title", but is named "Other site". Place 8 has no
    // bookmark at all, and rows 18 and 19 lie under the tags root, the first repeating a URL that
    // is bookmarked elsewhere.
    RunSql(db, R"(
INSERT INTO moz_places (id, url, title, guid) VALUES
  (1, 'http://unfiled.example/', 'Other page title', 'p1'), (2, 'http://menu.example/', 'Menu', 'p2'),
  (3, 'place:sort=8&maxResults=10', NULL, 'p3'), (4, 'http://infolder.example/', NULL, 'p4'),
  (5, 'http://toolbar.example/', NULL, 'p5'), (6, 'http://tagged-only.example/', NULL, 'p6'),
  (7, 'http://mobile.example/', NULL, 'p7'), (8, 'http://visited-only.example/', 'History', 'p8');
INSERT INTO moz_bookmarks (id, type, fk, parent, position, title, guid) VALUES
  (1, 2, NULL, 0, 0, '', 'root________'),
  (6, 2, NULL, 1, 4, 'mobile', 'mobile______'),
  (2, 2, NULL, 1, 0, 'menu', 'menu________'),
  (5, 2, NULL, 1, 3, 'unfiled', 'unfiled_____'),
  (3, 2, NULL, 1, 1, 'toolbar', 'toolbar_____'),
  (4, 2, NULL, 1, 2, 'tags', 'tags________'),
  (10, 1, 1, 5, 0, 'Other site', 'b10'),
  (11, 2, NULL, 2, 3, 'Folder', 'b11'),
  (12, 1, 4, 11, 0, 'In folder <b>', 'b12'),
  (13, 1, 3, 2, 2, 'Most visited', 'b13'),
  (14, 3, NULL, 2, 1, NULL, 'b14'),
  (15, 1, 2, 2, 0, 'Menu site', 'b15'),
  (16, 1, 5, 3, 0, 'Toolbar site', 'b16'),
  (17, 2, NULL, 4, 0, 'news', 'b17'),
  (18, 1, 4, 17, 0, NULL, 'b18'),
  (19, 1, 6, 17, 1, NULL, 'b19'),
  (20, 1, 7, 6, 0, 'Mobile site', 'b20');
)");
    if (keepOpen)
        *keepOpen = db;
    else
        sqlite3_close(db);
}
