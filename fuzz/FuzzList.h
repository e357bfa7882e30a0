// What both fuzz targets share: a list held in plain vectors, one load of a
// file's bytes, and the round trip that every loaded list must survive.
#pragma once

#include "listfile/ListItems.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct FuzzItem {
    std::string caption;
    std::vector<std::string> subItems;
    bool operator==(const FuzzItem&) const = default;
};
using FuzzItems = std::vector<FuzzItem>;

class FuzzList : public TListItems {
public:
    void Clear() override { items.clear(); }
    int Add() override
    {
        items.emplace_back();
        return static_cast<int>(items.size()) - 1;
    }
    void SetCaption(int i, std::string_view t) override { items.at(static_cast<std::size_t>(i)).caption = t; }
    void AppendSubItem(int i, std::string_view t) override
    {
        items.at(static_cast<std::size_t>(i)).subItems.emplace_back(t);
    }
    int Count() const override { return static_cast<int>(items.size()); }
    std::string_view Caption(int i) const override { return View(items.at(static_cast<std::size_t>(i)).caption); }
    int SubItemCount(int i) const override
    {
        return static_cast<int>(items.at(static_cast<std::size_t>(i)).subItems.size());
    }
    std::string_view SubItem(int i, int j) const override
    {
        return View(items.at(static_cast<std::size_t>(i)).subItems.at(static_cast<std::size_t>(j)));
    }
    void BeginUpdate() override { ++updates; }
    void EndUpdate() override { --updates; }

    FuzzItems items;
    int updates = 0;

private:
    // An empty text as a list may give it: a view with no data at all.
    static std::string_view View(const std::string& text)
    {
        return text.empty() ? std::string_view() : std::string_view(text);
    }
};

struct FuzzLoad {
    bool result = false;
    std::string error; // the error's class name; empty when none was raised
    FuzzItems items;
};

// The load's memory bound for fuzzing: low enough that a few kilobytes of zlib
// data can inflate past it (so the bound's path is fuzzed too), high enough for
// every list a plain input can hold.
constexpr std::int64_t kFuzzMemoryLimit = std::int64_t(256) << 10;

// Loads bytes as a file. Only the loader's own error classes may come out; any
// other exception, or a broken invariant, aborts so that libFuzzer reports it.
FuzzLoad FuzzLoadBytes(const std::uint8_t* data, std::size_t size,
                       std::int64_t memoryLimit = kFuzzMemoryLimit);

// Saves what a load gave in both forms, checks the bytes' framing, loads each
// again and demands the same list (texts cut to 255 bytes). Aborts otherwise.
void CheckRoundTrip(const FuzzItems& loaded);

// Stops the fuzzer with a message on stderr.
[[noreturn]] void FuzzFail(const std::string& what);

// zlib, independent of the code under test. Inflate gives what inflates
// before the data ends or breaks, at most `cap` bytes.
std::vector<std::uint8_t> FuzzDeflate(const std::uint8_t* data, std::size_t size, int level);
std::vector<std::uint8_t> FuzzInflatePrefix(const std::uint8_t* data, std::size_t size, std::size_t cap);
