// Runs the benchmarks, then the start-up probe in separate processes, and
// prints the ratio table as Markdown. Own options (before Google Benchmark's):
//   --bench_folder=DIR   where the generated databases go (default: beside the build)
//   --probe_runs=N       start-up runs per list size (default 9)
//   --no_probe           skip the start-up and memory figures
#include "bench/BenchData.h"
#include "platform/KeptStream.h"
#include "listfile/TListViewExUnit.h"

#include <QApplication>
#include <QtGlobal>
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/utsname.h>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

// An empty list gives NaN, since dereferencing `min_element` of an empty range would be undefined.
// The NaN then runs through the ratios and ends as "not measured" in `Met`.
double Min(const std::vector<double>& v) { return v.empty() ? NAN : *std::min_element(v.begin(), v.end()); }

// Keeps every repetition's time per iteration (seconds) and counters, and
// shows the usual console output too.
class Collector : public benchmark::ConsoleReporter {
public:
    // Called by the benchmark library while the benchmarks run, with one or more finished runs at
    // a time, so the samples of a key build up over several calls.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            // With repetitions the library also reports aggregates such as mean and standard
            // deviation. Those are no samples of their own and would distort the minimum. A run
            // without iterations would divide by zero below.
            if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0)
                continue;
            // The key is built from the function name and its argument alone, as in
            // "SaveToFile/1000". The library's full name would also carry suffixes such as
            // "/real_time", and the lookups in `Fastest` and `CounterOf` would miss it.
            const std::string key = run.run_name.function_name + "/" + run.run_name.args;
            const auto iterations = static_cast<double>(run.iterations);
            // The accumulated time covers all iterations of the run, in seconds: 2 s over 400
            // iterations is stored as 0.005. The display unit a benchmark is registered with has
            // no effect on it.
            times_[key].push_back(run.real_accumulated_time / iterations);
            cpuTimes_[key].push_back(run.cpu_accumulated_time / iterations);
            for (const auto& [name, counter] : run.counters)
                counters_[key + ":" + name].push_back(counter.value);
        }
        // The base class gets the unfiltered runs, so aggregates and errors still show on the
        // console although they are not collected.
        ConsoleReporter::ReportRuns(runs);
    }
    // The fastest repetition's seconds per iteration: on a shared machine the
    // least disturbed one. Processor time, or real time where waiting for the
    // disk is part of the cost. NaN when the benchmark did not run.
    double Time(const std::string& name, int n) const { return Fastest(cpuTimes_, name, n); }
    double RealTime(const std::string& name, int n) const { return Fastest(times_, name, n); }
    // The largest number of samples that one benchmark collected, for the note under the table; 0
    // when none ran.
    int Repetitions() const
    {
        std::size_t n = 0;
        for (const auto& [key, v] : times_)
            n = std::max(n, v.size());
        return static_cast<int>(n);
    }
    // Shared by `Time` and `RealTime`, which differ only in the table they pass. A missing key
    // gives NaN, not an exception, so a run with a benchmark filter still prints the whole table.
    static double Fastest(const std::map<std::string, std::vector<double>>& table, const std::string& name, int n)
    {
        const auto it = table.find(name + "/" + std::to_string(n));
        return it == table.end() ? NAN : Min(it->second);
    }
    // Counters are stored under the time's key plus a colon and their name, as
    // "SaveToFile/1000:fsync_s". The median is taken here, not the minimum, so a counter need not
    // come from the repetition whose time is shown.
    double CounterOf(const std::string& name, int n, const std::string& counter) const
    {
        const auto it = counters_.find(name + "/" + std::to_string(n) + ":" + counter);
        return it == counters_.end() ? NAN : Median(it->second);
    }

private:
    std::map<std::string, std::vector<double>> times_;
    std::map<std::string, std::vector<double>> cpuTimes_;
    std::map<std::string, std::vector<double>> counters_;
};

// NaN in `seconds` marks a failed run, and it is the one field `RunProbes` tests. The later fields
// can be NaN in a good run too, where the probe did not report them.
struct ProbeResult {
    double seconds = NAN;
    double maxrssKb = NAN;        // once the window is shown and idle
    double startupRssKb = NAN;    // at the first idle moment
    double beforeImportKb = NAN;  // the resident size right before a drop, and right after its import
    double afterImportKb = NAN;
};

