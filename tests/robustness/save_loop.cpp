// The save path, over and over: loads the site database beside the given
// folder's stand-in executable, then saves list A and list B in turn until it
// is killed. Writes one byte to stdout once the first save begins.
//   save_loop <folder>
#include "ExecutablePath.h"
#include "Exceptions.h"
#include "KillLists.h"
#include "SiteDatabase.h"

#include <cstdio>
#include <unistd.h>

namespace {

class NoWindow : public TMainWindowAccess {
public:
    void SetCountLabel(const QString&) override {}
    int SelectedRow() const override { return -1; }
    bool ConfirmDeleteAll(const QString&) override { return false; }
};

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
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    ScopedExecutablePath exe(std::string(argv[1]) + "/quorvel");
    TSiteList sites;
    NoWindow window;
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
            next = 1 - next;
            Fill(sites, lists[next]);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "save_loop: %s\n", e.what());
        return 1;
    }
}
