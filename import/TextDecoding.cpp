#include "import/TextDecoding.h"

#include "platform/TextBytes.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <iconv.h>

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD"; // U+FFFD

// One step of UTF-8 decoding as browsers do it: a valid sequence, or the
// longest start of one that cannot go on (at least one byte), which becomes
// one U+FFFD. `more`: the bytes ran out inside a sequence that may go on.
struct Utf8Step {
    std::size_t length = 1;
    bool valid = false;
    bool more = false;
};

Utf8Step StepUtf8(const unsigned char* p, std::size_t n)
{
    const unsigned c = p[0];
    if (c < 0x80)
        return {1, true, false};
    std::size_t need = 0;
    unsigned lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        lo = c == 0xE0 ? 0xA0 : lo; // no overlong forms
        hi = c == 0xED ? 0x9F : hi; // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        lo = c == 0xF0 ? 0x90 : lo;
        hi = c == 0xF4 ? 0x8F : hi; // nothing above U+10FFFF
    } else {
        return {1, false, false};
    }
    for (std::size_t i = 1; i <= need; ++i) {
        if (i >= n)
            return {i, false, true};
        if (p[i] < lo || p[i] > hi)
            return {i, false, false};
        lo = 0x80;
        hi = 0xBF;
    }
    return {need + 1, true, false};
}

// Walks a block of UTF-8, after what the previous block left in `carry`:
// valid(p, n) for runs of valid sequences, invalid() for each part that
// becomes U+FFFD. An unfinished sequence at the block's end waits in `carry`
// for the next block, unless this is the last.
template <typename Valid, typename Invalid>
void WalkUtf8(Utf8Carry& carry, std::string_view block, bool last, Valid&& valid, Invalid&& invalid)
{
    auto p = reinterpret_cast<const unsigned char*>(block.data());
    std::size_t n = block.size();
    while (carry.count > 0) {
        unsigned char seq[4];
        const std::size_t take = std::min(sizeof seq - carry.count, n);
        std::memcpy(seq, carry.bytes, carry.count);
        std::memcpy(seq + carry.count, p, take);
        const Utf8Step s = StepUtf8(seq, carry.count + take);
        if (s.more && !last) { // the whole block (take == n) is still not enough
            std::memcpy(carry.bytes + carry.count, p, take);
            carry.count += take;
            return;
        }
        if (s.valid)
            valid(seq, s.length);
        else
            invalid();
        // The carried bytes began a sequence that was valid so far, so the
        // step took all of them and perhaps some of the block.
        const std::size_t fromBlock = s.length > carry.count ? s.length - carry.count : 0;
        p += fromBlock;
        n -= fromBlock;
        carry.count = 0;
    }
    while (n > 0) {
        std::size_t ascii = 0;
        while (ascii < n && p[ascii] < 0x80)
            ++ascii;
        if (ascii > 0) {
            valid(p, ascii);
            p += ascii;
            n -= ascii;
            continue;
        }
        const Utf8Step s = StepUtf8(p, n);
        if (s.more && !last) {
            std::memcpy(carry.bytes, p, n);
            carry.count = n;
            return;
        }
        if (s.valid)
            valid(p, s.length);
        else
            invalid();
        p += s.length;
        n -= s.length;
    }
}

// Appends valid UTF-8, with NUL as the stand-in and U+FDD0 as U+FFFD.
void AppendForParser(std::string& out, const unsigned char* p, std::size_t n)
{
    const auto* end = p + n;
    while (p < end) {
        const auto* stop = p;
        while (stop < end && *stop != 0 && *stop != 0xEF)
            ++stop;
        out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(stop - p));
        p = stop;
        if (p == end)
            break;
        if (*p == 0) {
            out += kNulStandIn;
            ++p;
        } else if (end - p >= 3 && std::memcmp(p, kNulStandIn.data(), 3) == 0) {
            out += kReplacement;
            p += 3;
        } else {
            out += static_cast<char>(*p++);
        }
    }
}

class Utf8Decoder : public TextDecoder {
public:
    void Decode(std::string_view bytes, bool last, std::string& out) override
    {
        WalkUtf8(
            carry_, bytes, last, [&](const unsigned char* p, std::size_t n) { AppendForParser(out, p, n); },
            [&] { out += kReplacement; });
    }

private:
    Utf8Carry carry_;
};

