// One save of the site database in a process of its own, for the tests that
// must run it as another user: loads the database beside the given folder's
// stand-in executable, waits for a line on stdin (the test may change the file
// meanwhile), then saves one fixed list.
//   save_driver <folder>   prints "loaded ok" or "loaded <error class>", then,
//                          after the line, "ok" or "<error class> <message>",
//                          then "notice <text>" for each notice the load and
//                          the save showed, in order (line breaks as spaces)
//   save_driver --uid      prints the effective user id
#include "platform/ExecutablePath.h"
#include "platform/Exceptions.h"
#include "tests/sitedb/FakeWindows.h"
#include "tests/robustness/SaveDriverList.h"
#include "sitedb/SiteDatabase.h"

#include <cstdio>
#include <cstring>
#include <string>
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
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder> | --uid\n", argv[0]);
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
