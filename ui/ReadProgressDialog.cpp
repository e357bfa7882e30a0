#include "ui/ReadProgressDialog.h"

#include "platform/ApplicationState.h"
#include "ui/ApplicationTitle.h"

#include <QCursor>
#include <QGuiApplication>

#include <algorithm>

namespace {
// The bar's steps: fine enough that every block moves it while all of the
// reading stays below 64 GiB, since the dialog handles events only when its
// value changes.
constexpr int kSteps = 1 << 20;
} // namespace

TReadProgressDialog::TReadProgressDialog(QWidget* parent, const QString& fileName, Work work) : dialog_(parent)
{
    dialog_.setWindowTitle(ApplicationTitle());
    dialog_.setLabelText((work == Work::Copying ? QStringLiteral("Keeping a copy of \"%1\"...")
                                                : QStringLiteral("Reading \"%1\"..."))
                             .arg(fileName));
    dialog_.setCancelButtonText(QStringLiteral("Cancel"));
    dialog_.setWindowModality(Qt::ApplicationModal);
    dialog_.setAutoReset(false);
    dialog_.setAutoClose(false);
    dialog_.setRange(0, kSteps);
    dialog_.setMinimumDuration(kShowAfterMs);
    dialog_.setValue(0); // the dialog's clock starts here
}

bool TReadProgressDialog::Reached(std::int64_t done, std::int64_t total)
{
    const double part = total > 0 ? std::min(1.0, static_cast<double>(done) / static_cast<double>(total)) : 0.0;
    dialog_.setValue(static_cast<int>(part * kSteps));
    // With the dialog, the busy pointer of long work says that the program
    // is busy and yet takes the click on Cancel. It stays the work's own, to
    // go when the work ends.
    const QCursor* pointer = QGuiApplication::overrideCursor();
    if (pointer && pointer->shape() == Qt::WaitCursor && dialog_.isVisible())
        QGuiApplication::changeOverrideCursor(QCursor(Qt::BusyCursor));
    return !dialog_.wasCanceled() && !SessionEnding();
}
