// A URL longer than a site holds, typed into the real Add Site and Edit Site
// windows: the notice box says so, nothing is stored or saved, and the window
// stays open with what was typed.
#include "tests/ui/WindowsFixture.h"

#include "ui_Unit1.h"
#include "ui_Unit2.h"
#include "ui_Unit3.h"

#include <QLineEdit>

namespace {

const PlainList kTwo = {{"One", {"http://1/"}}, {"Two", {"http://2/"}}};

TEST_F(WindowsTest, AUrlTooLongForASiteIsRefusedWithTheWindowLeftOpen)
{
    const QString longUrl = QStringLiteral("http://long.example/") + QString(240, QLatin1Char('a')); // 260 bytes
    Start(kTwo);
    const FileSnapshot file = SnapshotOf(db);
    Click(Form1->Controls().SpeedButton1); // Add New
    ASSERT_TRUE(Form2->isVisible());
    Type(Form2->Controls().Edit1, "Long");
    Type(Form2->Controls().Edit2, longUrl);
    Click(Form2->Controls().SpeedButton1); // Add

    ClickRow(1);
    Click(Form1->Controls().SpeedButton3); // Edit Entry
    ASSERT_TRUE(Form3->isVisible());
    ClearAndType(Form3->Controls().Edit1, "Renamed");
    ClearAndType(Form3->Controls().Edit2, longUrl);
    Click(Form3->Controls().SpeedButton1); // Update

    ASSERT_EQ(boxes.size(), 2u);
    for (const MessageBoxInfo& box : boxes) {
        EXPECT_EQ(box.caption, "Quorvel");
        EXPECT_EQ(box.text, "This URL is too long for a site: a site holds at most 255 bytes of its URL. "
                            "Nothing was stored.");
        EXPECT_EQ(box.icon, MessageBoxIcon::None);
        EXPECT_EQ(box.buttons, QStringList{"OK"});
    }
    EXPECT_TRUE(Form2->isVisible());
    EXPECT_EQ(Form2->Controls().Edit1->text(), "Long");
    EXPECT_EQ(Form2->Controls().Edit2->text(), longUrl);
    EXPECT_TRUE(Form3->isVisible());
    EXPECT_EQ(Form3->Controls().Edit1->text(), "Renamed");
    EXPECT_EQ(Form3->Controls().Edit2->text(), longUrl);
    EXPECT_EQ(ModelList(), kTwo);
    EXPECT_EQ(Label(), "Currently 2 sites in the database");
    EXPECT_EQ(SnapshotOf(db), file) << "nothing saved";
}

} // namespace
