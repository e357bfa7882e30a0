// Stand-ins for the main window and an entry window, as the site database's
// commands see them: they answer as told and, given a log, write down in
// order everything the commands ask of them.
#pragma once

#include "sitedb/SiteDatabase.h"
#include "tests/support/TestSupport.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct StepLog {
    std::vector<std::string> steps;
    std::string Joined() const; // "step;step;..."
};

class FakeMainWindow : public TMainWindowAccess {
public:
    explicit FakeMainWindow(StepLog* log = nullptr) : log_(log) {}
    void SetCountLabel(const QString& text) override;
    int SelectedRow() const override { return selected; }
    bool Confirm(const QString& question) override;
    void ShowNotice(const QString& text) override;

    QString label = QStringLiteral("Currently 0 sites in the database");
    int selected = -1;
    bool answerYes = false; // the answer to every question

private:
    StepLog* log_;
};

// A main window that shows the progress of a read, or of the copy that a
// save keeps, and stops it at a chosen report.
class ProgressWindow : public FakeMainWindow {
public:
    using FakeMainWindow::FakeMainWindow;
    std::unique_ptr<TReadProgress> ReadProgress(const QString& fileName) override;
    std::unique_ptr<TReadProgress> CopyProgress(const QString& fileName) override;

    std::vector<QString> names;  // of the files read
    std::vector<QString> copied; // of the files that a save copied
    std::vector<std::pair<std::int64_t, std::int64_t>> reports; // done, total
    std::size_t stopAt = 0; // 0: never

private:
    std::unique_ptr<TReadProgress> View();
};

class FakeEntryWindow : public TEntryWindowAccess {
public:
    // With a database path, the file's bytes are kept at the moment the
    // window is closed, so that the order "save, then close" shows.
    explicit FakeEntryWindow(StepLog* log = nullptr, std::string dbPath = {})
        : log_(log), dbPath_(std::move(dbPath))
    {
    }
    QString FieldText(Field f) const override;
    void SetFieldText(Field f, const QString& text) override;
    void CloseWindow() override;

    QString fields[3];
    bool closed = false;
    Bytes fileAtClose;

private:
    StepLog* log_;
    std::string dbPath_;
};
