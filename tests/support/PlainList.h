// The in-memory list of the tests, the benchmarks and the fuzzers: entries of
// a caption and any number of sub-item texts in plain vectors, seen through
// the narrow view that the list file format reads and writes. Header only and
// without Qt, so that every one of them can take it as it is.
#pragma once

#include "listfile/ListItems.h"

#include <cstddef>
#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct PlainItem {
    std::string caption;
    std::vector<std::string> subItems;
    bool operator==(const PlainItem&) const = default;
};
using PlainList = std::vector<PlainItem>;

inline void PrintTo(const PlainItem& item, std::ostream* os)
{
    *os << "{\"" << item.caption << "\" [";
    for (const auto& s : item.subItems)
        *os << "\"" << s << "\" ";
    *os << "]}";
}

// `count` entries of one URL each, "#" in either form standing for the
// entry's number (from 0): NumberedSites(2, "Site #", "http://#.example/")
// gives "Site 0" at "http://0.example/" and "Site 1" at "http://1.example/".
inline PlainList NumberedSites(int count, std::string_view nameForm, std::string_view urlForm)
{
    const auto fill = [](std::string_view form, int number) {
        std::string text;
        for (const char c : form)
            text += c == '#' ? std::to_string(number) : std::string(1, c);
        return text;
    };
    PlainList sites;
    sites.reserve(count > 0 ? static_cast<std::size_t>(count) : 0);
    for (int i = 0; i < count; ++i)
        sites.push_back({fill(nameForm, i), {fill(urlForm, i)}});
    return sites;
}

class VectorList : public TListItems {
public:
    VectorList() = default;
    explicit VectorList(PlainList items) : items(std::move(items)) {}
    VectorList(std::initializer_list<PlainItem> entries) : items(entries) {}

    void Clear() override { items.clear(); }
    int Add() override
    {
        items.emplace_back();
        return static_cast<int>(items.size()) - 1;
    }
    void SetCaption(int i, std::string_view t) override { At(i).caption = t; }
    void AppendSubItem(int i, std::string_view t) override { At(i).subItems.emplace_back(t); }
    int Count() const override { return static_cast<int>(items.size()); }
    std::string_view Caption(int i) const override { return View(At(i).caption); }
    int SubItemCount(int i) const override { return static_cast<int>(At(i).subItems.size()); }
    std::string_view SubItem(int i, int j) const override
    {
        return View(At(i).subItems.at(static_cast<std::size_t>(j)));
    }
    void BeginUpdate() override { ++updates; }
    void EndUpdate() override { --updates; }

    PlainList items;
    int updates = 0; // open BeginUpdate brackets

private:
    PlainItem& At(int i) { return items.at(static_cast<std::size_t>(i)); }
    const PlainItem& At(int i) const { return items.at(static_cast<std::size_t>(i)); }
    // An empty text as a list may give it: a view with no data at all.
    static std::string_view View(const std::string& text)
    {
        return text.empty() ? std::string_view() : std::string_view(text);
    }
};
