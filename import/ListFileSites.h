// Another list file read for the import: the sitedb.dat of another folder,
// or a copy that a save kept (.changed, .damaged). It is known by its
// content, whatever its name.
#pragma once

#include "import/ImportTypes.h"

#include <cstdint>
#include <string_view>

class TStream;

// Whether a file of `size` bytes that starts with `start` holds a list file:
// a header whose count fits what follows, and after it the plain records
// (the first one whole, its sub-item count too) or the start of a zlib
// stream.
bool LooksLikeListFile(std::string_view start, std::int64_t size);

// The entries of a list file, read as the start-up load reads them and
// bounded as it is (by `budget`, EOutOfMemory past it): the name and URL of
// each entry, as stored, in the file's order; an entry without a URL gives
// none, and `read` counts the entries with or without one. Where the data
// ends early or does not inflate, the entries before the damage are given
// and `damaged` is set. A failing read of the stream itself raises
// EReadError. Progress is told how many of the file's bytes have been read,
// every 64 KiB; false stops the read with EAbort.
ImportedSites ReadListFileSites(TStream& stream, std::int64_t budget, const ImportProgress& progress = {});
