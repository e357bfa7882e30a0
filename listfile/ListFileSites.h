// Another list file read for the import: the sitedb.dat of another folder,
// or a copy that a save kept (.changed, .damaged). It is known by its
// content, whatever its name.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TStream;

// One entry's name and URL, as stored.
struct ListedSite {
    std::string name;
    std::string url;
};

// Bytes read of the file's size; false stops the read.
using ListFileProgress = std::function<bool(std::int64_t read, std::int64_t size)>;

struct ListFileSites {
    // Name and URL of each entry, as stored, in the file's order: of a
    // damaged file those whose name and URL were read whole. An entry without
    // a URL gives none.
    std::vector<ListedSite> sites;
    bool damaged = false;    // the file could not be read past these
    std::size_t entries = 0; // read, with or without a URL
};

// Whether the stream, from its start, holds a list file: a header whose
// count fits what follows, and after it the plain records (the first one
// whole, its sub-item count too) or the start of a zlib stream. Leaves the
// position anywhere; EReadError when the stream cannot be read.
bool IsListFile(TStream& stream);

// The entries of a list file, read as the start-up load reads them and
// bounded as it is (by `budget`, EOutOfMemory past it). Where the data ends
// early or does not inflate, the entries before the damage are given and
// `damaged` is set. A failing read of the stream itself raises EReadError.
// Progress is told how many of the file's bytes have been read, every 64 KiB;
// false stops the read with EAbort.
ListFileSites ReadListFileSites(TStream& stream, std::int64_t budget, const ListFileProgress& progress = {});
