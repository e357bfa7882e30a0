/*
 * Picks the reader for a file by its content and gives all the readers one signature. ReaderFor
 * reads the file's start and puts it to the table's tests in turn; the entry it returns holds the
 * function that then reads the file and the LeaveOut rule for its sites. The small functions
 * before the table adapt the arguments, since a plain function pointer carries no default ones.
 */
#include "import/SiteReaders.h"

#include "import/BookmarkFile.h"
#include "import/FirefoxStore.h"
#include "import/JsonBookmarks.h"
#include "import/ListFileSites.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"

#include <algorithm>
#include <array>

namespace {

ImportedSites ReadListFile(const ImportSource& source, const BookmarkLimits& limits, const ImportProgress& progress)
{
    // Only the budget goes on: longestText and textCost play no part here, and URLs that come
    // twice stay in the result.
    return ReadListFileSites(source.stream, limits.budget, progress);
}

ImportedSites ReadBookmarksPage(const ImportSource& source, const BookmarkLimits& limits,
                                const ImportProgress& progress)
{
    return ReadBookmarksStream(source.stream, limits, progress);
}

ImportedSites ReadChromium(const ImportSource& source, const BookmarkLimits& limits, const ImportProgress& progress)
{
    return ReadChromiumBookmarks(source.stream, limits, progress);
}

ImportedSites ReadFirefoxJson(const ImportSource& source, const BookmarkLimits& limits,
                              const ImportProgress& progress)
{
    // `before` and `total` keep their defaults of 0 and -1, so progress is told against the
    // stream's own size.
    return ReadFirefoxBackupJson(source.stream, limits, progress);
}

ImportedSites ReadFirefoxLz4(const ImportSource& source, const BookmarkLimits& limits, const ImportProgress& progress)
{
    return ReadFirefoxBackup(source.stream, limits, progress);
}

ImportedSites ReadPlaces(const ImportSource& source, const BookmarkLimits& limits, const ImportProgress& progress)
{
    return ReadFirefoxPlaces(source.stream, source.path, limits, progress);
}

const std::array kReaders = {
    SiteReader{"list file", LeaveOut::SameNameAndUrl, &LooksLikeListFile, &ReadListFile},
    SiteReader{"bookmarks page", LeaveOut::SameUrl, &LooksLikeBookmarksPage, &ReadBookmarksPage},
    SiteReader{"Chromium bookmarks", LeaveOut::SameUrl, &LooksLikeChromiumBookmarks, &ReadChromium},
    SiteReader{"Firefox bookmarks backup", LeaveOut::SameUrl, &LooksLikeFirefoxBackupJson, &ReadFirefoxJson},
    SiteReader{"Firefox bookmarks backup, compressed", LeaveOut::SameUrl, &LooksLikeFirefoxBackup, &ReadFirefoxLz4},
    SiteReader{"Firefox places database", LeaveOut::SameUrl, &LooksLikeFirefoxPlaces, &ReadPlaces},
};

} // namespace

std::span<const SiteReader> SiteReaders() { return kReaders; }

const SiteReader* ReaderFor(TStream& stream)
{
    const std::int64_t size = stream.Size();
    if (size < 0 || stream.Seek(0) != 0)
        throw EReadError(SReadError);
    // A file of 10 bytes gives a start of 10, one of 1 MB a start of 65539.
    std::string start(static_cast<std::size_t>(std::min<std::int64_t>(size, kReaderSniffBytes)), '\0');
    stream.ReadBuffer(start.data(), static_cast<std::int64_t>(start.size()));
    // The first test to accept wins. The pointer given back is into the static table, so the
    // caller does not own it.
    for (const SiteReader& reader : kReaders)
        if (reader.looksLikeMine(start, size))
            return &reader;
    return nullptr;
}
