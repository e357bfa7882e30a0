// A plain in-memory list for the export tests: entries of a name and any
// number of sub-item texts.
#pragma once

#include "listfile/ListItems.h"

#include <string>
#include <utility>
#include <vector>

// Items are addressed by position. The accessors go through at(), so an index outside the list, a
// negative one included, throws std::out_of_range.
class FakeSites : public TListItems {
public:
    struct Entry {
        std::string caption;
        std::vector<std::string> subItems;
    };

    FakeSites() = default;
    FakeSites(std::initializer_list<Entry> entries) : entries_(entries) {}

    void Clear() override { entries_.clear(); }
    int Add() override
    {
        // The new entry starts with an empty caption and no sub-items; the last position is its
        // index, 0 for the first.
        entries_.push_back({});
        return static_cast<int>(entries_.size()) - 1;
    }
    void SetCaption(int item, std::string_view text) override { entries_.at(item).caption = text; }
    void AppendSubItem(int item, std::string_view text) override
    {
        entries_.at(item).subItems.emplace_back(text);
    }
    int Count() const override { return static_cast<int>(entries_.size()); }
    // The view points into the stored string, so changing that caption, adding entries or clearing
    // the list can leave it dangling.
    std::string_view Caption(int item) const override { return entries_.at(item).caption; }
    int SubItemCount(int item) const override
    {
        return static_cast<int>(entries_.at(item).subItems.size());
    }
    std::string_view SubItem(int item, int index) const override
    {
        return entries_.at(item).subItems.at(index);
    }

private:
    std::vector<Entry> entries_;
};
