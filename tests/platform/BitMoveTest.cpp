// The in-place move of a run of bits, against a bit-by-bit copy: every shift
// up and down by up to three bytes and a half, runs from one bit to a few
// words, the run ending at the buffer's last byte too.
#include "platform/BitMove.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

bool Bit(const std::vector<std::uint8_t>& b, std::uint64_t at) { return (b[at / 8] >> (at % 8)) & 1; }

} // namespace

TEST(BitMove, EveryShiftAndLengthMovesTheRunAndNothingElse)
{
    std::mt19937 rng(7);
    for (const std::uint64_t n : {1, 3, 7, 8, 9, 15, 63, 64, 65, 71, 72, 73, 127, 200}) {
        for (std::uint64_t src = 8; src < 48; ++src) {
            for (std::uint64_t dst = 0; dst < 48; ++dst) {
                // Just room for the later of the two runs: reads must stay
                // inside it.
                const std::size_t size = static_cast<std::size_t>((std::max(src, dst) + n + 7) / 8);
                std::vector<std::uint8_t> before(size);
                for (std::uint8_t& b : before)
                    b = static_cast<std::uint8_t>(rng());
                std::vector<std::uint8_t> after = before;
                MoveBits(after.data(), after.size(), src, dst, n);
                for (std::uint64_t j = 0; j < n; ++j)
                    ASSERT_EQ(Bit(after, dst + j), Bit(before, src + j))
                        << "n " << n << " src " << src << " dst " << dst << " bit " << j;
                // Bytes outside those that hold the destination run are left.
                for (std::size_t i = 0; i < size; ++i)
                    if (i < dst / 8 || i >= (dst + n + 7) / 8)
                        ASSERT_EQ(after[i], before[i]) << "n " << n << " src " << src << " dst " << dst << " byte " << i;
            }
        }
    }
}
