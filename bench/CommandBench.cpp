// The edit commands' saves from the kept compressed body, from the command to
// the file renamed into place, at each list size: against the whole save of
// the same list in the same run (FormatBench's SaveToFile). The database lies
// beside a stand-in executable path in a folder of its own.
#include "bench/BenchAccess.h"
#include "bench/BenchData.h"
#include "platform/ExecutablePath.h"
#include "sitedb/SiteDatabase.h"
#include "listfile/TListViewExUnit.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

namespace {

// The database of a generated list, loaded from its file (its stream kept
// with the index of its blocks).
struct BenchDatabase {
    explicit BenchDatabase(int n, const std::string& name)
        : data(BenchListOf(n)), folder(ScratchFolder(name + "-" + std::to_string(n))),
          exe(folder + "/quorvel")
    {
        std::filesystem::copy_file(data.path, folder + "/sitedb.dat");
        database.LoadSiteDatabase();
    }
    void Add()
    {
        window.fields[TEntryWindowAccess::Edit1] = QStringLiteral("A new site");
        window.fields[TEntryWindowAccess::Edit2] = QStringLiteral("https://new.example.org/page");
        database.AddSite(window);
    }
    // Back to the generated list, its body built whole (not timed).
    void Restore()
    {
        ListViewLoadFromFile(&sites, data.path);
        database.SaveSiteDatabase();
    }
    void Check(benchmark::State& state, int count) const
    {
        if (sites.Count() != count || std::filesystem::file_size(folder + "/sitedb.dat") < 13)
            state.SkipWithError("the command did not change and save the list");
    }

    const BenchList& data;
    std::string folder;
    ScopedExecutablePath exe;
    BenchMain main;
    BenchEntryWindow window;
    TSiteList sites;
    TSiteDatabase database{sites, main};
};

void Command_Add(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    BenchDatabase db(n, "add");
    for (auto _ : state) {
        db.Add();
        state.PauseTiming();
        db.Check(state, n + 1);
        db.sites.RemoveEntry(n);
        db.database.SaveSiteDatabase();
        state.ResumeTiming();
    }
}

// 1,000 new sites from a bookmarks file: the read, the append and the save.
void Command_Import1000(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    BenchDatabase db(n, "import");
    const std::string& file = NewSitesBookmarks(1000);
    for (auto _ : state) {
        db.database.ImportFile(file);
        state.PauseTiming();
        db.Check(state, n + 1000);
        while (db.sites.Count() > n)
            db.sites.RemoveEntry(db.sites.Count() - 1);
        db.database.SaveSiteDatabase();
        state.ResumeTiming();
    }
}

// The close right after a command: nothing to compress.
void Command_CloseAfterCommand(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    BenchDatabase db(n, "close");
    db.Add();
    for (auto _ : state)
        db.database.SaveSiteDatabase();
    db.Check(state, n + 1);
}

enum class Where { First, Middle, Last };

// Delete Entry of the first, the middle or the last row.
void Command_Delete(benchmark::State& state, Where where)
{
    const int n = static_cast<int>(state.range(0));
    const int row = where == Where::First ? 0 : where == Where::Middle ? n / 2 : n - 1;
    BenchDatabase db(n, "delete-" + std::to_string(row));
    for (auto _ : state) {
        db.main.selected = row;
        db.database.DeleteEntry();
        state.PauseTiming();
        db.Check(state, n - 1);
        db.Restore();
        state.ResumeTiming();
    }
}

// The close right after start-up, with nothing changed: a fresh database per
// run, only the close timed.
void Command_CloseAtStart(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    BenchDatabase db(n, "close-at-start");
    for (auto _ : state) {
        state.PauseTiming();
        auto database = std::make_unique<TSiteDatabase>(db.sites, db.main);
        database->LoadSiteDatabase();
        if (!database->KeptBody().Stream().Holds())
            state.SkipWithError("the stream read is not held");
        state.ResumeTiming();
        database->SaveSiteDatabase();
        state.PauseTiming();
        db.Check(state, n);
        database.reset();
        state.ResumeTiming();
    }
}

// The first Add after start-up: the load, then the Add; only the Add is
// timed.
void Command_FirstAdd(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    BenchDatabase db(n, "first-add");
    for (auto _ : state) {
        state.PauseTiming();
        auto database = std::make_unique<TSiteDatabase>(db.sites, db.main);
        database->LoadSiteDatabase();
        db.window.fields[TEntryWindowAccess::Edit1] = QStringLiteral("A new site");
        db.window.fields[TEntryWindowAccess::Edit2] = QStringLiteral("https://new.example.org/page");
        state.ResumeTiming();
        database->AddSite(db.window);
        state.PauseTiming();
        db.Check(state, n + 1);
        db.sites.RemoveEntry(n);
        database->SaveSiteDatabase();
        state.ResumeTiming();
    }
}

} // namespace

#define COMMAND_SIZES ->Arg(1000)->Arg(10000)->Arg(100000)->UseRealTime()->Unit(benchmark::kMillisecond)
BENCHMARK(Command_Add) COMMAND_SIZES;
BENCHMARK(Command_Import1000) COMMAND_SIZES;
BENCHMARK(Command_CloseAfterCommand) COMMAND_SIZES;
BENCHMARK(Command_CloseAtStart) COMMAND_SIZES;
BENCHMARK_CAPTURE(Command_Delete, last, Where::Last) COMMAND_SIZES;
BENCHMARK_CAPTURE(Command_Delete, middle, Where::Middle) COMMAND_SIZES;
BENCHMARK_CAPTURE(Command_Delete, first, Where::First) COMMAND_SIZES;
BENCHMARK(Command_FirstAdd) COMMAND_SIZES;
