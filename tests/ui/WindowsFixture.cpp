#include "tests/ui/WindowsFixture.h"

#include "app/ReportError.h"
#include "platform/ApplicationState.h"
#include "listfile/TListViewExUnit.h"
#include "ui_Unit1.h"

#include <QApplication>
#include <QClipboard>
#include <QLoggingCategory>
#include <QMimeData>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>

void WindowsTest::TearDown()
{
    // A close of the main window leaves a quit request queued, and a quit
    // with no loop running makes the next loop (a dialog's) end at once. Let
    // it pass, then run the application loop once, which clears it.
    QApplication::processEvents();
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    QApplication::exec();
    checked.reset();
    forms.reset();
}

void WindowsTest::Start(const PlainList& items)
{
    if (!items.empty())
        WriteFileBytes(db, ListFile(items, true));
    // A failing load is shown in the error box, as the program shows it.
    forms.emplace([](const std::exception& error) { ReportError(error); });
    checked.emplace(&Form1->Sites());
    Form1->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form1));
}

void WindowsTest::Click(QWidget* button) { QTest::mouseClick(button, Qt::LeftButton); }

void WindowsTest::ClickRow(int row)
{
    auto* view = Form1->Controls().ListView1;
    const QRect cell = view->visualRect(view->model()->index(row, 1));
    ASSERT_TRUE(cell.isValid());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.center());
}

void WindowsTest::Type(QWidget* field, const QString& text)
{
    field->activateWindow();
    field->setFocus();
    // QTest maps only ASCII to keys; other characters go as the text of a key.
    for (QChar c : text) {
        if (c.unicode() < 0x80)
            QTest::keyClick(field, c.toLatin1());
        else
            QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

void WindowsTest::ClearAndType(QWidget* field, const QString& text)
{
    static_cast<QLineEdit*>(field)->clear();
    Type(field, text);
}

bool WindowsTest::ClipboardWorks()
{
    // A compositor without a seat drops what is set, with a warning that
    // this probe expects, and does not delete it either, so its owner here
    // deletes it; elsewhere the clipboard's clear() does.
    QClipboard* clipboard = QGuiApplication::clipboard();
    QObject owner;
    auto* probe = new QMimeData;
    probe->setParent(&owner);
    probe->setText(QStringLiteral("probe"));
    QLoggingCategory::setFilterRules(QStringLiteral("qt.qpa.wayland.warning=false"));
    clipboard->setMimeData(probe);
    const bool held = clipboard->text() == QLatin1String("probe");
    QLoggingCategory::setFilterRules(QString());
    if (held)
        clipboard->clear();
    return held;
}

PlainList WindowsTest::ModelList() const { return ItemsOf(Form1->Sites()); }

PlainList WindowsTest::FileList() const { return LoadedList(db); }

QString WindowsTest::Label() const { return Form1->Controls().Label1->text(); }

CancelWhenProgressShows::CancelWhenProgressShows()
{
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QProgressDialog*>(w);
            if (!dialog || !dialog->isVisible() || dialog->wasCanceled() || !QApplication::overrideCursor())
                continue;
            pointer = QApplication::overrideCursor()->shape();
            label = dialog->labelText();
            modal = dialog->windowModality() == Qt::ApplicationModal;
            const auto buttons = dialog->findChildren<QPushButton*>();
            ASSERT_EQ(buttons.size(), 1);
            EXPECT_EQ(buttons[0]->text(), "Cancel");
            QTest::mouseClick(buttons[0], Qt::LeftButton);
        }
    });
    timer_.start(20);
}
