// zlib compressor and decompressor for the list file's compressed body:
// deflate at level 9, window bits 15, memory level 8, default strategy, one
// stream, finished once; inflate with window bits 15 (zlib framing).
#pragma once

#include "platform/KeptStream.h"
#include "platform/Stream.h"

#include <cstdint>
#include <memory>
#include <vector>

constexpr std::size_t kZBufferSize = 65536;

class TByteBlocks;
struct TByteRegion;

// What tells a run of bytes when it is read again: how many there are,
// their CRC-32, and the first two (a zlib stream's header).
struct TInputMark {
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    std::uint8_t head[2] = {};

    void Add(const std::uint8_t* data, std::size_t count) noexcept;
    bool operator==(const TInputMark& other) const = default;
};

class TCompressionStream {
public:
    // Compressed output goes to dest at its current position, in blocks of
    // 65,536 bytes and one final partial block. ECompressionError "Error" when
    // zlib cannot start.
    explicit TCompressionStream(TStream& dest);
    ~TCompressionStream(); // ends the zlib stream on every path
    TCompressionStream(const TCompressionStream&) = delete;
    TCompressionStream& operator=(const TCompressionStream&) = delete;

    // ECompressionError "Error" on a zlib failure, EWriteError "Stream write
    // error" when the output cannot be written in full.
    void Write(const void* buffer, std::size_t count);
    void Finish();

private:
    struct State;
    std::unique_ptr<State> s_;
};

class TDecompressionStream {
public:
    // Reads compressed input from source at its current position, in blocks of
    // up to 65,536 bytes. EDecompressionError "Error" when zlib cannot start.
    explicit TDecompressionStream(TStream& source);
    ~TDecompressionStream();
    TDecompressionStream(const TDecompressionStream&) = delete;
    TDecompressionStream& operator=(const TDecompressionStream&) = delete;

    // Gives up to count bytes, fewer only when the compressed data (or the
    // source) ends first. Data is inflated ahead into a buffer of our own, so a
    // zlib error is raised (ECompressionError "Error") only when a read needs
    // bytes that lie at or past the damage.
    std::int64_t Read(void* buffer, std::int64_t count);

    // Every byte read from the source from now on is also appended to raw
    // (nullptr: no longer). Where memory runs out for it, raw is emptied and
    // no more is kept, and the read goes on.
    void KeepInput(TByteBlocks* raw);
    // Every byte read from the source from now on is also added to mark
    // (nullptr: no longer): what tells those bytes at no cost in memory.
    void MarkInput(TInputMark* mark);
    // From the start of the stream: every byte read from the source, and
    // every deflate block boundary that inflate passes, go to indexer too
    // (inflate stops at each, which costs next to nothing), for a
    // TKeptStream to take once the stream has been read to its end.
    void IndexBlocks(TKeptStream::TIndexer* indexer);
    // Whether the zlib stream ends right after what has been read: it
    // inflates to nothing more, ends with its check value (which inflate
    // verifies), and the source holds nothing after it. Raises nothing: a
    // failure past what has been read only gives false. Reads on only as far
    // as it takes to know, and the stream gives no data after it.
    bool EndsHere();

private:
    struct State;
    std::unique_ptr<State> s_;
};

// Bytes kept in blocks of kZBufferSize, filled in order: a compressed body
// that grows and is cut back without ever being copied whole. A full block
// can be shared with another TByteBlocks that holds the same bytes at the
// same place, so that two equal bodies take the memory of one; a shared
// block is copied before anything is written into it.
class TByteBlocks {
public:
    std::size_t Size() const { return size_; }
    void Clear();
    void Truncate(std::size_t size);
    // Room at the end, a block added when the last is full; Commit(n) takes
    // the first n bytes of it.
    std::uint8_t* Spare(std::size_t& room);
    void Commit(std::size_t n) { size_ += n; }
    void Append(const std::uint8_t* data, std::size_t count);
    // Sets room aside for about `bytes` more in one region of memory that the
    // system backs with huge pages where it can, for bytes that come all at
    // once (the body a load reads): a page fault for every 2 MiB of them
    // instead of every 4 KiB. Below 2 MiB, or where the region cannot be had,
    // blocks come one by one as ever.
    void ReserveRegion(std::size_t bytes) noexcept;
    std::size_t BlockCount() const { return blocks_.size(); }
    // Block i and how many of its bytes are filled.
    const std::uint8_t* Block(std::size_t i, std::size_t& filled) const;
    bool operator==(const TByteBlocks& other) const;
    // All the bytes in one piece.
    std::vector<std::uint8_t> Joined() const;

    // Where full block i holds the same bytes as other's full block i, it
    // becomes other's block; gives whether it does now.
    bool ShareBlock(std::size_t i, const TByteBlocks& other);
    // How many of the blocks are other's.
    std::size_t BlocksSharedWith(const TByteBlocks& other) const;

private:
    bool Full(std::size_t i) const { return (i + 1) * kZBufferSize <= size_; }
    std::shared_ptr<std::uint8_t[]> NewBlock() const;

    std::vector<std::shared_ptr<std::uint8_t[]>> blocks_;
    std::size_t size_ = 0;
    std::shared_ptr<TByteRegion> region_; // where new blocks come from while it has room
};

// A deflate stream at the same parameters as TCompressionStream whose state
// can be copied part-way (deflateCopy): deflate gives the same bytes however
// its input is handed to it, so a copy taken after some input, fed the rest
// and finished, ends the very stream that one call over all of it makes.
// ECompressionError "Error" on a zlib failure (a copy that finds no memory
// among them).
class TDeflateState {
public:
    TDeflateState();
    TDeflateState(const TDeflateState& other);
    TDeflateState& operator=(const TDeflateState&) = delete;
    ~TDeflateState();

    // Compresses without a flush; what comes out is appended to out.
    void Feed(const void* data, std::size_t count, TByteBlocks& out);
    // Ends the stream into out; the state takes no more input after it.
    void Finish(TByteBlocks& out);

private:
    struct State;
    std::unique_ptr<State> s_;
};
