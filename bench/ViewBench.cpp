// The main window's work that must not grow with the list: scroll to the
// end, select the last row, delete it (the model's and the view's part of
// Delete Entry, without the save), then everything drawn. The same on the
// naive QTreeWidget port, and the load into a shown window, for comparison.
#include "bench/BenchData.h"
#include "platform/ExecutablePath.h"
#include "bench/NaiveTree.h"
#include "ui/SiteListView.h"
#include "listfile/TListViewExUnit.h"
#include "ui/Unit1.h"
#include "ui_Unit1.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

namespace {

// Runs what is queued, drawing included.
void Settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

template <typename Window>
void ShowAndSettle(Window& window)
{
    window.show();
    window.activateWindow();
    Settle();
}

// The first `count` generated sites, through the file code as at start-up.
void Fill(TListItems& items, int count)
{
    const BenchList& data = BenchListOf(count);
    ListViewLoadFromFile(&items, data.path);
}

void View_DeleteLast(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const BenchList& data = BenchListOf(n);
    auto form = std::make_unique<TForm1>();
    TSiteListView* view = form->Controls().ListView1;
    Fill(form->Sites(), n);
    ShowAndSettle(*form);
    view->setFocus();
    for (auto _ : state) {
        view->scrollToBottom();
        view->selectRow(n - 1);
        const int row = form->SelectedRow();
        form->Sites().RemoveEntry(row);
        form->Database().RefreshCountLabel();
        Settle();

        state.PauseTiming();
        if (row != n - 1 || form->Sites().Count() != n - 1)
            state.SkipWithError("the last row was not the one deleted");
        form->Sites().AppendEntries({{data.sites.back().name, data.sites.back().url}});
        view->scrollToTop();
        Settle();
        state.ResumeTiming();
    }
    form->hide();
}

void Tree_DeleteLast(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const BenchList& data = BenchListOf(n);
    NaiveTreeWindow window;
    NaiveTreeItems items(window.tree);
    Fill(items, n);
    ShowAndSettle(window);
    window.tree->setFocus();
    for (auto _ : state) {
        window.tree->scrollToBottom();
        window.tree->setCurrentItem(window.tree->topLevelItem(n - 1));
        const QList<QTreeWidgetItem*> selected = window.tree->selectedItems();
        if (!selected.isEmpty())
            delete selected.first();
        window.label->setText(QStringLiteral("Currently %1 sites in the database")
                                  .arg(window.tree->topLevelItemCount()));
        Settle();

        state.PauseTiming();
        if (window.tree->topLevelItemCount() != n - 1)
            state.SkipWithError("the last row was not deleted");
        window.tree->addTopLevelItem(new QTreeWidgetItem(
            {QString::fromStdString(data.sites.back().name), QString::fromStdString(data.sites.back().url)}));
        window.tree->scrollToTop();
        Settle();
        state.ResumeTiming();
    }
}

// What a user waits for after a click on "Delete Entry" with the last row
// selected: the removal, the count label, the whole crash-safe save of what
// is left, and the drawing after. The database lies beside a stand-in
// executable path in a folder of its own.
void View_DeleteClick(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const BenchList& data = BenchListOf(n);
    const std::string folder = ScratchFolder("delete-click-" + std::to_string(n));
    std::filesystem::copy_file(data.path, folder + "/sitedb.dat");
    ScopedExecutablePath exe(folder + "/quorvel");
    auto form = std::make_unique<TForm1>();
    TSiteListView* view = form->Controls().ListView1;
    form->FormCreate();
    ShowAndSettle(*form);
    view->setFocus();
    for (auto _ : state) {
        view->scrollToBottom();
        view->selectRow(n - 1);
        form->Controls().SpeedButton2->click();
        Settle();

        state.PauseTiming();
        if (form->Sites().Count() != n - 1 || std::filesystem::file_size(folder + "/sitedb.dat") < 13)
            state.SkipWithError("the click did not delete and save");
        form->Sites().AppendEntries({{data.sites.back().name, data.sites.back().url}});
        view->scrollToTop();
        Settle();
        state.ResumeTiming();
    }
    form->hide();
    form.reset();
}

// The load into a window that is already shown, and the first drawing after.
void View_Load(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    auto form = std::make_unique<TForm1>();
    ShowAndSettle(*form);
    for (auto _ : state) {
        Fill(form->Sites(), n);
        form->Database().RefreshCountLabel();
        Settle();
        state.PauseTiming();
        form->Sites().Clear();
        Settle();
        state.ResumeTiming();
    }
}

void Tree_Load(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    NaiveTreeWindow window;
    NaiveTreeItems items(window.tree);
    ShowAndSettle(window);
    for (auto _ : state) {
        Fill(items, n);
        window.label->setText(QStringLiteral("Currently %1 sites in the database").arg(items.Count()));
        Settle();
        state.PauseTiming();
        items.Clear();
        Settle();
        state.ResumeTiming();
    }
}

} // namespace

BENCHMARK(View_DeleteLast)->Arg(100)->Arg(1000)->Arg(10000)->Arg(100000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Tree_DeleteLast)->Arg(100)->Arg(1000)->Arg(10000)->Arg(100000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(View_DeleteClick)->Arg(1000)->Arg(10000)->Arg(100000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(View_Load)->Arg(1000)->Arg(10000)->Arg(100000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Tree_Load)->Arg(1000)->Arg(10000)->Arg(100000)->UseRealTime()->Unit(benchmark::kMillisecond);
