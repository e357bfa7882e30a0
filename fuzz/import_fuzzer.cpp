// Any bytes as a bookmarks file. The reader may only give sites that the site
// list can take as they are (FuzzSites.h), or the one error of its memory
// bound.
// libxml2 is not instrumented, so coverage guides the fuzzer through our
// decoding, the reader's rules and the callbacks only; the HTML dictionary
// (fuzz/import.dict) gets it into the markup that matters.
#include "import/BookmarkFile.h"
#include "platform/Exceptions.h"
#include "fuzz/FuzzList.h"
#include "fuzz/FuzzSites.h"
#include "listfile/TListViewExUnit.h"

#include <string>
#include <string_view>

namespace {

// Small enough that a few kilobytes of short links reach it.
constexpr std::int64_t kFuzzImportLimit = std::int64_t(64) << 10;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ImportedSites result;
    try {
        result = ReadBookmarks(std::string_view(reinterpret_cast<const char*>(data), size),
                               {static_cast<std::size_t>(kMaxStoredText), kFuzzImportLimit, &LoadCost});
    } catch (const EOutOfMemory&) {
        return 0;
    } catch (const std::exception& e) {
        FuzzFail(std::string("the reader raised ") + ExceptionClassName(e) + ": " + e.what());
    }
    CheckImportedSites(result);
    return 0;
}
