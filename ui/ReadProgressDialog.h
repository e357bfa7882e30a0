// The progress of a long read of a file, or of the copy that a save keeps, in
// a modal dialog with the file's name and Cancel. It shows only once the read looks like taking longer than
// half a second, as Qt's own progress dialog judges it.
#pragma once

#include "sitedb/SiteDatabase.h"
#include "ui/FocusReturn.h"

#include <QProgressDialog>

class TReadProgressDialog : public TReadProgress {
public:
    static constexpr int kShowAfterMs = 500;

    enum class Work {
        Reading, // "Reading "<name>"..."
        Copying, // "Keeping a copy of "<name>"...", before a save
    };
    TReadProgressDialog(QWidget* parent, const QString& fileName, Work work = Work::Reading);

    // Moves the bar; once the dialog is shown, this handles the pending
    // events, a click on Cancel among them. False after Cancel, and when the
    // session is ending.
    bool Reached(std::int64_t done, std::int64_t total) override;

private:
    TFocusReturn focusReturn_; // goes after the dialog
    QProgressDialog dialog_;
};
