// What the fuzz targets share: one load of a file's bytes into the plain
// in-memory list (tests/support/PlainList.h), and the round trip that every
// loaded list must survive.
#pragma once

#include "tests/support/PlainList.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct FuzzLoad {
    bool result = false;
    std::string error; // the error's class name; empty when none was raised
    PlainList items;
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
void CheckRoundTrip(const PlainList& loaded);

// Stops the fuzzer with a message on stderr.
[[noreturn]] void FuzzFail(const std::string& what);

// zlib, independent of the code under test. Inflate gives what inflates
// before the data ends or breaks, at most `cap` bytes.
std::vector<std::uint8_t> FuzzDeflate(const std::uint8_t* data, std::size_t size, int level);
std::vector<std::uint8_t> FuzzInflatePrefix(const std::uint8_t* data, std::size_t size, std::size_t cap);