// One run of the start-up probe; NaN figures when it failed.
ProbeResult ProbeOnce(const std::string& mode, const std::string& folder, int expectedEntries,
                      const std::string& extra = {})
{
    const std::map<std::string, double> f = RunProbe(mode, folder, extra);
    ProbeResult result;
    const auto has = [&f](const char* key) { return f.count(key) > 0; };
    // A probe that reports another number of entries than expected counts as failed. Otherwise a
    // start that did not load its list would pass for a very fast one.
    if (!has("entries") || !has("startup_s") || !has("maxrss_kb") || f.at("entries") != expectedEntries)
        return result;
    result.seconds = f.at("startup_s");
    result.maxrssKb = f.at("maxrss_kb");
    if (has("startup_maxrss_kb"))
        result.startupRssKb = f.at("startup_maxrss_kb");
    // The two sizes are taken together or not at all, because they are used as a ratio.
    if (has("before_import_kb") && has("after_import_kb")) {
        result.beforeImportKb = f.at("before_import_kb");
        result.afterImportKb = f.at("after_import_kb");
    }
    return result;
}

// Every run's figures, per configuration: "app/1000", "app/0", "tree/100000",
// "cold/1000" for a run whose database was first dropped from the page
// cache, "load/1000", "loadcold/1000" for the load alone in a process of
// its own, warm and cold, and "import/1000" for the declined import of
// kImportedSites new sites once the window is shown and idle.
constexpr int kImportedSites = 1000000; // as the row below names it

// Each successful run adds one element to all five vectors of its key, so they have equal lengths
// and the same index means the same run. That is why `Has` needs to look at `seconds` only.
struct ProbeRuns {
    std::map<std::string, std::vector<double>> seconds;
    std::map<std::string, std::vector<double>> maxrssKb;
    std::map<std::string, std::vector<double>> startupRssKb;
    std::map<std::string, std::vector<double>> beforeImportKb;
    std::map<std::string, std::vector<double>> afterImportKb;
    bool Has(const std::string& key) const { return seconds.count(key) && !seconds.at(key).empty(); }
    // Gives NaN for a configuration without a successful run, where `at` would throw.
    double MedianSeconds(const std::string& key) const { return Has(key) ? Median(seconds.at(key)) : NAN; }
    double MedianRssKb(const std::string& key) const { return Has(key) ? Median(maxrssKb.at(key)) : NAN; }
};

