#include "platform/KeptStream.h"

#include "platform/BitMove.h"
#include "platform/Exceptions.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <zlib.h>

namespace {

constexpr int kLevel = 9;
constexpr int kMemLevel = 8;
constexpr std::uint64_t kWindow = 32768;
constexpr std::uint32_t kAdlerBase = 65521;
constexpr std::size_t kPiece = 65536;
// How many short blocks a splice takes in on either side, at most.
constexpr int kMergedBlocks = 2;
// The zlib header that the format's parameters give.
constexpr std::uint8_t kHead0 = 0x78;
constexpr std::uint8_t kHead1 = 0xDA;

[[noreturn]] void RaiseZError() { throw ECompressionError(SZLibError); }

// n (at most 16) bits of the stream from bit `at`, the first in the lowest.
std::uint32_t ReadBits(const std::uint8_t* bytes, std::uint64_t at, int n)
{
    std::uint32_t value = 0;
    for (int j = 0; j < n; ++j, ++at)
        value |= std::uint32_t((bytes[at / 8] >> (at % 8)) & 1) << j;
    return value;
}

// A stored block at bit `at`: where its LEN field is, and its length.
bool StoredAt(const std::vector<std::uint8_t>& bytes, std::uint64_t at, std::size_t& lenByte, std::uint32_t& len)
{
    if (ReadBits(bytes.data(), at + 1, 2) != 0)
        return false;
    lenByte = static_cast<std::size_t>((at + 3 + 7) / 8);
    len = lenByte + 4 <= bytes.size() ? std::uint32_t(bytes[lenByte]) | std::uint32_t(bytes[lenByte + 1]) << 8 : 0;
    return true;
}

// Whether the block at bit `at` is empty and not the final one's end: a
// stored block of no bytes (the marker of a sync or full flush), or fixed
// codes whose first is the end of the block (that of a partial flush).
bool EmptyBlockAt(const std::vector<std::uint8_t>& bytes, std::uint64_t at)
{
    std::size_t lenByte = 0;
    std::uint32_t len = 0;
    if (StoredAt(bytes, at, lenByte, len))
        return len == 0;
    return ReadBits(bytes.data(), at + 1, 2) == 1 && (at + 10 + 7) / 8 <= bytes.size() &&
           ReadBits(bytes.data(), at + 3, 7) == 0;
}

// The Adler-32 of B from those of AB and A, B being len bytes: what
// adler32_combine undoes.
std::uint32_t AdlerOfTail(std::uint32_t whole, std::uint32_t head, std::uint64_t len)
{
    const std::int64_t a1 = head & 0xFFFF;
    const std::int64_t b1 = head >> 16;
    const std::int64_t a = whole & 0xFFFF;
    const std::int64_t b = whole >> 16;
    const std::int64_t rem = static_cast<std::int64_t>(len % kAdlerBase);
    std::int64_t a2 = (a - a1 + 1) % kAdlerBase;
    std::int64_t b2 = (b - b1 - rem * ((a1 + kAdlerBase - 1) % kAdlerBase)) % kAdlerBase;
    if (a2 < 0)
        a2 += kAdlerBase;
    if (b2 < 0)
        b2 += kAdlerBase;
    return static_cast<std::uint32_t>(b2 << 16 | a2);
}

std::uint32_t Combine(std::uint32_t head, std::uint32_t tail, std::uint64_t len)
{
    return static_cast<std::uint32_t>(adler32_combine64(head, tail, static_cast<z_off64_t>(len)));
}

// A growing run of bits, the first in each byte's lowest bit; the bits past
// `bits` in the last byte are zero.
struct BitOut {
    std::vector<std::uint8_t> bytes;
    std::uint64_t bits = 0;

