// The windows as the site database sees them, for benchmarks without
// windows: a chosen row, every question answered Yes, notices dropped.
#pragma once

#include "sitedb/EntryWindowAccess.h"
#include "sitedb/MainWindowAccess.h"

#include <QString>

class BenchMain : public TMainWindowAccess {
public:
    void SetCountLabel(const QString&) override {}
    int SelectedRow() const override { return selected; }
    bool Confirm(const QString&) override { return true; }
    void ShowNotice(const QString&) override {}
    int selected = -1;
};

class BenchEntryWindow : public TEntryWindowAccess {
public:
    QString FieldText(Field f) const override { return fields[f]; }
    void SetFieldText(Field f, const QString& text) override { fields[f] = text; }
    void CloseWindow() override {}
    QString fields[3];
};
