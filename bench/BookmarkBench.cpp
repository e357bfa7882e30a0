// The bookmark reader on a browser's exported bookmarks file of the generated
// sites, against the one save that adding all of them then costs.
#include "bench/BenchData.h"
#include "import/BookmarkFile.h"
#include "export/HtmlExport.h"
#include "sitedb/SiteList.h"
#include "listfile/TListViewExUnit.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>

namespace {

// What the import command gives the reader.
BookmarkLimits ProgramLimits()
{
    return {static_cast<std::size_t>(kMaxStoredText), kDefaultLoadMemoryLimit, &LoadCost};
}

struct BookmarkBenchFile {
    std::string path;
    std::size_t bytes = 0;
    std::size_t icons = 0;
};

// A favicon as browsers store it: a PNG of 16 by 16 or 32 by 32 pixels as a
// data URL, 0.5 to 3 KB of base64.
std::string Icon(std::mt19937_64& random)
{
    static const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string icon = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAABAAAAAQCAYAAAAf8/9h";
    const std::size_t length = 500 + random() % 2500;
    while (icon.size() < length)
        icon += kBase64[random() % 64];
    icon += "==";
    return icon;
}

template <typename... Parts>
void Append(std::string& page, const Parts&... parts)
{
    (page.append(parts), ...);
}

// The generated sites as the page every browser exports: folders of 20 to 200
// links, each with its H3 title, nested three deep at most, separators now and
// then, dates on every link and a favicon on every fourth.
const BookmarkBenchFile& BookmarksOf(int count)
{
    static std::map<int, std::unique_ptr<BookmarkBenchFile>> files;
    std::unique_ptr<BookmarkBenchFile>& slot = files[count];
    if (slot)
        return *slot;
    auto file = std::make_unique<BookmarkBenchFile>();
    const std::vector<GeneratedSite>& sites = BenchListOf(count).sites;
    std::mt19937_64 random(20240611); // the engine's numbers are fixed by the standard
    std::string page = "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n"
                       "<!-- This is an automatically generated file.\n"
                       "     It will be read and overwritten.\n"
                       "     DO NOT EDIT! -->\n"
                       "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n"
                       "<TITLE>Bookmarks</TITLE>\n<H1>Bookmarks</H1>\n<DL><p>\n";
    int depth = 1;
    std::size_t left = 0; // links until the folder closes
    const auto indent = [&depth] { return std::string(4 * static_cast<std::size_t>(depth), ' '); };
    for (std::size_t i = 0; i < sites.size(); ++i) {
        if (left == 0) {
            if (depth > 1 && random() % 2 == 0) {
                --depth;
                Append(page, indent(), "</DL><p>\n");
            }
            if (depth < 4) {
                Append(page, indent(), "<DT><H3 ADD_DATE=\"1700000000\" LAST_MODIFIED=\"1700000100\">",
                       EscapeHtmlText(sites[i].name), "</H3>\n", indent(), "<DL><p>\n");
                ++depth;
            }
            left = 20 + random() % 181;
        }
        --left;
        if (random() % 50 == 0)
            Append(page, indent(), "<HR>\n");
        Append(page, indent(), "<DT><A HREF=\"", EscapeHtmlText(sites[i].url), "\" ADD_DATE=\"",
               std::to_string(1600000000 + i), "\" LAST_MODIFIED=\"", std::to_string(1600000500 + i), "\"");
        if (i % 4 == 0) {
            Append(page, " ICON=\"", Icon(random), "\"");
            ++file->icons;
        }
        Append(page, ">", EscapeHtmlText(sites[i].name), "</A>\n");
    }
    while (depth-- > 1)
        Append(page, indent(), "</DL><p>\n");
    page += "</DL>\n";

    file->path = (std::filesystem::path(BenchFolder()) / ("bookmarks-" + std::to_string(count) + ".html")).string();
    std::ofstream(file->path, std::ios::binary | std::ios::trunc).write(page.data(), static_cast<std::streamsize>(page.size()));
    file->bytes = page.size();
    slot = std::move(file);
    return *slot;
}

void ImportBookmarks(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const BookmarkBenchFile& file = BookmarksOf(n);
    ImportedSites got;
    for (auto _ : state)
        got = ReadBookmarksFile(file.path, ProgramLimits());
    // Every generated site comes back, unless its URL came up before.
    const GeneratedSite& last = BenchListOf(n).sites.back();
    if (got.sites.size() + got.duplicates != static_cast<std::size_t>(n) || got.sites.back().name != last.name ||
        got.sites.back().url != last.url)
        state.SkipWithError("the reader gave other sites");
    state.counters["file_MB"] = static_cast<double>(file.bytes) / 1e6;
    state.counters["icons"] = static_cast<double>(file.icons);
    state.counters["sites"] = static_cast<double>(got.sites.size());
}

// The sites that file gives, added to an empty list and saved as every
// change is: one crash-safe save of the whole list.
void ImportSave_Baseline(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    TSiteList list;
    const ImportedSites import = ReadBookmarksFile(BookmarksOf(n).path, ProgramLimits());
    list.AppendEntries(import.sites);
    const std::string path = ScratchFolder("import-save-" + std::to_string(n)) + "/sitedb.dat";
    ListViewSaveToFile(&list, path, true); // the save always replaces a file
    for (auto _ : state)
        ListViewSaveToFile(&list, path, true);
    state.counters["sites"] = static_cast<double>(list.Count());
}

} // namespace

#define IMPORT_BENCH(fn) BENCHMARK(fn)->Arg(1000)->Arg(10000)->Arg(100000)->UseRealTime()->Unit(benchmark::kMillisecond)
IMPORT_BENCH(ImportBookmarks);
IMPORT_BENCH(ImportSave_Baseline);
