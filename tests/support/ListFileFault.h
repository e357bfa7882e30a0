// What is wrong with a list file as the save of a list: the compressed form's
// header of its count, then the format's stream of exactly its records
// (StreamFault); empty when nothing. The deflate bytes are not fixed, so a
// save is checked by this, never by the bytes one deflate makes.
#pragma once

#include "listfile/TListViewExUnit.h"
#include "platform/Stream.h"
#include "tests/support/StreamFault.h"

#include <algorithm>
#include <string>
#include <vector>

inline std::string ListFileFault(const std::vector<std::uint8_t>& file, const TListItems& items)
{
    TMemoryStream plain;
    ListViewSaveToStream(&items, &plain, false);
    const auto& expected = plain.Bytes(); // the plain form: the same header but its first byte
    if (file.size() < kHeaderSize || file[0] != 1 ||
        !std::equal(expected.begin() + 1, expected.begin() + kHeaderSize, file.begin() + 1))
        return "another header";
    return StreamFault(std::vector<std::uint8_t>(file.begin() + kHeaderSize, file.end()),
                       std::vector<std::uint8_t>(expected.begin() + kHeaderSize, expected.end()));
}
