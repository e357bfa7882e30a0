// zlib compressor and decompressor for the list file's compressed body:
// deflate at level 9, window bits 15, memory level 8, default strategy, one
// stream, finished once; inflate with window bits 15 (zlib framing).
#pragma once

#include "platform/Stream.h"

#include <cstdint>
#include <memory>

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

private:
    struct State;
    std::unique_ptr<State> s_;
};
