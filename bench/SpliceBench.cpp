// What each command costs at 1,000 to 1,000,000 sites, against one whole
// deflate (level 9, window 15, memory level 8) of the same records in the
// same run.
//
// The splice alone: Delete Entry (first, middle, last row), Add, Update of
// the first row, the first Add right after the load, the load with the
// index of the blocks against the load alone, the size after random
// commands against one deflate of the final records, and the first save's
// read of the file that tells another program's change in place (its CRC-32
// against the load's). The commands run on the real site list (its change
// notes) and the kept body; processor time of this one thread, fastest of
// the repetitions.
//
// The whole command: the same commands through the site database, from the
// command to the file renamed into place (the splice and the crash-safe
// write with its fsyncs), the first Add and the close right after start-up,
// the close after a command, an import of 1,000 new sites, and the load;
// wall clock, the fastest and the slowest of the repetitions.
//
// The peer: the same commands on a SQLite table of the same sites (one
// transaction a command, synchronous=FULL, the rollback journal), wall clock.
//
// In processes of their own (quorvel_startup_probe beside this program): the
// program's peak memory once its window is shown, against the allowance,
// and the event loop's longest wait in the window during a Delete Entry of
// the first row.
//
//   quorvel_splice_bench [--sizes=1000,10000,...] [--commands=N] [--repetitions=N]
//                        [--bench_folder=DIR]
#include "bench/BenchAccess.h"
#include "bench/BenchData.h"
#include "bench/SiteGenerator.h"
#include "tests/support/DeflateWith.h"
#include "platform/ExecutablePath.h"
#include "sitedb/SiteDatabase.h"
#include "listfile/KeptBody.h"
#include "listfile/TListViewExUnit.h"
#include "platform/FileSystem.h"
#include "platform/KeptStream.h"
#include "platform/Stream.h"
#include "sitedb/SiteList.h"

#include <QCoreApplication>
#include <sqlite3.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

double CpuSeconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double Timed(const std::function<void()>& run)
{
    const double start = CpuSeconds();
    run();
    return CpuSeconds() - start;
}

std::vector<std::uint8_t> Records(const TListItems& items)
{
    TMemoryStream plain;
    ListViewSaveToStream(&items, &plain, false);
    return std::vector<std::uint8_t>(plain.Bytes().begin() + kHeaderSize, plain.Bytes().end());
}

// The file of the list: the header, then the stream.
TMemoryStream FileOf(int count, const std::vector<std::uint8_t>& stream)
{
    TMemoryStream file;
    WriteListFileHeader(file, true, count);
    file.WriteBuffer(stream.data(), static_cast<std::int64_t>(stream.size()));
    file.Seek(0);
    return file;
}

struct Args {
    std::vector<int> sizes{1000, 10000, 100000, 1000000};
    int commands = 10000;
    int repetitions = 5;
    std::string folder;
};

Args Parse(int argc, char** argv)
{
    Args args;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--sizes=", 0) == 0) {
            args.sizes.clear();
            std::size_t at = 8;
            while (at < a.size()) {
                const std::size_t comma = a.find(',', at);
                args.sizes.push_back(std::stoi(a.substr(at, comma - at)));
                at = comma == std::string::npos ? a.size() : comma + 1;
            }
        } else if (a.rfind("--commands=", 0) == 0) {
            args.commands = std::stoi(a.substr(11));
        } else if (a.rfind("--repetitions=", 0) == 0) {
            args.repetitions = std::stoi(a.substr(14));
        } else if (a.rfind("--bench_folder=", 0) == 0) {
            args.folder = a.substr(15);
        }
    }
    return args;
}


double WallSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The fastest and the slowest of some runs.
struct Spread {
    double fastest = 1e9;
    double slowest = 0;
    int runs = 0;
    void Add(double seconds)
    {
        fastest = std::min(fastest, seconds);
        slowest = std::max(slowest, seconds);
        ++runs;
    }
};

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush())
        throw std::runtime_error("cannot write " + path);
}

