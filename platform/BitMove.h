// A run of bits moved inside one buffer: how the kept stream moves the
// blocks after a change to where the new part ends without a second copy
// of the whole stream.
#pragma once

#include <cstddef>
#include <cstdint>

// Moves bits [src, src + n) of buf to start at bit dst, in place: the bytes
// from dst / 8 up to the one holding bit dst + n - 1 are written; the bits of
// the first below dst % 8 and of the last past the run are left as garbage
// for the caller to set (those of the first come from before src, so src is
// at least dst % 8). Reads stay below `limit` bytes (where the buffer ends); a run moved down is walked forwards, one moved up backwards, so
// that no byte is written before it has been read.
void MoveBits(std::uint8_t* buf, std::size_t limit, std::uint64_t src, std::uint64_t dst, std::uint64_t n);