    void Put(std::uint32_t value, int n)
    {
        while (n > 0) {
            if (bits % 8 == 0)
                bytes.push_back(0);
            const int used = static_cast<int>(bits % 8);
            const int k = std::min(8 - used, n);
            bytes.back() = static_cast<std::uint8_t>(bytes.back() | (value & ((1u << k) - 1)) << used);
            value >>= k;
            n -= k;
            bits += static_cast<std::uint64_t>(k);
        }
    }
    void Align() { bits = std::uint64_t{bytes.size()} * 8; }
    void AppendBytes(const std::uint8_t* data, std::size_t n)
    {
        bytes.insert(bytes.end(), data, data + n);
        bits += std::uint64_t{n} * 8;
    }
    // Bits [from, from + n) of src, at the end, shifted to where it is.
    void CopyBits(const std::uint8_t* src, std::uint64_t from, std::uint64_t n)
    {
        while (n > 0 && bits % 8 != 0) {
            const int k = static_cast<int>(std::min<std::uint64_t>(8 - bits % 8, n));
            Put(ReadBits(src, from, k), k);
            from += static_cast<std::uint64_t>(k);
            n -= static_cast<std::uint64_t>(k);
        }
        const auto whole = static_cast<std::size_t>(n / 8);
        if (whole > 0) {
            const std::size_t at = bytes.size();
            bytes.resize(at + whole);
            const std::uint8_t* s = src + from / 8;
            std::uint8_t* d = bytes.data() + at;
            const unsigned shift = static_cast<unsigned>(from % 8);
            if (shift == 0) {
                std::memcpy(d, s, whole);
            } else {
                // Byte i takes bits of s[i] and s[i + 1], all inside the run.
                for (std::size_t i = 0; i < whole; ++i)
                    d[i] = static_cast<std::uint8_t>(s[i] >> shift | s[i + 1] << (8 - shift));
            }
            bits += std::uint64_t{whole} * 8;
            from += std::uint64_t{whole} * 8;
            n -= std::uint64_t{whole} * 8;
        }
        if (n > 0)
            Put(ReadBits(src, from, static_cast<int>(n)), static_cast<int>(n));
    }
};

struct Deflater {
    z_stream z{};
    bool started = false;
    ~Deflater()
    {
        if (started)
            deflateEnd(&z);
    }
    // Runs deflate over data (none: only the flush) into out's bytes.
    int Run(const std::uint8_t* data, std::size_t n, int flush, BitOut& out)
    {
        z.next_in = const_cast<Bytef*>(data);
        z.avail_in = static_cast<uInt>(n);
        for (;;) {
            const std::size_t at = out.bytes.size();
            out.bytes.resize(at + kPiece);
            z.next_out = out.bytes.data() + at;
            z.avail_out = static_cast<uInt>(kPiece);
            const int rc = deflate(&z, flush);
            out.bytes.resize(at + kPiece - z.avail_out);
            if (rc != Z_OK && rc != Z_BUF_ERROR && rc != Z_STREAM_END)
                RaiseZError();
            if (flush == Z_FINISH ? rc == Z_STREAM_END : z.avail_in == 0 && z.avail_out > 0)
                return rc;
        }
    }
};

struct Inflater {
    z_stream z{};
    bool started = false;
    explicit Inflater(int windowBits)
    {
        if (inflateInit2(&z, windowBits) != Z_OK)
            RaiseZError();
        started = true;
    }
    ~Inflater()
    {
        if (started)
            inflateEnd(&z);
    }
};

// Where inflate stands in the stream, in bits, after a call that took its
// input from `base` bytes on.
std::uint64_t BitAt(const z_stream& z, std::uint64_t base)
{
    return (base + z.total_in) * 8 - static_cast<std::uint64_t>(z.data_type & 7);
}
bool AtBoundary(const z_stream& z) { return (z.data_type & 128) != 0; }

// Gathers data [from, to) of a source into one piece.
std::vector<std::uint8_t> Gather(const TSpliceSource& data, std::uint64_t from, std::uint64_t to)
{
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(to - from));
    data.Read(from, to, [&](const std::uint8_t* p, std::size_t n) { out.insert(out.end(), p, p + n); });
    return out;
}

// On in the sanitizer build too (built with NDEBUG, as the release is).
bool g_checkEachSplice =
#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__)
    true;
#else
    false;
#endif
TKeptStream::Faults g_faults;

} // namespace

bool& TKeptStream::CheckEachSplice() { return g_checkEachSplice; }
TKeptStream::Faults& TKeptStream::TestFaults() { return g_faults; }

std::size_t TKeptStream::HeldBytes() const { return bytes_.capacity() + blocks_.capacity() * sizeof(Boundary); }

void TKeptStream::Clear() noexcept
{
    bytes_ = {};
    blocks_ = {};
}

void TKeptStream::TIndexer::Input(const std::uint8_t* data, std::size_t size) noexcept
{
    if (failed_)
        return;
    try {
        bytes_.insert(bytes_.end(), data, data + size);
    } catch (const std::bad_alloc&) {
        failed_ = true;
        bytes_ = {};
        blocks_ = {};
    }
}

