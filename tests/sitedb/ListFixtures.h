// A plain list for the file-format tests, and helpers to compare lists.
#pragma once

#include "listfile/ListItems.h"
#include "tests/support/TestSupport.h"

#include <ostream>
#include <string>
#include <vector>

struct PlainItem {
    std::string caption;
    std::vector<std::string> subItems;
    bool operator==(const PlainItem&) const = default;
};
using PlainList = std::vector<PlainItem>;

void PrintTo(const PlainItem& item, std::ostream* os);

class VectorList : public TListItems {
public:
    VectorList() = default;
    explicit VectorList(PlainList items) : items(std::move(items)) {}

    void Clear() override { items.clear(); }
    int Add() override
    {
        items.emplace_back();
        return static_cast<int>(items.size()) - 1;
    }
    void SetCaption(int i, std::string_view t) override { items.at(static_cast<size_t>(i)).caption = t; }
    void AppendSubItem(int i, std::string_view t) override
    {
        items.at(static_cast<size_t>(i)).subItems.emplace_back(t);
    }
    int Count() const override { return static_cast<int>(items.size()); }
    std::string_view Caption(int i) const override { return items.at(static_cast<size_t>(i)).caption; }
    int SubItemCount(int i) const override
    {
        return static_cast<int>(items.at(static_cast<size_t>(i)).subItems.size());
    }
    std::string_view SubItem(int i, int j) const override
    {
        return items.at(static_cast<size_t>(i)).subItems.at(static_cast<size_t>(j));
    }
    void BeginUpdate() override { ++updates; }
    void EndUpdate() override { --updates; }

    PlainList items;
    int updates = 0; // open BeginUpdate brackets
};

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
