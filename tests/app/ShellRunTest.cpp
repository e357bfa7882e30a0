// The whole start-up, run and end of the program, in-process and headless:
// the real windows, the real site database beside a stand-in executable path.
#include "app/Application.h"
#include "platform/ApplicationState.h"
#include "platform/ExecutablePath.h"
#include "ui/MessageBoxes.h"
#include "platform/Shell.h"
#include "platform/StartupInfo.h"
#include "tests/app/ShellRunFixture.h"
#include "tests/support/TestSupport.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"
#include "ui/Unit3.h"
#include "ui_Unit1.h"

#include <QLabel>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <zlib.h>

namespace {


Bytes ThreeEntriesPlain()
{
    Bytes out = HexBytes("00 03000000");
    for (const char* name : {"One", "Two", "Three"}) {
        const Bytes rec = Concat({Field(name), Int32LE(1), Field(std::string("http://") + name + "/")});
        out.insert(out.end(), rec.begin(), rec.end());
    }
    return out;
}

class ShellRun : public ShellRunFixture {
protected:
    QString Label() const { return Form1->Controls().Label1->text(); }
};

TEST_F(ShellRun, StartsWithTheFilesEntriesAndSavesCompressedOnClose)
{
    WriteFileBytes(db, ThreeEntriesPlain());
    QString title, label;
    bool entryWindowsHidden = false;
    const int code = Run([&] {
        title = Form1->windowTitle();
        label = Label();
        entryWindowsHidden = Form2 && Form3 && !Form2->isVisible() && !Form3->isVisible();
        Form1->close();
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(title, "Quorvel");
    EXPECT_EQ(ApplicationTitle(), "Quorvel");
    EXPECT_EQ(QGuiApplication::desktopFileName(), "quorvel") << "the installed entry is quorvel.desktop";
    EXPECT_EQ(label, "Currently 3 sites in the database");
    EXPECT_TRUE(entryWindowsHidden);
    EXPECT_TRUE(boxes.empty());
    const Bytes saved = ReadFileBytes(db);
    ASSERT_GT(saved.size(), 7u);
    EXPECT_EQ(Bytes(saved.begin(), saved.begin() + 7), HexBytes("01 03000000 78DA"));
    const Bytes plain = ThreeEntriesPlain();
    EXPECT_EQ(ZInflate(Bytes(saved.begin() + 5, saved.end())), Bytes(plain.begin() + 5, plain.end()));
    EXPECT_EQ(Form1, nullptr) << "the windows are gone at the end";
}

TEST_F(ShellRun, NoFileCreatesNoneUntilTheClose)
{
    bool fileWhileRunning = true;
    EXPECT_EQ(Run([&] {
                  fileWhileRunning = PathExists(db);
                  Form1->close();
              }),
              0);
    EXPECT_FALSE(fileWhileRunning);
    EXPECT_EQ(ReadFileBytes(db), HexBytes("01 00000000 78DA 0300 00000001"));
}

TEST_F(ShellRun, AnUnreadableDatabaseIsReportedBeforeTheMainWindowShows)
{
    WriteFileBytes(db, Concat({HexBytes("01 03000000"), HexBytes("78DA FF 000000")}));
    QString label;
    Run([&] {
        label = Label();
        Form1->close();
    });
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].info.caption, "Quorvel");
    EXPECT_EQ(boxes[0].info.text, "Error.");
    EXPECT_EQ(boxes[0].info.icon, MessageBoxIcon::Critical);
    EXPECT_FALSE(boxes[0].mainWindowVisible);
    EXPECT_EQ(label, "Currently 0 sites in the database");
    EXPECT_TRUE(PathExists(db + ".damaged")) << "the unreadable file is kept";
}

TEST_F(ShellRun, AFailingSaveOnCloseKeepsTheWindowAndALaterCloseSucceeds)
{
    ASSERT_EQ(::mkdir(db.c_str(), 0755), 0);
    bool stillOpen = false;
    const int code = Run([&] {
        Form1->close();
        stillOpen = Form1->isVisible();
        ::rmdir(db.c_str());
        Form1->close();
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(stillOpen);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].info.text, QString::fromStdString("Cannot create file \"" + dir.Path() +
                                                         "//sitedb.dat\". Is a directory."));
    EXPECT_EQ(ReadFileBytes(db).size(), 13u);
}

TEST_F(ShellRun, AFailingCommandIsReportedAndTheProgramGoesOn)
{
    // An entry without a URL: Edit Entry fails reading it.
    WriteFileBytes(db, Concat({HexBytes("00 01000000"), Field("bare"), Int32LE(0)}));
    bool goesOn = false;
    Run([&] {
        auto& ui = Form1->Controls();
        ui.ListView1->selectRow(0);
        QTest::mouseClick(ui.SpeedButton3, Qt::LeftButton);
        goesOn = Form1->isVisible() && !Form3->isVisible();
        QTest::mouseClick(ui.SpeedButton2, Qt::LeftButton); // Delete Entry still works
        Form1->close();
    });
    ASSERT_GE(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].info.text, "List index out of bounds (0)");
    EXPECT_EQ(boxes[0].info.caption, "Quorvel");
    EXPECT_TRUE(goesOn);
    EXPECT_EQ(ReadFileBytes(db).size(), 13u);
}

