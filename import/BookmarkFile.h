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
// Left out: place: URLs (a browser's internal queries); URLs longer than the
// caller keeps (counted in tooLong: a cut URL is a broken link); URLs that an
// earlier site of the file has (counted in duplicates). A longer name is cut
// to what the caller keeps, before a character that would not fit whole.
//
// Texts: decoded from the encoding that a byte-order mark declares, or a META
// (before the first link, in the file's first MiB), else from UTF-8 when the
// bytes are valid UTF-8, else from Windows-1252; held as UTF-8, each ending
// at a first NUL, as typed text is.
//
// Bounds, whatever the file holds:
// - the sites' texts cost, each priced by the caller's textCost, at most the
//   caller's budget, else EOutOfMemory SBookmarksTooLarge and nothing is
//   returned;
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

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TStream;

struct ImportedSite {
    std::string name; // 1 to longestText bytes of UTF-8, no NUL
    std::string url;  // 1 to longestText bytes, no NUL
    bool operator==(const ImportedSite&) const = default;
};

struct BookmarkImport {
    std::vector<ImportedSite> sites; // in the file's order
    std::size_t duplicates = 0;      // links left out: their URL came earlier in the file
    std::size_t tooLong = 0;         // links left out: their URL is longer than the caller keeps
};

// What the caller keeps of the sites, as plain values: the reader applies
// them while it reads, so that no file makes it hold more.
struct BookmarkLimits {
    std::size_t longestText = 0; // bytes of one text
    std::int64_t budget = 0;     // what all the sites' texts may cost
    std::int64_t (*textCost)(std::size_t bytes) = nullptr; // one text's price against the budget
};

// Told, block by block, how many of the file's bytes have been read and how
// many it has; false stops the read, which then raises EAbort.
using BookmarkProgress = std::function<bool(std::int64_t read, std::int64_t size)>;

extern const char* const SBookmarksTooLarge;

// The bytes of a file.
BookmarkImport ReadBookmarks(std::string_view bytes, const BookmarkLimits& limits);

// The file at path, through the program's file stream: EFOpenError "Cannot
// open file "%s". %s" when it cannot be opened or is no regular file (a
// directory, a FIFO), EReadError "Stream read error" when it cannot be read
// to its end.
BookmarkImport ReadBookmarksFile(const std::string& path, const BookmarkLimits& limits,
                                 const BookmarkProgress& progress = {});

// A stream, from its start to its size; read more than once. The progress
// hook hears of all of the reading as one: its count only grows, and the
// size it is given is what all the reading may come to, which shrinks to
// the real figure once the encoding is known.
BookmarkImport ReadBookmarksStream(TStream& stream, const BookmarkLimits& limits,
                                   const BookmarkProgress& progress = {});

// How much of a file's start tells whether it can be a bookmarks file.
constexpr std::size_t kBookmarksSniffSize = 65536;

// Whether a stream can be a bookmarks file, judged by the first
// kBookmarksSniffSize bytes after its byte-order mark: they must hold a '<'
// and no NUL. After a mark the text is judged as it decodes (UTF-16 holds
// zero bytes in every ASCII character), else the bytes themselves (every
// encoding a META may name keeps ASCII as ASCII). Reads from the stream's
// start and leaves its position anywhere; EReadError when it cannot.
bool CanBeBookmarks(TStream& stream);
