// The application shell: the title, the three windows created in order, the
// event loop, and the one place where every failure of an event is caught.
#pragma once

#include "platform/ApplicationState.h"
#include "platform/Shell.h"

#include <QApplication>

class QSocketNotifier;

class TApplication : public QApplication {
    Q_OBJECT
public:
    // Of the command line only the program's name reaches Qt.
    TApplication(int& argc, char** argv);
    ~TApplication() override;

    // Qt lets no exception cross its event loop; every event passes here, so a
    // failure that escapes an event ends here and is shown by ReportError.
    // Commands catch their own failures first (RunCommand), so that none
    // unwinds through Qt's frames, which are built without exception cleanup.
    bool notify(QObject* receiver, QEvent* event) override;

    // Start-up, the event loop and the end: the process's exit code.
    int Run();

    // The session is ending (log-off, shutdown) or the program was told to
    // terminate: end at once, without saving. exit() also ends the loop of an
    // open box or dialog, which then raises EAbort (AbortIfSessionEnding).
    void EndSession();

protected:
    bool event(QEvent* event) override;

private:
    void InstallTerminationHandler();

    // For as long as the application runs: failures of commands go to the
    // error box, and the shell's to its own box, also those of a browser
    // opener that ends with an error a moment later.
    ScopedExceptionHandler exceptionHandler_;
    ScopedShellFailureReporter shellFailures_;
    ScopedShellEndWatcher shellEnds_;

    QSocketNotifier* termNotifier_ = nullptr;
};
