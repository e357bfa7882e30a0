// The busy pointer while the whole program loads and saves, in-process and
// headless. The work's clock is the test's own and moves 10 ms each time the
// work looks at it, so that a list of a few thousand sites takes "long". The
// pointer is noted at every call the work makes to the file system: a plain
// file is read record by record, and a save writes its compressed records,
// flushes and renames after all of them.
#include "tests/platform/FaultyFileSystem.h"
#include "platform/FileSystem.h"
#include "tests/sitedb/ListFixtures.h"
#include "platform/LongWork.h"
#include "tests/app/ShellRunFixture.h"
#include "listfile/TListViewExUnit.h"
#include "tests/support/TestSupport.h"
#include "ui/Unit1.h"

#include <QCursor>
#include <QGuiApplication>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace {

using namespace std::chrono_literals;

bool PointerBusy()
{
    const QCursor* cursor = QGuiApplication::overrideCursor();
    return cursor && cursor->shape() == Qt::WaitCursor;
}

// Passes every call on (and makes the faults it is given), noting the pointer.
class PointerNotingDisk : public FaultyFileSystem {
public:
    PointerNotingDisk(std::vector<Fault> faults, std::function<void()> note)
        : FaultyFileSystem(std::move(faults)), note_(std::move(note))
    {
    }
    ssize_t Read(int fd, void* buffer, size_t count) override
    {
        note_();
        return FaultyFileSystem::Read(fd, buffer, count);
    }
    ssize_t Write(int fd, const void* buffer, size_t count) override
    {
        note_();
        return FaultyFileSystem::Write(fd, buffer, count);
    }
    int Fsync(int fd) override
    {
        note_();
        return FaultyFileSystem::Fsync(fd);
    }
    int Rename(const char* from, const char* to) override
    {
        note_();
        return FaultyFileSystem::Rename(from, to);
    }

private:
    std::function<void()> note_;
};

class BusyPointerRun : public ShellRunFixture {
protected:

    // A disk that notes the pointer, in place for the rest of the test.
    void UseDisk(std::vector<Fault> faults = {})
    {
        scope.reset();
        disk = std::make_unique<PointerNotingDisk>(std::move(faults), [this] {
            busySeen[phase] = busySeen[phase] || PointerBusy();
        });
        scope = std::make_unique<ScopedFileSystem>(*disk);
    }

    // Whether the pointer was busy at some call of the work in each phase.
    std::map<std::string, bool> busySeen;
    std::string phase = "load";
    std::vector<bool> pointerAtBox; // any pointer of ours in place as a box showed
    // In place of the fixture's own, for the test's lifetime.
    ScopedMessageBoxHook pointerBoxHook{[this](const MessageBoxInfo& info) {
        boxes.push_back({info, Form1 && Form1->isVisible(), true});
        pointerAtBox.push_back(QGuiApplication::overrideCursor() != nullptr);
        return kAnswerOk;
    }};
    std::chrono::steady_clock::time_point now{};
    ScopedWorkClock clock{[this] { return now += 10ms; }};
    std::unique_ptr<PointerNotingDisk> disk;
    std::unique_ptr<ScopedFileSystem> scope;
};

TEST_F(BusyPointerRun, ShowsDuringALongLoadAndALongSaveAndGoesAfterEach)
{
    WriteFileBytes(db, ListFile(NumberedSites(3000, "Site #", "http://#.example/"), false));
    UseDisk();
    std::optional<bool> busyAfterLoad, busyAfterSave;
    Run([&] {
        busyAfterLoad = QGuiApplication::overrideCursor() != nullptr;
        // A save compresses from the first changed entry on: a change to the
        // first makes each save compress the whole list.
        phase = "Delete Entry";
        Form1->Sites().SetCaption(0, "First, changed");
        Form1->SpeedButton2Click();
        busyAfterSave = QGuiApplication::overrideCursor() != nullptr;
        phase = "close";
        Form1->Sites().SetCaption(0, "First, changed again");
        Form1->close();
    });
    EXPECT_TRUE(busySeen["load"]);
    EXPECT_EQ(busyAfterLoad, false);
    EXPECT_TRUE(busySeen["Delete Entry"]);
    EXPECT_EQ(busyAfterSave, false);
    EXPECT_TRUE(busySeen["close"]);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(BusyPointerRun, NeverShowsForWorkWithinAMoment)
{
    WriteFileBytes(db, ListFile(NumberedSites(3, "Site #", "http://#.example/"), false));
    UseDisk();
    Run([&] {
        phase = "close";
        Form1->close();
    });
    EXPECT_FALSE(busySeen["load"]);
    EXPECT_FALSE(busySeen["close"]);
    VectorList saved;
    EXPECT_TRUE(ListViewLoadFromFile(&saved, db));
    EXPECT_EQ(saved.items, NumberedSites(3, "Site #", "http://#.example/")) << "the work did run";
}

TEST_F(BusyPointerRun, IsGoneBeforeTheBoxesOfAFailedLoadOrSave)
{
    struct Case {
        const char* name;
        Bytes file;
        std::optional<Fault> fault;
        const char* failing; // the phase in which the work fails
        std::vector<MessageBoxIcon> boxes;
    };
    // A plain file that declares more entries than it holds ends in a read
    // error after all that it holds (and the close's save tells of the copy
    // it keeps); the disk fills at the first data write, which a compressed
    // save makes after all its records.
    const Case cases[] = {
        {"load", Concat({Header(0, 4000), PlainRecords(NumberedSites(3000, "Site #", "http://#.example/"))}), std::nullopt, "load",
         {MessageBoxIcon::Critical, MessageBoxIcon::None}},
        {"save on close", ListFile(NumberedSites(3000, "Site #", "http://#.example/"), false), Fault{"write", 2, Fault::Fail, ENOSPC}, "close",
         {MessageBoxIcon::Critical}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        pointerAtBox.clear();
        busySeen.clear();
        phase = "load";
        WriteFileBytes(db, c.file);
        UseDisk(c.fault ? std::vector<Fault>{*c.fault} : std::vector<Fault>{});
        Run([&] {
            phase = "close";
            Form1->close();
            phase = "second close";
            if (Form1->isVisible())
                Form1->close(); // after a failed save the window stays; this one ends it
        });
        EXPECT_TRUE(busySeen[c.failing]);
        std::vector<MessageBoxIcon> icons;
        for (const SeenBox& box : boxes)
            icons.push_back(box.info.icon);
        EXPECT_EQ(icons, c.boxes);
        EXPECT_EQ(pointerAtBox, std::vector<bool>(c.boxes.size(), false));
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    }
}

} // namespace
