// What the list file's zlib stream must be, whatever wrote it: 78 DA, one
// stream that inflates to exactly the records (its Adler-32 checked), nothing
// after it, no flush marker (no empty stored block). For the tests and the
// fuzzers, which check every save with it.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

// What is wrong with stream as the file's stream of `size` bytes of data;
// empty when nothing. same(at, bytes, n) says whether the n bytes inflated
// at offset `at` are the data's there; the stream is inflated in pieces, so
// the data need not lie in one piece of memory.
inline std::string StreamFaultOf(const std::vector<std::uint8_t>& stream, std::uint64_t size,
                                 const std::function<bool(std::uint64_t, const std::uint8_t*, std::size_t)>& same)
{
    if (stream.size() < 2 || stream[0] != 0x78 || stream[1] != 0xDA)
        return "not 78 DA";
    z_stream z{};
    inflateInit2(&z, 15);
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    std::vector<std::uint8_t> out(65536);
    std::uint64_t made = 0;
    bool sameData = true;
    std::string fault;
    int rc = Z_OK;
    // Block by block, to see each block's header.
    while (rc == Z_OK && sameData) {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        rc = inflate(&z, Z_BLOCK);
        const std::size_t got = out.size() - z.avail_out;
        sameData = made + got <= size && (got == 0 || same(made, out.data(), got));
        made += got;
        if (rc == Z_OK && (z.data_type & 128) && !(z.data_type & 64)) {
            const std::uint64_t bit = z.total_in * 8 - static_cast<std::uint64_t>(z.data_type & 7);
            const auto bitAt = [&](std::uint64_t b) { return (stream[b / 8] >> (b % 8)) & 1; };
            if (bit / 8 + 1 < stream.size() && bitAt(bit + 1) == 0 && bitAt(bit + 2) == 0) {
                const std::size_t len = (bit + 3 + 7) / 8;
                if (len + 1 < stream.size() && stream[len] == 0 && stream[len + 1] == 0)
                    fault = "an empty stored block";
            }
            // Fixed codes (01) whose first code is the end of the block:
            // the marker of a partial flush.
            bool empty = bitAt(bit) == 0 && bitAt(bit + 1) == 1 && bitAt(bit + 2) == 0;
            for (int i = 0; empty && i < 7; ++i)
                empty = (bit + 3 + i) / 8 < stream.size() && bitAt(bit + 3 + i) == 0;
            if (empty)
                fault = "an empty block of fixed codes";
        }
    }
    const uLong used = z.total_in;
    inflateEnd(&z);
    if (!sameData)
        return "other data";
    if (rc != Z_STREAM_END)
        return "inflate: " + std::to_string(rc);
    if (made != size)
        return "other data";
    if (used != stream.size())
        return "bytes after the stream";
    return fault;
}

// The same for data in one piece.
inline std::string StreamFault(const std::vector<std::uint8_t>& stream, const std::vector<std::uint8_t>& data)
{
    return StreamFaultOf(stream, data.size(), [&data](std::uint64_t at, const std::uint8_t* bytes, std::size_t n) {
        return std::memcmp(data.data() + at, bytes, n) == 0;
    });
}
