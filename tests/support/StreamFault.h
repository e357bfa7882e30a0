// What the list file's zlib stream must be, whatever wrote it: 78 DA, one
// stream that inflates to exactly the records (its Adler-32 checked), nothing
// after it, no flush marker (no empty stored block). For the tests and the
// fuzzers, which check every save with it.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// What is wrong with stream as the file's stream of data; empty when nothing.
inline std::string StreamFault(const std::vector<std::uint8_t>& stream, const std::vector<std::uint8_t>& data)
{
    if (stream.size() < 2 || stream[0] != 0x78 || stream[1] != 0xDA)
        return "not 78 DA";
    z_stream z{};
    inflateInit2(&z, 15);
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    std::vector<std::uint8_t> out(data.size() + 1);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    std::string fault;
    int rc = Z_OK;
    // Block by block, to see each block's header.
    while (rc == Z_OK) {
        rc = inflate(&z, Z_BLOCK);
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
    const std::size_t made = out.size() - z.avail_out;
    const uLong used = z.total_in;
    inflateEnd(&z);
    if (rc != Z_STREAM_END)
        return "inflate: " + std::to_string(rc);
    if (made != data.size() || (made > 0 && std::memcmp(out.data(), data.data(), made) != 0))
        return "other data";
    if (used != stream.size())
        return "bytes after the stream";
    return fault;
}

