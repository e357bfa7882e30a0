// zlib compressor and decompressor for the list file's compressed body:
// deflate at level 9, window bits 15, memory level 8, default strategy, one
// stream, finished once; inflate with window bits 15 (zlib framing), which
// can note the deflate blocks it passes for a kept stream (KeptStream.h).
#pragma once

#include "platform/KeptStream.h"
#include "platform/Stream.h"

#include <cstdint>
#include <memory>
#include <vector>

constexpr std::size_t kZBufferSize = 65536;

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
