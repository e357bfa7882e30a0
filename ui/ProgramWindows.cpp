/*
 * Builds the three windows in turn, each behind a Step check that throws where a test planted a
 * fault, and takes them down in reverse.
 */
#include "ui/ProgramWindows.h"

#include "platform/Exceptions.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"
#include "ui/Unit3.h"
#include "ui/X11DragData.h"
#include "ui/X11TextFields.h"

namespace {

std::optional<StartupStep> g_fault;

void Step(StartupStep step)
{
    // An empty g_fault equals no step, so nothing throws by default.
    if (g_fault == step)
        throw EOutOfMemory("Out of memory");
}

} // namespace

TProgramWindows::TProgramWindows(const std::function<void(const std::exception&)>& creationFailed)
{
    BoundTextFieldPastes();
    WatchForeignDrops();
    Step(StartupStep::MainWindow);
    form1_ = std::make_unique<TForm1>();
    try {
        form1_->FormCreate();
    } catch (const std::exception& error) {
        creationFailed(error);
    }
    // A throw from here on skips the destructor; the unique_ptr members alone free the windows
    // already made.
    Step(StartupStep::AddSiteWindow);
    form2_ = std::make_unique<TForm2>();
    Step(StartupStep::EditSiteWindow);
    form3_ = std::make_unique<TForm3>();
}

TProgramWindows::~TProgramWindows()
{
    // All are hidden before the first reset, so hiding one still finds the others alive.
    for (QWidget* form : {static_cast<QWidget*>(form3_.get()), static_cast<QWidget*>(form2_.get()),
                          static_cast<QWidget*>(form1_.get())})
        if (form)
            form->hide();
    form3_.reset();
    form2_.reset();
    form1_.reset();
}

ScopedStartupFault::ScopedStartupFault(StartupStep step) : ScopedValue(g_fault, step) {}
