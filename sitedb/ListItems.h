// The narrow view of a list that the list file format reads and writes: items
// in order, each with a caption and an ordered list of sub-item texts. Texts
// are the stored bytes, never converted.
#pragma once

#include <string>
#include <string_view>

class TListItems {
public:
    virtual ~TListItems() = default;

    // Loading.
    virtual void Clear() = 0;
    // Appends a new, empty item at the end; gives its index.
    virtual int Add() = 0;
    virtual void SetCaption(int item, std::string_view text) = 0;
    virtual void AppendSubItem(int item, std::string_view text) = 0;

    // Saving.
    virtual int Count() const = 0;
    virtual const std::string& Caption(int item) const = 0;
    virtual int SubItemCount(int item) const = 0;
    virtual const std::string& SubItem(int item, int index) const = 0;

    // A load brackets its changes with these, so that a shown list redraws
    // once and not per item. EndUpdate runs on every path.
    virtual void BeginUpdate() {}
    virtual void EndUpdate() {}
};
