// The Add Site or Edit Site window as the site database's commands see it,
// so that they run without one.
#pragma once

#include "sitedb/SiteText.h"

#include <QString>

class TEntryWindowAccess {
public:
    enum Field { Edit1 = 1, Edit2 = 2 };
    virtual ~TEntryWindowAccess() = default;
    virtual QString FieldText(Field field) const = 0;
    virtual void SetFieldText(Field field, const QString& text) = 0;
    // What Edit Entry filled the field with, until the field is set otherwise;
    // null for a field never filled from an entry, as in the Add Site window.
    virtual const FilledText* FilledWith(Field) const { return nullptr; }
    virtual void CloseWindow() = 0;
};
