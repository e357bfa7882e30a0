// A bookmarks file read into the sites to add: the NETSCAPE-Bookmark-file-1
// page that every browser exports (links in nested folders), any other HTML
// page of links, and this program's own export page ("List of sites").
//
// Every a element with a non-empty href, in document order, folders
// flattened, gives one site:
// - name: the element's text, character references decoded, each run of
//   blanks, tabs, CRs and LFs made one blank, trimmed; without text, the URL.
//   On our own export page the name is the line before the link instead (the
//   text since the previous link up to the last <br>), since there the link's
//   text repeats the URL.
// - URL: the href value with its character references decoded, else as it is.
// What is left out, and how a name is cut: SiteSink.h.
//
// Texts: decoded from the encoding that a byte-order mark declares, or a META
// (before the first link, in the file's first MiB), else from UTF-8 when the
// bytes are valid UTF-8, else from Windows-1252; held as UTF-8, each ending
// at a first NUL, as typed text is.
//
// Bounds, whatever the file holds:
// - the sites' texts cost at most the caller's budget (SiteSink.h), else
//   nothing is returned;
// - besides the result the reader keeps one 64 KiB block of the file and its
//   decoded text, the URLs' index, and a few texts of at most one byte more
//   than the caller keeps: a name is cut while it is read, and of a URL no
//   more is copied than the caller keeps;
// - the parser keeps at most kMaxOpenElements open elements (HtmlPass.h), so
//   the time is linear in the file's size. It holds what it has read since it
//   last reported anything (a start tag with its attribute values, a comment)
//   whole, and copies it: a favicon's data URL of n bytes costs about 3n
//   while it is read. Past kMaxHeldMarkup (16 MiB) of that, the file ends
//   there, as a file cut off inside it would.
// Nothing is fetched: no DTD, no entity beyond HTML's own, no network.
#pragma once

#include "import/ImportTypes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class TStream;

// The bytes of a file.
ImportedSites ReadBookmarks(std::string_view bytes, const BookmarkLimits& limits);

// The file at path, through the program's file stream: EFOpenError "Cannot
// open file "%s". %s" when it cannot be opened or is no regular file (a
// directory, a FIFO), EReadError "Stream read error" when it cannot be read
// to its end.
ImportedSites ReadBookmarksFile(const std::string& path, const BookmarkLimits& limits,
                                const ImportProgress& progress = {});

// A stream, from its start to its size; read more than once. The progress
// hook hears of all of the reading as one: its count only grows, and the
// size it is given is what all the reading may come to, which shrinks to
// the real figure once the encoding is known.
ImportedSites ReadBookmarksStream(TStream& stream, const BookmarkLimits& limits,
                                  const ImportProgress& progress = {});

// How much of a file's start tells whether it can be a bookmarks page.
constexpr std::size_t kBookmarksSniffSize = 65536;

// Whether a file's start can be a bookmarks page, judged by the first
// kBookmarksSniffSize bytes after its byte-order mark: they must hold a '<'
// and no NUL, and not open as JSON does (with a '{'). After a mark the text
// is judged as it decodes (UTF-16 holds zero bytes in every ASCII
// character), else the bytes themselves (every encoding a META may name
// keeps ASCII as ASCII). `start` holds the longest mark (three bytes) more.
bool LooksLikeBookmarksPage(std::string_view start, std::int64_t size);
