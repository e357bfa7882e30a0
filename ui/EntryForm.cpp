#include "EntryForm.h"

#include "FormStyle.h"

#include <QLineEdit>

TEntryForm::TEntryForm()
    : QWidget(nullptr, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint)
{
}

void TEntryForm::SetFields(QLineEdit* edit1, QLineEdit* edit2, QSize clientSize)
{
    edit1_ = edit1;
    edit2_ = edit2;
    ApplyFormStyle(this, clientSize);
    setTabOrder(edit1_, edit2_);
    edit1_->setFocus();
}

QString TEntryForm::FieldText(Field field) const
{
    return (field == Edit1 ? edit1_ : edit2_)->text();
}

void TEntryForm::SetFieldText(Field field, const QString& text)
{
    (field == Edit1 ? edit1_ : edit2_)->setText(text);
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
