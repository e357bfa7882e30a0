// One zlib stream made at other settings than the list file's writer uses
// (window bits 15 always): another level, memory level or strategy, and, given
// flushAt, a full flush after that many bytes. For the tests and the fuzzer
// that load a stream which another zlib release or program may have written.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

inline std::vector<std::uint8_t> DeflateWith(const std::vector<std::uint8_t>& raw, int level, int memLevel,
                                             int strategy, std::size_t flushAt = static_cast<std::size_t>(-1))
{
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, 15, memLevel, strategy) != Z_OK)
        throw std::runtime_error("deflateInit2");
    std::vector<std::uint8_t> out(deflateBound(&z, static_cast<uLong>(raw.size())) + 64);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const std::size_t first = std::min(flushAt, raw.size());
    z.next_in = const_cast<Bytef*>(raw.data());
    z.avail_in = static_cast<uInt>(first);
    int rc = deflate(&z, first < raw.size() ? Z_FULL_FLUSH : Z_FINISH);
    if (first < raw.size()) {
        z.avail_in = static_cast<uInt>(raw.size() - first);
        rc = deflate(&z, Z_FINISH);
    }
    deflateEnd(&z);
    if (rc != Z_STREAM_END)
        throw std::runtime_error("deflate");
    out.resize(z.total_out);
    return out;
}
