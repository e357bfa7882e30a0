/*
 * Rebuilds each destination byte from the one or two source bytes its bits lie in, eight at a time
 * where byte order and the buffer's end allow, else singly.
 */
#include "platform/BitMove.h"

#include <bit>
#include <cstring>

void MoveBits(std::uint8_t* buf, std::size_t limit, std::uint64_t src, std::uint64_t dst, std::uint64_t n)
{
    if (n == 0 || src == dst)
        return;
    const std::size_t first = static_cast<std::size_t>(dst / 8);
    const std::size_t endByte = static_cast<std::size_t>((dst + n + 7) / 8);
    // Added to a destination bit, this gives its source bit: src 21 and dst 10 give 11, so byte 1
    // starts at source bit 19, in byte 2 shifted by 3.
    const std::int64_t delta = static_cast<std::int64_t>(src) - static_cast<std::int64_t>(dst);
    // The source bit of destination byte i's lowest bit.
    const auto from = [&](std::size_t i) { return static_cast<std::uint64_t>(std::int64_t(i) * 8 + delta); };
    const auto one = [&](std::size_t i) {
        const std::uint64_t bit = from(i);
        const auto k = static_cast<std::size_t>(bit / 8);
        const unsigned sh = static_cast<unsigned>(bit % 8);
        const unsigned next = sh != 0 && k + 1 < limit ? buf[k + 1] : 0;
        buf[i] = static_cast<std::uint8_t>(buf[k] >> sh | next << (8 - sh));
    };
    // Eight bytes at once, where nine source bytes can be read.
    const auto eight = [&](std::size_t i) {
        const std::uint64_t bit = from(i);
        const auto k = static_cast<std::size_t>(bit / 8);
        if (k + 9 > limit)
            return false;
        const unsigned sh = static_cast<unsigned>(bit % 8);
        std::uint64_t w = 0;
        std::memcpy(&w, buf + k, 8);
        // An aligned source must skip this, as a shift by 64 is undefined.
        if (sh != 0)
            w = w >> sh | std::uint64_t{buf[k + 8]} << (64 - sh);
        std::memcpy(buf + i, &w, 8);
        return true;
    };
    // The word shifts match the bit order only where the lowest byte comes first.
    constexpr bool little = std::endian::native == std::endian::little;
    if (delta > 0) {
        std::size_t i = first;
        while (i < endByte) {
            if (little && endByte - i >= 8 && eight(i))
                i += 8;
            else
                one(i++);
        }
    } else {
        // Near the limit eight() may refuse; single bytes then go until nine can be read.
        std::size_t i = endByte;
        while (i > first) {
            if (little && i - first >= 8 && eight(i - 8))
                i -= 8;
            else
                one(--i);
        }
    }
}