// A folder of its own under the bench folder holding the list file of the
// stream as our save writes it.
std::string ListFolder(const std::string& name, int n, const std::vector<std::uint8_t>& fileBytes)
{
    const std::string dir = ScratchFolder(name + "-" + std::to_string(n));
    WriteFile(dir + "/sitedb.dat", fileBytes);
    return dir;
}

// A row of wall-clock runs: the fastest / the slowest, and the slowest's
// ratio to the deflate.
struct WholeRow {
    int n;
    double deflate;
    const char* kind = "whole command";
    void operator()(const char* what, const Spread& s) const
    {
        std::printf("| %d | %.4f | %s: %s (%d run%s) | %.6f / %.6f | %.5fx |\n", n, deflate, kind, what, s.runs,
                    s.runs == 1 ? "" : "s", s.fastest, s.slowest, s.slowest / deflate);
        std::fflush(stdout);
    }
};

// The commands through the site database, each from the command to the file
// renamed into place, on the list file of the stream in a folder of its own.
// Gives whether the file holds the list at the end.
bool WholeCommands(int n, const std::vector<std::uint8_t>& fileBytes, double deflate, int repetitions)
{
    const std::string dir = ListFolder("commands", n, fileBytes);
    const ScopedExecutablePath exe(dir + "/quorvel");
    const WholeRow row{n, deflate};
    const auto timed = [](const std::function<void()>& command) {
        const double start = WallSeconds();
        command();
        return WallSeconds() - start;
    };
    const auto fill = [](BenchEntryWindow& w, int i) {
        w.fields[TEntryWindowAccess::Edit1] = QStringLiteral("A new site %1").arg(i);
        w.fields[TEntryWindowAccess::Edit2] = QStringLiteral("https://new.example.org/page/%1").arg(i);
    };
    bool right = true;
    // Fresh starts: the load, then the first Add; the load, then the close.
    Spread load, firstAdd, closeAtStart;
    for (int r = 0; r < repetitions; ++r) {
        {
            TSiteList sites;
            BenchMain main;
            TSiteDatabase db(sites, main);
            load.Add(timed([&] { db.LoadSiteDatabase(); }));
            right = right && db.KeptBody().Stream().Holds() && sites.Count() == n + r;
            BenchEntryWindow w;
            fill(w, r);
            firstAdd.Add(timed([&] { db.AddSite(w); }));
        }
        TSiteList sites;
        BenchMain main;
        TSiteDatabase db(sites, main);
        db.LoadSiteDatabase();
        closeAtStart.Add(timed([&] { db.SaveSiteDatabaseOnClose(); }));
    }
    row("the load (the file in the page cache)", load);
    row("the first Add right after start-up", firstAdd);
    row("the close right after start-up (nothing changed)", closeAtStart);

    // The commands in a row on one database.
    TSiteList sites;
    BenchMain main;
    TSiteDatabase db(sites, main);
    db.LoadSiteDatabase();
    BenchEntryWindow w;
    const auto each = [&](const char* what, const std::function<void(int)>& command) {
        Spread spread;
        for (int r = 0; r < repetitions; ++r)
            spread.Add(timed([&] { command(r); }));
        row(what, spread);
    };
    each("Delete Entry, first row", [&](int) {
        main.selected = 0;
        db.DeleteEntry();
    });
    each("Delete Entry, middle row", [&](int) {
        main.selected = sites.Count() / 2;
        db.DeleteEntry();
    });
    each("Delete Entry, last row", [&](int) {
        main.selected = sites.Count() - 1;
        db.DeleteEntry();
    });
    each("Add", [&](int r) {
        fill(w, 100 + r);
        db.AddSite(w);
    });
    each("Update, first row", [&](int r) {
        main.selected = 0;
        fill(w, 200 + r);
        db.UpdateSite(w);
    });
    {
        Spread closeAfter;
        for (int r = 0; r < repetitions; ++r) {
            fill(w, 300 + r);
            db.AddSite(w);
            closeAfter.Add(timed([&] { db.SaveSiteDatabaseOnClose(); }));
        }
        row("the close right after a command (nothing changed)", closeAfter);
    }
    {
        const int before = sites.Count();
        const std::string& bookmarks = NewSitesBookmarks(1000);
        Spread import;
        import.Add(timed([&] { db.ImportFile(bookmarks); }));
        row("an import of 1,000 new sites from a bookmarks file (read, append, save)", import);
        right = right && sites.Count() == before + 1000;
    }
    // The file holds exactly the list.
    TSiteList loaded;
    ListViewLoadFromFile(&loaded, dir + "/sitedb.dat");
    return right && Records(loaded) == Records(sites);
}

