// The save path, over and over: loads the site database beside the given
// folder's stand-in executable, then saves list A and list B in turn until it
// is killed. Writes one byte to stdout once the first save begins and, with
// --report-saves, one more after each save, so that a test can time them.
//   save_loop <folder> [--report-saves]
#include "platform/ExecutablePath.h"
#include "platform/Exceptions.h"
#include "tests/robustness/KillLists.h"
#include "tests/sitedb/FakeWindows.h"
#include "sitedb/SiteCommands.h"

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

void Fill(TSiteList& sites, const std::vector<KillEntry>& list)
{
    sites.RemoveAll();
    for (const KillEntry& e : list) {
        const int row = sites.Add();
        sites.SetCaption(row, e.caption);
        for (const std::string& text : e.subItems)
            sites.AppendSubItem(row, text);
    }
}

} // namespace

int main(int argc, char** argv)
{
    const bool reportSaves = argc == 3 && std::string(argv[2]) == "--report-saves";
    if (argc != 2 && !reportSaves) {
        std::fprintf(stderr, "usage: %s <folder> [--report-saves]\n", argv[0]);
        return 2;
    }
    ScopedExecutablePath exe(std::string(argv[1]) + "/quorvel");
    TSiteList sites;
    FakeMainWindow window; // no window at all: nothing selected, No to every question
    TSiteDatabase database(sites, window);
    try {
        database.LoadSiteDatabase();
        const std::vector<KillEntry> lists[2] = {KillList('A'), KillList('B')};
        int next = sites.Count() == static_cast<int>(lists[0].size()) ? 1 : 0;
        Fill(sites, lists[next]);
        if (::write(1, "r", 1) != 1)
            return 1;
        for (;;) {
            database.SaveSiteDatabase();
            if (reportSaves && ::write(1, "s", 1) != 1)
                return 1;
            next = 1 - next;
            Fill(sites, lists[next]);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "save_loop: %s\n", e.what());
        return 1;
    }
}
