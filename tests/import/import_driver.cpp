// Reads a bookmarks file in a process of its own and reports what it found
// and what the reading cost, for the tests of hostile files and of files the
// test process may not open itself:
//   import_driver <file> <memory limit in bytes> [reader]
// with the reader of the table that has that kind ("bookmarks page" unless
// told), whatever the file's start.
// prints "<error class or ok> <sites> <duplicates> <too long> <RSS before,
// KiB> <peak RSS, KiB> <seconds>", then the error's message on a line of its own.
#include "import/DroppedFile.h"
#include "import/SiteReaders.h"
#include "tests/import/RecordLimits.h"
#include "platform/Exceptions.h"
#include "tests/support/MemoryProbe.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s <file> <limit> [reader]\n", argv[0]);
        return 2;
    }
    const std::string kind = argc == 4 ? argv[3] : "bookmarks page";
    const SiteReader* reader = nullptr;
    for (const SiteReader& r : SiteReaders())
        if (r.kind == kind)
            reader = &r;
    if (!reader) {
        std::fprintf(stderr, "no reader \"%s\"\n", kind.c_str());
        return 2;
    }
    const std::int64_t limit = std::strtoll(argv[2], nullptr, 10);
    const long before = CurrentRssKiB();
    const auto start = std::chrono::steady_clock::now();
    std::string outcome = "ok", message;
    ImportedSites result;
    try {
        const DroppedFile file = OpenDroppedFile(argv[1]);
        result = reader->read({*file.stream, file.path}, RecordLimits(limit), {});
    } catch (const Exception& e) {
        outcome = e.ClassName();
        message = e.what();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    struct rusage usage = {};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("%s %zu %zu %zu %ld %ld %.3f\n%s\n", outcome.c_str(), result.sites.size(), result.duplicates,
                result.tooLong, before, usage.ru_maxrss, seconds, message.c_str());
    return 0;
}
