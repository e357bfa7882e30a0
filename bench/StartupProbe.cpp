// Starts the program in this process, headless, with the site database in a
// given folder (or none), and reports once the main window is shown, its list
// drawn and the event loop idle: the time since main() began, and the peak
// resident memory then. "tree" does the same for the naive QTreeWidget port.
// "load" times only the list's load into the site list, in a process of its
// own as the program's start-up has it: the load that start-up is compared
// with, paid in the same conditions (a fresh process, its memory faulted in
// anew, the file warm or cold as the run before it left it). "import" runs
// the program as "app" does and, once it is idle, the import of
// a bookmarks file dropped on the window, declined at its question, and
// reports the resident size right before the drop and right after.
// "delete" runs the program as "app" does and, once it is idle, clicks Delete
// Entry with the first row chosen while a 1 ms timer of the event loop
// notes how long the loop went without running it: the longest wait from
// the click's posting until 300 ms after it, beside the longest in the
// 200 ms of idle before it.
//
//   quorvel_startup_probe app|tree|load|delete FOLDER
//   quorvel_startup_probe import FOLDER BOOKMARKS
//   -> entries=N startup_s=T maxrss_kb=K anon_huge_kb=H [startup_maxrss_kb=K0
//      [before_import_kb=B after_import_kb=A |
//       longest_wait_s=W idle_longest_wait_s=I command_s=C]]
//      (for load, T is the load's time)
#include "app/Application.h"
#include "platform/ExecutablePath.h"
#include "ui/MessageBoxes.h"
#include "bench/NaiveTree.h"
#include "sitedb/SiteList.h"
#include "listfile/TListViewExUnit.h"
#include "tests/support/MemoryProbe.h"
#include "ui/SiteListView.h"
#include "ui/SpeedButton.h"
#include "ui/Unit1.h"
#include "ui_Unit1.h"

#include <QAbstractEventDispatcher>
#include <QAbstractItemView>
#include <QAbstractButton>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QItemSelectionModel>
#include <QTableView>
#include <QApplication>
#include <QEvent>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <sys/resource.h>

namespace {

using Clock = std::chrono::steady_clock;

// How much of the memory is backed by transparent huge pages.
long AnonHugeKb()
{
    FILE* f = std::fopen("/proc/self/smaps_rollup", "r");
    if (!f)
        return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "AnonHugePages: %ld kB", &kb) == 1)
            break;
    std::fclose(f);
    return kb;
}

// Notices the first drawing of a list's viewport, then the first moment the
// event loop is about to wait for input.
class IdleWatch : public QObject {
public:
    // workLeft, when given, tells whether idle work is still going on: the
    // peak memory is taken once it has ended. afterwards, when given, runs
    // then, before the peak is taken, and gives what to report besides.
    IdleWatch(Clock::time_point start, std::function<int()> entries, std::function<void()> quit,
              std::function<bool()> workLeft = {}, std::function<std::string()> afterwards = {})
        : start_(start), entries_(std::move(entries)), quit_(std::move(quit)), workLeft_(std::move(workLeft)),
          afterwards_(std::move(afterwards))
    {
        qApp->installEventFilter(this);
        connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
                [this] { AboutToBlock(); });
        QTimer::singleShot(30000, this, [this] {
            std::fprintf(stderr, "probe: the list was never drawn\n");
            failed = true;
            quit_();
        });
    }
    bool failed = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !painted_) {
            if (auto* view = qobject_cast<QAbstractItemView*>(watched->parent()))
                painted_ = view->viewport() == watched;
        }
        return false;
    }

private:
    void AboutToBlock()
    {
        if (!painted_ || done_)
            return;
        done_ = true;
        seconds_ = std::chrono::duration<double>(Clock::now() - start_).count();
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        startupRssKb_ = usage.ru_maxrss;
        ReportOnceIdleWorkEnds();
    }

    void ReportOnceIdleWorkEnds()
    {
        if (workLeft_ && workLeft_()) {
            QTimer::singleShot(5, this, [this] { ReportOnceIdleWorkEnds(); });
            return;
        }
        const std::string more = afterwards_ ? afterwards_() : std::string();
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        std::printf("entries=%d startup_s=%.6f maxrss_kb=%ld anon_huge_kb=%ld startup_maxrss_kb=%ld%s\n", entries_(),
                    seconds_, usage.ru_maxrss, AnonHugeKb(), startupRssKb_, more.c_str());
        std::fflush(stdout);
        quit_();
    }

    Clock::time_point start_;
    std::function<int()> entries_;
    std::function<void()> quit_;
    std::function<bool()> workLeft_;
    std::function<std::string()> afterwards_;
    double seconds_ = 0;
    long startupRssKb_ = 0;
    bool painted_ = false;
    bool done_ = false;
};

