// The Add Site window.
#pragma once

#include "ui/EntryWindow.h"
#include "ui/WindowReference.h"

#include <memory>

namespace Ui {
class TForm2;
}

class TForm2 : public TEntryWindow {
    Q_OBJECT
public:
    TForm2();
    ~TForm2() override;
    Ui::TForm2& Controls() { return *ui_; }

public slots:
    void SpeedButton1Click(); // Add
    void SpeedButton2Click(); // Cancel

private:
    // Declared before ui_, so it is set first and cleared last: Form2 is valid while the controls
    // are built and destroyed.
    WindowReference<TForm2> reference_;
    std::unique_ptr<Ui::TForm2> ui_;
};

extern TForm2* Form2;