void TKeptStream::TIndexer::Note(const z_stream_s& z) noexcept
{
    if (failed_ || !AtBoundary(z))
        return;
    const Boundary b{BitAt(z, 0), z.total_out, static_cast<std::uint32_t>(z.adler)};
    if (!blocks_.empty() && blocks_.back().bit == b.bit)
        return; // the same boundary, seen by a call that made no progress
    try {
        blocks_.push_back(b);
    } catch (const std::bad_alloc&) {
        failed_ = true;
        bytes_ = {};
        blocks_ = {};
    }
}

bool TKeptStream::Take(TIndexer&& indexed)
{
    Clear();
    if (indexed.failed_)
        return false;
    std::vector<std::uint8_t> bytes = std::move(indexed.bytes_);
    std::vector<Boundary> blocks = std::move(indexed.blocks_);
    if (bytes.size() < 2 || bytes[0] != kHead0 || bytes[1] != kHead1 || blocks.size() < 2 ||
        blocks.front().bit != 16 || (blocks.back().bit + 7) / 8 + 4 != bytes.size())
        return false;
    for (std::size_t i = 0; i + 1 < blocks.size(); ++i)
        if (EmptyBlockAt(bytes, blocks[i].bit) && !(i + 2 == blocks.size() && ReadBits(bytes.data(), blocks[i].bit, 1)))
            return false; // a flush marker, which the file must not hold
    bytes_ = std::move(bytes);
    blocks_ = std::move(blocks);
    return true;
}

bool TKeptStream::Take(const std::vector<std::uint8_t>& stream)
{
    TIndexer indexer;
    indexer.Input(stream.data(), stream.size());
    Inflater inf(15);
    inf.z.next_in = const_cast<Bytef*>(stream.data());
    inf.z.avail_in = static_cast<uInt>(stream.size());
    std::vector<std::uint8_t> out(kPiece);
    for (;;) {
        inf.z.next_out = out.data();
        inf.z.avail_out = static_cast<uInt>(out.size());
        const int rc = inflate(&inf.z, Z_BLOCK);
        indexer.Note(inf.z);
        if (rc == Z_STREAM_END)
            break;
        if (rc != Z_OK) {
            Clear();
            return false;
        }
    }
    if (inf.z.avail_in != 0) {
        Clear();
        return false;
    }
    return Take(std::move(indexer));
}

void TKeptStream::Compress(const TSpliceSource& data)
{
    std::vector<std::uint8_t> bytes = std::move(bytes_);
    std::vector<Boundary> blocks = std::move(blocks_);
    bytes_ = {kHead0, kHead1};
    blocks_ = {Boundary{16, 0, 1}};
    try {
        Write(0, 0, true, 0, 0, data);
    } catch (...) {
        bytes_ = std::move(bytes);
        blocks_ = std::move(blocks);
        throw;
    }
}

void TKeptStream::Splice(std::uint64_t p, std::uint64_t oldEnd, std::uint64_t newEnd, const TSpliceSource& data)
{
    if (!Holds()) {
        Compress(data);
        return;
    }
    const Faults& faults = TestFaults();
    const std::size_t last = blocks_.size() - 1; // the end of the final block
    // The start: the last block start at or before p, never past the final
    // block's start (invariant 4).
    const std::size_t starts = faults.startAfterFinal ? last + 1 : last;
    std::size_t start = 0;
    while (start + 1 < starts && blocks_[start + 1].offset <= p)
        ++start;
    // The end: the first block start the change's reach does not touch.
    const std::uint64_t reach = oldEnd + faults.reach;
    const std::size_t ends = faults.endAtStreamEnd ? last + 1 : last;
    std::size_t end = start + 1;
    while (end < ends && blocks_[end].offset < reach)
        ++end;
    // A block much shorter than the longest is one that an earlier splice
    // ended with: one next to the part is taken into it, so that such blocks
    // (each with its own code tables) do not pile up.
    std::uint64_t longest = 0;
    for (std::size_t i = 0; i < last; ++i)
        longest = std::max(longest, blocks_[i + 1].bit - blocks_[i].bit);
    const auto shortBlock = [&](std::size_t i) { return blocks_[i + 1].bit - blocks_[i].bit < longest / 2; };
    for (int taken = 0; taken < kMergedBlocks && start > 0 && shortBlock(start - 1); ++taken)
        --start;
    for (int taken = 0; taken < kMergedBlocks && end < last && shortBlock(end); ++taken)
        ++end;
    Write(start, end, end >= ends, oldEnd, newEnd, data);
}

