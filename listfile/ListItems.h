// The narrow view of a list that the list file format reads and writes: items
// in order, each with a caption and an ordered list of sub-item texts. Texts
// are the stored bytes, never converted.
#pragma once

#include <climits>
#include <cstdint>
#include <string>
#include <string_view>

// The first item that a change has touched, where nothing has changed: what
// the site list gives when asked for its first change and what the kept body
// takes to leave everything as it is.
inline constexpr int kNoChange = INT_MAX;

// What changes of a list have touched since a moment: the items from
// `first` on, but not the last `untouchedAtEnd` ones (moved, perhaps, by a
// removal or an insertion before them, but the same items). Nothing changed:
// first kNoChange.
struct TListChange {
    int first = kNoChange;
    int untouchedAtEnd = INT_MAX;
    // Both changes, one after the other.
    void Add(const TListChange& later)
    {
        first = first < later.first ? first : later.first;
        untouchedAtEnd = untouchedAtEnd < later.untouchedAtEnd ? untouchedAtEnd : later.untouchedAtEnd;
    }
};

class TListItems {
public:
    virtual ~TListItems() = default;

    // Loading.
    virtual void Clear() = 0;
    // Appends a new, empty item at the end; gives its index.
    virtual int Add() = 0;
    virtual void SetCaption(int item, std::string_view text) = 0;
    virtual void AppendSubItem(int item, std::string_view text) = 0;

    // Saving. A text given out stays valid until the list next changes.
    virtual int Count() const = 0;
    virtual std::string_view Caption(int item) const = 0;
    virtual int SubItemCount(int item) const = 0;
    virtual std::string_view SubItem(int item, int index) const = 0;

    // What the whole list costs the load's memory bound (ListLoadCost),
    // where the list keeps it as it changes; -1 where it does not, and the
    // cost is summed over the texts.
    virtual std::int64_t KnownLoadCost() const { return -1; }

    // A load announces how many items it expects (no more than its data can
    // hold); a list may set room aside for them.
    virtual void Reserve(int count) { (void)count; }

    // A load brackets its changes with these, so that a shown list redraws
    // once and not per item. EndUpdate runs on every path.
    virtual void BeginUpdate() {}
    virtual void EndUpdate() {}
};
