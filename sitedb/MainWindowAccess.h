// The main window as the site database's commands see it, so that they run
// without one.
#pragma once

#include "sitedb/ReadProgress.h"

#include <QString>
#include <memory>

class TMainWindowAccess {
public:
    virtual ~TMainWindowAccess() = default;
    virtual void SetCountLabel(const QString& text) = 0;
    // The selected row, looked up at the moment of asking; -1 for none.
    virtual int SelectedRow() const = 0;
    // Asks a question in the confirmation box; true only for the answer Yes.
    virtual bool Confirm(const QString& question) = 0;
    // Tells the user something in the plain notice box.
    virtual void ShowNotice(const QString& text) = 0;
    // Where a read of the named file shows its progress once it takes long;
    // none where there is nothing to show it.
    virtual std::unique_ptr<TReadProgress> ReadProgress(const QString& fileName)
    {
        (void)fileName;
        return nullptr;
    }
    // The same for the copy of the named file that a save keeps first.
    virtual std::unique_ptr<TReadProgress> CopyProgress(const QString& fileName)
    {
        (void)fileName;
        return nullptr;
    }
};
