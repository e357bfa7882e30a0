#include "ui/Unit1.h"

#include "ui/AccessibleRoles.h"
#include "ui/WindowLook.h"
#include "export/HtmlExport.h"
#include "export/LaunchBrowser.h"
#include "ui/MessageBoxes.h"
#include "ui/ReadProgressDialog.h"
#include "resources/Resources.h"
#include "platform/Shell.h"
#include "platform/ApplicationState.h"
#include "ui/ApplicationTitle.h"
#include "ui/Unit2.h"
#include "ui/Unit3.h"
#include "ui/CommandButton.h"
#include "ui_Unit1.h"

#include <QCloseEvent>
#include <QFile>
#include <QItemSelectionModel>
#include <QTimer>

TForm1* Form1 = nullptr;

TForm1::TForm1()
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                           Qt::WindowCloseButtonHint),
      reference_(Form1, this), ui_(std::make_unique<Ui::TForm1>()), database_(sites_, *this)
{
    InstallAccessibleRoles();
    ui_->setupUi(this);
    setWindowTitle(ApplicationTitle());
    setWindowIcon(MainIcon());
    ApplyFormStyle(this, QSize(561, 257));
    AllowMaximizeWithoutResize(this);
    ui_->ListView1->setModel(&sites_);
    ui_->ListView1->setFocus();
    connect(ui_->ListView1, &TSiteListView::PasteRequested, this, &TForm1::PasteFromClipboard);
    setAcceptDrops(true);
    ConnectCommand(ui_->SpeedButton1, this, &TForm1::SpeedButton1Click);
    ConnectCommand(ui_->SpeedButton2, this, &TForm1::SpeedButton2Click);
    ConnectCommand(ui_->SpeedButton3, this, &TForm1::SpeedButton3Click);
    ConnectCommand(ui_->SpeedButton4, this, &TForm1::SpeedButton4Click);
    ConnectCommand(ui_->SpeedButton5, this, &TForm1::SpeedButton5Click);
    ConnectCommand(ui_->SpeedButton6, this, &TForm1::SpeedButton6Click);
}

TForm1::~TForm1()
{
    // The view goes before the model it shows.
    ui_->ListView1->setModel(nullptr);
}

void TForm1::FormCreate() { database_.LoadSiteDatabase(); }

void TForm1::FormClose() { database_.SaveSiteDatabaseOnClose(); }

void TForm1::closeEvent(QCloseEvent* event)
{
    if (!SessionEnding()) {
        try {
            FormClose();
        } catch (const std::exception& error) {
            // A failing save keeps the window open, so that the cause can be
            // removed, while the list holds something the file lacks; with
            // nothing to lose the program ends once the error box is read.
            const bool nothingToLose = database_.NothingUnsaved();
            if (!nothingToLose)
                event->ignore();
            HandleException(error);
            if (!nothingToLose)
                return;
        }
    }
    event->accept();
    // The quit request waits behind what is already queued.
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
}

void TForm1::showEvent(QShowEvent* event)
{
    CenterOnFirstNormalShow();
    QWidget::showEvent(event);
}

void TForm1::CenterOnFirstNormalShow()
{
    // Moving a maximized or minimized window would undo its state: a window
    // started that way is centred when it first shows in its normal state.
    if (!centred_ && !(windowState() & (Qt::WindowMaximized | Qt::WindowMinimized))) {
        centred_ = true;
        CenterOnDesktop(this);
    }
}

void TForm1::ShowAsRequested(int showCommand)
{
    // Only these two requests change the state; any other shows the window
    // normally, as the desktop shell does.
    switch (showCommand) {
    case SW_SHOWMAXIMIZED:
        showMaximized();
        break;
    case SW_SHOWMINNOACTIVE:
        setAttribute(Qt::WA_ShowWithoutActivating);
        showMinimized();
        break;
    default:
        show();
    }
}

void TForm1::BringToFront() { ShowInFront(this); }

void TForm1::changeEvent(QEvent* event)
{
    // A window started maximized or minimized is centred once it shows in
    // its normal state.
    if (event->type() == QEvent::WindowStateChange && isVisible())
        CenterOnFirstNormalShow();
    QWidget::changeEvent(event);
}

void TForm1::SetCountLabel(const QString& text) { ui_->Label1->setText(text); }

int TForm1::SelectedRow() const
{
    const QModelIndexList rows = ui_->ListView1->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

bool TForm1::Confirm(const QString& question)
{
    return ShowConfirm(this, question) == kAnswerYes;
}

void TForm1::ShowNotice(const QString& text) { ::ShowNotice(this, text); }

std::unique_ptr<TReadProgress> TForm1::CopyProgress(const QString& fileName)
{
    return std::make_unique<TReadProgressDialog>(this, fileName, TReadProgressDialog::Work::Copying);
}

void TForm1::SpeedButton1Click() { Form2->ShowWindow(); }

void TForm1::SpeedButton2Click() { database_.DeleteEntry(); }

void TForm1::SpeedButton3Click()
{
    const int row = SelectedRow();
    if (row < 0) {
        ::ShowNotice(this, QStringLiteral("Must select a site to edit before you can edit it"));
        return;
    }
    Form3->FillFromEntry(TEntryWindowAccess::Edit1, sites_.Caption(row));
    Form3->FillFromEntry(TEntryWindowAccess::Edit2, sites_.Url(row));
    Form3->ShowWindow();
}

void TForm1::SpeedButton4Click()
{
    const int row = SelectedRow();
    if (row < 0)
        return;
    LaunchBrowser(this, sites_.Url(row));
}

void TForm1::SpeedButton5Click()
{
    const QString offered = saveDialog1_.FileName;
    if (!saveDialog1_.Execute(this))
        return;
    const std::vector<std::string> document = BuildExportDocument(sites_);
    const std::string path = QFile::encodeName(saveDialog1_.FileName).toStdString();
    if (!SaveExportDocument(path, document)) {
        // Refused as a cancelled choice is: the next export offers the name
        // offered this time.
        const QString chosen = saveDialog1_.FileName;
        saveDialog1_.FileName = offered;
        ::ShowNotice(this, NotOverTheSiteListText(chosen));
        return;
    }
    LaunchBrowser(this, path);
}

void TForm1::SpeedButton6Click() { database_.DeleteAll(); }
