// The Edit Site window.
#pragma once

#include "ui/EntryWindow.h"
#include "ui/WindowReference.h"

#include <memory>

namespace Ui {
class TForm3;
}

class TForm3 : public TEntryWindow {
    Q_OBJECT
public:
    TForm3();
    ~TForm3() override;
    Ui::TForm3& Controls() { return *ui_; }

public slots:
    void SpeedButton1Click(); // Update
    void SpeedButton2Click(); // Cancel

private:
    WindowReference<TForm3> reference_;
    // Ui::TForm3 is only declared here, so the destructor must be defined where ui_Unit3.h is
    // included and the type is complete.
    std::unique_ptr<Ui::TForm3> ui_;
};

extern TForm3* Form3;