class Windows1252Decoder : public TextDecoder {
public:
    Windows1252Decoder()
    {
        for (int b = 0; b < 256; ++b) {
            std::string utf8;
            const auto c = static_cast<unsigned char>(b);
            if (c == 0)
                utf8 = kNulStandIn;
            else
                AppendUtf8(utf8, c >= 0x80 && c < 0xA0 ? char32_t{Cp1252HighChar(c)} : char32_t{c});
            std::memcpy(table_[b].bytes, utf8.data(), utf8.size());
            table_[b].length = static_cast<unsigned char>(utf8.size());
        }
    }

    void Decode(std::string_view bytes, bool, std::string& out) override
    {
        // At most three bytes a character: write into room made beforehand.
        const std::size_t start = out.size();
        out.resize(start + 3 * bytes.size());
        char* to = out.data() + start;
        for (const char b : bytes) {
            const Utf8Of& c = table_[static_cast<unsigned char>(b)];
            std::memcpy(to, c.bytes, 3);
            to += c.length;
        }
        out.resize(static_cast<std::size_t>(to - out.data()));
    }

private:
    struct Utf8Of {
        char bytes[3];
        unsigned char length;
    };
    Utf8Of table_[256];
};

// Any other encoding, through the C library's converters to UTF-8.
class IconvDecoder : public TextDecoder {
public:
    IconvDecoder(iconv_t cd, int unit) : cd_(cd), unit_(static_cast<std::size_t>(unit)) {}
    ~IconvDecoder() override { iconv_close(cd_); }
    IconvDecoder(const IconvDecoder&) = delete;
    IconvDecoder& operator=(const IconvDecoder&) = delete;

    void Decode(std::string_view bytes, bool last, std::string& out) override
    {
        std::string input = std::move(pending_);
        pending_.clear();
        input.append(bytes);
        char* in = input.data();
        std::size_t inLeft = input.size();
        while (inLeft > 0) {
            char* to = buffer_.data();
            std::size_t toLeft = buffer_.size();
            const std::size_t rc = iconv(cd_, &in, &inLeft, &to, &toLeft);
            const int error = rc == static_cast<std::size_t>(-1) ? errno : 0;
            Emit(out, to);
            if (error == EILSEQ) {
                out += kReplacement;
                const std::size_t skip = std::min(unit_, inLeft);
                in += skip;
                inLeft -= skip;
            } else if (error == EINVAL) { // the input ends inside a character
                if (last)
                    out += kReplacement;
                else
                    pending_.assign(in, inLeft);
                break;
            } else if (error != 0 && error != E2BIG) {
                out += kReplacement;
                break;
            }
        }
        if (last) {
            char* to = buffer_.data();
            std::size_t toLeft = buffer_.size();
            iconv(cd_, nullptr, nullptr, &to, &toLeft);
            Emit(out, to);
        }
    }

private:
    void Emit(std::string& out, const char* to)
    {
        const auto* start = reinterpret_cast<const unsigned char*>(buffer_.data());
        AppendForParser(out, start, static_cast<std::size_t>(reinterpret_cast<const unsigned char*>(to) - start));
    }

    iconv_t cd_;
    std::size_t unit_;
    std::string pending_; // an unfinished character from the previous block
    std::array<char, 16384> buffer_{};
};

std::string Normalized(std::string_view label)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
    while (!label.empty() && blank(label.front()))
        label.remove_prefix(1);
    while (!label.empty() && blank(label.back()))
        label.remove_suffix(1);
    std::string out(label);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool OneOf(const std::string& label, std::initializer_list<std::string_view> names)
{
    return std::find(names.begin(), names.end(), label) != names.end();
}

// The labels of the encoding standard that browsers follow.
bool IsUtf8Label(const std::string& l)
{
    return OneOf(l, {"utf-8", "utf8", "unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "x-unicode20utf8"});
}

bool IsWindows1252Label(const std::string& l)
{
    return OneOf(l, {"windows-1252", "cp1252", "x-cp1252", "iso-8859-1", "iso8859-1", "iso88591", "iso_8859-1",
                     "iso_8859-1:1987", "iso-ir-100", "latin1", "l1", "csisolatin1", "ibm819", "cp819", "us-ascii",
                     "ascii", "ansi_x3.4-1968", "x-user-defined"});
}

bool IsUtf16Label(const std::string& l)
{
    return OneOf(l, {"utf-16", "utf-16le", "utf-16be", "unicode", "unicodefeff", "unicodefffe", "ucs-2",
                     "csunicode", "iso-10646-ucs-2"});
}

// Only the characters that encoding names are made of: nothing iconv would
// read as an option ("//IGNORE") or a path.
bool IsPlainName(const std::string& l)
{
    if (l.empty() || l.size() > 40)
        return false;
    for (const char c : l)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == ':'))
            return false;
    return true;
}

