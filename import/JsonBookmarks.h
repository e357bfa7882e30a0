// The browsers' bookmarks as JSON: Chromium's `Bookmarks` file (and its
// `Bookmarks.bak`), which every browser made from Chromium keeps, and
// Firefox's bookmarks backup (the JSON inside a .jsonlz4, or a .json).
//
// Chromium: every node of type "url" under "roots" (the bookmarks bar, other
// bookmarks, mobile bookmarks, in that order, each depth-first in the order
// the browser shows them), its "name" and "url"; folders flattened.
// Firefox: every "text/x-moz-place" node (its "title" and "uri") under the
// toolbar, the menu, other bookmarks and the mobile folder, in that order;
// separators, folders and the tags folder's entries give no site.
// The rules of SiteSink.h apply to what they give.
//
// Read with RapidJSON's SAX reader, iteratively (no recursion, whatever the
// nesting), over the file's blocks: besides the result the reader holds one
// 64 KiB block of the file, the texts of the nodes open around the one it
// reads (each cut to a few times what the caller keeps), and one text or
// nesting of at most kMaxHeldJson bytes, past which the file is taken as cut
// off there. A file that does not parse gives the sites before the fault,
// and is damaged.
#pragma once

#include "import/ImportTypes.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

class TStream;

// One JSON text, or the parser's nesting, held at most.
constexpr std::size_t kMaxHeldJson = std::size_t(16) << 20;
// Nodes nested deeper than this end the file there, damaged.
constexpr std::size_t kMaxJsonDepth = 4096;

bool LooksLikeChromiumBookmarks(std::string_view start, std::int64_t size);
ImportedSites ReadChromiumBookmarks(TStream& stream, const BookmarkLimits& limits,
                                    const ImportProgress& progress = {});

bool LooksLikeFirefoxBackupJson(std::string_view start, std::int64_t size);
// The progress hook hears of bytes `before` to `before + size` of `total`
// (the whole file with what came before the JSON in it), when total is given.
ImportedSites ReadFirefoxBackupJson(TStream& stream, const BookmarkLimits& limits,
                                    const ImportProgress& progress = {}, std::int64_t before = 0,
                                    std::int64_t total = -1);