// Drops a file's pages from the page cache, so that the next read comes from
// the disk, as after a reboot.
void EvictFromPageCache(const std::string& path)
{
    // The advice to drop pages leaves unwritten ones in the cache, so the data is synced to the
    // disk first. A length of 0 in the advice means up to the end of the file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

// Runs of the import probe, each some seconds long.
constexpr int kFewRuns = 3;

// Runs all configurations in turn, `runs` times over, and collects the figures by key. A key is a
// kind, a slash and the number of entries the probe must report. `sizes` must not be empty and
// must end with the largest, since `back()` picks the list for the tree probe.
ProbeRuns RunProbes(int runs, const std::vector<int>& sizes)
{
    const std::string empty = ScratchFolder("no-database");
    // Qt wants a private runtime folder; without one it warns on every start.
    const std::string runtime = ScratchFolder("xdg-runtime");
    // This replaces the folder's permission bits with 0700, access for the owner alone. The
    // variable is set in this process's environment, which child processes started later inherit.
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    struct Config {
        std::string mode, folder;
        bool cold = false;
        std::string extra = {}; // a third argument
        bool few = false;   // a run that takes seconds: a few of them only
    };
    // A map iterates in the order of its keys as text, so a round goes through "app", "cold",
    // "import", "load", "loadcold" and "tree", whatever the order of the assignments below.
    std::map<std::string, Config> how;
    how["app/0"] = {"app", empty};
    how["tree/0"] = {"tree", empty};
    for (int n : sizes) {
        // The probe is given the folder that holds the database, not the file itself.
        const std::string folder = std::filesystem::path(BenchListOf(n).path).parent_path().string();
        how["app/" + std::to_string(n)] = {"app", folder};
        how["cold/" + std::to_string(n)] = {"app", folder, true};
        how["load/" + std::to_string(n)] = {"load", folder};
        how["loadcold/" + std::to_string(n)] = {"load", folder, true};
        // This kind also passes a bookmarks file as the extra argument. The list size varies while
        // the number of imported sites stays the same.
        how["import/" + std::to_string(n)] = {"import", folder, false, NewSitesBookmarks(kImportedSites), true};
    }
    // The tree is probed only empty and at the largest size, the two points its memory row in
    // `Report` subtracts.
    how["tree/" + std::to_string(sizes.back())] = {
        "tree", std::filesystem::path(BenchListOf(sizes.back()).path).parent_path().string()};

    ProbeRuns out;
    for (int r = 0; r < runs; ++r) {
        // Interleaved, so that a disturbance hits every size alike.
        for (const auto& [key, config] : how) {
            // With 9 runs the import is probed in rounds 0, 1 and 2 only; with 2 runs it is probed
            // twice.
            if (config.few && r >= kFewRuns)
                continue;
            // Done before every cold run, not once, because the run before it has read the file
            // back into the cache.
            if (config.cold)
                EvictFromPageCache(config.folder + "/sitedb.dat");
            // The expected count is read from the key itself: "loadcold/10000" gives 10000, and
            // "app/0" gives 0.
            const ProbeResult one =
                ProbeOnce(config.mode, config.folder, std::stoi(key.substr(key.find('/') + 1)), config.extra);
            // A failed run adds nothing to any vector, and the other runs go on. If every run of a
            // key fails, the key never appears and `Has` answers false.
            if (std::isnan(one.seconds)) {
                std::fprintf(stderr, "start-up probe failed: %s\n", key.c_str());
                continue;
            }
            out.seconds[key].push_back(one.seconds);
            out.maxrssKb[key].push_back(one.maxrssKb);
            out.startupRssKb[key].push_back(one.startupRssKb);
            out.beforeImportKb[key].push_back(one.beforeImportKb);
            out.afterImportKb[key].push_back(one.afterImportKb);
        }
    }
    return out;
}

// All three values are passed as doubles, so the format may hold only floating-point conversions
// such as %.1f or %g, three at most. Values without a conversion are ignored. Text beyond 159
// characters is cut off.
std::string Fmt(const char* format, double a, double b = 0, double c = 0)
{
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, format, a, b, c);
    return buffer;
}

// Two decimals below 10 ms, one from there on: 0.00512 s becomes "5.12 ms" and 0.0234 s becomes
// "23.4 ms". NaN fails the comparison and prints as a NaN with one-decimal format.
std::string Ms(double seconds) { return Fmt(seconds * 1e3 < 10 ? "%.2f ms" : "%.1f ms", seconds * 1e3); }

// Linux lists the model once per logical CPU, and the first one is taken. The offset of 2 skips
// the colon and the space after it. Processors whose entry has no such line give the fallback
// text.
std::string CpuName()
{
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("model name", 0) == 0)
            return line.substr(line.find(':') + 2);
    return "unknown CPU";
}

std::string Machine()
{
    utsname u{};
    ::uname(&u);
    std::ostringstream out;
    out << CpuName() << ", " << ::sysconf(_SC_NPROCESSORS_ONLN) << " logical CPUs, "
        << (::sysconf(_SC_PHYS_PAGES) * ::sysconf(_SC_PAGESIZE) >> 30) << " GiB; Linux " << u.release
        << "; zlib " << zlibVersion() << ", Qt " << qVersion() << ", g++ " << __VERSION__
        << "; Release build (-O3 -DNDEBUG; the program that scripts/start.sh builds is RelWithDebInfo, -O2 -g)";
    return out.str();
}

// These sizes tie several places together: the benchmarks must be registered with the same
// arguments, `PrintTable` names them in its header, and the last must be the largest because the
// targets are judged at `back()`.
const std::vector<int> kSizes = {1000, 10000, 100000};

// One line of the table. A row with a limit gets its verdict from `Met`; a row that is only shown
// has "shown" and "-" in the last two fields.
struct Row {
    std::string figure;
    std::string baseline;
    std::vector<std::string> cells; // one per size
    std::string target;
    std::string met;
};

