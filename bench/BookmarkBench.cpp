// The bookmark reader on a browser's exported bookmarks file of the generated
// sites, against the one save that adding all of them then costs.
#include "bench/BenchData.h"
#include "tests/support/PlacesSchema.h"
#include "import/BookmarkFile.h"
#include "import/DroppedFile.h"
#include "import/SiteReaders.h"
#include "export/HtmlExport.h"
#include "sitedb/SiteList.h"
#include "listfile/TListViewExUnit.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <functional>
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

// Each generated file is made once a size (of the kind Kind names) and kept
// for every benchmark that reads it.
template <class Kind, class Make>
const BookmarkBenchFile& MadeOnce(int count, Make make)
{
    static std::map<int, std::unique_ptr<BookmarkBenchFile>> files;
    std::unique_ptr<BookmarkBenchFile>& slot = files[count];
    if (!slot) {
        auto file = std::make_unique<BookmarkBenchFile>();
        make(count, *file);
        slot = std::move(file);
    }
    return *slot;
}

// The generated sites as the page every browser exports: folders of 20 to 200
// links, each with its H3 title, nested three deep at most, separators now and
// then, dates on every link and a favicon on every fourth.
const BookmarkBenchFile& BookmarksOf(int count)
{
    return MadeOnce<struct BookmarksOfTag>(count, [](int count, BookmarkBenchFile& file) {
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
                ++file.icons;
            }
            Append(page, ">", EscapeHtmlText(sites[i].name), "</A>\n");
        }
        while (depth-- > 1)
            Append(page, indent(), "</DL><p>\n");
        page += "</DL>\n";

        file.path = (std::filesystem::path(BenchFolder()) / ("bookmarks-" + std::to_string(count) + ".html")).string();
        std::ofstream(file.path, std::ios::binary | std::ios::trunc).write(page.data(), static_cast<std::streamsize>(page.size()));
        file.bytes = page.size();
    });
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

// JSON's escapes of a text, as Chromium's writer makes them (it writes '<'
// as \u003C too).
std::string JsonText(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out += '\\', out += c;
        else if (c == '<')
            out += "\\u003C";
        else if (static_cast<unsigned char>(c) < 0x20)
            out += "\\u00" + std::string(1, "0123456789abcdef"[c >> 4]) + "0123456789abcdef"[c & 15];
        else
            out += c;
    }
    return out + '"';
}

