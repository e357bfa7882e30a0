// Firefox's own stores of bookmarks: its bookmarks backups
// (bookmarkbackups/*.jsonlz4) and its places database (places.sqlite).
#pragma once

#include "import/ImportTypes.h"

#include <cstdint>
#include <string>
#include <string_view>

class TStream;

// A backup: "mozLz40\0", the JSON's size as 4 bytes little-endian, then the
// JSON as one LZ4 block, read as JsonBookmarks.h reads Firefox's JSON. The
// size is checked against the caller's budget before anything is held
// (EOutOfMemory SBookmarksTooLarge past it); a block that does not
// decompress to that size is damage.
bool LooksLikeFirefoxBackup(std::string_view start, std::int64_t size);
ImportedSites ReadFirefoxBackup(TStream& stream, const BookmarkLimits& limits, const ImportProgress& progress = {});

// The places database: the bookmarks (moz_bookmarks of type 1, with their
// URL in moz_places) under the toolbar, the menu, other bookmarks and the
// mobile folder, in that order, each depth-first by the positions Firefox
// shows; separators, folders and the tags folder's entries give no site.
// The user's file is never opened by SQLite: the file (through `stream`) and
// its write-ahead log (`path` + "-wal", when there) are copied into a
// private folder (mode 0700) first, and that copy is read, so that nothing
// writes the user's file and no lock Firefox holds is waited for. A file
// that SQLite cannot read, or that is not Firefox's, raises EReadError
// naming the file and SQLite's reason; the copy is gone either way. The
// progress hook hears of the bytes copied and then of the entries read.
bool LooksLikeFirefoxPlaces(std::string_view start, std::int64_t size);
ImportedSites ReadFirefoxPlaces(TStream& stream, const std::string& path, const BookmarkLimits& limits,
                                const ImportProgress& progress = {});
