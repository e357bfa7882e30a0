// List file bytes for the tests, and the lists that files and lists hold, to
// compare them (the in-memory list itself: tests/support/PlainList.h).
#pragma once

#include "listfile/ListItems.h"
#include "tests/support/PlainList.h"
#include "tests/support/TestSupport.h"

#include <ostream>
#include <string>
#include <vector>

// The plain-form records of a list (what follows the header).
Bytes PlainRecords(const PlainList& items);
// A whole file: header and records, plain or compressed with zlib level 9.
Bytes ListFile(const PlainList& items, bool compressed);
Bytes Header(std::uint8_t compressed, std::int32_t count);

// Any list's entries, texts as stored: the site list in memory, say.
PlainList ItemsOf(const TListItems& items);
// The entries of the list file at path, as the program loads it.
PlainList LoadedList(const std::string& path);

// A compressed list file of `size` bytes that no load reads an entry of: the
// header and the zlib stream's first two bytes, then pseudo-random bytes
// throughout, so that it has no holes and a copy of it moves every block.
Bytes UnreadableListFile(std::size_t size);

// A name as a file written on Windows holds it: "Caf" and 200 accented letters
// in Windows-1252. Re-encoded as UTF-8 and cut to 255 bytes it would lose 74
// of its 203 characters.
std::string LongWindows1252Name();