// The stream anew: the bits before boundary `start` as they are, the data
// from there compressed up to boundary `end` of the old stream (to the data's
// end where `finish`), then the old blocks from `end` on, moved. The new
// part is built apart; the bytes before it stay where they are, and the old
// blocks after it are moved in place where none is a stored block (a stored
// block is written anew, so a stream with one after the part is built whole
// in a buffer of its own).
void TKeptStream::Write(std::size_t start, std::size_t end, bool finish, std::uint64_t oldEnd,
                        std::uint64_t newEnd, const TSpliceSource& data)
{
    const Faults& faults = TestFaults();
    const Boundary from = blocks_[start];
    const std::uint64_t size = data.Size();
    const std::uint64_t shift = newEnd - oldEnd; // modulo 2^64: offsets past the change move by it
    const std::uint64_t to = finish ? size : blocks_[end].offset + shift;
    const auto headBytes = static_cast<std::size_t>(from.bit / 8); // bytes_ up to there stay
    const std::uint64_t base = std::uint64_t{headBytes} * 8;       // the new part's bit 0 in the stream

    // The new part, from byte headBytes on: the bits of the partial byte
    // before from.bit, then the data compressed.
    BitOut part;
    part.bytes.reserve(static_cast<std::size_t>((to - from.offset) / 16) + kPiece);

    // The dictionary: the 32 KiB before the start, unchanged by the change.
    const std::vector<std::uint8_t> dictionary =
        Gather(data, from.offset - std::min(from.offset, kWindow), from.offset);
    Deflater def;
    if (deflateInit2(&def.z, kLevel, Z_DEFLATED, -15, kMemLevel, Z_DEFAULT_STRATEGY) != Z_OK)
        RaiseZError();
    def.started = true;
    if (!dictionary.empty() &&
        deflateSetDictionary(&def.z, dictionary.data(), static_cast<uInt>(dictionary.size())) != Z_OK)
        RaiseZError();
    if (const int partial = static_cast<int>(from.bit % 8)) {
        const std::uint32_t value = bytes_[headBytes] & ((1u << partial) - 1);
        if (deflatePrime(&def.z, partial, static_cast<int>(value)) != Z_OK)
            RaiseZError();
    }
    std::uint32_t adler = from.adler;
    data.Read(from.offset, to, [&](const std::uint8_t* p, std::size_t n) {
        while (n > 0) {
            const std::size_t slice = std::min<std::size_t>(n, std::size_t{1} << 30);
            adler = static_cast<std::uint32_t>(adler32_z(adler, p, slice));
            def.Run(p, slice, Z_NO_FLUSH, part);
            fed_ += slice;
            p += slice;
            n -= slice;
        }
    });
    if (finish) {
        if (def.Run(nullptr, 0, Z_FINISH, part) != Z_STREAM_END)
            RaiseZError();
        part.Align();
    } else {
        // Z_BLOCK ends the block with no marker after it; the bits of its
        // last byte are taken by padding them to a whole byte.
        def.Run(nullptr, 0, Z_BLOCK, part);
        unsigned pending = 0;
        int held = 0;
        if (deflatePending(&def.z, &pending, &held) != Z_OK || pending != 0)
            RaiseZError();
        part.Align();
        if (const int bits = held; bits > 0) {
            if (deflatePrime(&def.z, 8 - bits, 0) != Z_OK)
                RaiseZError();
            def.Run(nullptr, 0, Z_BLOCK, part);
            if (deflatePending(&def.z, &pending, &held) != Z_OK || pending != 0 || held != 0)
                RaiseZError();
            part.bits = std::uint64_t{part.bytes.size()} * 8 - static_cast<std::uint64_t>(8 - bits);
        }
    }
    const std::uint64_t newPartEnd = base + part.bits;

    std::vector<Boundary> blocks(blocks_.begin(), blocks_.begin() + static_cast<std::ptrdiff_t>(start) + 1);
    // The new part's own boundaries, from an inflate pass over it alone.
    {
        Inflater inf(-15);
        if (!dictionary.empty() &&
            inflateSetDictionary(&inf.z, dictionary.data(), static_cast<uInt>(dictionary.size())) != Z_OK)
            RaiseZError();
        std::uint64_t at0 = 0; // the first byte of part that inflate reads
        if (const int partial = static_cast<int>(from.bit % 8)) {
            if (inflatePrime(&inf.z, 8 - partial, part.bytes[0] >> partial) != Z_OK)
                RaiseZError();
            at0 = 1;
        }
        inf.z.next_in = part.bytes.data() + at0;
        inf.z.avail_in = static_cast<uInt>(part.bytes.size() - at0);
        std::vector<std::uint8_t> scratch(kPiece);
        std::uint64_t offset = from.offset;
        std::uint32_t running = from.adler;
        for (;;) {
            inf.z.next_out = scratch.data();
            inf.z.avail_out = static_cast<uInt>(scratch.size());
            const int rc = inflate(&inf.z, Z_BLOCK);
            const std::size_t made = scratch.size() - inf.z.avail_out;
            running = static_cast<std::uint32_t>(adler32_z(running, scratch.data(), made));
            offset += made;
            const std::uint64_t at = BitAt(inf.z, headBytes + at0);
            if (AtBoundary(inf.z) && at > blocks.back().bit)
                blocks.push_back({at, offset, running});
            if (rc == Z_STREAM_END || (!finish && AtBoundary(inf.z) && at == newPartEnd))
                break;
            if (rc != Z_OK || at > newPartEnd)
                RaiseZError();
        }
        // A finished part's last boundary is its final block's end, before
        // the padding to a whole byte.
        const std::uint64_t found = finish ? (blocks.back().bit + 7) / 8 * 8 : blocks.back().bit;
        if (found != newPartEnd || blocks.back().offset != to || blocks.back().adler != adler)
            RaiseZError();
    }

    const std::size_t last = blocks_.size() - 1;
    const auto adlerBytes = [](std::uint32_t value) {
        return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                                           static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
    };
    bool storedAfter = false;
    for (std::size_t j = end; !finish && !faults.storedAsBits && j < last && !storedAfter; ++j) {
        std::size_t lenByte = 0;
        std::uint32_t len = 0;
        storedAfter = StoredAt(bytes_, blocks_[j].bit, lenByte, len);
    }

    std::vector<std::uint8_t> whole; // only where the stream is built in a buffer of its own
    if (finish) {
        // The part ends the stream: it replaces everything from headBytes on.
        const auto tail = adlerBytes(adler);
        bytes_.reserve(headBytes + part.bytes.size() + 4); // may throw: nothing is changed yet
        bytes_.resize(headBytes);
        bytes_.insert(bytes_.end(), part.bytes.begin(), part.bytes.end());
        bytes_.insert(bytes_.end(), tail.begin(), tail.end());
    } else {
        const Boundary& old = blocks_[end];
        blocks.pop_back(); // it comes again as the first moved one
        auto moved = [&](std::size_t j, std::uint64_t bit) {
            const std::uint64_t len = blocks_[j].offset - old.offset;
            return Boundary{bit, blocks_[j].offset + shift,
                            Combine(adler, AdlerOfTail(blocks_[j].adler, old.adler, len), len)};
        };
        if (!storedAfter) {
            // The old blocks from `end` on move as one run of bits to where
            // the new part ends, inside bytes_.
            const std::uint64_t runFrom = old.bit;
            const std::uint64_t runBits = blocks_[last].bit - old.bit;
            const std::uint64_t runEnd = newPartEnd + runBits;
            const auto newSize = static_cast<std::size_t>((runEnd + 7) / 8) + 4;
            for (std::size_t j = end; j <= last; ++j)
                blocks.push_back(moved(j, newPartEnd + (blocks_[j].bit - runFrom)));
            const std::uint32_t endAdler = blocks.back().adler;
            const std::size_t oldSize = bytes_.size();
            if (newSize > oldSize) {
                if (newSize > bytes_.capacity())
                    bytes_.reserve(newSize + newSize / 64); // may throw: nothing is changed yet
                bytes_.resize(newSize);
            }
            // From here on nothing can fail before the stream is whole.
            MoveBits(bytes_.data(), std::max(oldSize, newSize), runFrom, newPartEnd, runBits);
            const std::size_t partBytes = static_cast<std::size_t>(part.bits / 8);
            std::memcpy(bytes_.data() + headBytes, part.bytes.data(), partBytes);
            if (const unsigned low = static_cast<unsigned>(part.bits % 8)) {
                std::uint8_t& shared = bytes_[headBytes + partBytes];
                const unsigned mask = (1u << low) - 1;
                shared = static_cast<std::uint8_t>((part.bytes[partBytes] & mask) | (shared & ~mask));
            }
            if (const unsigned used = static_cast<unsigned>(runEnd % 8))
                bytes_[static_cast<std::size_t>(runEnd / 8)] &= static_cast<std::uint8_t>((1u << used) - 1);
            const auto tail = adlerBytes(endAdler);
            std::memcpy(bytes_.data() + newSize - 4, tail.data(), 4);
            bytes_.resize(newSize);
        } else {
            // The old blocks from `end` on, moved into a new buffer: runs of
            // compressed blocks as bits, each stored block written anew at
            // its new bit position.
            BitOut out;
            out.bytes.reserve(bytes_.size() + part.bytes.size() + kPiece);
            out.AppendBytes(bytes_.data(), headBytes);
            out.CopyBits(part.bytes.data(), 0, part.bits);
            std::size_t j = end;
            while (j < last) {
                std::size_t lenByte = 0;
                std::uint32_t len = 0;
                if (StoredAt(bytes_, blocks_[j].bit, lenByte, len)) {
                    blocks.push_back(moved(j, out.bits));
                    out.Put(ReadBits(bytes_.data(), blocks_[j].bit, 1), 1);
                    out.Put(0, 2);
                    out.Align();
                    out.AppendBytes(bytes_.data() + lenByte, std::size_t{4} + len);
                    ++j;
                    continue;
                }
                std::size_t k = j;
                while (k < last && !StoredAt(bytes_, blocks_[k].bit, lenByte, len)) {
                    blocks.push_back(moved(k, out.bits + (blocks_[k].bit - blocks_[j].bit)));
                    ++k;
                }
                out.CopyBits(bytes_.data(), blocks_[j].bit, blocks_[k].bit - blocks_[j].bit);
                j = k;
            }
            blocks.push_back(moved(last, out.bits));
            out.Align();
            const auto tail = adlerBytes(blocks.back().adler);
            out.bytes.insert(out.bytes.end(), tail.begin(), tail.end());
            whole = std::move(out.bytes);
        }
    }
    if (!whole.empty())
        std::swap(whole, bytes_);
    std::swap(blocks, blocks_);
    if (CheckEachSplice() && !Check(data)) {
        // The bytes before cannot come back where they were moved in place:
        // the stream is dropped, and the caller compresses the data whole.
        Clear();
        throw ECompressionError("The compressed list did not inflate to the list");
    }
}