// importFile, when given, is dropped once the window is idle; the
// question it asks is answered No.
// The longest time the event loop went without running a 1 ms timer, over
// `idle` seconds, then from posting `command` until `after` seconds past its
// end. Gives " longest_wait_s=... idle_longest_wait_s=... command_s=...".
std::string LongestWaits(const std::function<void()>& command, double idle = 0.2, double after = 0.3)
{
    QElapsedTimer clock;
    clock.start();
    double last = 0, idleLongest = 0, longest = 0, commandSeconds = -1, posted = -1, ended = -1;
    QEventLoop loop;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const double now = double(clock.nsecsElapsed()) * 1e-9;
        const double gap = now - last;
        last = now;
        if (posted < 0) {
            idleLongest = std::max(idleLongest, gap);
            if (now >= idle) {
                posted = now;
                QTimer::singleShot(0, [&] {
                    const double begin = double(clock.nsecsElapsed()) * 1e-9;
                    command();
                    ended = double(clock.nsecsElapsed()) * 1e-9;
                    commandSeconds = ended - begin;
                });
            }
        } else {
            longest = std::max(longest, gap);
            if (ended >= 0 && now >= ended + after)
                loop.quit();
        }
    });
    tick.start();
    loop.exec();
    char text[160];
    std::snprintf(text, sizeof text, " longest_wait_s=%.6f idle_longest_wait_s=%.6f command_s=%.6f", longest,
                  idleLongest, commandSeconds);
    return text;
}

int RunApp(int& argc, char** argv, const std::string& folder, Clock::time_point start,
           const std::string& importFile = {}, bool deleteFirst = false)
{
    TApplication app(argc, argv);
    ScopedExecutablePath exe(folder + "/quorvel");
    bool boxShown = false;
    bool asked = false;
    ScopedMessageBoxHook boxes([&](const MessageBoxInfo& info) {
        if (!importFile.empty() && info.icon == MessageBoxIcon::Question && !asked) {
            asked = true;
            return kAnswerNo;
        }
        boxShown = true;
        std::fprintf(stderr, "probe: box \"%s\"\n", qPrintable(info.text));
        return kAnswerOk;
    });
    bool importFailed = false;
    const auto import = [&]() -> std::string {
        const long before = CurrentRssKiB();
        try {
            Form1->Database().ImportFile(importFile);
        } catch (...) { // nothing may unwind through the event loop
            importFailed = true;
        }
        const long after = CurrentRssKiB();
        return " before_import_kb=" + std::to_string(before) + " after_import_kb=" + std::to_string(after);
    };
    // Delete Entry of the first row, as a click on its button with the row
    // chosen; the count falls by one where it ran.
    int countBefore = -1, countAfter = -1;
    const auto deleteRow = [&]() -> std::string {
        countBefore = Form1->Sites().Count();
        QAbstractItemView* view = Form1->Controls().ListView1;
        view->selectionModel()->setCurrentIndex(Form1->Sites().index(0, 0), QItemSelectionModel::ClearAndSelect |
                                                                               QItemSelectionModel::Rows);
        const std::string waits = LongestWaits([&] { Form1->Controls().SpeedButton2->click(); });
        countAfter = Form1->Sites().Count();
        return waits;
    };
    IdleWatch watch(
        start, [] { return Form1 ? Form1->Sites().Count() : -1; }, [&app] { app.EndSession(); },
        [] { return false; }, // no work after the window is shown
        !importFile.empty() ? std::function<std::string()>(import)
        : deleteFirst       ? std::function<std::string()>(deleteRow)
                            : std::function<std::string()>());
    const int code = app.Run();
    const bool importRan = importFile.empty() || (asked && !importFailed);
    const bool deleteRan = !deleteFirst || (countBefore > 0 && countAfter == countBefore - 1);
    return code != 0 || boxShown || watch.failed || !importRan || !deleteRan ? 1 : 0;
}

int RunTree(int& argc, char** argv, const std::string& folder, Clock::time_point start)
{
    QApplication app(argc, argv);
    NaiveTreeWindow window;
    NaiveTreeItems items(window.tree);
    ListViewLoadFromFile(&items, folder + "/sitedb.dat");
    window.label->setText(QStringLiteral("Currently %1 sites in the database").arg(items.Count()));
    IdleWatch watch(
        start, [&] { return items.Count(); }, [] { QCoreApplication::exit(0); });
    window.show();
    const int code = app.exec();
    return code != 0 || watch.failed ? 1 : 0;
}

int RunLoad(const std::string& folder)
{
    TSiteList sites;
    const Clock::time_point start = Clock::now();
    ListViewLoadFromFile(&sites, folder + "/sitedb.dat");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("entries=%d startup_s=%.6f maxrss_kb=%ld anon_huge_kb=%ld\n", sites.Count(), seconds,
                usage.ru_maxrss, AnonHugeKb());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const Clock::time_point start = Clock::now();
    const bool importing = argc == 4 && std::strcmp(argv[1], "import") == 0;
    if (!importing && (argc != 3 || (std::strcmp(argv[1], "app") != 0 && std::strcmp(argv[1], "tree") != 0 &&
                                     std::strcmp(argv[1], "load") != 0 && std::strcmp(argv[1], "delete") != 0))) {
        std::fprintf(stderr, "usage: %s app|tree|load|delete FOLDER, or %s import FOLDER BOOKMARKS\n", argv[0], argv[0]);
        return 2;
    }
    if (std::strcmp(argv[1], "load") == 0)
        return RunLoad(argv[2]);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const std::string mode = argv[1];
    const std::string folder = argv[2];
    int qtArgc = 1;
    if (importing)
        return RunApp(qtArgc, argv, folder, start, argv[3]);
    if (mode == "delete")
        return RunApp(qtArgc, argv, folder, start, {}, true);
    return mode == "app" ? RunApp(qtArgc, argv, folder, start) : RunTree(qtArgc, argv, folder, start);
}
