// Compressed list files that inflate to far more records than they hold
// bytes. One chunk of records is deflated once with a full flush, which makes
// its compressed bytes stand alone, and is then repeated: gigabytes of records
// cost megabytes on disk and no time to make.
#pragma once

#include "tests/support/TestSupport.h"

#include <cstdint>
#include <string>

struct BombShape {
    const char* name;
    std::int32_t itemCount;  // the header's ItemCount
    Bytes first;             // records once at the start
    Bytes chunk;             // records repeated after them
};

// Writes header, zlib header, the first records and `repeats` chunks, the
// final block and the check value of all of it. Gives the inflated size.
std::uint64_t WriteBombFile(const std::string& path, const BombShape& shape, std::uint64_t repeats);

// Records of entries, each with a caption of `captionBytes` and `subItems`
// texts of `textBytes` (non-zero bytes), `count` times.
Bytes EntryRecords(int count, std::size_t captionBytes, int subItems, std::size_t textBytes);

// The shapes that cost most memory for their records: many empty entries
// with one URL, entries with no sub-item, one entry with endless sub-items,
// texts just past the in-place string size, and texts of 255 bytes.
std::vector<BombShape> BombShapes();
