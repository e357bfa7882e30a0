/*
 * Checks a reader's finished list of sites and reports a broken rule through FuzzFail. For each
 * site both texts go through CheckText, then the name through CheckName, then the URL through the
 * scheme and duplicate tests. CheckName reads the first and last character, so the test for empty
 * text has to come before it.
 */
#include "fuzz/FuzzSites.h"

#include "fuzz/FuzzList.h"
#include "listfile/TListViewExUnit.h"

#include <set>
#include <string>
#include <string_view>

namespace {

// Written apart from the reader's own decoder, so that both cannot share a fault.
bool IsValidUtf8(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        // A stray continuation byte such as 0x80, or a lead byte from 0xF8 up, gets length 0 and
        // is refused.
        std::size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (n == 0 || i + n > s.size())
            return false;
        char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        for (std::size_t k = 1; k < n; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (b & 0x3F);
        }
        // Smallest code point for each sequence length, so overlong forms fail: C0 80 decodes to
        // 0, below the 0x80 that two bytes need.
        const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n;
    }
    return true;
}

void CheckText(const std::string& text, const char* what)
{
    if (text.empty() || text.size() > static_cast<std::size_t>(kMaxStoredText))
        FuzzFail(std::string(what) + " is empty or longer than a field holds");
    if (text.find('\0') != std::string::npos)
        FuzzFail(std::string(what) + " holds a NUL");
    // These bytes encode U+FDD0, which is well-formed UTF-8, so IsValidUtf8 would let them
    // through.
    if (text.find("\xEF\xB7\x90") != std::string::npos)
        FuzzFail(std::string(what) + " holds the NUL stand-in");
    if (!IsValidUtf8(text))
        FuzzFail(std::string(what) + " is not valid UTF-8");
}

void CheckName(const std::string& name)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    if (blank(name.front()) || blank(name.back()))
        FuzzFail("a name is not trimmed");
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\t' || name[i] == '\r' || name[i] == '\n')
            FuzzFail("a name holds a tab, CR or LF");
        if (name[i] == ' ' && i + 1 < name.size() && name[i + 1] == ' ')
            FuzzFail("a name holds a run of blanks");
    }
}

} // namespace

void CheckImportedSites(const ImportedSites& result)
{
    std::set<std::string> urls;
    for (const ImportedSite& site : result.sites) {
        CheckText(site.name, "a name");
        CheckText(site.url, "a URL");
        if (site.name != site.url)
            CheckName(site.name);
        // A shorter URL gives a shorter piece that cannot match; lowering ASCII letters catches
        // "PLACE:" too.
        std::string scheme = site.url.substr(0, 6);
        for (char& c : scheme)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (scheme == "place:")
            FuzzFail("a place: query was taken");
        // Compared byte for byte, so URLs that differ in case count as two.
        if (!urls.insert(site.url).second)
            FuzzFail("a URL came twice");
    }
}