// The header names the three sizes as fixed text, so a row needs exactly three cells, blank ones
// included, or its target and verdict slide into the wrong columns.
void PrintTable(const std::vector<Row>& rows)
{
    std::printf("| figure | baseline in the same run | 1,000 | 10,000 | 100,000 | target at 100,000 | met |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    for (const Row& r : rows) {
        std::printf("| %s | %s |", r.figure.c_str(), r.baseline.c_str());
        for (const std::string& c : r.cells)
            std::printf(" %s |", c.c_str());
        std::printf(" %s | %s |\n", r.target.c_str(), r.met.c_str());
    }
}

// The limit itself still passes. NaN is tested first because every comparison with it is false,
// and an unmeasured figure would otherwise read as a missed target.
std::string Met(double value, double limit)
{
    if (std::isnan(value))
        return "not measured";
    return value <= limit ? "yes" : "**no**";
}

// Builds all rows first and prints them at the end in the order they were added. `probes` is null
// when the probes were skipped, and their rows are then left out. `probeRuns` serves only as text
// in the row labels.
void Report(const Collector& c, const ProbeRuns* probes, int probeRuns)
{
    std::vector<Row> rows;
    // For 0.024 s against 0.020 s this gives "1.200 x (24.0 ms / 20.0 ms)".
    auto ratioCell = [](double ours, double base) {
        return Fmt("%.3f x", ours / base) + " (" + Ms(ours) + " / " + Ms(base) + ")";
    };
    const int big = kSizes.back();

    {
        // Both sides work in memory, so processor time is compared and waiting caused by other
        // processes stays out of the ratio.
        Row r{"`ListViewSaveToStream` to memory, compressed",
              "one `deflate` call (level 9, window bits 15, memory level 8), memory to memory, same record bytes",
              {}, "at most 1.05 x", ""};
        for (int n : kSizes)
            r.cells.push_back(ratioCell(c.Time("SaveToStream", n), c.Time("Deflate_Baseline", n)));
        r.met = Met(c.Time("SaveToStream", big) / c.Time("Deflate_Baseline", big), 1.05);
        rows.push_back(r);
    }
    {
        Row r{"`ListViewSaveToFile`, the whole crash-safe save",
              "the same deflate, plus a new file's one write and fsync timed alone", {}, "at most 1.10 x", ""};
        // The baseline adds two separately timed parts, each at its own fastest repetition. With
        // 40 ms to deflate and 10 ms to write and sync, a save of 54 ms gives 1.08, within the
        // limit of 1.10. Real time is used because a sync mostly waits.
        auto base = [&](int n) { return c.RealTime("Deflate_Baseline", n) + c.RealTime("WriteFsync_Baseline", n); };
        for (int n : kSizes)
            r.cells.push_back(ratioCell(c.RealTime("SaveToFile", n), base(n)));
        r.met = Met(c.RealTime("SaveToFile", big) / base(big), 1.10);
        rows.push_back(r);
    }
    {
        // Explains the row above and has no target, so its verdict stays blank. These are medians
        // of counters while that row shows fastest times, so the figures need not add up exactly.
        Row r{"  of which fsync (reported apart)", "the baseline's one fsync", {}, "", ""};
        for (int n : kSizes)
            r.cells.push_back("ours " + Ms(c.CounterOf("SaveToFile", n, "fsync_s")) + " (file and folder), baseline " +
                              Ms(c.CounterOf("WriteFsync_Baseline", n, "fsync_s")));
        rows.push_back(r);
    }
    {
        Row r{"`ListViewLoadFromFile` into the site list",
              "one `inflate` of the same file's body into a buffer of the right size", {}, "at most 1.25 x", ""};
        for (int n : kSizes)
            r.cells.push_back(ratioCell(c.Time("LoadFromFile", n), c.Time("Inflate_Baseline", n)));
        r.met = Met(c.Time("LoadFromFile", big) / c.Time("Inflate_Baseline", big), 1.25);
        rows.push_back(r);
    }
    {
        // The baseline is the save of the imported sites' list, not of the generated list used in
        // the rows above. It waits for the disk, so both sides use real time.
        Row r{"`ReadBookmarksFile`: a browser's bookmarks file of the same sites (a favicon on every fourth)",
              "`ListViewSaveToFile` of the list those sites make: the one save that adds them", {}, "at most 1 x", ""};
        for (int n : kSizes)
            r.cells.push_back(ratioCell(c.RealTime("ImportBookmarks", n), c.RealTime("ImportSave_Baseline", n)) +
                              Fmt("; file %.1f MB", c.CounterOf("ImportBookmarks", n, "file_MB")));
        r.met = Met(c.RealTime("ImportBookmarks", big) / c.RealTime("ImportSave_Baseline", big), 1.0);
        rows.push_back(r);
    }
    // The browsers' own stores of the same sites, read as a drop reads them.
    for (const auto& [bench, what] : {std::pair<const char*, const char*>{"ImportChromium", "Chromium's `Bookmarks` file"},
                                      {"ImportPlaces", "Firefox's `places.sqlite` (copied, then read)"}}) {
        Row r{std::string("`ReaderFor` and its reader: ") + what + " of the same sites",
              "`ListViewSaveToFile` of the list those sites make: the one save that adds them", {}, "at most 0.5 x", ""};
        for (int n : kSizes)
            r.cells.push_back(ratioCell(c.RealTime(bench, n), c.RealTime("ImportSave_Baseline", n)) +
                              Fmt("; file %.1f MB", c.CounterOf(bench, n, "file_MB")));
        // The limit is stricter than for the bookmarks file: reading may take half of the save's
        // time. A read of 30 ms against a save of 80 ms gives 0.375 and passes.
        r.met = Met(c.RealTime(bench, big) / c.RealTime("ImportSave_Baseline", big), 0.5);
        rows.push_back(r);
    }
    if (probes) {
        // If every empty start failed this is NaN, and so is each difference taken from it.
        const double none = probes->MedianSeconds("app/0");
        // The start-up's cost of a list: each run's time less the median start
        // with no database, against the load alone as a fresh process pays it
        // (median, wall clock, warm or cold alike, interleaved with these
        // runs); and, for comparison, against the load figure above (the
        // fastest repetition's processor time in the benchmark's warm loop).
        auto startupRow = [&](const std::string& kind, const std::string& loadKind, const std::string& what) {
            Row t{"start-up to the main window shown, drawn and idle, " + what + " (separate process, median of " +
                      std::to_string(probeRuns) + " runs and their range)",
                  "start-up with no database (median " + Ms(none) +
                      "); the load alone in a process of its own, same file state (median)",
                  {}, "the median difference at most 1.3 x the load", ""};
            for (int n : kSizes) {
                const std::string key = kind + "/" + std::to_string(n);
                const std::string loadKey = loadKind + "/" + std::to_string(n);
                // Both the start-up and the matching load are needed. The test also guards the
                // `at` calls below, which throw on a missing key.
                if (!probes->Has(key) || !probes->Has(loadKey)) {
                    t.cells.push_back("not measured");
                    continue;
                }
                const double load = probes->MedianSeconds(loadKey);
                const std::vector<double>& runs = probes->seconds.at(key);
                // With an empty start of 0.20 s, a median start of 0.26 s and a load of 0.05 s,
                // the difference is 0.06 s, or 1.20 times the load, which meets the limit of 1.3.
                const double diff = Median(runs) - none;
                // The range subtracts the same median empty start from the quickest and the
                // slowest run. Its lower end can be negative for a small list, when a run beats
                // that median.
                const auto [lo, hi] = std::minmax_element(runs.begin(), runs.end());
                t.cells.push_back(Fmt("%.2f x the load", diff / load) +
                                  Fmt(" (%.2f to %.2f x; ", (*lo - none) / load, (*hi - none) / load) + "+" +
                                  Ms(diff) + "; load " + Ms(load) +
                                  Fmt("; %.2f x the load figure", diff / c.Time("LoadFromFile", n)) + ")");
                if (n == big)
                    t.met = Met(diff / load, 1.3);
            }
            rows.push_back(t);
        };
        // Each kind of start is paired with the load in the same file state. Crossing them would
        // set a start that reads from the disk against a load that does not.
        startupRow("app", "load", "file in the page cache");
        startupRow("cold", "loadcold", "file dropped from the page cache before each run");

        const double noneRss = probes->MedianRssKb("app/0");
        // `at` throws on a missing key, so the check comes first, as it does inside `MedianRssKb`.
        const double noneStartupRss = probes->Has("app/0") ? Median(probes->startupRssKb.at("app/0")) : NAN;
        Row m{"peak memory (ru_maxrss once the window is shown and idle, median of the warm runs)",
              "start-up with no database (" + Fmt("%.1f MiB", noneRss / 1024) +
                  Fmt("; %.1f MiB at its first idle moment)", noneStartupRss / 1024),
              {},
              "the growth at most 2 x the texts' bytes + 64 bytes an entry + the stream held and its index", ""};
        for (int n : kSizes) {
            // Linux reports the peak resident size in units of 1024 bytes, hence the factor.
            // Subtracting the empty start leaves what the list itself adds.
            const double growth = (probes->MedianRssKb("app/" + std::to_string(n)) - noneRss) * 1024;
            // The stream the load keeps, with its index of the blocks.
            TKeptStream kept;
            const std::vector<std::uint8_t>& file = BenchListOf(n).compressed;
            // The header is cut off because only the compressed body after it is kept. The stream
            // is rebuilt here just to learn the size of its bytes and block index.
            kept.Take(std::vector<std::uint8_t>(file.begin() + kHeaderSize, file.end()));
            const double held = double(kept.Bytes().size() + kept.Blocks().size() * sizeof(TKeptStream::Boundary));
            // With 100,000 entries, 5,000,000 bytes of text and 1,500,000 bytes held, the
            // allowance is 10,000,000 + 6,400,000 + 1,500,000 = 17,900,000 bytes, or 179 an entry.
            const double allowance = 2.0 * static_cast<double>(BenchListOf(n).textBytes) + 64.0 * n + held;
            m.cells.push_back(Fmt("%.2f x the allowance (+%.1f MiB = %.0f B an entry", growth / allowance,
                                  growth / 1048576, growth / n) +
                              Fmt("; allowance %.0f B an entry)", allowance / n));
            if (n == big)
                m.met = Met(growth / allowance, 1.0);
        }
        rows.push_back(m);

        Row d{"memory after a declined import of a bookmarks file of 1,000,000 new sites, dropped once the window is shown and idle (resident size, separate process, median of " +
                  std::to_string(kFewRuns) + " runs)",
              "the resident size right before the drop", {}, "at most 1.10 x, at every size", ""};
        // Unlike the other rows, this one is judged at every size, so the verdict is gathered over
        // the loop. One unmeasured size turns the whole row into "not measured", even if another
        // size missed the limit.
        bool allMet = true;
        bool measured = true;
        for (int n : kSizes) {
            const std::string key = "import/" + std::to_string(n);
            if (!probes->Has(key)) {
                d.cells.push_back("not measured");
                measured = false;
                continue;
            }
            const double before = Median(probes->beforeImportKb.at(key));
            const double after = Median(probes->afterImportKb.at(key));
            // The sizes come in KiB and are shown in MiB. Growing from 120 MiB before the drop to
            // 126 MiB after it gives 1.050 and passes.
            d.cells.push_back(Fmt("%.3f x (%.1f MiB / %.1f MiB", after / before, after / 1024, before / 1024) +
                              Fmt("; peak %.0f MiB)", Median(probes->maxrssKb.at(key)) / 1024));
            allMet = allMet && after / before <= 1.10;
        }
        d.met = !measured ? "not measured" : allMet ? "yes" : "**no**";
        rows.push_back(d);
    }
    {
        // The baseline is the same benchmark at 100 entries, a size outside `kSizes`, so the
        // benchmark must be registered for it as well. A ratio near 1 means the cost does not grow
        // with the list.
        Row r{"scroll to the end, select the last row, delete it (model and view, no save), drawn",
              "the same at 100 entries (" + Ms(c.Time("View_DeleteLast", 100)) + ")", {}, "at most 2 x", ""};
        for (int n : kSizes)
            r.cells.push_back(Fmt("%.2f x", c.Time("View_DeleteLast", n) / c.Time("View_DeleteLast", 100)) +
                              " (" + Ms(c.Time("View_DeleteLast", n)) + ")");
        r.met = Met(c.Time("View_DeleteLast", big) / c.Time("View_DeleteLast", 100), 2.0);
        rows.push_back(r);
    }
    {
        Row r{"a click on \"Delete Entry\" with the last row selected: the removal, the count label, the "
              "crash-safe save of what is left, drawn",
              "`ListViewSaveToFile` of the same list alone", {}, "shown", "-"};
        for (int n : kSizes)
            r.cells.push_back(ratioCell(c.RealTime("View_DeleteClick", n), c.RealTime("SaveToFile", n)));
        rows.push_back(r);
    }
    {
        // The commands' saves from the kept compressed body, from the command
        // to the file renamed into place, each against the whole save.
        const struct {
            // The benchmark's name without its size. A variant such as "/last" belongs to the
            // name, so the collector is asked for "Command_Delete/last/1000".
            const char* name;
            const char* what;
            double target; // at 100,000; NaN: shown
            double target10k = NAN; // at 10,000 too, where there is one
        } commands[] = {
            {"Command_Add", "Add", 0.02},
            {"Command_Import1000", "an import of 1,000 new sites from a bookmarks file (read, append, save)", 0.02},
            {"Command_CloseAfterCommand", "the close right after a command (nothing changed)", 0.02},
            {"Command_CloseAtStart", "the close right after start-up (nothing changed)", 0.02},
            {"Command_Delete/last", "Delete Entry of the last row", 0.02},
            {"Command_Delete/middle", "Delete Entry of the middle row", 0.02},
            {"Command_Delete/first", "Delete Entry of the first row", 0.02},
            {"Command_FirstAdd", "the first Add after start-up", 0.02},
        };
        for (const auto& command : commands) {
            // NaN stands for "no limit" in both target fields, and `isnan` is needed to find it,
            // since NaN is not equal even to itself.
            const bool shown = std::isnan(command.target);
            const bool also10k = !std::isnan(command.target10k);
            Row r{std::string(command.what) + ": the command to the file renamed into place",
                  "`ListViewSaveToFile` of the same list, the whole save", {},
                  shown     ? "shown"
                  : also10k ? Fmt("at most %g x, and %g x at 10,000", command.target, command.target10k)
                            : Fmt("at most %g x", command.target),
                  shown ? "-" : ""};
            for (int n : kSizes)
                r.cells.push_back(ratioCell(c.RealTime(command.name, n), c.RealTime("SaveToFile", n)));
            if (!shown) {
                // A command of 0.8 ms against a whole save of 50 ms gives 0.016, within a target
                // of 0.02.
                r.met = Met(c.RealTime(command.name, big) / c.RealTime("SaveToFile", big), command.target);
                // The second limit is tried only after the first has passed, so its result can
                // turn a "yes" into something else but cannot hide a miss at the largest size.
                if (also10k && r.met == "yes")
                    r.met = Met(c.RealTime(command.name, 10000) / c.RealTime("SaveToFile", 10000), command.target10k);
            }
            rows.push_back(r);
        }
    }
    {
        // Here the naive port is the numerator, the reverse of the rows above: a larger figure
        // means that our view is faster.
        Row r{"naive port, QTreeWidget of items: scroll, select, delete", "our model and view, same size", {},
              "shown", "-"};
        for (int n : kSizes)
            r.cells.push_back(Fmt("%.1f x", c.Time("Tree_DeleteLast", n) / c.Time("View_DeleteLast", n)) + " (" +
                              Ms(c.Time("Tree_DeleteLast", n)) + ")");
        rows.push_back(r);
        Row l{"naive port: load the file into a shown window", "our model and view, same size", {}, "shown", "-"};
        for (int n : kSizes)
            l.cells.push_back(Fmt("%.1f x", c.Time("Tree_Load", n) / c.Time("View_Load", n)) + " (" +
                              Ms(c.Time("Tree_Load", n)) + " / " + Ms(c.Time("View_Load", n)) + ")");
        rows.push_back(l);
    }
    if (probes) {
        const std::string treeKey = "tree/" + std::to_string(big);
        const std::string appKey = "app/" + std::to_string(big);
        // All four figures must exist, or the row is dropped. Each program's growth is taken
        // against its own empty start, so differences in what the two programs need without a list
        // cancel out.
        if (probes->Has(treeKey) && probes->Has("tree/0") && probes->Has(appKey) && probes->Has("app/0")) {
            const double tree = (probes->MedianRssKb(treeKey) - probes->MedianRssKb("tree/0")) * 1024;
            const double ours = (probes->MedianRssKb(appKey) - probes->MedianRssKb("app/0")) * 1024;
            // The first two cells are blank because the tree is probed only at the largest size,
            // but they must be there to keep the columns in place.
            Row r{"naive port: peak memory growth at start-up", "our model and view, same size",
                  {"", "", Fmt("%.1f x (%.0f / %.0f B an entry)", tree / ours, tree / big, ours / big)}, "shown",
                  "-"};
            rows.push_back(r);
        }
    }
    std::printf("\n## Results\n\nMachine: %s.\n\n", Machine().c_str());
    PrintTable(rows);
    // The list sizes are written out here as well, so they have to follow `kSizes` if that
    // changes.
    std::printf("\nEach benchmark time is the fastest of %d repetitions (every repetition is in the log above): "
                "processor time, but real time for the file saves, the click and the bookmarks file row, both "
                "sides (the fsync waits). Start-up is wall clock from main(), the median of the runs with the "
                "range of all of them, compared with the load alone in a process of its own (wall clock, "
                "median, the file warm or cold alike) and with the load figure. The lists' texts are %zu, %zu "
                "and %zu bytes.\n",
                c.Repetitions(), BenchListOf(1000).textBytes, BenchListOf(10000).textBytes,
                BenchListOf(100000).textBytes);
}

} // namespace

