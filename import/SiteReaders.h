// The one table of the import's readers: each reader tells, from a file's
// first bytes, whether the file is its kind, and reads it within the
// caller's bounds, with the one progress hook that can stop it. A new kind
// of file is one reader and one line of the table.
#pragma once

#include "import/ImportTypes.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

class TStream;

// What a reader reads: the opened file, and where it is (a store may keep
// part of itself beside it, as SQLite's write-ahead log).
struct ImportSource {
    TStream& stream;
    std::string path;
};

// Which of a file's sites the import leaves out as being in the list.
enum class LeaveOut {
    SameUrl,        // a bookmarks file: the list has the URL (the reader left out the URLs that come twice)
    SameNameAndUrl, // a list file comes back whole: only an entry that the list has as it is
};

struct SiteReader {
    const char* kind; // what the file is, for the tests and the benchmarks
    LeaveOut leaveOut;
    // Whether the file is this reader's, from its first bytes (up to
    // kReaderSniffBytes, all of a smaller file) and its size.
    bool (*looksLikeMine)(std::string_view start, std::int64_t size);
    // The file's sites; the stream is read from its start.
    ImportedSites (*read)(const ImportSource& source, const BookmarkLimits& limits, const ImportProgress& progress);
};

// How much of a file's start the readers look at: 64 KiB after a byte-order
// mark of at most three bytes.
inline constexpr std::size_t kReaderSniffBytes = 65536 + 3;

// All the readers, in the order they are asked. Each one's test looks for
// what only its kind of file holds, so that the order does not decide.
std::span<const SiteReader> SiteReaders();

// The reader whose file the stream holds, judged by its start; null when
// none takes it. Leaves the stream's position anywhere; EReadError when the
// stream cannot be read.
const SiteReader* ReaderFor(TStream& stream);
