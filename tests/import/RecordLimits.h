// The limits that the import command gives the reader: the text a record
// holds, each text priced as a list load prices it.
#pragma once

#include "import/BookmarkFile.h"
#include "listfile/TListViewExUnit.h"

inline BookmarkLimits RecordLimits(std::int64_t budget = kDefaultLoadMemoryLimit)
{
    return {static_cast<std::size_t>(kMaxStoredText), budget, &LoadCost};
}
