// One zlib stream made at other settings than the list file's writer uses:
// another level, window, memory level or strategy, and, given `every`, a
// flush (full or sync) after each that many bytes. For the tests and the
// fuzzers that load a stream which another zlib release or program may have
// written.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

struct DeflateSettings {
    int level = 9;
    int windowBits = 15;
    int memLevel = 8;
    int strategy = Z_DEFAULT_STRATEGY;
    std::size_t every = static_cast<std::size_t>(-1); // bytes between two flushes
    int flush = Z_FULL_FLUSH;
};

inline std::vector<std::uint8_t> DeflateWith(const std::vector<std::uint8_t>& raw, const DeflateSettings& s)
{
    z_stream z{};
    if (deflateInit2(&z, s.level, Z_DEFLATED, s.windowBits, s.memLevel, s.strategy) != Z_OK)
        throw std::runtime_error("deflateInit2");
    const std::size_t flushes = s.every == 0 ? 0 : raw.size() / std::max<std::size_t>(s.every, 1);
    std::vector<std::uint8_t> out(deflateBound(&z, static_cast<uLong>(raw.size())) + 64 + 8 * std::min(flushes, raw.size()));
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    std::size_t at = 0;
    int rc = Z_OK;
    do {
        const std::size_t n = std::min(s.every, raw.size() - at);
        z.next_in = const_cast<Bytef*>(raw.data() + at);
        z.avail_in = static_cast<uInt>(n);
        at += n;
        rc = deflate(&z, at < raw.size() ? s.flush : Z_FINISH);
    } while (at < raw.size());
    deflateEnd(&z);
    if (rc != Z_STREAM_END)
        throw std::runtime_error("deflate");
    out.resize(z.total_out);
    return out;
}

// Window bits 15; given flushAt, one full flush after that many bytes.
inline std::vector<std::uint8_t> DeflateWith(const std::vector<std::uint8_t>& raw, int level, int memLevel,
                                             int strategy, std::size_t flushAt = static_cast<std::size_t>(-1))
{
    DeflateSettings s;
    s.level = level;
    s.memLevel = memLevel;
    s.strategy = strategy;
    s.every = flushAt;
    return DeflateWith(raw, s);
}