bool TKeptStream::Check(const TSpliceSource& data) const
{
    if (bytes_.size() < 6 || bytes_[0] != kHead0 || bytes_[1] != kHead1 || blocks_.size() < 2 ||
        DataSize() != data.Size())
        return false;
    Inflater inf(15);
    inf.z.next_in = const_cast<Bytef*>(bytes_.data());
    inf.z.avail_in = static_cast<uInt>(bytes_.size());
    std::vector<std::uint8_t> made(kPiece);
    std::size_t next = 0; // the boundary to meet next
    bool same = true;
    int rc = Z_OK;
    const auto step = [&](std::size_t room) {
        inf.z.next_out = made.data();
        inf.z.avail_out = static_cast<uInt>(room);
        rc = inflate(&inf.z, Z_BLOCK);
        if (AtBoundary(inf.z)) {
            const Boundary at{BitAt(inf.z, 0), inf.z.total_out, static_cast<std::uint32_t>(inf.z.adler)};
            if (next > 0 && blocks_[next - 1] == at) {
                // a call that stopped where the last one did
            } else if (next >= blocks_.size() || !(blocks_[next] == at)) {
                same = false;
            } else {
                if (next + 2 < blocks_.size() && EmptyBlockAt(bytes_, at.bit))
                    same = false;
                ++next;
            }
        }
        return room - inf.z.avail_out;
    };
    data.Read(0, data.Size(), [&](const std::uint8_t* p, std::size_t n) {
        while (same && n > 0) {
            const std::size_t got = step(std::min(n, made.size()));
            if (std::memcmp(made.data(), p, got) != 0 || (rc != Z_OK && !(rc == Z_STREAM_END && got == n)))
                same = false;
            p += got;
            n -= got;
        }
    });
    while (same && rc != Z_STREAM_END) {
        if (step(made.size()) != 0 || (rc != Z_OK && rc != Z_STREAM_END))
            same = false;
    }
    return same && next == blocks_.size() && inf.z.avail_in == 0;
}
