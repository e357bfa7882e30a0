/*
 * Records what the site database's commands ask of their windows and answers as the test has set.
 * Windows given the same StepLog write into one sequence, so the order across them can be compared
 * as a single string. Without a log the label, the fields and the closed flag are still kept.
 * Progress goes into vectors of its own, not into the log.
 */
#include "tests/sitedb/FakeWindows.h"

#include <sys/stat.h>

std::string StepLog::Joined() const
{
    std::string s;
    for (const auto& step : steps)
        s += step + ";";
    return s;
}

void FakeMainWindow::SetCountLabel(const QString& text)
{
    label = text;
    if (log_)
        log_->steps.push_back("label " + text.toStdString());
}

bool FakeMainWindow::Confirm(const QString& question)
{
    if (log_)
        log_->steps.push_back("ask " + question.toStdString());
    return answerYes;
}

void FakeMainWindow::ShowNotice(const QString& text)
{
    if (log_)
        log_->steps.push_back("notice " + text.toStdString());
}

std::unique_ptr<TReadProgress> ProgressWindow::View()
{
    struct Reports : TReadProgress {
        ProgressWindow& window;
        explicit Reports(ProgressWindow& w) : window(w) {}
        bool Reached(std::int64_t done, std::int64_t total) override
        {
            // Recorded before the comparison, so stopAt = 3 stops at the third report, which is
            // still kept, and 0 cannot match.
            window.reports.emplace_back(done, total);
            return window.reports.size() != window.stopAt;
        }
    };
    return std::make_unique<Reports>(*this);
}

std::unique_ptr<TReadProgress> ProgressWindow::ReadProgress(const QString& fileName)
{
    names.push_back(fileName);
    return View();
}

std::unique_ptr<TReadProgress> ProgressWindow::CopyProgress(const QString& fileName)
{
    copied.push_back(fileName);
    return View();
}

QString FakeEntryWindow::FieldText(Field f) const
{
    if (log_)
        log_->steps.push_back("read " + std::to_string(f));
    return fields[f];
}

void FakeEntryWindow::SetFieldText(Field f, const QString& text)
{
    if (log_)
        log_->steps.push_back("set " + std::to_string(f) + " '" + text.toStdString() + "'");
    fields[f] = text;
}

void FakeEntryWindow::CloseWindow()
{
    if (log_)
        log_->steps.push_back("close");
    closed = true;
    struct stat st;
    // A missing file reads as no bytes, so closing before a first save shows.
    if (!dbPath_.empty())
        fileAtClose = ::stat(dbPath_.c_str(), &st) == 0 ? ReadFileBytes(dbPath_) : Bytes{};
}
