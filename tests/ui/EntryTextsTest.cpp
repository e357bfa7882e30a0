// Texts through Edit Entry and Update, the rename in place and Add, on the real
// windows: what the user did not touch keeps its bytes, what the user changed
// takes the encoding of the entry that receives it. Checked in the file.
#include "tests/ui/WindowsFixture.h"

#include "sitedb/SiteText.h"
#include "ui_Unit1.h"
#include "ui_Unit2.h"
#include "ui_Unit3.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

namespace {

const std::string kName = LongWindows1252Name();
// Windows-1252 name and URL; UTF-8 name and URL; Windows-1252 name and URL.
const PlainList kMixed = {{kName, {"http://caf\xE9.example/", "second"}},
                          {"Caf\xC3\xA9", {"http://caf\xC3\xA9/"}},
                          {"Ni\xF1o", {"http://ni\xF1o/"}}};

class EntryTextsTest : public WindowsTest {
protected:
    // The file with its records inflated: the compressed header, then what the
    // zlib stream holds.
    Bytes InflatedFile() const
    {
        const Bytes file = ReadFileBytes(db);
        if (file.size() < 5)
            return file;
        return Concat({Bytes(file.begin(), file.begin() + 5), ZInflate(Bytes(file.begin() + 5, file.end()))});
    }
    void ExpectFileHolds(const PlainList& items) const
    {
        EXPECT_EQ(FileList(), items);
        EXPECT_EQ(InflatedFile(),
                  Concat({Header(1, static_cast<std::int32_t>(items.size())), PlainRecords(items)}));
    }

    void EditEntry(int row)
    {
        ClickRow(row);
        Click(Form1->Controls().SpeedButton3);
        ASSERT_TRUE(Form3->isVisible());
    }
    void Update() { Click(Form3->Controls().SpeedButton1); }

    // F2 on the row's name, then the keys, then Enter.
    void RenameInPlace(int row, const QString& typedAtTheEnd)
    {
        auto* view = Form1->Controls().ListView1;
        view->setFocus();
        ClickRow(row);
        view->setCurrentIndex(view->model()->index(row, 0));
        QTest::keyClick(view, Qt::Key_F2);
        ASSERT_TRUE(view->IsEditing());
        QWidget* editor = Form1->focusWidget();
        ASSERT_TRUE(qobject_cast<QLineEdit*>(editor));
        QTest::keyClick(editor, Qt::Key_End);
        Type(editor, typedAtTheEnd);
        QTest::keyClick(editor, Qt::Key_Return);
        QApplication::processEvents(); // the delegate commits on the next turn of the loop
        ASSERT_FALSE(view->IsEditing());
    }
};

TEST_F(EntryTextsTest, EditEntryThenUpdateGivesBackTheBytesByteForByte)
{
    Start(kMixed);
    EditEntry(0);
    EXPECT_EQ(Form3->Controls().Edit1->text().size(), 203);
    QTest::keyClick(Form3->Controls().Edit1, Qt::Key_Tab); // moving through the fields changes nothing
    QTest::keyClick(Form3->Controls().Edit2, Qt::Key_Backtab);
    Update();
    EXPECT_FALSE(Form3->isVisible());
    EXPECT_EQ(ModelList(), kMixed);
    ExpectFileHolds(kMixed);
}

TEST_F(EntryTextsTest, EachFieldOnItsOwn)
{
    using F = TEntryWindowAccess;
    struct {
        const char* name;
        F::Field changed, untouched;
        QString typedAtTheEnd;
        PlainItem stored;
    } cases[] = {
        // The URL changed: the long name keeps its bytes, the URL stays Windows-1252.
        {"url", F::Edit2, F::Edit1, QStringLiteral("men\u00FC"), {kName, {"http://caf\xE9.example/men\xFC", "second"}}},
        // The name changed: the URL keeps its bytes, the name stays Windows-1252.
        {"name", F::Edit1, F::Edit2, QStringLiteral("\u2122"), {kName + "\x99", {"http://caf\xE9.example/", "second"}}},
    };
    Start(kMixed);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EditEntry(0);
        auto* field = c.changed == F::Edit1 ? Form3->Controls().Edit1 : Form3->Controls().Edit2;
        field->end(false);
        Type(field, c.typedAtTheEnd);
        Update();
        PlainList expected = kMixed;
        expected[0] = c.stored;
        EXPECT_EQ(ModelList(), expected);
        ExpectFileHolds(expected);

        // Back as it was for the next case. A field set otherwise than by
        // Edit Entry remembers nothing; the other one still does.
        EditEntry(0);
        const std::string& old = c.changed == F::Edit1 ? kMixed[0].caption : kMixed[0].subItems[0];
        Form3->SetFieldText(c.changed, DisplayText(old));
        EXPECT_EQ(Form3->FilledWith(c.changed), nullptr);
        ASSERT_NE(Form3->FilledWith(c.untouched), nullptr);
        Update();
        ExpectFileHolds(kMixed);
    }
}

TEST_F(EntryTextsTest, AnotherRowSelectedAfterEditEntryReceivesTheWindowsTexts)
{
    Start(kMixed);
    EditEntry(0);
    EditEntry(1); // what the window remembers is now row 1's
    Type(Form3->Controls().Edit1, QStringLiteral(" \u00F1"));
    ClickRow(2);
    Update();
    PlainList expected = kMixed;
    // The changed name in row 2's Windows-1252; the untouched URL as Edit Entry read it.
    expected[2] = {"Caf\xE9 \xF1", {"http://caf\xC3\xA9/"}};
    EXPECT_EQ(ModelList(), expected);
    ExpectFileHolds(expected);
}

TEST_F(EntryTextsTest, RenameInPlaceOfWindows1252Entries)
{
    Start(kMixed);
    RenameInPlace(0, QString());                 // confirmed unchanged
    RenameInPlace(2, QStringLiteral(" \u00F1")); // changed, and fits Windows-1252
    RenameInPlace(1, QStringLiteral(" \u00F1")); // a UTF-8 entry stays UTF-8
    PlainList expected = kMixed;
    expected[2].caption = "Ni\xF1o \xF1";
    expected[1].caption = "Caf\xC3\xA9 \xC3\xB1";
    EXPECT_EQ(ModelList(), expected);
    Form1->close();
    ExpectFileHolds(expected);
}

TEST_F(EntryTextsTest, AddSiteStoresUtf8WhateverIsSelected)
{
    Start(kMixed);
    ClickRow(2);
    Click(Form1->Controls().SpeedButton1);
    Type(Form2->Controls().Edit1, QStringLiteral("Ni\u00F1a"));
    Type(Form2->Controls().Edit2, QStringLiteral("http://ni\u00F1a/"));
    Click(Form2->Controls().SpeedButton1);
    PlainList expected = kMixed;
    expected.push_back({"Ni\xC3\xB1" "a", {"http://ni\xC3\xB1" "a/"}});
    ExpectFileHolds(expected);
}

} // namespace
