// The decoders the bookmark reader feeds the parser with, the encoding labels
// it takes from a META, and the charset inside a Content-Type.
#include "import/TextDecoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string kFFFD = "\xEF\xBF\xBD";
// Taken from the header, so the expectations below follow whatever text the decoder puts in place
// of a NUL.
const std::string kNul(kNulStandIn);

std::string DecodeWhole(const TextEncoding& encoding, const std::string& bytes)
{
    std::string out;
    MakeTextDecoder(encoding)->Decode(bytes, true, out);
    return out;
}

// The same bytes cut into two blocks at `at`.
std::string DecodeSplit(const TextEncoding& encoding, const std::string& bytes, std::size_t at)
{
    std::string out;
    // One decoder must serve both calls, because it carries the bytes of a character cut at `at`
    // from the first call to the second. Only the second call says that the input ends, so only
    // there may an unfinished sequence turn into U+FFFD.
    const auto decoder = MakeTextDecoder(encoding);
    decoder->Decode(std::string_view(bytes).substr(0, at), false, out);
    decoder->Decode(std::string_view(bytes).substr(at), true, out);
    return out;
}

struct DecodeCase {
    const char* label;
    TextEncoding encoding;
    std::string bytes;
    std::string utf8;
};

const TextEncoding kUtf8{};
const TextEncoding kCp1252{TextEncoding::Windows1252, {}, 1};
const TextEncoding kUtf16Le{TextEncoding::Iconv, "UTF-16LE", 2};
const TextEncoding kCp1251{TextEncoding::Iconv, "windows-1251", 1};