// The same commands on a SQLite table of the same sites, as a SQLite-based
// keeper saves: one transaction a command (each statement its own), the
// rollback journal, synchronous=FULL.
void SqlitePeer(int n, const std::vector<GeneratedSite>& generated, double deflate, int repetitions)
{
    const std::string path = ScratchFolder("sqlite-" + std::to_string(n)) + "/sites.sqlite";
    const auto exec = [](sqlite3* db, const char* sql) {
        if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db));
    };
    const auto open = [&] {
        sqlite3* db = nullptr;
        if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
            throw std::runtime_error("cannot open " + path);
        exec(db, "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL");
        return db;
    };
    sqlite3* db = open();
    exec(db, "CREATE TABLE sites (id INTEGER PRIMARY KEY, name TEXT NOT NULL, url TEXT NOT NULL)");
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO sites (name, url) VALUES (?, ?)", -1, &ins, nullptr);
    exec(db, "BEGIN");
    for (const GeneratedSite& g : generated) {
        sqlite3_bind_text(ins, 1, g.name.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(ins, 2, g.url.c_str(), -1, SQLITE_STATIC);
        sqlite3_step(ins);
        sqlite3_reset(ins);
    }
    exec(db, "COMMIT");
    std::vector<sqlite3_int64> ids(generated.size()); // the rows in order
    for (std::size_t i = 0; i < ids.size(); ++i)
        ids[i] = static_cast<sqlite3_int64>(i + 1);
    sqlite3_stmt* del = nullptr;
    sqlite3_stmt* upd = nullptr;
    sqlite3_prepare_v2(db, "DELETE FROM sites WHERE id = ?", -1, &del, nullptr);
    sqlite3_prepare_v2(db, "UPDATE sites SET name = ?, url = ? WHERE id = ?", -1, &upd, nullptr);
    const auto step = [&](sqlite3_stmt* st) {
        if (sqlite3_step(st) != SQLITE_DONE)
            throw std::runtime_error(sqlite3_errmsg(db));
        sqlite3_reset(st);
    };
    const WholeRow row{n, deflate, "SQLite peer"};
    const auto each = [&](const char* what, const std::function<void(int)>& command) {
        Spread spread;
        for (int r = 0; r < repetitions; ++r) {
            const double start = WallSeconds();
            command(r);
            spread.Add(WallSeconds() - start);
        }
        row(what, spread);
    };
    const auto remove = [&](std::size_t at) {
        sqlite3_bind_int64(del, 1, ids[at]);
        step(del);
    };
    each("Delete, first row", [&](int r) { remove(static_cast<std::size_t>(r)); });
    ids.erase(ids.begin(), ids.begin() + repetitions);
    each("Delete, middle row", [&](int r) { remove(ids.size() / 2 - static_cast<std::size_t>(r)); });
    ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(ids.size() / 2) - repetitions + 1,
              ids.begin() + static_cast<std::ptrdiff_t>(ids.size() / 2) + 1);
    each("Delete, last row", [&](int r) { remove(ids.size() - 1 - static_cast<std::size_t>(r)); });
    ids.resize(ids.size() - static_cast<std::size_t>(repetitions));
    each("Add", [&](int r) {
        const std::string name = "A new site " + std::to_string(r);
        const std::string url = "https://new.example.org/page/" + std::to_string(r);
        sqlite3_bind_text(ins, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 2, url.c_str(), -1, SQLITE_TRANSIENT);
        step(ins);
    });
    each("Update, first row", [&](int r) {
        const std::string name = "Another name " + std::to_string(r);
        const std::string url = "https://www.example.org/another/" + std::to_string(r);
        sqlite3_bind_text(upd, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(upd, 2, url.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(upd, 3, ids.front());
        step(upd);
    });
    sqlite3_finalize(ins);
    sqlite3_finalize(del);
    sqlite3_finalize(upd);
    sqlite3_close(db);
    const auto expected = static_cast<sqlite3_int64>(generated.size()) - 3 * repetitions + repetitions;
    each("the load (open, read every row in order)", [&](int) {
        sqlite3* again = open();
        sqlite3_stmt* all = nullptr;
        sqlite3_prepare_v2(again, "SELECT name, url FROM sites ORDER BY id", -1, &all, nullptr);
        std::vector<std::pair<std::string, std::string>> rows;
        while (sqlite3_step(all) == SQLITE_ROW)
            rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(all, 0)),
                              reinterpret_cast<const char*>(sqlite3_column_text(all, 1)));
        sqlite3_finalize(all);
        sqlite3_close(again);
        if (static_cast<sqlite3_int64>(rows.size()) != expected)
            throw std::runtime_error("the peer's table lost rows");
    });
}

