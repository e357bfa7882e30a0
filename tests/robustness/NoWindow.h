// The main window as the drivers see it: none at all.
#pragma once

#include "sitedb/SiteDatabase.h"

class NoWindow : public TMainWindowAccess {
public:
    void SetCountLabel(const QString&) override {}
    int SelectedRow() const override { return -1; }
    bool ConfirmDeleteAll(const QString&) override { return false; }
};