TEST(TextDecoder, DecodesTheSameWhereverTheBlocksEnd)
{
    // A bad part is the longest start of a possible character, or else a single byte. E2 82 before
    // the "|" could still have become a character and gives one U+FFFD; ED cannot be followed by
    // A0, so ED A0 80 gives three.
    const std::vector<DecodeCase> cases = {
        {"UTF-8 passes", kUtf8, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z"},
        {"UTF-8: each bad part is one U+FFFD", kUtf8,
         "\x80|\xC0\x80|\xED\xA0\x80|\xF4\x90\x80\x80|\xF5|\xE2\x82|\xFF",
         kFFFD + "|" + kFFFD + kFFFD + "|" + kFFFD + kFFFD + kFFFD + "|" + kFFFD + kFFFD + kFFFD + kFFFD + "|" +
             kFFFD + "|" + kFFFD + "|" + kFFFD},
        {"UTF-8: a sequence cut off by the end", kUtf8, "ab\xF0\x9F\x98", "ab" + kFFFD},
        {"UTF-8: NUL and U+FDD0", kUtf8, std::string("a\0b\xEF\xB7\x90", 6), "a" + kNul + "b" + kFFFD},
        {"Windows-1252", kCp1252, std::string("\x80\x81\x8D\x99\xA0\xE9\xFF\0", 8),
         "\xE2\x82\xAC\xC2\x81\xC2\x8D\xE2\x84\xA2\xC2\xA0\xC3\xA9\xC3\xBF" + kNul},
        {"UTF-16 LE, and a lone surrogate", kUtf16Le, std::string("A\0\xE9\0\x3D\xD8\x00\xDE\x00\xD8Z\0\0\0", 14),
         "A\xC3\xA9\xF0\x9F\x98\x80" + kFFFD + "Z" + kNul},
        {"UTF-16 LE: a last odd byte", kUtf16Le, std::string("A\0B", 3), "A" + kFFFD},
        {"windows-1251, and its one unassigned byte", kCp1251, "\xCF\xF0\x98!",
         "\xD0\x9F\xD1\x80" + kFFFD + "!"},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(DecodeWhole(c.encoding, c.bytes), c.utf8);
        // Both ends are included, so either block may be empty. For "ab\xF0\x9F\x98" split at 5,
        // the empty last block alone has to bring out the U+FFFD for the bytes held back.
        for (std::size_t at = 0; at <= c.bytes.size(); ++at)
            EXPECT_EQ(DecodeSplit(c.encoding, c.bytes, at), c.utf8) << "split at " << at;
    }
}

TEST(Utf8Check, TellsValidFromInvalidAcrossBlocks)
{
    const struct {
        std::string bytes;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain ascii", true},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
        {"\xE9t\xE9", false},         // Windows-1252
        {"ok\xE2\x82", false},        // ends inside a character
        {"\xC0\xAF", false},          // overlong
        {"\xED\xB0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // past U+10FFFF
    };
    for (const auto& c : cases) {
        for (std::size_t at = 0; at <= c.bytes.size(); ++at) {
            // A new check for each split, since it keeps state between calls to Add. Add is never
            // told that the input ends, so Valid itself has to count an unfinished character, as
            // in "ok\xE2\x82", as invalid.
            Utf8Check check;
            check.Add(std::string_view(c.bytes).substr(0, at));
            check.Add(std::string_view(c.bytes).substr(at));
            EXPECT_EQ(check.Valid(), c.valid) << c.bytes << " split at " << at;
        }
    }
}

TEST(EncodingLabel, KnownLabelsOnly)
{
    // Blanks around a label and its case do not matter. A META that can be read byte by byte
    // cannot stand in UTF-16 text, so the UTF-16 labels give UTF-8. A label with an iconv suffix
    // such as //TRANSLIT is refused whole, not shortened to the name before it.
    const struct {
        const char* label;
        std::optional<TextEncoding> encoding;
    } cases[] = {
        {"UTF-8", kUtf8},
        {" utf8\t", kUtf8},
        {"utf-16", kUtf8},
        {"UTF-16LE", kUtf8},
        {"windows-1252", kCp1252},
        {"ISO-8859-1", kCp1252},
        {"us-ascii", kCp1252},
        {"windows-1251", TextEncoding{TextEncoding::Iconv, "windows-1251", 1}},
        {"KOI8-R", TextEncoding{TextEncoding::Iconv, "koi8-r", 1}},
        {"Shift_JIS", TextEncoding{TextEncoding::Iconv, "shift_jis", 1}},
        {"utf-7", std::nullopt},
        {"UTF-32", std::nullopt},
        {"ucs-4", std::nullopt},
        {"windows-1251//TRANSLIT", std::nullopt},
        {"../../etc/x", std::nullopt},
        {"no-such-encoding", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EncodingOfLabel(c.label), c.encoding) << c.label;
}

TEST(EncodingLabel, ByteOrderMarks)
{
    // No byte order mark is this long, so the first check shows that the call really writes
    // `length`. The last call must set it back from 2 to 0, as no mark was found.
    std::size_t length = 99;
    EXPECT_EQ(EncodingOfBom("\xEF\xBB\xBF<a>", length), kUtf8);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(EncodingOfBom("\xFF\xFE<\0", length), (TextEncoding{TextEncoding::Iconv, "UTF-16LE", 2}));
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(EncodingOfBom("\xFE\xFF\0<", length), (TextEncoding{TextEncoding::Iconv, "UTF-16BE", 2}));
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(EncodingOfBom("\xEF\xBB", length), std::nullopt);
    EXPECT_EQ(length, 0u);
}

TEST(ContentType, TheCharsetParameter)
{
    // The name matches in any case, with blanks allowed around the "=". A "charset" without "=" is
    // passed over, a quoted value may hold blanks, and a quote that never closes gives no charset.
    const struct {
        const char* content;
        const char* charset;
    } cases[] = {
        {"text/html; charset=UTF-8", "UTF-8"},
        {"text/html;CHARSET = \"koi8-r\" ; x=y", "koi8-r"},
        {"text/html; charset='a b'", "a b"},
        {"charset; charset=latin1", "latin1"},
        {"text/html", ""},
        {"text/html; charset=", ""},
        {"text/html; charset=\"unterminated", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CharsetOfContentType(c.content), c.charset) << c.content;
}

} // namespace
