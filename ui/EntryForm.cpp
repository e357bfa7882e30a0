#include "ui/EntryForm.h"

#include "ui/AccessibleRoles.h"
#include "ui/FormStyle.h"
#include "sitedb/SiteText.h"

#include <QLabel>
#include <QLineEdit>

TEntryForm::TEntryForm()
    : QWidget(nullptr, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint)
{
    InstallAccessibleRoles();
}

void TEntryForm::SetFields(QLineEdit* edit1, QLineEdit* edit2, QSize clientSize)
{
    edit1_ = edit1;
    edit2_ = edit2;
    ApplyFormStyle(this, clientSize);
    SizeLabelsToText();
    setTabOrder(edit1_, edit2_);
    edit1_->setFocus();
}

void TEntryForm::SizeLabelsToText()
{
    // The layout's label sizes are what the texts measured where it was
    // drawn; in the font used here they may need more, and a label too small
    // cuts its text.
    for (QLabel* label : findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
        label->resize(label->sizeHint());
}

QLineEdit* TEntryForm::Edit(Field field) const { return field == Edit1 ? edit1_ : edit2_; }

QString TEntryForm::FieldText(Field field) const { return Edit(field)->text(); }

void TEntryForm::SetFieldText(Field field, const QString& text)
{
    Edit(field)->setText(text);
    filled_[field - Edit1].reset();
}

const FilledText* TEntryForm::FilledWith(Field field) const
{
    const std::optional<FilledText>& filled = filled_[field - Edit1];
    return filled ? &*filled : nullptr;
}

void TEntryForm::FillFromEntry(Field field, std::string_view bytes)
{
    QLineEdit* edit = Edit(field);
    edit->setText(DisplayText(bytes));
    // The text as the field holds it, which is what Update compares.
    filled_[field - Edit1] = FilledText{std::string(bytes), edit->text()};
}

void TEntryForm::ShowWindow()
{
    show();
    raise();
    activateWindow();
}

void TEntryForm::showEvent(QShowEvent* event)
{
    if (!shownBefore_) {
        shownBefore_ = true;
        CenterOnDesktop(this);
    }
    QWidget::showEvent(event);
}
