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
    if (!dbPath_.empty())
        fileAtClose = ::stat(dbPath_.c_str(), &st) == 0 ? ReadFileBytes(dbPath_) : Bytes{};
}
