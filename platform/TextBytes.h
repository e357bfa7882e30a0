// Text as bytes, without Qt: the Windows-1252 upper half, one character's
// UTF-8 and the cut of a UTF-8 text to a length. Shared by the site texts'
// screen conversions and the bookmark reader, which builds without Qt.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The character of a Windows-1252 byte 0x80..0x9F; the five unassigned bytes
// give the C1 control of the same value, as the system's own conversion does.
char16_t Cp1252HighChar(unsigned char byte);
// The reverse: the byte 0x80..0x9F whose character `c` is, or 0 for none.
unsigned char Cp1252HighByte(char16_t c);

// Appends the UTF-8 bytes of one character (at most U+10FFFF, no surrogate).
void AppendUtf8(std::string& out, char32_t c);

// The start of a UTF-8 text: up to a first NUL, at most `limit` bytes, cut
// before a character that would not fit whole.
std::string_view CutUtf8(std::string_view utf8, std::size_t limit);
