// A zlib stream kept between saves with an index of its deflate blocks, so
// that a change re-compresses only the blocks it reaches and copies the bits
// of all the others. It knows bytes and offsets, nothing of what they hold.
//
// A deflate block needs nothing from before its start but the 32,768 bytes
// of data before it (the farthest a back-reference reaches). So data
// [p, oldEnd) replaced by new bytes needs: the bits up to the last block
// start at or before p, copied; the data from there up to the first old
// block start at least 32,768 bytes past oldEnd, compressed anew (with the
// 32 KiB before it as the dictionary, primed with the bits of the partial
// byte, ended without a flush marker); the bits of the blocks after it,
// copied shifted to where the new part ends (a stored block is written anew,
// as its padding depends on the bit position); the Adler-32 combined.
//
// Invariants, true between calls (and which step keeps each):
//  1. bytes_ is empty, or one whole zlib stream: 78 DA, deflate blocks, the
//     Adler-32 of its data, nothing after it, no empty stored block in it.
//     Take holds only such a stream; Compress and Splice write one (the new
//     part ends with Z_BLOCK, which writes no marker, or with Z_FINISH).
//  2. blocks_ holds every block boundary of bytes_, in order: the first at
//     bit 16 (after the header), offset 0; one before every block; the last
//     at the end of the final block, at offset DataSize(). Take takes them
//     from the inflate pass; Splice keeps those before the start, finds the
//     new part's by inflating it, and moves the copied ones by the shift.
//  3. blocks_[i].adler is the Adler-32 of the data before blocks_[i].offset.
//     Splice runs it on through the new part and combines it for the rest.
//  4. Only the block before the last boundary has its last-block bit set:
//     the start is never past the final block's start (an append
//     re-compresses the final block), a new part that reaches the old
//     stream's end is finished, and the copied final block keeps its bit.
//  5. bytes_ inflates to the data last handed in (Take's, or the source of
//     the last Compress or Splice). The reach is exactly 32,768 bytes; the
//     debug check (CheckEachSplice) inflates the whole stream after each
//     Compress and Splice and compares it and every boundary.
// A failure of zlib or of memory comes before anything held is changed: it
// leaves bytes_ and blocks_ as they were and raises ECompressionError. The
// debug check runs after the bytes have moved in place, so its failure drops
// the stream (Clear) before it raises. Either way the caller, whose data has
// changed meanwhile, drops the stream and compresses whole.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

struct z_stream_s;

// The data a Compress or Splice writes: its size, and any part of it handed
// out in order.
class TSpliceSource {
public:
    using Put = std::function<void(const std::uint8_t* data, std::size_t size)>;
    virtual ~TSpliceSource() = default;
    virtual std::uint64_t Size() const = 0;
    // Hands data [from, to) to put, in pieces, in order.
    virtual void Read(std::uint64_t from, std::uint64_t to, const Put& put) const = 0;
};

class TKeptStream {
public:
    struct Boundary {
        std::uint64_t bit = 0;    // from the stream's first byte
        std::uint64_t offset = 0; // in the data
        std::uint32_t adler = 1;  // of the data before offset
        bool operator==(const Boundary&) const = default;
    };

    // What an inflate pass notes for Take: the stream's bytes as read and
    // the boundaries inflate stopped at (inflate called with Z_BLOCK). It is
    // an extra: where memory runs out, it is dropped and the pass goes on.
    class TIndexer {
    public:
        void Input(const std::uint8_t* data, std::size_t size) noexcept;
        // After each call of inflate (zlib framing) on the stream.
        void Note(const z_stream_s& z) noexcept;
        bool Failed() const { return failed_; }

    private:
        friend class TKeptStream;
        std::vector<std::uint8_t> bytes_;
        std::vector<Boundary> blocks_;
        bool failed_ = false;
    };

    bool Holds() const { return !bytes_.empty(); }
    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
    const std::vector<Boundary>& Blocks() const { return blocks_; }
    std::uint64_t DataSize() const { return blocks_.empty() ? 0 : blocks_.back().offset; }
    // The memory held: the stream and its index.
    std::size_t HeldBytes() const;
    // How many data bytes Compress and Splice have compressed in all: what
    // tests and the benchmarks look at.
    std::uint64_t FedBytes() const { return fed_; }
    void Clear() noexcept;

    // The stream an inflate pass read whole (the pass ended at the stream's
    // end, with nothing after it), held where it can be continued: 78 DA
    // and no empty stored block (another writer's stream is compressed
    // whole by the first change instead). Gives whether it is held.
    bool Take(TIndexer&& indexed);
    // The same for a stream in memory: one inflate pass of its own.
    bool Take(const std::vector<std::uint8_t>& stream);
    // Holds the data compressed whole (level 9, window 15, memory level 8).
    void Compress(const TSpliceSource& data);
    // The data [p, oldEnd) of the held stream's replaced: data is the new
    // data, whose [0, p) is the old one's, [p, newEnd) new, and the rest the
    // old data from oldEnd on. Without a held stream, Compress.
    void Splice(std::uint64_t p, std::uint64_t oldEnd, std::uint64_t newEnd, const TSpliceSource& data);

    // Whether the bytes held are one stream as invariant 1 has it, inflate
    // to data, and have exactly blocks_ as their boundaries.
    bool Check(const TSpliceSource& data) const;
    // The debug check after every Compress and Splice: on in builds without
    // NDEBUG and in the sanitizer build, and wherever a test puts it on.
    static bool& CheckEachSplice();

    // The faults that the tests show each pitfall would cause: the reach
    // past the change, a stored block copied as bits, a new part ended
    // without the final block, an append placed after the final block.
    struct Faults {
        std::uint64_t reach = 32768;
        bool storedAsBits = false;
        bool endAtStreamEnd = false;
        bool startAfterFinal = false;
    };
    static Faults& TestFaults();

private:
    void Write(std::size_t start, std::size_t end, bool finish, std::uint64_t oldEnd, std::uint64_t newEnd,
               const TSpliceSource& data);

    std::vector<std::uint8_t> bytes_;
    std::vector<Boundary> blocks_;
    std::uint64_t fed_ = 0;
};