// The markup must read the same after decoding; this turns away UTF-7,
// UTF-16, UTF-32 and the like, which a META read as ASCII cannot mean.
bool KeepsAscii(iconv_t cd)
{
    std::string probe = "<a href=\"x+y\">z</a>\r\n";
    char out[64];
    char* in = probe.data();
    std::size_t inLeft = probe.size();
    char* to = out;
    std::size_t toLeft = sizeof out;
    if (iconv(cd, &in, &inLeft, &to, &toLeft) == static_cast<std::size_t>(-1) || inLeft != 0)
        return false;
    iconv(cd, nullptr, nullptr, nullptr, nullptr); // back to the initial state
    return std::string_view(out, static_cast<std::size_t>(to - out)) == probe;
}

TextEncoding IconvEncoding(const std::string& name, int unit)
{
    TextEncoding e;
    e.kind = TextEncoding::Iconv;
    e.iconvName = name;
    e.unit = unit;
    return e;
}

} // namespace

std::optional<TextEncoding> EncodingOfBom(std::string_view start, std::size_t& markLength)
{
    if (start.substr(0, 3) == "\xEF\xBB\xBF") {
        markLength = 3;
        return TextEncoding{};
    }
    if (start.substr(0, 2) == "\xFF\xFE") {
        markLength = 2;
        return IconvEncoding("UTF-16LE", 2);
    }
    if (start.substr(0, 2) == "\xFE\xFF") {
        markLength = 2;
        return IconvEncoding("UTF-16BE", 2);
    }
    markLength = 0;
    return std::nullopt;
}

std::optional<TextEncoding> EncodingOfLabel(std::string_view label)
{
    const std::string l = Normalized(label);
    if (IsUtf8Label(l) || IsUtf16Label(l))
        return TextEncoding{};
    if (IsWindows1252Label(l))
        return TextEncoding{TextEncoding::Windows1252, {}, 1};
    if (!IsPlainName(l))
        return std::nullopt;
    const iconv_t cd = iconv_open("UTF-8", l.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    const bool keepsAscii = KeepsAscii(cd);
    iconv_close(cd);
    if (!keepsAscii)
        return std::nullopt;
    return IconvEncoding(l, 1);
}

std::string_view CharsetOfContentType(std::string_view content)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    std::size_t at = 0;
    for (;;) {
        std::size_t found = std::string_view::npos;
        for (std::size_t i = at; i + 7 <= content.size(); ++i) {
            std::size_t k = 0;
            while (k < 7 && lower(content[i + k]) == "charset"[k])
                ++k;
            if (k == 7) {
                found = i;
                break;
            }
        }
        if (found == std::string_view::npos)
            return {};
        std::size_t i = found + 7;
        while (i < content.size() && blank(content[i]))
            ++i;
        if (i >= content.size() || content[i] != '=') {
            at = found + 7; // "charset" without "=": look further on
            continue;
        }
        ++i;
        while (i < content.size() && blank(content[i]))
            ++i;
        if (i < content.size() && (content[i] == '"' || content[i] == '\'')) {
            const std::size_t close = content.find(content[i], i + 1);
            if (close == std::string_view::npos)
                return {};
            return content.substr(i + 1, close - i - 1);
        }
        std::size_t end = i;
        while (end < content.size() && !blank(content[end]) && content[end] != ';')
            ++end;
        return content.substr(i, end - i);
    }
}

void Utf8Check::Add(std::string_view bytes)
{
    if (!valid_)
        return;
    WalkUtf8(
        carry_, bytes, false, [](const unsigned char*, std::size_t) {}, [this] { valid_ = false; });
}

std::unique_ptr<TextDecoder> MakeTextDecoder(const TextEncoding& encoding)
{
    switch (encoding.kind) {
    case TextEncoding::Windows1252:
        return std::make_unique<Windows1252Decoder>();
    case TextEncoding::Iconv: {
        const iconv_t cd = iconv_open("UTF-8", encoding.iconvName.c_str());
        if (cd != reinterpret_cast<iconv_t>(-1))
            return std::make_unique<IconvDecoder>(cd, encoding.unit);
        // The converter was there when the label was looked up; should it be
        // gone now, the bytes still read as text.
        return std::make_unique<Windows1252Decoder>();
    }
    case TextEncoding::Utf8:
        break;
    }
    return std::make_unique<Utf8Decoder>();
}