// Peak memory once the window is shown against the allowance, and the
// event loop's longest wait in the window during a Delete Entry of the first
// row: medians of three processes each.
void ProbeRows(int n, const std::vector<std::uint8_t>& fileBytes, std::size_t textBytes, std::size_t streamBytes,
               std::size_t boundaries, double deflate)
{
    constexpr int kRuns = 3;
    const std::string empty = ScratchFolder("probe-empty");
    const std::string dir = ListFolder("probe", n, fileBytes);
    std::vector<double> none, ours, waits, idleWaits, commands;
    for (int r = 0; r < kRuns; ++r) {
        const auto a = RunProbe("app", empty);
        const auto b = RunProbe("app", dir);
        if (a.count("maxrss_kb") && b.count("maxrss_kb")) {
            none.push_back(a.at("maxrss_kb"));
            ours.push_back(b.at("maxrss_kb"));
        }
        const std::string waitDir = ListFolder("probe-delete", n, fileBytes);
        const auto d = RunProbe("delete", waitDir);
        if (d.count("longest_wait_s")) {
            waits.push_back(d.at("longest_wait_s"));
            idleWaits.push_back(d.at("idle_longest_wait_s"));
            commands.push_back(d.at("command_s"));
        }
    }
    if (none.empty() || waits.empty()) {
        std::printf("| %d | | (THE PROBE FAILED) | | |\n", n);
        return;
    }
    const double growth = (Median(ours) - Median(none)) * 1024;
    const double allowance = 2.0 * double(textBytes) + 64.0 * n + double(streamBytes) +
                             double(boundaries * sizeof(TKeptStream::Boundary));
    std::printf("| %d | | peak memory once the window is shown (ru_maxrss, median of %d): growth over no database "
                "(%.1f MiB) / allowance (2 x the texts %zu B + 64 B an entry + the stream %zu B + its index %zu B) | "
                "%.1f MiB / %.1f MiB | %.3fx of the allowance |\n",
                n, kRuns, Median(none) / 1024, textBytes, streamBytes, boundaries * sizeof(TKeptStream::Boundary),
                growth / 1048576, allowance / 1048576, growth / allowance);
    std::printf("| %d | %.4f | event loop's longest wait in the window during Delete Entry of the first row (median of "
                "%d; the longest of all; idle before it %.4f s; the click's own time %.4f s) | %.6f (%.6f) | %.5fx |\n",
                n, deflate, kRuns, Median(idleWaits), Median(commands), Median(waits),
                *std::max_element(waits.begin(), waits.end()), Median(waits) / deflate);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    Args args = Parse(argc, argv);
    TKeptStream::CheckEachSplice() = false;
    if (args.folder.empty())
        args.folder = SelfFolder() + "/../bench-data";
    std::filesystem::create_directories(args.folder);
    SetBenchFolder(std::filesystem::canonical(args.folder).string());
    int qtArgc = 1;
    QCoreApplication app(qtArgc, argv);
    std::printf("| sites | one whole deflate (s) | row | time (s) | ratio to the deflate |\n|---|---|---|---|---|\n");
    for (const int n : args.sizes) {
        const std::vector<GeneratedSite> generated = GenerateSites(n);
        std::vector<ImportedSite> sites;
        for (const GeneratedSite& g : generated)
            sites.push_back({g.name, g.url});
        TSiteList list;
        list.AppendEntries(sites);
        const std::vector<std::uint8_t> records = Records(list);
        std::vector<std::uint8_t> stream;
        double deflate = 1e9;
        for (int r = 0; r < std::max(1, n >= 1000000 ? 1 : args.repetitions); ++r)
            deflate = std::min(deflate, Timed([&] { stream = DeflateWith(records, {}); }));
        const auto row = [&](const char* what, double seconds) {
            std::printf("| %d | %.4f | %s | %.6f | %.5fx |\n", n, deflate, what, seconds, seconds / deflate);
            std::fflush(stdout);
        };
        // The load: with the index of the blocks, and alone.
        double loadAlone = 1e9, loadIndexed = 1e9;
        TKeptBody body;
        for (int r = 0; r < args.repetitions; ++r) {
            TSiteList plain;
            TMemoryStream file = FileOf(n, stream);
            loadAlone = std::min(loadAlone, Timed([&] { ListViewLoadFromStream(&plain, &file); }));
            TMemoryStream again = FileOf(n, stream);
            loadIndexed = std::min(loadIndexed, Timed([&] {
                ListViewLoadFromStream(&list, &again, kDefaultLoadMemoryLimit, &body.ForLoad());
            }));
            list.TakeChange();
        }
        row("load with the index of the blocks", loadIndexed);
        const std::size_t loadedBoundaries = body.Stream().Blocks().size();
        std::printf("| %d | | load with the index / the load alone | | %.3fx |\n", n, loadIndexed / loadAlone);
        // The same from a file: the load that notes the CRC-32 of the bytes
        // it reads against the load alone, and the first save's read of the
        // file again (in the page cache, as right after the load).
        {
            char name[] = "/tmp/quorvel-splice-bench-XXXXXX";
            const int fd = ::mkstemp(name);
            if (fd < 0)
                return 1;
            ::close(fd);
            TMemoryStream bytes = FileOf(n, stream);
            {
                FILE* out = std::fopen(name, "wb");
                std::fwrite(bytes.Bytes().data(), 1, bytes.Bytes().size(), out);
                std::fclose(out);
            }
            const FileIdentity identity = *RegularFileIdentity(name);
            double fileAlone = 1e9, fileChecked = 1e9, readAgain = 1e9;
            bool same = true;
            for (int r = 0; r < args.repetitions; ++r) {
                TSiteList plain;
                fileAlone = std::min(fileAlone, Timed([&] { ListViewLoadFromFile(&plain, name); }));
                std::optional<TReadCheck> loaded;
                fileChecked = std::min(fileChecked, Timed([&] {
                    ListViewLoadFromFile(&plain, name, kDefaultLoadMemoryLimit, nullptr, nullptr, &loaded);
                }));
                std::optional<TReadCheck> again;
                readAgain = std::min(readAgain, Timed([&] { again = ReadCheckOfFile(name, identity); }));
                same = same && loaded && again && *loaded == *again;
            }
            ::unlink(name);
            std::printf("| %d | | load from the file noting its CRC-32 / the load from the file alone | | %.3fx |\n", n,
                        fileChecked / fileAlone);
            row(same ? "first save's read of the file against the load's CRC-32"
                     : "first save's read of the file (CHECK VALUES DIFFER)",
                readAgain);
        }
        // Each command, then its save's splice, on the stream as loaded.
        const auto command = [&](const char* what, const std::function<void()>& change) {
            double best = 1e9;
            for (int r = 0; r < args.repetitions; ++r) {
                TMemoryStream file = FileOf(n, stream);
                ListViewLoadFromStream(&list, &file, kDefaultLoadMemoryLimit, &body.ForLoad());
                list.TakeChange();
                best = std::min(best, Timed([&] {
                    change();
                    body.Changed(list.TakeChange());
                    body.ForSave(list);
                }));
            }
            row(what, best);
        };
        command("Delete Entry, first row", [&] { list.RemoveEntry(0); });
        command("Delete Entry, middle row", [&] { list.RemoveEntry(n / 2); });
        command("Delete Entry, last row", [&] { list.RemoveEntry(n - 1); });
        command("Add (the first right after the load)", [&] {
            list.AppendEntries({{"A new site", "https://www.example.org/new/page"}});
        });
        {
            std::vector<ImportedSite> thousand;
            for (int i = 0; i < 1000; ++i)
                thousand.push_back({"Imported site " + std::to_string(i), "https://imported.example/" + std::to_string(i)});
            command("an import's append of 1,000 sites", [&] { list.AppendEntries(thousand); });
        }
        command("Update, first row", [&] {
            list.SetCaption(0, "Another name");
            list.SetUrl(0, "https://www.example.org/another/page");
        });
        // Random commands in a row, then the size against one deflate.
        {
            TMemoryStream file = FileOf(n, stream);
            ListViewLoadFromStream(&list, &file, kDefaultLoadMemoryLimit, &body.ForLoad());
            list.TakeChange();
            std::mt19937 rng(5);
            double slowest = 0;
            double total = 0;
            for (int i = 0; i < args.commands; ++i) {
                const int count = list.Count();
                const double t = Timed([&] {
                    switch (rng() % 4) {
                    case 0:
                        list.RemoveEntry(static_cast<int>(rng() % count));
                        break;
                    case 1:
                        list.SetCaption(static_cast<int>(rng() % count), "Renamed " + std::to_string(rng()));
                        break;
                    case 2:
                        list.AppendEntries({{"Added " + std::to_string(rng()), "https://added.example/" + std::to_string(rng())}});
                        break;
                    default:
                        list.SetUrl(static_cast<int>(rng() % count), "https://updated.example/" + std::to_string(rng()));
                        break;
                    }
                    body.Changed(list.TakeChange());
                    body.ForSave(list);
                });
                slowest = std::max(slowest, t);
                total += t;
            }
            const std::vector<std::uint8_t> final = Records(list);
            const std::size_t once = DeflateWith(final, {}).size();
            const bool right = body.Stream().Check(TItemRecords(list));
            std::printf("| %d | | size after %d random commands / one deflate of the final records%s | %zu / %zu | %.5fx |\n",
                        n, args.commands, right ? "" : " (DOES NOT INFLATE TO THE LIST)", body.Stream().Bytes().size(),
                        once, double(body.Stream().Bytes().size()) / double(once));
            row("random command, mean", total / args.commands);
            row("random command, slowest", slowest);
        }
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        std::printf("| %d | | this process's peak memory so far (ru_maxrss); the stream held, its index, the memory both take | "
                    "%ld KiB; %zu B, %zu boundaries, %zu B | |\n",
                    n, usage.ru_maxrss, body.Stream().Bytes().size(), body.Stream().Blocks().size(),
                    body.Stream().HeldBytes());
        std::fflush(stdout);
        const std::vector<std::uint8_t> fileBytes = FileOf(n, stream).Bytes();
        if (!WholeCommands(n, fileBytes, deflate, args.repetitions))
            std::printf("| %d | | whole commands: THE FILE DOES NOT HOLD THE LIST | | |\n", n);
        SqlitePeer(n, generated, deflate, args.repetitions);
        std::size_t textBytes = 0;
        for (const GeneratedSite& g : generated)
            textBytes += g.name.size() + g.url.size();
        ProbeRows(n, fileBytes, textBytes, stream.size(), loadedBoundaries, deflate);
    }
    return 0;
}
