// One save of the site database in a process of its own, for the tests that
// must run it as another user: loads the database beside the given folder's
// stand-in executable, waits for a line on stdin (the test may change the file
// meanwhile), then saves one fixed list.
//   save_driver <folder>   prints "loaded ok" or "loaded <error class>", then,
//                          after the line, "ok" or "<error class> <message>",
//                          then "notice <text>" for each notice the load and
//                          the save showed, in order (line breaks as spaces)
//   save_driver --uid      prints the effective user id
//   save_driver --export <page> <folder> [times]
//                          prints "ready", then, after the line, exports the
//                          fixed list to <page> (the database being the one
//                          beside the folder's stand-in executable) and
//                          prints "ok", "refused" (the page would be the
//                          database) or "<error class> <message>"; exported
//                          more times, it removes each page of its own it
//                          wrote, and prints "<count> <outcome>" for each
//                          outcome, joined by "; "
//   save_driver --swap <page> <target> <stop>
//                          until <stop> exists, puts a link to <target> at
//                          <page> and removes it again, over and over;
//                          prints "swapping" after the first, and "swapped
//                          <count>" at the end
#include "export/HtmlExport.h"
#include "platform/ExecutablePath.h"
#include "platform/Exceptions.h"
#include "tests/sitedb/FakeWindows.h"
#include "tests/robustness/SaveDriverList.h"
#include "sitedb/SiteDatabase.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// "ok", or what was raised.
template <typename F>
std::string Outcome(F&& f)
{
    try {
        f();
    } catch (const Exception& e) {
        return std::string(e.ClassName()) + " " + e.Message();
    }
    return "ok";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--uid") == 0) {
        std::printf("%u\n", static_cast<unsigned>(::geteuid()));
        return 0;
    }
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "--export") == 0) {
        ScopedExecutablePath exe(std::string(argv[3]) + "/quorvel");
        const int times = argc == 5 ? std::atoi(argv[4]) : 1;
        TSiteList sites;
        for (const auto& [caption, url] : SaveDriverList())
            sites.AppendEntries({{caption, url}});
        std::printf("ready\n");
        std::fflush(stdout);
        char line[16];
        if (!std::fgets(line, sizeof line, stdin))
            return 1;
        std::map<std::string, int> outcomes;
        for (int i = 0; i < times; ++i) {
            bool written = false;
            const std::string outcome =
                Outcome([&] { written = SaveExportDocument(argv[2], BuildExportDocument(sites)); });
            ++outcomes[outcome == "ok" && !written ? "refused" : outcome];
            struct stat st;
            if (times > 1 && ::lstat(argv[2], &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
                ::unlink(argv[2]);
        }
        std::string told;
        for (const auto& [outcome, count] : outcomes)
            told += (told.empty() ? "" : "; ") + (times > 1 ? std::to_string(count) + " " : "") + outcome;
        std::printf("%s\n", told.c_str());
        return 0;
    }
    if (argc == 5 && std::strcmp(argv[1], "--swap") == 0) {
        const std::string page = argv[2], made = page + ".swap";
        int swapped = 0;
        struct stat st;
        while (::stat(argv[4], &st) != 0) {
            ::unlink(made.c_str());
            if (::symlink(argv[3], made.c_str()) == 0 && ::rename(made.c_str(), page.c_str()) == 0 && ++swapped == 1) {
                std::printf("swapping\n");
                std::fflush(stdout);
            }
            ::unlink(page.c_str());
        }
        ::unlink(made.c_str());
        std::printf("swapped %d\n", swapped);
        return 0;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder> | --uid | --export <page> <folder>\n", argv[0]);
        return 2;
    }
    ScopedExecutablePath exe(std::string(argv[1]) + "/quorvel");
    TSiteList sites;
    StepLog log;
    FakeMainWindow window(&log); // no window at all: nothing selected, No to every question
    TSiteDatabase database(sites, window);
    const std::string loaded = Outcome([&] { database.LoadSiteDatabase(); });
    std::printf("loaded %s\n", loaded == "ok" ? "ok" : loaded.substr(0, loaded.find(' ')).c_str());
    std::fflush(stdout);

    char line[16];
    if (!std::fgets(line, sizeof line, stdin))
        return 1;
    sites.RemoveAll();
    for (const auto& [caption, url] : SaveDriverList())
        sites.AppendEntries({{caption, url}});
    std::printf("%s\n", Outcome([&] { database.SaveSiteDatabase(); }).c_str());
    for (std::string step : log.steps) {
        if (step.rfind("notice ", 0) != 0)
            continue;
        for (char& c : step)
            if (c == '\n')
                c = ' ';
        std::printf("%s\n", step.c_str());
    }
    return 0;
}
