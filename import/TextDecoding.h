// The text encodings a bookmarks file comes in, and their decoding to the
// UTF-8 that the HTML parser is given.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct TextEncoding {
    enum Kind { Utf8, Windows1252, Iconv };
    Kind kind = Utf8;
    std::string iconvName; // Iconv: the name iconv knows it by
    int unit = 1;          // Iconv: the bytes one undecodable unit takes (2 for UTF-16)
    bool operator==(const TextEncoding&) const = default;
};

// The parser takes a NUL byte for the end of its input, so a decoded NUL
// travels as this noncharacter (U+FDD0) instead; a U+FDD0 in the file itself
// is decoded as U+FFFD, so the stand-in always means NUL.
inline constexpr std::string_view kNulStandIn = "\xEF\xB7\x90";

// The encoding that a byte-order mark at the start of the file names (UTF-8,
// UTF-16 LE or BE), with the mark's length; none without a mark.
std::optional<TextEncoding> EncodingOfBom(std::string_view start, std::size_t& markLength);

// The encoding a charset label names, as a META element gives it. Labels of
// UTF-8 and of Windows-1252 (with ISO-8859-1 and US-ASCII, which browsers read
// as Windows-1252) are known here; UTF-16 labels mean UTF-8, since the META
// that says so was itself readable as ASCII; any other label is taken when
// iconv knows it and it keeps ASCII as ASCII. None for any other label.
std::optional<TextEncoding> EncodingOfLabel(std::string_view label);

// The charset that the content of an http-equiv="Content-Type" META declares
// ("text/html; charset=UTF-8" gives "UTF-8"); empty when it declares none.
std::string_view CharsetOfContentType(std::string_view content);

// The start of a UTF-8 sequence that a block ended in, kept for the next.
struct Utf8Carry {
    unsigned char bytes[4] = {};
    std::size_t count = 0;
};

// Tells, block by block, whether bytes are valid UTF-8 as a whole.
class Utf8Check {
public:
    void Add(std::string_view bytes);
    // After the last block: no invalid or unfinished sequence.
    bool Valid() const { return valid_ && carry_.count == 0; }

private:
    bool valid_ = true;
    Utf8Carry carry_;
};

// Decodes a file's bytes, block by block, into UTF-8 for the parser: a byte
// or sequence that does not decode becomes U+FFFD, NUL becomes kNulStandIn.
class TextDecoder {
public:
    virtual ~TextDecoder() = default;
    // Appends the next block's characters to out; `last` with the final
    // block (possibly empty), which ends any unfinished sequence.
    virtual void Decode(std::string_view bytes, bool last, std::string& out) = 0;
};

std::unique_ptr<TextDecoder> MakeTextDecoder(const TextEncoding& encoding);
