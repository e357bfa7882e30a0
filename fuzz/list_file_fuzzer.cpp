// Any bytes as a list file, in whichever form its first byte names. A file
// that loads (whole or in part) must save and load again to the same list.
//
// zlib is not instrumented, so coverage cannot guide mutations through
// inflate. For a compressed file the mutator therefore works on the inflated
// records and deflates them again, so that most inputs stay valid zlib
// streams and reach the record reader; now and then it mutates the raw bytes,
// so that damaged streams are tried too.
#include "fuzz/FuzzList.h"
#include "listfile/TListViewExUnit.h"

#include <algorithm>
#include <cstring>
#include <random>

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

// Records inflate to far more than an input holds; the mutator works on at
// most this much of them.
constexpr std::size_t kMaxInflated = std::size_t(512) << 10;

void PutInt32(std::uint8_t* at, std::int32_t value)
{
    const auto v = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A new item count: often one that fits the records, sometimes an edge.
std::int32_t PickCount(std::minstd_rand& rng, std::size_t recordBytes)
{
    switch (rng() % 6) {
    case 0: return 0;
    case 1: return -1;
    case 2: return 0x7FFFFFFF;
    case 3: return static_cast<std::int32_t>(rng() % 64);
    default: return static_cast<std::int32_t>(recordBytes / kItemRecordSize + rng() % 3);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const FuzzLoad load = FuzzLoadBytes(data, size);
    CheckRoundTrip(load.items);
    return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned seed)
{
    std::minstd_rand rng(seed);
    if (size <= static_cast<std::size_t>(kHeaderSize) || data[0] == 0 || maxSize < 16 || rng() % 8 == 0)
        return LLVMFuzzerMutate(data, size, maxSize);

    std::vector<std::uint8_t> records =
        FuzzInflatePrefix(data + kHeaderSize, size - kHeaderSize, kMaxInflated);
    if (records.empty())
        records.push_back(0); // a stream that gave nothing starts from one byte
    const std::size_t used = records.size();
    records.resize(std::min(kMaxInflated, std::max<std::size_t>(2 * used, 4096)));
    records.resize(LLVMFuzzerMutate(records.data(), used, records.size()));

    if (rng() % 4 == 0)
        PutInt32(data + 1, PickCount(rng, records.size()));
    const std::vector<std::uint8_t> body =
        FuzzDeflate(records.data(), records.size(), static_cast<int>(rng() % 10));
    if (kHeaderSize + body.size() > maxSize)
        return LLVMFuzzerMutate(data, size, maxSize);
    std::memcpy(data + kHeaderSize, body.data(), body.size());
    return kHeaderSize + body.size();
}
