/*
 * Builds the Edit Site window and hands its Update command to the main window's database.
 */
#include "ui/Unit3.h"

#include "ui/Unit1.h"
#include "ui/CommandButton.h"
#include "ui_Unit3.h"

TForm3* Form3 = nullptr;

TForm3::TForm3() : reference_(Form3, this), ui_(new Ui::TForm3)
{
    ui_->setupUi(this);
    SetFields(ui_->Edit1, ui_->Edit2, QSize(355, 83));
    ConnectCommand(ui_->SpeedButton1, this, &TForm3::SpeedButton1Click);
    ConnectCommand(ui_->SpeedButton2, this, &TForm3::SpeedButton2Click);
}

TForm3::~TForm3() = default;

void TForm3::SpeedButton1Click() { Form1->Database().UpdateSite(*this); }

// The fields may keep their text: TForm1::SpeedButton3Click fills both again before it shows the
// window.
void TForm3::SpeedButton2Click() { CloseWindow(); }