// The generated sites as Chromium keeps them: its Bookmarks file, folders of
// 20 to 200 bookmarks nested three deep at most in the bookmarks bar, each
// node with the fields Chromium writes (dates, a GUID, an id; a meta_info on
// every tenth), as it indents them.
const BookmarkBenchFile& ChromiumOf(int count)
{
    return MadeOnce<struct ChromiumOfTag>(count, [](int count, BookmarkBenchFile& file) {
        const std::vector<GeneratedSite>& sites = BenchListOf(count).sites;
        std::mt19937_64 random(20240611);
        int id = 10;
        const auto guid = [&] {
            char text[40];
            std::snprintf(text, sizeof text, "%08x-%04x-4%03x-a%03x-%012llx", static_cast<unsigned>(random()),
                          static_cast<unsigned>(random() & 0xFFFF), static_cast<unsigned>(random() & 0xFFF),
                          static_cast<unsigned>(random() & 0xFFF), static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
            return std::string(text);
        };
        const auto node = [&](const std::string& indent, const std::string& fields) {
            return indent + "{\n" + indent + "   \"date_added\": \"13300000000" + std::to_string(100000 + id) +
                   "\",\n" + indent + "   \"date_last_used\": \"0\",\n" + indent + "   \"guid\": \"" + guid() + "\",\n" +
                   indent + "   \"id\": \"" + std::to_string(id++) + "\",\n" + fields + indent + "}";
        };
        std::string page = "{\n   \"checksum\": \"4f2b1c0e9d8a7b6c5d4e3f2a1b0c9d8e\",\n   \"roots\": {\n"
                           "      \"bookmark_bar\": {\n         \"children\": [ ";
        std::size_t i = 0;
        // A folder of the sites from i on, `depth` deep.
        std::function<void(int, const std::string&)> folder = [&](int depth, const std::string& indent) {
            const std::size_t end = std::min(sites.size(), i + 20 + random() % 181);
            bool first = true;
            while (i < end) {
                if (!first)
                    page += ", ";
                first = false;
                if (depth < 3 && random() % 8 == 0) {
                    const std::string name = sites[i].name;
                    page += indent + "{\n" + indent + "   \"children\": [ ";
                    folder(depth + 1, indent + "   ");
                    page += " ],\n" + indent + "   \"id\": \"" + std::to_string(id++) + "\",\n" + indent +
                            "   \"name\": " + JsonText(name) + ",\n" + indent + "   \"type\": \"folder\"\n" + indent + "}";
                    continue;
                }
                std::string fields;
                if (i % 10 == 0)
                    fields += indent + "   \"meta_info\": {\n" + indent + "      \"power_bookmark_meta\": \"\"\n" + indent +
                              "   },\n";
                fields += indent + "   \"name\": " + JsonText(sites[i].name) + ",\n" + indent + "   \"type\": \"url\",\n" +
                          indent + "   \"url\": " + JsonText(sites[i].url) + "\n";
                page += node(indent, fields);
                ++i;
            }
        };
        while (i < sites.size()) {
            if (i > 0)
                page += ", ";
            folder(0, "         ");
        }
        page += " ],\n         \"id\": \"1\",\n         \"name\": \"Bookmarks bar\",\n         \"type\": \"folder\"\n"
                "      },\n      \"other\": {\n         \"children\": [  ],\n         \"id\": \"2\",\n"
                "         \"name\": \"Other bookmarks\",\n         \"type\": \"folder\"\n      },\n"
                "      \"synced\": {\n         \"children\": [  ],\n         \"id\": \"3\",\n"
                "         \"name\": \"Mobile bookmarks\",\n         \"type\": \"folder\"\n      }\n   },\n"
                "   \"sync_metadata\": \"" + std::string(4 * sites.size(), 'A') + "\",\n   \"version\": 1\n}\n";
        const std::string folderPath = ScratchFolder("chromium-" + std::to_string(count));
        file.path = folderPath + "/Bookmarks";
        std::ofstream(file.path, std::ios::binary | std::ios::trunc).write(page.data(), static_cast<std::streamsize>(page.size()));
        file.bytes = page.size();
    });
}

void Exec(sqlite3* db, const char* sql)
{
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
}

// The generated sites as Firefox keeps them: places.sqlite with Firefox's
// tables and indexes, the bookmarks in folders of 20 to 200 under the
// toolbar (the order of the sites is then the order Firefox shows), each
// page with the history row it has.
const BookmarkBenchFile& PlacesOf(int count)
{
    return MadeOnce<struct PlacesOfTag>(count, [](int count, BookmarkBenchFile& file) {
        const std::vector<GeneratedSite>& sites = BenchListOf(count).sites;
        file.path = ScratchFolder("places-" + std::to_string(count)) + "/places.sqlite";
        std::filesystem::remove(file.path);
        sqlite3* db = nullptr;
        sqlite3_open(file.path.c_str(), &db);
        Exec(db, kPlacesTables);
        Exec(db, R"(
    BEGIN;
    INSERT INTO moz_bookmarks (id, type, parent, position, title, guid) VALUES
      (1, 2, 0, 0, '', 'root________'), (2, 2, 1, 0, 'menu', 'menu________'), (3, 2, 1, 1, 'toolbar', 'toolbar_____'),
      (4, 2, 1, 2, 'tags', 'tags________'), (5, 2, 1, 3, 'unfiled', 'unfiled_____'), (6, 2, 1, 4, 'mobile', 'mobile______');
    )");
        sqlite3_stmt* place = nullptr;
        sqlite3_stmt* mark = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO moz_places (id, url, title, guid, url_hash, frecency) VALUES (?, ?, ?, ?, ?, 100)",
                           -1, &place, nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO moz_bookmarks (id, type, fk, parent, position, title, guid, dateAdded, "
                               "lastModified) VALUES (?, ?, ?, ?, ?, ?, ?, 1600000000000000, 1600000000000000)",
                           -1, &mark, nullptr);
        // A row of moz_bookmarks: a folder (type 2, no place) or a bookmark
        // (type 1) of place fk.
        const auto addMark = [mark](int id, int type, int fk, int parent, int position, const std::string& title,
                                    const std::string& guid) {
            sqlite3_bind_int(mark, 1, id);
            sqlite3_bind_int(mark, 2, type);
            if (fk > 0)
                sqlite3_bind_int(mark, 3, fk);
            else
                sqlite3_bind_null(mark, 3);
            sqlite3_bind_int(mark, 4, parent);
            sqlite3_bind_int(mark, 5, position);
            sqlite3_bind_text(mark, 6, title.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(mark, 7, guid.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(mark);
            sqlite3_reset(mark);
        };
        std::mt19937_64 random(20240611);
        int id = 100;
        int parent = 3, position = 0, parentPosition = 0;
        std::size_t left = 0;
        for (std::size_t i = 0; i < sites.size(); ++i) {
            if (left == 0) { // a new folder on the toolbar
                const int root = 3;
                ++id;
                addMark(id, 2, 0, root, parentPosition++, sites[i].name, "f" + std::to_string(id));
                parent = id;
                position = 0;
                left = 20 + random() % 181;
            }
            --left;
            const int placeId = static_cast<int>(i) + 1;
            sqlite3_bind_int(place, 1, placeId);
            sqlite3_bind_text(place, 2, sites[i].url.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(place, 3, sites[i].name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(place, 4, ("p" + std::to_string(placeId)).c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(place, 5, static_cast<sqlite3_int64>(random() >> 16));
            sqlite3_step(place);
            sqlite3_reset(place);
            ++id;
            addMark(id, 1, placeId, parent, position++, sites[i].name, "b" + std::to_string(id));
        }
        sqlite3_finalize(place);
        sqlite3_finalize(mark);
        Exec(db, "COMMIT;");
        sqlite3_close(db);
        file.bytes = std::filesystem::file_size(file.path);
    });
}

// A browser's store read as a drop reads it: opened, its reader found in the
// table, read.
ImportedSites ReadAsDropped(const std::string& path)
{
    const DroppedFile file = OpenDroppedFile(path);
    const SiteReader* reader = ReaderFor(*file.stream);
    if (!reader)
        throw std::runtime_error("no reader takes " + path);
    return reader->read({*file.stream, file.path}, ProgramLimits(), {});
}

void ImportStore(benchmark::State& state, const BookmarkBenchFile& file)
{
    const int n = static_cast<int>(state.range(0));
    ImportedSites got;
    for (auto _ : state)
        got = ReadAsDropped(file.path);
    // Every generated site comes back, in the order it was stored, unless its
    // URL came up before.
    const GeneratedSite& last = BenchListOf(n).sites.back();
    if (got.sites.size() + got.duplicates != static_cast<std::size_t>(n) || got.sites.empty() ||
        got.sites.back().name != last.name || got.sites.back().url != last.url)
        state.SkipWithError("the reader gave other sites");
    state.counters["file_MB"] = static_cast<double>(file.bytes) / 1e6;
    state.counters["sites"] = static_cast<double>(got.sites.size());
}

void ImportChromium(benchmark::State& state) { ImportStore(state, ChromiumOf(static_cast<int>(state.range(0)))); }

void ImportPlaces(benchmark::State& state) { ImportStore(state, PlacesOf(static_cast<int>(state.range(0)))); }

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
IMPORT_BENCH(ImportChromium);
IMPORT_BENCH(ImportPlaces);
IMPORT_BENCH(ImportSave_Baseline);
