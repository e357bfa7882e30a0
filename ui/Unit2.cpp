/*
 * Builds the Add Site window and passes the window itself to the main window's database when Add
 * is clicked.
 */
#include "ui/Unit2.h"

#include "ui/Unit1.h"
#include "ui/CommandButton.h"
#include "ui_Unit2.h"

TForm2* Form2 = nullptr;

TForm2::TForm2() : reference_(Form2, this), ui_(new Ui::TForm2)
{
    ui_->setupUi(this);
    SetFields(ui_->Edit1, ui_->Edit2, QSize(351, 85));
    ConnectCommand(ui_->SpeedButton1, this, &TForm2::SpeedButton1Click);
    ConnectCommand(ui_->SpeedButton2, this, &TForm2::SpeedButton2Click);
}

TForm2::~TForm2() = default;

void TForm2::SpeedButton1Click() { Form1->Database().AddSite(*this); }

void TForm2::SpeedButton2Click()
{
    // Emptied before closing, so that an abandoned entry is not left in the fields.
    ui_->Edit1->clear();
    ui_->Edit2->clear();
    CloseWindow();
}
