// Small stores of the browsers, as the browsers lay them out, for the
// readers' tests and the fuzzers' seeds.
#pragma once

#include "import/ImportTypes.h"

#include <string>
#include <vector>

// Chromium's Bookmarks file: the roots in another order than the browser
// shows them, nested folders, a '<' in a title, a title escaped as Chromium
// escapes it, a URL that comes twice, a nameless one, one too long for a
// record, and the sync data after the roots.
std::string ChromiumBookmarksFixture();
std::vector<ImportedSite> ChromiumFixtureSites();

// Firefox's bookmarks backup JSON: the menu, the toolbar, the tags, other
// bookmarks and the mobile folder, with a separator, a place: query, a
// folder and a tagged entry.
std::string FirefoxBackupFixture();
std::vector<ImportedSite> FirefoxFixtureSites();

// A .jsonlz4 of the text: "mozLz40\0", the size, one LZ4 block.
std::string JsonLz4(const std::string& json);

// A URL longer than a record holds.
extern const std::string kTooLongUrl;

struct sqlite3;

// Firefox's places database with the bookmarks of FirefoxBackupFixture (the
// same sites, the same separator, query, folder and tags), its rows put in
// another order than their positions. Given `keepOpen`, the connection that
// wrote it stays open (in WAL mode, as Firefox keeps it), to be closed by
// the caller with sqlite3_close; else it is closed, and the file stands alone.
void WritePlacesDatabase(const std::string& path, sqlite3** keepOpen = nullptr);
// Runs SQL on a connection; throws with SQLite's message when it fails.
void RunSql(sqlite3* db, const std::string& sql);
