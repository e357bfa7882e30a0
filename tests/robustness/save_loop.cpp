// The save path, over and over: loads the site database beside the given
// folder's stand-in executable, then saves list A and list B in turn until it
// is killed. Writes one byte to stdout once the first save begins and, with
// --report-saves, one more after each save, so that a test can time them.
// With --check it is the next start instead: it loads the database as the
// program starts (a cut save undone first) and prints which list it shows.
//   save_loop <folder> [--report-saves]
//   save_loop <folder> --check   prints "A", "B", "other <entries>" or
//                                "error <class> <message>"
// QUORVEL_TEST_WRITE_MICROS=<n> (this driver's own knob) slows every write
// of a file: each goes in pieces of 512 bytes, n microseconds apart, so that a
// kill lands inside the writing of the file however fast the disk is.
#include "platform/ExecutablePath.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "tests/robustness/KillLists.h"
#include "tests/sitedb/FakeWindows.h"
#include "sitedb/SiteDatabase.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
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

bool Holds(const TSiteList& sites, const std::vector<KillEntry>& list)
{
    if (sites.Count() != static_cast<int>(list.size()))
        return false;
    for (int i = 0; i < sites.Count(); ++i) {
        const KillEntry& e = list[static_cast<std::size_t>(i)];
        if (sites.Caption(i) != e.caption || sites.SubItemCount(i) != static_cast<int>(e.subItems.size()))
            return false;
        for (int j = 0; j < sites.SubItemCount(i); ++j)
            if (sites.SubItem(i, j) != e.subItems[static_cast<std::size_t>(j)])
                return false;
    }
    return true;
}

class SlowWrites : public FileSystem {
public:
    explicit SlowWrites(useconds_t micros) : micros_(micros) {}
    ssize_t Write(int fd, const void* buffer, size_t count) override
    {
        ::usleep(micros_);
        return FileSystem::Write(fd, buffer, std::min<size_t>(count, 512));
    }

private:
    useconds_t micros_;
};

} // namespace

int main(int argc, char** argv)
{
    const std::string option = argc == 3 ? argv[2] : "";
    const bool reportSaves = option == "--report-saves";
    const bool check = option == "--check";
    const bool saveOnce = option == "--save-once";
    if (argc != 2 && !reportSaves && !check && !saveOnce) {
        std::fprintf(stderr, "usage: %s <folder> [--report-saves | --check | --save-once]\n", argv[0]);
        return 2;
    }
    std::optional<SlowWrites> slow;
    std::optional<ScopedFileSystem> slowed;
    if (const char* micros = std::getenv("QUORVEL_TEST_WRITE_MICROS")) {
        slow.emplace(static_cast<useconds_t>(std::strtoul(micros, nullptr, 10)));
        slowed.emplace(*slow);
    }
    ScopedExecutablePath exe(std::string(argv[1]) + "/quorvel");
    TSiteList sites;
    FakeMainWindow window; // no window at all: nothing selected, No to every question
    TSiteDatabase database(sites, window);
    const std::vector<KillEntry> lists[2] = {KillList('A'), KillList('B')};
    if (check) {
        try {
            database.LoadSiteDatabase();
        } catch (const Exception& e) {
            std::printf("error %s %s\n", e.ClassName(), e.Message().c_str());
            return 0;
        }
        if (Holds(sites, lists[0]))
            std::printf("A\n");
        else if (Holds(sites, lists[1]))
            std::printf("B\n");
        else
            std::printf("other %d\n", sites.Count());
        return 0;
    }
    try {
        database.LoadSiteDatabase();
        int next = sites.Count() == static_cast<int>(lists[0].size()) ? 1 : 0;
        Fill(sites, lists[next]);
        if (!saveOnce && ::write(1, "r", 1) != 1)
            return 1;
        for (;;) {
            database.SaveSiteDatabase();
            if (saveOnce) {
                std::printf("saved\n");
                return 0;
            }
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
