#include "ui/EntryWindow.h"

#include "ui/AccessibleRoles.h"
#include "ui/WindowLook.h"
#include "sitedb/SiteText.h"

#include <QLabel>
#include <QLineEdit>

TEntryWindow::TEntryWindow()
    : QWidget(nullptr, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint)
{
    InstallAccessibleRoles();
}

void TEntryWindow::SetFields(QLineEdit* edit1, QLineEdit* edit2, QSize clientSize)
{
    edit1_ = edit1;
    edit2_ = edit2;
    ApplyFormStyle(this, clientSize);
    SizeLabelsToText();
    setTabOrder(edit1_, edit2_);
    edit1_->setFocus();
}

void TEntryWindow::SizeLabelsToText()
{
    // The layout's label sizes are what the texts measured where it was
    // drawn; in the font used here they may need more, and a label too small
    // cuts its text.
    for (QLabel* label : findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
        label->resize(label->sizeHint());
}

QLineEdit* TEntryWindow::Edit(Field field) const { return field == Edit1 ? edit1_ : edit2_; }

QString TEntryWindow::FieldText(Field field) const { return Edit(field)->text(); }

void TEntryWindow::SetFieldText(Field field, const QString& text)
{
    Edit(field)->setText(text);
    filled_[field - Edit1].reset();
}

const FilledText* TEntryWindow::FilledWith(Field field) const
{
    const std::optional<FilledText>& filled = filled_[field - Edit1];
    return filled ? &*filled : nullptr;
}

void TEntryWindow::FillFromEntry(Field field, std::string_view bytes)
{
    QLineEdit* edit = Edit(field);
    edit->setText(DisplayText(bytes));
    // The text as the field holds it, which is what Update compares.
    filled_[field - Edit1] = FilledText{std::string(bytes), edit->text()};
}

void TEntryWindow::ShowWindow() { ShowInFront(this); }

void TEntryWindow::showEvent(QShowEvent* event)
{
    if (!shownBefore_) {
        shownBefore_ = true;
        CenterOnDesktop(this);
    }
    QWidget::showEvent(event);
}
