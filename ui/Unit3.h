// The Edit Site window.
#pragma once

#include "ui/EntryForm.h"
#include "ui/FormReference.h"

#include <memory>

namespace Ui {
class TForm3;
}

class TForm3 : public TEntryForm {
    Q_OBJECT
public:
    TForm3();
    ~TForm3() override;
    Ui::TForm3& Controls() { return *ui_; }

public slots:
    void SpeedButton1Click(); // Update
    void SpeedButton2Click(); // Cancel

private:
    FormReference<TForm3> reference_;
    std::unique_ptr<Ui::TForm3> ui_;
};

extern TForm3* Form3;
