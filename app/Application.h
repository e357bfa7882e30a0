// The application shell: the title, the three windows created in order, the
// event loop, and the one place where every failure of an event is caught.
#pragma once

#include <QApplication>

class QSocketNotifier;

class TApplication : public QApplication {
    Q_OBJECT
public:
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

    // Tests make a start-up step fail: 4 while the Add Site window is made,
    // 5 for the Edit Site window; 0 for none.
    static void SetStartupFaultForTesting(int step);

protected:
    bool event(QEvent* event) override;

private:
    void InstallTerminationHandler();

    QSocketNotifier* termNotifier_ = nullptr;
};