// The order matters: the platform is chosen before the application object exists, the data folder
// is set before a benchmark can ask for it, and the report comes last because it needs the results
// of both stages.
int main(int argc, char** argv)
{
    // Set only when the caller has not chosen a platform, so the benchmarks run without a display
    // by default but can still be shown on one. Qt reads the variable when the application object
    // is made.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    std::string folder = SelfFolder() + "/../bench-data";
    int probeRuns = 9;
    bool probe = true;
    // The benchmark library expects the program's name first, as in `argv`. The own options are
    // taken out here because the library would report them as unrecognized.
    std::vector<char*> rest = {argv[0]};
    for (int i = 1; i < argc; ++i) {
        // 15 and 13 are the lengths of the two option prefixes, equals sign included, used both
        // for the comparison and to reach the value. A run count that is zero, negative or not a
        // number becomes 1.
        if (std::strncmp(argv[i], "--bench_folder=", 15) == 0)
            folder = argv[i] + 15;
        else if (std::strncmp(argv[i], "--probe_runs=", 13) == 0)
            probeRuns = std::max(1, std::atoi(argv[i] + 13));
        else if (std::strcmp(argv[i], "--no_probe") == 0)
            probe = false;
        else
            rest.push_back(argv[i]);
    }
    // Qt is shown the program's name alone, so it does not interpret the benchmark options. It
    // keeps a reference to the count, which must therefore be a variable that outlives `app`.
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    // `canonical` throws for a path that does not exist, so the folder is created first. The
    // result is absolute and has no ".." left in it.
    std::filesystem::create_directories(folder);
    SetBenchFolder(std::filesystem::canonical(folder).string());

    // The count is taken before the null pointer is added, because `argv` ends with one that
    // `argc` does not count.
    int benchArgc = static_cast<int>(rest.size());
    rest.push_back(nullptr);
    // `Initialize` removes the options it knows and lowers the count. Anything left beyond the
    // program's name is unknown and ends the run with status 2, before any measuring.
    benchmark::Initialize(&benchArgc, rest.data());
    if (benchmark::ReportUnrecognizedArguments(benchArgc, rest.data()))
        return 2;
    Collector collector;
    // The collector takes the place of the library's console reporter, which is why it derives
    // from one and passes the runs on.
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();

    ProbeRuns probes;
    // The probes start after the last benchmark has finished, so neither stage disturbs the
    // other's times.
    if (probe)
        probes = RunProbes(probeRuns, kSizes);
    Report(collector, probe ? &probes : nullptr, probeRuns);
    return 0;
}
