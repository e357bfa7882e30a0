// The main window: the banner, the site list, the count label and the six
// command buttons. It owns the site list and the site database.
#pragma once

#include "ui/BusyPointer.h"
#include "ui/WindowReference.h"
#include "ui/SaveDialog.h"
#include "sitedb/SiteDatabase.h"
#include "sitedb/SiteList.h"

#include <QStringList>
#include <QWidget>
#include <memory>
#include <optional>

class QMimeData;
struct DroppedLink;

namespace Ui {
class TForm1;
}

class TForm1 : public QWidget, public TMainWindowAccess {
    Q_OBJECT
public:
    TForm1();
    ~TForm1() override;

    void FormCreate(); // the creation event: loads the site database
    void FormClose();  // the close event: saves it

    TSiteList& Sites() { return sites_; }
    TSiteDatabase& Database() { return database_; }
    TSaveDialog& SaveDialog1() { return saveDialog1_; }
    Ui::TForm1& Controls() { return *ui_; }

    // Shows the window as the launch asked: normal, maximized or minimized.
    void ShowAsRequested(int showCommand);
    // Another copy was started on the same database: this window comes back
    // to the front, restored if it was minimized (a maximized one stays so).
    void BringToFront();

    // TMainWindowAccess
    void SetCountLabel(const QString& text) override;
    int SelectedRow() const override;
    bool Confirm(const QString& question) override;
    void ShowNotice(const QString& text) override;
    std::unique_ptr<TReadProgress> ReadProgress(const QString& fileName) override;
    std::unique_ptr<TReadProgress> CopyProgress(const QString& fileName) override;

public slots:
    void SpeedButton1Click(); // Add New
    void SpeedButton2Click(); // Delete Entry
    void SpeedButton3Click(); // Edit Entry
    void SpeedButton4Click(); // Visit Site
    void SpeedButton5Click(); // Export all to html file
    void SpeedButton6Click(); // Delete All

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    // Links dropped from other programs (Unit1Drop.cpp).
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // Imports each bookmark file in turn (a drop of files).
    void ImportFiles(const QStringList& files);
    void ShowDroppedLink(const QString& url, const std::optional<QString>& title);
    // The list's paste: the clipboard taken as a drop of it (Unit1Paste.cpp).
    void PasteFromClipboard();
    WindowReference<TForm1> reference_;
    std::unique_ptr<Ui::TForm1> ui_;
    TSiteList sites_;
    TSiteDatabase database_;
    TSaveDialog saveDialog1_;
    TBusyPointer busyPointer_; // over all windows while a load or save takes long
    void CenterOnFirstNormalShow();

    bool centred_ = false;
};

extern TForm1* Form1;
