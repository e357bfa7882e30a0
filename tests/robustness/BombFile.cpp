/*
 * Builds a zlib stream that inflates to a chosen size by deflating one chunk once and writing its
 * compressed bytes again and again. A full flush ends each piece, so the copies can follow the
 * first piece and one another in any number. No compressor sees the whole data, so the checksum is
 * put together from those of the parts, and the final block and check value are written by hand.
 * BombShapes supplies the record patterns, with EntryRecords making most of the repeated chunks.
 */
#include "tests/robustness/BombFile.h"

#include <cstdio>
#include <stdexcept>
#include <zlib.h>

namespace {

// Deflates data with a full flush: the output needs nothing before it.
Bytes FlushedPiece(z_stream& z, const Bytes& data)
{
    Bytes out(deflateBound(&z, static_cast<uLong>(data.size())) + 64);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FULL_FLUSH) != Z_OK || z.avail_in != 0)
        throw std::runtime_error("deflate failed");
    out.resize(out.size() - z.avail_out);
    return out;
}

} // namespace

std::uint64_t WriteBombFile(const std::string& path, const BombShape& shape, std::uint64_t repeats)
{
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    const Bytes head = FlushedPiece(z, shape.first); // with the 78 DA zlib header
    // Both pieces come from one z in this order: the first output carries the zlib header, even
    // with no first records, so the unit that is repeated has none.
    const Bytes unit = FlushedPiece(z, shape.chunk);
    deflateEnd(&z);

    uLong adler = adler32(1, shape.first.data(), static_cast<uInt>(shape.first.size()));
    const uLong chunkAdler = adler32(1, shape.chunk.data(), static_cast<uInt>(shape.chunk.size()));
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        throw std::runtime_error("cannot write " + path);
    const Bytes header = Concat({Bytes{1}, Int32LE(shape.itemCount)});
    std::fwrite(header.data(), 1, header.size(), f);
    std::fwrite(head.data(), 1, head.size(), f);
    for (std::uint64_t i = 0; i < repeats; ++i) {
        std::fwrite(unit.data(), 1, unit.size(), f);
        // Combining needs just the two checksums and the chunk's length, so the chunk's bytes are
        // not summed again for each repeat.
        adler = adler32_combine(adler, chunkAdler, static_cast<z_off_t>(shape.chunk.size()));
    }
    // An empty final block with fixed codes, then the check value, high byte first.
    const std::uint8_t tail[] = {0x03, 0x00, std::uint8_t(adler >> 24), std::uint8_t(adler >> 16),
                                 std::uint8_t(adler >> 8), std::uint8_t(adler)};
    std::fwrite(tail, 1, sizeof tail, f);
    if (std::fclose(f) != 0)
        throw std::runtime_error("cannot write " + path);
    return shape.first.size() + repeats * shape.chunk.size();
}

Bytes EntryRecords(int count, std::size_t captionBytes, int subItems, std::size_t textBytes)
{
    Bytes one = Concat({Field(std::string(captionBytes, 'c')), Int32LE(subItems)});
    for (int j = 0; j < subItems; ++j) {
        const Bytes f = Field(std::string(textBytes, 'u'));
        one.insert(one.end(), f.begin(), f.end());
    }
    Bytes out;
    out.reserve(one.size() * static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        out.insert(out.end(), one.begin(), one.end());
    return out;
}

std::vector<BombShape> BombShapes()
{
    // The largest signed 32-bit value: the count alone sets no practical end to a load.
    const std::int32_t endless = 0x7FFFFFFF;
    return {
        {"empty entries with one URL", endless, {}, EntryRecords(128, 0, 1, 0)},
        {"entries without sub-items", endless, {}, EntryRecords(256, 0, 0, 0)},
        {"one entry with endless sub-items", 1, Concat({Field(""), Int32LE(endless)}), Bytes(256 * 256, 0)},
        {"16-byte texts", endless, {}, EntryRecords(128, 16, 1, 16)},
        {"255-byte texts", endless, {}, EntryRecords(128, 255, 1, 255)},
    };
}
