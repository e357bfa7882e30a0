/*
 * Maps Windows-1252 bytes through one 32-entry table, by index one way and by search the other,
 * and writes or shortens UTF-8 by its bit patterns, keeping no state between calls.
 */
#include "platform/TextBytes.h"

#include <algorithm>
#include <iterator>

namespace {

constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

} // namespace

char16_t Cp1252HighChar(unsigned char byte)
{
    // The mask keeps any byte inside the table: 0x41 wraps to index 1 instead of reading outside
    // it.
    return kCp1252High[(byte - 0x80) & 0x1F];
}

unsigned char Cp1252HighByte(char16_t c)
{
    const auto at = std::find(std::begin(kCp1252High), std::end(kCp1252High), c);
    return at == std::end(kCp1252High) ? 0 : static_cast<unsigned char>(0x80 + (at - std::begin(kCp1252High)));
}

void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // U+00E9 becomes C3 A9.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string_view CutUtf8(std::string_view utf8, std::size_t limit)
{
    // Without a NUL, find gives npos, which min turns into the size.
    std::size_t n = std::min(utf8.find('\0'), utf8.size());
    if (n > limit) {
        // utf8[n] is the first byte dropped: 61 C3 A9 cut at 2 finds A9 there, steps back to 1 and
        // keeps 61.
        n = limit;
        // Step back over continuation bytes so no character is split.
        while (n > 0 && (static_cast<unsigned char>(utf8[n]) & 0xC0) == 0x80)
            --n;
    }
    return utf8.substr(0, n);
}
