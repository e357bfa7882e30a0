// What the Add Site and Edit Site windows share: two fields, two flat
// buttons, a tool window that hides when closed and keeps its texts.
#pragma once

#include "SiteDatabase.h"

#include <QWidget>

class QLineEdit;

class TEntryForm : public QWidget, public TEntryWindowAccess {
    Q_OBJECT
public:
    QString FieldText(Field field) const override;
    void SetFieldText(Field field, const QString& text) override;
    void CloseWindow() override { close(); }

    // Modeless: shown, or only brought to the front when shown already.
    void ShowWindow();

protected:
    TEntryForm();
    // Called by the subclass once its controls exist.
    void SetFields(QLineEdit* edit1, QLineEdit* edit2, QSize clientSize);
    void showEvent(QShowEvent* event) override;

private:
    QLineEdit* edit1_ = nullptr;
    QLineEdit* edit2_ = nullptr;
    bool shownBefore_ = false;
};
