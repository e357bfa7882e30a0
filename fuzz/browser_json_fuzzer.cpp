// Any bytes as a browser's JSON store: Chromium's Bookmarks file, Firefox's
// bookmarks backup as JSON, and the same bytes as a Firefox .jsonlz4 (taken
// as they are, and wrapped in the header and one LZ4 block, so that the
// backup's JSON is fuzzed through it too). Each reader may only give sites
// that the site list can take as they are (FuzzSites.h), or the one error of
// its memory bound.
#include "fuzz/FuzzList.h"
#include "fuzz/FuzzSites.h"
#include "import/ByteViewStream.h"
#include "import/FirefoxStore.h"
#include "import/JsonBookmarks.h"
#include "listfile/TListViewExUnit.h"
#include "platform/Exceptions.h"

#include <lz4.h>

#include <functional>
#include <string>
#include <string_view>

namespace {

constexpr std::int64_t kFuzzImportLimit = std::int64_t(64) << 10;

void Check(const char* reader, const std::function<ImportedSites(TStream&, const BookmarkLimits&)>& read,
           std::string_view bytes)
{
    ByteViewStream stream(bytes);
    ImportedSites result;
    try {
        result = read(stream, {static_cast<std::size_t>(kMaxStoredText), kFuzzImportLimit, &LoadCost});
    } catch (const EOutOfMemory&) {
        return;
    } catch (const std::exception& e) {
        FuzzFail(std::string(reader) + " raised " + ExceptionClassName(e) + ": " + e.what());
    }
    CheckImportedSites(result);
}

std::string WrappedInLz4(std::string_view json)
{
    std::string out("mozLz40\0", 8);
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((json.size() >> (8 * i)) & 0xFF);
    std::string block(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(json.size()))), '\0');
    const int n = LZ4_compress_default(json.data(), block.data(), static_cast<int>(json.size()),
                                       static_cast<int>(block.size()));
    return out + block.substr(0, static_cast<std::size_t>(n > 0 ? n : 0));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    Check("the Chromium reader", [](TStream& s, const BookmarkLimits& l) { return ReadChromiumBookmarks(s, l); },
          bytes);
    Check("the Firefox JSON reader", [](TStream& s, const BookmarkLimits& l) { return ReadFirefoxBackupJson(s, l); },
          bytes);
    const auto backup = [](TStream& s, const BookmarkLimits& l) { return ReadFirefoxBackup(s, l); };
    if (bytes.size() >= 12)
        Check("the Firefox backup reader", backup, bytes);
    Check("the Firefox backup reader", backup, WrappedInLz4(bytes));
    return 0;
}
