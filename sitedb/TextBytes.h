// What the stored text bytes need without Qt: the Windows-1252 upper half and
// the cut of a UTF-8 text to what a field holds. Shared by the screen
// conversions (SiteText) and the bookmark reader, which builds without Qt.
#pragma once

#include <string>
#include <string_view>

// The character of a Windows-1252 byte 0x80..0x9F; the five unassigned bytes
// give the C1 control of the same value, as the system's own conversion does.
char16_t Cp1252HighChar(unsigned char byte);
// The reverse: the byte 0x80..0x9F whose character `c` is, or 0 for none.
unsigned char Cp1252HighByte(char16_t c);

// Appends the UTF-8 bytes of one character (at most U+10FFFF, no surrogate).
void AppendUtf8(std::string& out, char32_t c);

// The part of a UTF-8 text that a field stores: up to a first NUL, at most
// 255 bytes, cut before a character that would not fit whole.
std::string_view CutStoredText(std::string_view utf8);
