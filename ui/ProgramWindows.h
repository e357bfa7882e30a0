// The program's three windows for as long as it runs: made in its order at
// start-up and gone in its order at the end. The application, the window
// tests and the screenshot tool all make them here.
#pragma once

#include "platform/ScopedValue.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class TForm1;
class TForm2;
class TForm3;

// The steps of making the windows, for ScopedStartupFault.
enum class StartupStep { MainWindow, AddSiteWindow, EditSiteWindow };

class TProgramWindows {
public:
    // The main window first (Form1), then its creation event, which loads the
    // site database: a failure there goes to `creationFailed` and the start-up
    // goes on. Then the Add Site window (Form2) and the Edit Site window
    // (Form3), hidden. A failure of any other step raises, with the windows
    // made so far gone again.
    explicit TProgramWindows(const std::function<void(const std::exception&)>& creationFailed);
    // Every window hidden, then destroyed (Form3, Form2, Form1); no event of
    // the program runs meanwhile.
    ~TProgramWindows();
    TProgramWindows(const TProgramWindows&) = delete;
    TProgramWindows& operator=(const TProgramWindows&) = delete;

private:
    std::unique_ptr<TForm1> form1_;
    std::unique_ptr<TForm2> form2_;
    std::unique_ptr<TForm3> form3_;
};

// Tests: makes one step fail with EOutOfMemory "Out of memory" for the
// lifetime of this object, as memory running out would.
class ScopedStartupFault : public ScopedValue<std::optional<StartupStep>> {
public:
    explicit ScopedStartupFault(StartupStep step);
};
