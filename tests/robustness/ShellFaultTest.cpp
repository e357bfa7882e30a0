// The whole program, in-process and headless, against a hostile database and a
// failing disk: the error box shows, the program goes on with its list, and
// nothing the file held is lost.
#include "app/Application.h"
#include "platform/ApplicationState.h"
#include "tests/robustness/BombFile.h"
#include "platform/ExecutablePath.h"
#include "tests/platform/FaultyFileSystem.h"
#include "tests/sitedb/ListFixtures.h"
#include "tests/app/ShellRunFixture.h"
#include "ui/MessageBoxes.h"
#include "listfile/TListViewExUnit.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"
#include "ui/Unit3.h"
#include "ui_Unit1.h"
#include "ui_Unit2.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {


// Each test drives the live windows from a callback handed to Run and does its checks after Run
// has returned. What a window shows is therefore copied out inside the callback, while the message
// boxes collect in boxes in the order they appeared.
class ShellFaults : public ShellRunFixture {
protected:
    int Run(std::function<void()> during) { return ShellRunFixture::Run(std::move(during), 60); }
};

TEST_F(ShellFaults, ADecompressionBombAtStartUpIsReportedAndKeptAsTheDamagedCopy)
{
    // Texts of 255 bytes reach the 1 GiB bound with the fewest records.
    const BombShape shape = BombShapes().back();
    // The text alone comes to twice the limit, so the load must hit its bound before the records
    // run out. With a limit of 1 GiB and 255-byte chunks this is 2147483648 / 255 = 8421504
    // records. The cast makes the doubling 64-bit, as 2^31 does not fit a signed 32-bit int.
    WriteBombFile(db, shape, 2 * static_cast<std::uint64_t>(kDefaultLoadMemoryLimit) / shape.chunk.size());
    // Read before the run, because the save on close replaces db.
    const Bytes bomb = ReadFileBytes(db);

    QString label;
    int entries = 0;
    bool running = false;
    const int code = Run([&] {
        label = Form1->Controls().Label1->text();
        entries = Form1->Sites().Count();
        running = Form1->isVisible();
        Form1->close();
    });
    EXPECT_EQ(code, 0);
    // An ASSERT, since the lines below index both boxes.
    ASSERT_EQ(boxes.size(), 2u) << "the load's error, then the close's notice of the copy";
    EXPECT_EQ(boxes[1].info.text, KeptCopyText({kDamagedCopyTag, db, db + ".damaged"}, KeptWhen::AtClose));
    EXPECT_EQ(boxes[0].info.caption, "Quorvel");
    EXPECT_EQ(boxes[0].info.text, QString::fromLatin1(SDatabaseTooLarge) + ".");
    EXPECT_EQ(boxes[0].info.icon, MessageBoxIcon::Critical);
    EXPECT_FALSE(boxes[0].mainWindowVisible) << "reported before the main window shows";
    EXPECT_TRUE(running) << "the program goes on";
    EXPECT_GT(entries, 0) << "with the entries read before the bound";
    EXPECT_EQ(label, CountText(entries)) << "the rows the load read are counted";

    EXPECT_EQ(ReadFileBytes(dir.File("sitedb.dat.damaged")), bomb) << "the file is kept whole";
    // The save on close wrote what was in memory.
    const Bytes saved = ReadFileBytes(db);
    // Guards the five-byte slice below, which would run past the end of a shorter file.
    ASSERT_GE(saved.size(), 5u);
    // Only the header is compared: a byte 1, then the entry count, low byte first. Three entries
    // would give 1, 3, 0, 0, 0.
    EXPECT_EQ(Bytes(saved.begin(), saved.begin() + 5), Concat({Bytes{1}, Int32LE(entries)}));
}

TEST_F(ShellFaults, AFailedSaveShowsTheErrorKeepsTheChangeAndTheNextSaveWritesIt)
{
    const PlainList old = {{"One", {"http://one/"}}, {"Two", {"http://two/"}}};
    WriteFileBytes(db, ListFile(old, true));
    const Bytes oldBytes = ReadFileBytes(db);

    // The flags start false and fileAfterAdd starts empty, so a callback that never ran cannot
    // pass the checks.
    struct {
        bool addWindowOpen = false;
        QString name, url, label;
        int rows = 0;
        std::optional<Bytes> fileAfterAdd;
        bool openAfterFailedClose = false;
        std::size_t boxesAfterAdd = 0;
    } seen;
    const int code = Run([&] {
        QTest::mouseClick(Form1->Controls().SpeedButton1, Qt::LeftButton); // Add New
        auto& add = Form2->Controls();
        add.Edit1->setText(QStringLiteral("Three"));
        add.Edit2->setText(QStringLiteral("http://three/"));
        {
            // The first write, the header, goes through and the second, the list data, fails. The
            // fault ends with this block, so the later steps meet a working disk.
            FaultyFileSystem disk({{"write", 2, Fault::Fail, ENOSPC}});
            ScopedFileSystem scope(disk);
            QTest::mouseClick(add.SpeedButton1, Qt::LeftButton); // Add
        }
        seen.boxesAfterAdd = boxes.size();
        seen.addWindowOpen = Form2->isVisible();
        seen.name = add.Edit1->text();
        seen.url = add.Edit2->text();
        seen.label = Form1->Controls().Label1->text();
        seen.rows = Form1->Controls().ListView1->model()->rowCount();
        seen.fileAfterAdd = ReadFileBytes(db);
        {
            // This fault strikes after the rename, yet it still counts as a failed save: the error
            // shows and the window stays open.
            FaultyFileSystem disk({{"fsyncdir", 1, Fault::Fail, EIO}});
            ScopedFileSystem scope(disk);
            Form1->close();
        }
        seen.openAfterFailedClose = Form1->isVisible();
        // The refused close left the program running, so it takes a second one, now without a
        // fault, to save and end it.
        Form1->close();
    });
    EXPECT_EQ(code, 0);
    // One box from the failed Add and one from the failed close; the last close adds none.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(seen.boxesAfterAdd, 1u);
    for (const SeenBox& box : boxes) {
        EXPECT_EQ(box.info.caption, "Quorvel");
        EXPECT_EQ(box.info.text, "Stream write error.");
        EXPECT_EQ(box.info.icon, MessageBoxIcon::Critical);
    }
    EXPECT_TRUE(seen.addWindowOpen) << "Add stops before closing its window";
    // Add empties its fields before it saves, so after the failure the typed entry lives on only
    // in the list.
    EXPECT_EQ(seen.name, "");
    EXPECT_EQ(seen.url, "");
    EXPECT_EQ(seen.label, "Currently 3 sites in the database");
    EXPECT_EQ(seen.rows, 3) << "the new entry is in the list";
    EXPECT_EQ(seen.fileAfterAdd, oldBytes) << "the failed save left the old file";
    EXPECT_TRUE(seen.openAfterFailedClose);

    VectorList saved;
    ListViewLoadFromFile(&saved, db);
    EXPECT_EQ(saved.items, (PlainList{old[0], old[1], {"Three", {"http://three/"}}}));
    // Neither a side file nor a damaged copy may remain after the two failures.
    EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"sitedb.dat"});
}

} // namespace
