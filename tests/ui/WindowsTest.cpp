// Command sequences on the real windows, checked against the list, the count
// label and the bytes of the database.
#include "tests/ui/WindowsFixture.h"

#include "ui_Unit1.h"
#include "ui_Unit2.h"
#include "ui_Unit3.h"

#include "tests/platform/FaultyFileSystem.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

namespace {

// The entry "Two" has a second sub-item beside its URL, so a test that changes or saves entries
// also shows whether sub-items beyond the first survive.
const PlainList kThree = {{"One", {"http://1/"}}, {"Two", {"http://2/", "second"}}, {"Three", {"http://3/"}}};

// Start() without items writes no database, so the program begins with no file and the first save
// creates it.
TEST_F(WindowsTest, AddWithBothFieldsEmptyAddsAnEmptyEntry)
{
    Start();
    Click(Form1->Controls().SpeedButton1); // Add New
    ASSERT_TRUE(Form2->isVisible());
    Click(Form2->Controls().SpeedButton1); // Add
    // The entry holds one sub-item that is the empty string, not an empty list of sub-items: an
    // empty URL field still counts as a URL.
    EXPECT_EQ(ModelList(), (PlainList{{"", {""}}}));
    EXPECT_EQ(FileList(), ModelList());
    EXPECT_EQ(Label(), "Currently 1 sites in the database");
    EXPECT_FALSE(Form2->isVisible());
}

TEST_F(WindowsTest, AddTypedTextsAndTheFieldsEmptyAfterwards)
{
    Start(kThree);
    Click(Form1->Controls().SpeedButton1);
    // The two bytes C3 A9 are one character in UTF-8, outside ASCII, so it has to go through
    // Type(), which sends such a character as the text of a key.
    Type(Form2->Controls().Edit1, QString::fromUtf8("Caf\xC3\xA9"));
    QTest::keyClick(Form2->Controls().Edit1, Qt::Key_Tab);
    EXPECT_EQ(Form2->focusWidget(), Form2->Controls().Edit2) << "tab order";
    // The keys go straight to Edit2 whether or not it has the focus, so the check above is what
    // proves the tab order.
    QTest::keyClicks(Form2->Controls().Edit2, "http://cafe/");
    QTest::keyClick(Form2->Controls().Edit2, Qt::Key_Return); // starts nothing
    QTest::keyClick(Form2->Controls().Edit2, Qt::Key_Escape); // nor does this
    EXPECT_TRUE(Form2->isVisible());
    EXPECT_EQ(ModelList(), kThree);
    Click(Form2->Controls().SpeedButton1);
    PlainList expected = kThree;
    expected.push_back({"Caf\xC3\xA9", {"http://cafe/"}});
    EXPECT_EQ(FileList(), expected);
    EXPECT_EQ(Form2->Controls().Edit1->text(), "");
    EXPECT_EQ(Form2->Controls().Edit2->text(), "");
    // The three starting entries take rows 0 to 2, so the added one is row 3; column 0 is its
    // caption.
    EXPECT_EQ(Form1->Controls().ListView1->model()->data(
                  Form1->Controls().ListView1->model()->index(3, 0)).toString(),
              QString::fromUtf8("Caf\xC3\xA9"));
}

TEST_F(WindowsTest, AddNewOnAnOpenWindowKeepsItsTextAndMakesNoSecondWindow)
{
    Start();
    Click(Form1->Controls().SpeedButton1);
    Type(Form2->Controls().Edit1, "typed");
    Click(Form1->Controls().SpeedButton1);
    int addWindows = 0;
    // A cast that fails gives null, so each top-level widget adds 1 if it is a TForm2 and 0
    // otherwise. A hidden window would be counted too.
    for (QWidget* w : QApplication::topLevelWidgets())
        addWindows += qobject_cast<TForm2*>(w) != nullptr;
    EXPECT_EQ(addWindows, 1);
    EXPECT_TRUE(Form2->isVisible());
    EXPECT_EQ(Form2->Controls().Edit1->text(), "typed");
}

TEST_F(WindowsTest, CancelAndTheTitleBarClose)
{
    Start(kThree);
    // Add Site: Cancel empties both fields; the title-bar close keeps them.
    Click(Form1->Controls().SpeedButton1);
    Type(Form2->Controls().Edit1, "name");
    Form2->close();
    Click(Form1->Controls().SpeedButton1);
    EXPECT_EQ(Form2->Controls().Edit1->text(), "name");
    // Edit1 still holds "name" from before the close. With text in Edit2 as well, the Cancel below
    // has something to empty in both fields.
    Type(Form2->Controls().Edit2, "url");
    Click(Form2->Controls().SpeedButton2);
    EXPECT_FALSE(Form2->isVisible());
    EXPECT_EQ(Form2->Controls().Edit1->text(), "");
    EXPECT_EQ(Form2->Controls().Edit2->text(), "");
    // Edit Site: Cancel keeps what was typed.
    ClickRow(0);
    Click(Form1->Controls().SpeedButton3);
    ClearAndType(Form3->Controls().Edit1, "changed");
    Click(Form3->Controls().SpeedButton2);
    EXPECT_FALSE(Form3->isVisible());
    EXPECT_EQ(Form3->Controls().Edit1->text(), "changed");
    // Shown directly and not through Edit Entry, which would fill the fields from the selected row
    // and overwrite "changed".
    Form3->show();
    Form3->close();
    EXPECT_EQ(Form3->Controls().Edit1->text(), "changed");
    EXPECT_EQ(ModelList(), kThree);
    EXPECT_FALSE(PathExists(db + ".damaged"));
}

TEST_F(WindowsTest, EditEntryWithNoSelectionShowsTheNotice)
{
    Start(kThree);
    Click(Form1->Controls().SpeedButton3);
    // The fixture's hook records each box and, with no answers queued, replies OK, so the click
    // returns without a real box to close.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Quorvel");
    EXPECT_EQ(boxes[0].text, "Must select a site to edit before you can edit it");
    EXPECT_EQ(boxes[0].icon, MessageBoxIcon::None);
    EXPECT_EQ(boxes[0].buttons, QStringList{"OK"});
    EXPECT_FALSE(Form3->isVisible());
}

TEST_F(WindowsTest, UpdateChangesTheRowSelectedWhenItIsPressed)
{
    Start(kThree);
    ClickRow(0);
    Click(Form1->Controls().SpeedButton3);
    ASSERT_TRUE(Form3->isVisible());
    EXPECT_EQ(Form3->Controls().Edit1->text(), "One");
    EXPECT_EQ(Form3->Controls().Edit2->text(), "http://1/");
    ClearAndType(Form3->Controls().Edit1, "Zwei");
    ClearAndType(Form3->Controls().Edit2, "http://zwei/");
    // Edit Site was opened on row 0, but row 1 is selected when Update is pressed. The typed texts
    // therefore go to row 1, and row 0 keeps "One".
    ClickRow(1); // the main window stays usable
    Click(Form3->Controls().SpeedButton1);
    PlainList expected = kThree;
    expected[1] = {"Zwei", {"http://zwei/", "second"}}; // the second sub-item stays
    EXPECT_EQ(ModelList(), expected);
    EXPECT_EQ(FileList(), expected);
    EXPECT_FALSE(Form3->isVisible());
    EXPECT_EQ(Label(), "Currently 3 sites in the database");
}

TEST_F(WindowsTest, EditEntryOnAnOpenWindowReplacesWhatWasTyped)
{
    Start(kThree);
    ClickRow(0);
    Click(Form1->Controls().SpeedButton3);
    ClearAndType(Form3->Controls().Edit1, "typed");
    // Nothing was confirmed for row 0, so "typed" exists only in the field; the second Edit Entry
    // fills both fields from row 2.
    ClickRow(2);
    Click(Form1->Controls().SpeedButton3);
    EXPECT_EQ(Form3->Controls().Edit1->text(), "Three");
    EXPECT_EQ(Form3->Controls().Edit2->text(), "http://3/");
}

TEST_F(WindowsTest, UpdateWithNoRowSelectedSavesAndCloses)
{
    Start(kThree);
    ClickRow(0);
    Click(Form1->Controls().SpeedButton3);
    // The selection goes away after Edit Site has opened, so Update finds no row to write to and
    // the typed text is discarded.
    Form1->Controls().ListView1->clearSelection();
    ::unlink(db.c_str());
    ClearAndType(Form3->Controls().Edit1, "dropped");
    Click(Form3->Controls().SpeedButton1);
    EXPECT_EQ(ModelList(), kThree);
    // The file was removed before Update, so the three entries can be read back only because
    // Update saved the unchanged list.
    EXPECT_EQ(FileList(), kThree);
    EXPECT_FALSE(Form3->isVisible());
    EXPECT_TRUE(boxes.empty());
}

TEST_F(WindowsTest, DeleteEntryWithAndWithoutSelection)
{
    Start(kThree);
    ::unlink(db.c_str());
    // Nothing has been clicked in the list since the start, so this first press has no row to
    // delete; the second, after ClickRow(1), removes "Two".
    Click(Form1->Controls().SpeedButton2);
    EXPECT_EQ(ModelList(), kThree);
    EXPECT_EQ(FileList(), kThree) << "written all the same";
    ClickRow(1);
    Click(Form1->Controls().SpeedButton2);
    EXPECT_EQ(ModelList(), (PlainList{kThree[0], kThree[2]}));
    EXPECT_EQ(FileList(), ModelList());
    EXPECT_EQ(Label(), "Currently 2 sites in the database");
    EXPECT_EQ(Form1->SelectedRow(), -1) << "no entry is selected after the removal";
}

// After the start-up load, and after a change that leaves no selection, no
// row is current either: nothing is drawn as if selected, F2 renames nothing
// and the first Down selects the first row.
TEST_F(WindowsTest, NoRowIsCurrentUntilTheUserChoosesOne)
{
    struct Case {
        const char* name;
        std::function<void()> change; // after the start, with the list focused
    };
    // The table is built before any window exists. The lambdas look up Form1 and Form2 when they
    // run, after Start() has made the windows.
    const Case cases[] = {
        {"the start-up load", [] {}},
        {"Delete Entry of the selected row",
         [this] {
             ClickRow(1);
             Click(Form1->Controls().SpeedButton2);
         }},
        {"Delete All, then a site added",
         [this] {
             // The answer must be queued before the click: the hook takes it while the click is
             // still being handled, and would reply OK if the queue were empty.
             answers = {kAnswerYes};
             Click(Form1->Controls().SpeedButton6);
             Click(Form1->Controls().SpeedButton1);
             Type(Form2->Controls().Edit1, "new");
             Click(Form2->Controls().SpeedButton1);
         }},
    };
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        GTEST_SKIP() << "under Wayland the compositor decides which window is active";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Start() writes the three entries to the database again, so the deletions of one case do
        // not carry over into the next.
        Start(kThree);
        auto* view = Form1->Controls().ListView1;
        Form1->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(Form1));
        c.change();
        // Another window active, then the main window again (as after the
        // Add Site window): the list gets the focus back.
        QWidget elsewhere;
        elsewhere.show();
        elsewhere.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere));
        Form1->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(Form1));
        ASSERT_TRUE(view->hasFocus());

        EXPECT_FALSE(view->currentIndex().isValid());
        EXPECT_EQ(Form1->SelectedRow(), -1);
        QTest::keyClick(view, Qt::Key_F2);
        EXPECT_FALSE(view->IsEditing());
        // Down moves on from the current row. Landing on row 0 shows that there was none; from a
        // current row 0 it would have gone to row 1.
        QTest::keyClick(view, Qt::Key_Down);
        EXPECT_EQ(Form1->SelectedRow(), 0);

        forms.reset();
    }
}

