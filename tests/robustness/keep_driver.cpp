// The site database of one folder in a process of its own, for the kept-copy
// cases that must run as another user: loads the database beside the folder's
// stand-in executable, then saves once for every line on stdin (the test may
// change the file in between), each time with one more entry, as the commands
// and the window's close do.
//   keep_driver <folder>   prints "loaded ok" or "loaded <error class>", then
//                          per line "ok" or "<error class> <message>"
#include "platform/ExecutablePath.h"
#include "platform/Exceptions.h"
#include "tests/sitedb/FakeWindows.h"
#include "sitedb/SiteDatabase.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    ScopedExecutablePath exe(std::string(argv[1]) + "/quorvel");
    TSiteList sites;
    FakeMainWindow window;
    TSiteDatabase database(sites, window);
    try {
        database.LoadSiteDatabase();
        std::printf("loaded ok\n");
    } catch (const Exception& e) {
        std::printf("loaded %s\n", e.ClassName());
    }
    std::fflush(stdout);
    char line[16];
    for (int n = 1; std::fgets(line, sizeof line, stdin); ++n) {
        sites.AppendEntries({{"Save " + std::to_string(n), "http://save" + std::to_string(n) + ".example/"}});
        try {
            database.SaveSiteDatabase();
            std::printf("ok\n");
        } catch (const Exception& e) {
            std::printf("%s %s\n", e.ClassName(), e.Message().c_str());
        }
        std::fflush(stdout);
    }
    return 0;
}
