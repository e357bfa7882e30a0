// What the Add Site and Edit Site windows share: two fields, two flat
// buttons, a tool window that hides when closed and keeps its texts.
#pragma once

#include "sitedb/SiteDatabase.h"

#include <QWidget>
#include <optional>
#include <string_view>

class QLineEdit;

class TEntryWindow : public QWidget, public TEntryWindowAccess {
    Q_OBJECT
public:
    QString FieldText(Field field) const override;
    void SetFieldText(Field field, const QString& text) override;
    const FilledText* FilledWith(Field field) const override;
    void CloseWindow() override { close(); }

    // Edit Entry: shows an entry's text in the field and remembers its bytes.
    void FillFromEntry(Field field, std::string_view bytes);

    // Modeless: shown, or brought to the front when shown already, and back
    // from minimized.
    void ShowWindow();

protected:
    TEntryWindow();
    // Called by the subclass once its controls exist.
    void SetFields(QLineEdit* edit1, QLineEdit* edit2, QSize clientSize);
    void showEvent(QShowEvent* event) override;

private:
    void SizeLabelsToText();
    QLineEdit* Edit(Field field) const;

    QLineEdit* edit1_ = nullptr;
    QLineEdit* edit2_ = nullptr;
    std::optional<FilledText> filled_[2]; // by field: Edit1, Edit2
    bool shownBefore_ = false;
};
