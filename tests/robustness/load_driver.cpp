// Loads a list file into the program's own site list in a process of its own
// and reports what the load cost the process, for the memory-bound tests:
//   load_driver <file> <memory limit in bytes>
// prints "<error class or ok> <entries> <sub-items> <RSS before, KiB> <peak RSS, KiB>".
#include "platform/Exceptions.h"
#include "tests/support/MemoryProbe.h"
#include "sitedb/SiteList.h"
#include "listfile/TListViewExUnit.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <file> <limit>\n", argv[0]);
        return 2;
    }
    const std::int64_t limit = std::strtoll(argv[2], nullptr, 10);
    TSiteList sites;
    const long before = CurrentRssKiB();
    std::string outcome = "ok";
    try {
        ListViewLoadFromFile(&sites, argv[1], limit);
    } catch (const Exception& e) {
        outcome = e.ClassName();
    }
    struct rusage usage = {};
    ::getrusage(RUSAGE_SELF, &usage);
    long subItems = 0;
    for (int i = 0; i < sites.Count(); ++i)
        subItems += sites.SubItemCount(i);
    std::printf("%s %d %ld %ld %ld\n", outcome.c_str(), sites.Count(), subItems, before, usage.ru_maxrss);
    return 0;
}
