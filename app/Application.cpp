#include "app/Application.h"

#include "platform/ApplicationState.h"
#include "ui/ApplicationTitle.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "ui/MessageBoxes.h"
#include "app/ReportError.h"
#include "resources/Resources.h"
#include "sitedb/SiteText.h"
#include "platform/StartupInfo.h"
#include "platform/Shell.h"
#include "app/SingleInstance.h"
#include "sitedb/SiteDatabase.h"
#include "ui/ProgramWindows.h"
#include "ui/Unit1.h"

#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <optional>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_termFds[2] = {-1, -1};

void OnTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(g_termFds[1], &byte, 1);
}

// Start-up before any window: the database's folder, resolved once (a
// failure is fatal), and the one running copy on it. Gives the exit code when
// this copy is to end here: another one runs on the same database.
std::optional<int> TakeTheDatabase(TSingleInstance& instance)
{
    const std::string folder = SiteDatabaseFolder();
    switch (instance.Claim(SingleInstanceName(folder))) {
    case TSingleInstance::Outcome::Unclaimed:
        // Another user holds the claim's place: run all the same; the check
        // for outside changes before each save still guards the file.
        std::fprintf(stderr, "quorvel: no private folder for the claim on \"%s\"; "
                             "running without it.\n", folder.c_str());
        [[fallthrough]];
    case TSingleInstance::Outcome::First:
        // The list is read once the main window exists; until then the
        // kernel can fetch a file that is not in the page cache.
        StartReadingAhead(SiteDatabasePathIn(folder));
        return std::nullopt;
    case TSingleInstance::Outcome::Shown:
        return 0;
    case TSingleInstance::Outcome::NoAnswer:
        break;
    }
    ShowErrorBox(DisplayText(RunningCopyDoesNotAnswerText(folder)));
    return 1;
}

// The program reads no command line, and neither may the toolkit: Qt would
// take -reverse, -style, -stylesheet, -platform, -display and more from it.
// It gets the program's name alone, in storage that outlives it as it must.
int g_toolkitArgc = 1;
char g_defaultName[] = "quorvel";
char* g_toolkitArgv[] = {g_defaultName, nullptr};

int& ProgramNameOnly(int argc, char** argv)
{
    if (argc > 0 && argv && argv[0])
        g_toolkitArgv[0] = argv[0];
    g_toolkitArgc = 1;
    return g_toolkitArgc;
}

} // namespace

TApplication::TApplication(int& argc, char** argv)
    : QApplication(ProgramNameOnly(argc, argv), g_toolkitArgv), exceptionHandler_([](const std::exception& error) { ReportError(error); }),
      shellFailures_(ShowShellFailureBox), shellEnds_(WatchShellEnd)
{
    setQuitOnLastWindowClosed(false);
    // The session manager's commit-data request is not answered: it comes
    // for a checkpoint as well as before a log-off, Qt tells the two apart
    // nowhere, and either way there is nothing to save then. Left alone, Qt
    // agrees at once. Only the real end of the session ends the program: the
    // Quit that Qt sends on the session manager's Die (see event()).
    InstallTerminationHandler();
}

TApplication::~TApplication()
{
    if (g_termFds[0] >= 0) {
        std::signal(SIGTERM, SIG_DFL);
        ::close(g_termFds[0]);
        ::close(g_termFds[1]);
        g_termFds[0] = g_termFds[1] = -1;
    }
}

void TApplication::InstallTerminationHandler()
{
    if (g_termFds[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_termFds) != 0)
        return;
    termNotifier_ = new QSocketNotifier(g_termFds[0], QSocketNotifier::Read, this);
    connect(termNotifier_, &QSocketNotifier::activated, this, [this] {
        char byte;
        [[maybe_unused]] ssize_t n = ::read(g_termFds[0], &byte, 1);
        EndSession();
    });
    struct sigaction sa = {};
    sa.sa_handler = OnTerminationSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
}

void TApplication::EndSession()
{
    SetSessionEnding(true);
    // exit() leaves the loop without closing windows, so no close event saves.
    QCoreApplication::exit(0);
}

bool TApplication::event(QEvent* event)
{
    // Nothing of ours asks Qt to quit (a close ends the loop with exit()), so
    // a Quit comes from outside: under X11 it is how Qt passes on the session
    // manager's Die. Qt's own handling would close the windows, and so save.
    if (event->type() == QEvent::Quit) {
        EndSession();
        return true;
    }
    return QApplication::event(event);
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        HandleException(error);
    } catch (...) {
        HandleException(Exception("Unknown error"));
    }
    return false;
}

int TApplication::Run()
{
    bool mainWindowShown = false;
    bool showAsked = false; // by a later copy, before the main window showed
    TSingleInstance instance; // holds the database's claim until the end
    std::optional<TProgramWindows> forms;
    try {
        SetApplicationTitle(QStringLiteral("Quorvel"));
        setApplicationName(QStringLiteral("quorvel"));
        setDesktopFileName(QStringLiteral("quorvel")); // quorvel.desktop: the desktop shows our icon
        setWindowIcon(MainIcon()); // the taskbar entry and every title bar
        if (const auto code = TakeTheDatabase(instance))
            return *code;
        // Answered from here on, also while the load's error box is open: a
        // copy showing it runs. The box comes forward then, the main window
        // once it shows.
        instance.Serve([&] {
            if (mainWindowShown) {
                if (Form1)
                    Form1->BringToFront();
                return;
            }
            showAsked = true;
            if (QWidget* box = QApplication::activeModalWidget()) {
                box->raise();
                box->activateWindow();
            }
        });
        // The main window's creation event loads the site database, and a
        // failure there is shown before the window, and start-up goes on.
        forms.emplace([](const std::exception& error) { ReportError(error); });
        Form1->ShowAsRequested(StartupShowCommand());
        mainWindowShown = true;
        if (showAsked)
            Form1->BringToFront();
    } catch (const EAbort&) {
        // The session ended while the load's error box was open.
    } catch (const std::exception& error) {
        forms.reset();
        ShowFatalErrorBox(DisplayText(FatalErrorText(error)));
        return 1;
    }

    // exec() would forget an exit() that came before it, while a box of the
    // start-up was open.
    if (!SessionEnding())
        exec();
    return 0; // the windows go with `forms`
}