// Yes comes last because it empties the list; the three answers before it must each leave all
// three entries in place for the next round.
TEST_F(WindowsTest, DeleteAllOnlyOnYes)
{
    Start(kThree);
    // Answers: No, Esc (No), the title bar (2), then Yes.
    for (int answer : {kAnswerNo, kAnswerNo, kAnswerClosed, kAnswerYes}) {
        SCOPED_TRACE(answer);
        ::unlink(db.c_str());
        // Boxes from earlier rounds are dropped, so the count of one below is for this click
        // alone.
        boxes.clear();
        answers = {answer};
        Click(Form1->Controls().SpeedButton6);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, "Confirm");
        EXPECT_EQ(boxes[0].text, "Are you sure you want to Delete all?");
        EXPECT_EQ(boxes[0].icon, MessageBoxIcon::Question);
        EXPECT_EQ(ModelList(), answer == kAnswerYes ? PlainList{} : kThree);
        // The file was removed at the start of the round, so after a No the three entries can be
        // read back only if the refusal saved the list too.
        EXPECT_EQ(FileList(), ModelList());
        EXPECT_EQ(Label(), answer == kAnswerYes ? "Currently 0 sites in the database"
                                                : "Currently 3 sites in the database");
    }
}

TEST_F(WindowsTest, RenameInPlaceConfirmedCancelledThenClose)
{
    Start(kThree);
    auto* view = Form1->Controls().ListView1;
    view->setFocus();
    ClickRow(0);
    // ClickRow() clicks in column 1, the URL. The rename works on the caption, so the current cell
    // is moved to column 0 before F2.
    view->setCurrentIndex(view->model()->index(0, 0));
    QTest::keyClick(view, Qt::Key_F2);
    ASSERT_TRUE(view->IsEditing());
    // The in-place editor is made by the view and has no name in the form; it is reached as the
    // widget that holds the focus while editing.
    QWidget* editor = Form1->focusWidget();
    ASSERT_TRUE(qobject_cast<QLineEdit*>(editor));
    // With the old text selected, typing replaces it, so the caption becomes "Renamed" with no
    // part of "One" left.
    static_cast<QLineEdit*>(editor)->selectAll();
    QTest::keyClicks(editor, "Renamed");
    QTest::keyClick(editor, Qt::Key_Return);
    QApplication::processEvents(); // the delegate commits on the next turn of the loop
    EXPECT_FALSE(view->IsEditing());
    EXPECT_EQ(Form1->Sites().Caption(0), "Renamed");
    EXPECT_EQ(FileList(), kThree) << "nothing saved by the rename itself";
    EXPECT_EQ(Label(), "Currently 3 sites in the database");

    ClickRow(1);
    view->setCurrentIndex(view->model()->index(1, 0));
    QTest::keyClick(view, Qt::Key_F2);
    ASSERT_TRUE(view->IsEditing());
    editor = Form1->focusWidget();
    ASSERT_TRUE(qobject_cast<QLineEdit*>(editor));
    QTest::keyClicks(editor, "ignored");
    QTest::keyClick(editor, Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_FALSE(view->IsEditing());
    EXPECT_EQ(Form1->Sites().Caption(1), "Two");

    // The close is what saves the rename: until here the file still held "One". The cancelled edit
    // of row 1 leaves no trace in it.
    Form1->close();
    PlainList expected = kThree;
    expected[0].caption = "Renamed";
    EXPECT_EQ(FileList(), expected);
}

TEST_F(WindowsTest, AFailingSaveAfterAddKeepsTheWindowOpenWithClearedFields)
{
    Start();
    // A directory at the database's path makes creating the file fail. It is made after Start(),
    // so the load does not meet it, and mkdir succeeds because Start() without items wrote no file
    // there.
    ASSERT_EQ(::mkdir(db.c_str(), 0755), 0);
    Click(Form1->Controls().SpeedButton1);
    Type(Form2->Controls().Edit1, "kept in memory");
    Click(Form2->Controls().SpeedButton1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Quorvel");
    EXPECT_EQ(boxes[0].icon, MessageBoxIcon::Critical);
    EXPECT_TRUE(boxes[0].text.startsWith("Cannot create file \"")) << boxes[0].text.toStdString();
    // The failed save stops the window from closing but undoes nothing: the fields are already
    // empty and the entry is in the list.
    EXPECT_TRUE(Form2->isVisible());
    EXPECT_EQ(Form2->Controls().Edit1->text(), "");
    EXPECT_EQ(ModelList(), (PlainList{{"kept in memory", {""}}}));
    ::rmdir(db.c_str());
    // No row is selected, so Delete Entry removes nothing and just saves. With the directory gone,
    // the entry kept in memory reaches the file.
    Click(Form1->Controls().SpeedButton2); // the next save writes it
    EXPECT_EQ(FileList(), ModelList());
}

TEST_F(WindowsTest, TheListIsTheOnlyFocusableControl)
{
    Start(kThree);
    auto& ui = Form1->Controls();
    for (QWidget* w : Form1->findChildren<QWidget*>()) {
        // The list's own inner widgets, such as its viewport and scroll bars, belong to it and are
        // left out of the check.
        if (w == ui.ListView1 || ui.ListView1->isAncestorOf(w))
            continue;
        EXPECT_EQ(w->focusPolicy(), Qt::NoFocus) << w->objectName().toStdString();
    }
    // The policy is a set of flags, so the Tab bit is tested by itself; a list that also takes the
    // focus by click passes.
    EXPECT_EQ(ui.ListView1->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
    EXPECT_EQ(Form1->size(), QSize(561, 257));
    EXPECT_EQ(Form2->size(), QSize(351, 85));
    EXPECT_EQ(Form3->size(), QSize(355, 83));
}

// A damaged file large enough that its copy before the save takes a while:
// the busy pointer, then the copy's progress with Cancel; Cancel fails that
// save in the error box with nothing replaced, and the next save keeps the
// copy, says where it is, and saves.
TEST_F(WindowsTest, ALongCopyBeforeASaveShowsItsProgressAndCancelFailsThatSave)
{
    // 32 shifted left by 20 is 33,554,432 bytes, so each of the 32 blocks is 1 MiB. At 40 ms a
    // write the whole copy would need at least 1.28 s, which is above the 1.0 s limit checked
    // below.
    const Bytes damaged = UnreadableListFile(std::size_t{32} << 20); // 32 blocks of the copy
    WriteFileBytes(db, damaged);
    // Started without items, so the damaged bytes just written stay in place and are what the load
    // reads.
    Start();
    ASSERT_EQ(boxes.size(), 1u) << "the load's error";
    boxes.clear();
    const FileSnapshot before = SnapshotOf(db);

    // It must be looking before the click, which does not return until the save has ended; its
    // timer fires in the events handled meanwhile.
    CancelWhenProgressShows user;
    const auto start = std::chrono::steady_clock::now();
    {
        // A slow disk: every write of the copy takes a while.
        FaultyFileSystem slow;
        slow.OnCall("write", [](int, const std::string&) { std::this_thread::sleep_for(std::chrono::milliseconds(40)); });
        // The slow file system is in force only to the end of this block, so the second save below
        // runs at normal speed.
        ScopedFileSystem scope(slow);
        Click(Form1->Controls().SpeedButton2); // Delete Entry, and its save
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Stopped here so that it cannot also cancel the copy made by the second save, which has to
    // finish.
    user.Stop();
    EXPECT_EQ(user.label, "Keeping a copy of \"sitedb.dat\"...") << "no progress dialog seen";
    EXPECT_TRUE(user.modal);
    EXPECT_EQ(user.pointer, Qt::BusyCursor) << "over the dialog, a pointer that takes no click";
    EXPECT_LT(seconds, 1.0) << "the copy went on after Cancel"; // whole, it takes 32 writes of 40 ms
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].icon, MessageBoxIcon::Critical);
    EXPECT_EQ(boxes[0].text.toStdString(), CopyCancelledText(db) + ".");
    EXPECT_EQ(SnapshotOf(db), before);
    // The database is the one name left in the folder, so the cancelled copy left neither a
    // ".damaged" file nor a partial one.
    EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"sitedb.dat"}) << "nothing of the copy left";
    EXPECT_FALSE(QApplication::overrideCursor()) << "a pointer left busy";

    boxes.clear();
    // The same press again with no row selected: it deletes nothing, but its save starts the copy
    // afresh, this time with nobody to cancel it.
    Click(Form1->Controls().SpeedButton2);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].icon, MessageBoxIcon::None);
    EXPECT_EQ(boxes[0].text, KeptCopyText({kDamagedCopyTag, db, db + ".damaged"}, KeptWhen::AtSave));
    EXPECT_EQ(ReadFileBytes(db + ".damaged"), damaged);
    // The load failed and nothing was added, so the list was empty and the saved database is a
    // readable one without entries. The old bytes live on in the copy.
    EXPECT_EQ(FileList(), PlainList{});
}

} // namespace