TEST_F(ShellRun, SessionEndAndSigtermEndWithoutASave)
{
    for (bool bySignal : {false, true}) {
        SCOPED_TRACE(bySignal ? "SIGTERM" : "log-off");
        SetSessionEnding(false);
        const int code = Run([&] {
            Form1->Sites().AddEntry("unsaved", "u");
            if (bySignal)
                std::raise(SIGTERM);
            else
                static_cast<TApplication*>(qApp)->EndSession();
        });
        EXPECT_EQ(code, 0);
        EXPECT_FALSE(PathExists(db));
    }
}

TEST_F(ShellRun, TheSessionManagersQuitClosesWithoutSaving)
{
    // At log-off Qt closes the windows after the commit-data request; the
    // close then must not save.
    const int code = Run([&] {
        Form1->Sites().AddEntry("unsaved", "u");
        SetSessionEnding(true);
        Form1->close();
    });
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(PathExists(db));
}

TEST_F(ShellRun, AFatalStartUpFailureShowsTheApplicationErrorBoxAndExitsWithOne)
{
    for (int step : {4, 5}) {
        TApplication::SetStartupFaultForTesting(step);
        boxes.clear();
        const int code = static_cast<TApplication*>(qApp)->Run();
        EXPECT_EQ(code, 1);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].info.caption, "Application Error");
        EXPECT_EQ(boxes[0].info.text, "Exception EOutOfMemory: Out of memory.");
        EXPECT_EQ(boxes[0].info.icon, MessageBoxIcon::Critical);
        EXPECT_EQ(Form1, nullptr);
        EXPECT_EQ(Form2, nullptr);
        EXPECT_EQ(Form3, nullptr);
    }
}

TEST_F(ShellRun, TheLaunchRequestChoosesHowTheMainWindowShows)
{
    struct {
        int request;
        Qt::WindowState state;
    } cases[] = {{SW_SHOWNORMAL, Qt::WindowNoState},
                 {SW_SHOWMAXIMIZED, Qt::WindowMaximized},
                 {SW_SHOWMINNOACTIVE, Qt::WindowMinimized},
                 {SW_SHOWMINIMIZED, Qt::WindowNoState}, // only the request without activation minimizes
                 {SW_HIDE, Qt::WindowNoState}};
    for (const auto& c : cases) {
        SetStartupShowCommand(c.request);
        Qt::WindowStates states;
        QPoint listPos;
        Run([&] {
            states = Form1->windowState();
            listPos = Form1->Controls().ListView1->pos();
            Form1->close();
        });
        EXPECT_EQ(states, Qt::WindowStates(c.state)) << c.request;
        EXPECT_EQ(listPos, QPoint(8, 56)) << "controls stay at the top-left";
    }
}

} // namespace
