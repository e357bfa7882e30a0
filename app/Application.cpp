#include "app/Application.h"

#include "platform/ApplicationState.h"
#include "platform/Exceptions.h"
#include "ui/MessageBoxes.h"
#include "app/ReportError.h"
#include "resources/Resources.h"
#include "sitedb/SiteText.h"
#include "platform/StartupInfo.h"
#include "platform/Shell.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"
#include "ui/Unit3.h"

#include <QSessionManager>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_startupFault = 0;
int g_termFds[2] = {-1, -1};

void OnTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(g_termFds[1], &byte, 1);
}

void FaultPoint(int step)
{
    if (g_startupFault == step)
        throw EOutOfMemory("Out of memory");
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
    : QApplication(ProgramNameOnly(argc, argv), g_toolkitArgv)
{
    setQuitOnLastWindowClosed(false);
    SetExceptionHandler([](const std::exception& error) { ReportError(error); });
    // At log-off the session manager asks first; from then on the program
    // ends without the save that a close by the user does.
    connect(this, &QGuiApplication::commitDataRequest, this,
            [this](QSessionManager&) { EndSession(); }, Qt::DirectConnection);
    InstallTerminationHandler();
}

TApplication::~TApplication()
{
    SetExceptionHandler({});
    if (g_termFds[0] >= 0) {
        std::signal(SIGTERM, SIG_DFL);
        ::close(g_termFds[0]);
        ::close(g_termFds[1]);
        g_termFds[0] = g_termFds[1] = -1;
    }
}

void TApplication::SetStartupFaultForTesting(int step) { g_startupFault = step; }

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

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        ReportError(error);
    } catch (...) {
        ReportError(Exception("Unknown error"));
    }
    return false;
}

int TApplication::Run()
{
    try {
        SetApplicationTitle(QStringLiteral("Quorvel"));
        setApplicationName(QStringLiteral("quorvel"));
        setDesktopFileName(QStringLiteral("quorvel")); // quorvel.desktop: the desktop shows our icon
        setWindowIcon(MainIcon()); // the taskbar entry and every title bar
        // The main window: its creation event loads the site database, and a
        // failure there is shown before the window, and start-up goes on.
        new TForm1();
        try {
            Form1->FormCreate();
        } catch (const std::exception& error) {
            ReportError(error);
        }
        FaultPoint(4);
        new TForm2();
        FaultPoint(5);
        new TForm3();
        Form1->ShowAsRequested(StartupShowCommand());
    } catch (const std::exception& error) {
        delete Form3;
        delete Form2;
        delete Form1;
        ShowFatalErrorBox(DisplayText(FatalErrorText(error)));
        return 1;
    }

    exec();

    // The end: every window hidden, then destroyed; no event of ours runs.
    for (QWidget* form : {static_cast<QWidget*>(Form3), static_cast<QWidget*>(Form2),
                          static_cast<QWidget*>(Form1)})
        if (form)
            form->hide();
    delete Form3;
    delete Form2;
    delete Form1;
    return 0;
}
