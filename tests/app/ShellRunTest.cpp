// The whole start-up, run and end of the program, in-process and headless:
// the real windows, the real site database beside a stand-in executable path.
#include "app/Application.h"
#include "platform/ApplicationState.h"
#include "ui/ApplicationTitle.h"
#include "platform/ExecutablePath.h"
#include "ui/MessageBoxes.h"
#include "tests/app/NameHolder.h"
#include "platform/Shell.h"
#include "app/SingleInstance.h"
#include "platform/StartupInfo.h"
#include "tests/app/ShellRunFixture.h"
#include "tests/sitedb/ListFixtures.h"
#include "tests/support/ShellTestSupport.h"
#include "ui/SpeedButton.h"
#include "tests/support/TestSupport.h"
#include "ui/ProgramWindows.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"
#include "ui/Unit3.h"
#include "ui_Unit1.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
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
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].info.caption, "Quorvel");
    EXPECT_EQ(boxes[0].info.text, "Error.");
    EXPECT_EQ(boxes[0].info.icon, MessageBoxIcon::Critical);
    EXPECT_FALSE(boxes[0].mainWindowVisible);
    EXPECT_EQ(label, "Currently 0 sites in the database");
    EXPECT_TRUE(PathExists(db + ".damaged")) << "the unreadable file is kept";
    // The close's save kept it, and says where.
    EXPECT_EQ(boxes[1].info.icon, MessageBoxIcon::None);
    EXPECT_EQ(boxes[1].info.caption, "Quorvel");
    EXPECT_EQ(boxes[1].info.text, KeptCopyText({kDamagedCopyTag, db, db + ".damaged"}, KeptWhen::AtClose));
}

// A close whose save fails keeps the window while the list holds what the
// file lacks (here an Add whose own save failed), and the close after the
// cause is gone saves and ends; with nothing to lose it ends at once, after
// the error box.
TEST_F(ShellRun, AFailingSaveOnCloseKeepsTheWindowOnlyWhileSomethingIsUnsaved)
{
    const QString cannot = QString::fromStdString("Cannot create file \"" + db + "\". Is a directory.");
    for (const bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "an Add that was not saved" : "nothing changed");
        ::unlink(db.c_str());
        ASSERT_EQ(::mkdir(db.c_str(), 0755), 0);
        boxes.clear();
        bool stillOpen = false;
        const int code = Run([&] {
            if (changed) {
                Form2->SetFieldText(TEntryWindowAccess::Edit1, QStringLiteral("New"));
                Form2->SetFieldText(TEntryWindowAccess::Edit2, QStringLiteral("http://new/"));
                RunCommand([] { Form2->SpeedButton1Click(); });
            }
            Form1->close();
            stillOpen = Form1->isVisible();
            ::rmdir(db.c_str());
            if (stillOpen)
                Form1->close();
        });
        EXPECT_EQ(code, 0);
        EXPECT_EQ(stillOpen, changed);
        const std::vector<QString> expected(changed ? 2 : 1, cannot);
        std::vector<QString> texts;
        for (const SeenBox& box : boxes)
            texts.push_back(box.info.text);
        EXPECT_EQ(texts, expected);
        if (changed) {
            EXPECT_EQ(LoadedList(db), (PlainList{{"New", {"http://new/"}}})) << "the later close saved";
        } else {
            EXPECT_FALSE(PathExists(db)) << "nothing written after the failed close";
        }
    }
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

// The session manager's last message, Die, reaches the program as the Quit
// that Qt sends to the application.
void SendQuit()
{
    QEvent quit(QEvent::Quit);
    QCoreApplication::sendEvent(qApp, &quit);
}

TEST_F(ShellRun, SessionEndAndSigtermEndWithoutASave)
{
    const std::pair<const char*, std::function<void()>> ends[] = {
        {"log-off", [] { static_cast<TApplication*>(qApp)->EndSession(); }},
        {"SIGTERM", [] { std::raise(SIGTERM); }},
        {"the session manager's Quit", SendQuit},
        // A close may still reach the window after the Quit, before the
        // loop has stopped; it must not save either.
        {"a close after the Quit", [] {
             SendQuit();
             Form1->close();
         }},
    };
    for (const auto& [name, end] : ends) {
        SCOPED_TRACE(name);
        SetSessionEnding(false);
        const int code = Run([&] {
            Form1->Sites().AppendEntries({{"unsaved", "u"}});
            end();
        });
        EXPECT_EQ(code, 0);
        EXPECT_FALSE(PathExists(db));
    }
}

// Ends the session from inside the first box or dialog that shows, while its
// own event loop runs, and notes every box or dialog that shows at all.
class EndSessionInFirstBox : public QObject {
public:
    explicit EndSessionInFirstBox(std::function<void()> end) : end_(std::move(end))
    {
        qApp->installEventFilter(this);
    }
    ~EndSessionInFirstBox() override { qApp->removeEventFilter(this); }

    QStringList shown;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* dialog = qobject_cast<QDialog*>(watched);
        if (event->type() == QEvent::Show && dialog && dialog->isWindow()) {
            auto* box = qobject_cast<QMessageBox*>(dialog);
            shown.push_back(box ? box->text() : QStringLiteral("the save dialog"));
            if (shown.size() == 1)
                QTimer::singleShot(0, qApp, end_);
        }
        return false;
    }

private:
    std::function<void()> end_;
};

// A start-up that the end of the session stopped never entered the main
// loop, so Qt's exit flag is still set and would end the next box at once;
// a loop of its own clears it.
void ForgetTheEndedStartUp()
{
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

struct BoxCase {
    const char* label;
    Bytes database;
    const char* box;               // the message box's text, or "the save dialog"
    std::function<void()> command; // opens it, once the program runs; none: the start-up opens it
};

// The real boxes and the real save dialog, each ended by SIGTERM and by the
// session manager's Quit while it is open: the program ends with 0 and saves
// nothing, and the command that asked goes no further (no other box shows).
TEST_F(ShellRun, ASessionEndWhileABoxIsOpenEndsWithoutASaveOrAnotherBox)
{
    const Bytes bare = Concat({HexBytes("00 01000000"), Field("bare"), Int32LE(0)});
    const Bytes unreadable = Concat({HexBytes("01 03000000"), HexBytes("78DA FF 000000")});
    const auto click = [](TSpeedButton* Ui::TForm1::*button, bool selectFirst) {
        return [button, selectFirst] {
            Form1->Sites().AppendEntries({{"unsaved", "u"}}); // what a save would write
            auto& ui = Form1->Controls();
            if (selectFirst)
                ui.ListView1->selectRow(0);
            QTest::mouseClick(ui.*button, Qt::LeftButton);
        };
    };
    const BoxCase cases[] = {
        {"the load's error box at start-up", unreadable, "Error.", nullptr},
        {"the Delete All question", ThreeEntriesPlain(), "Are you sure you want to Delete all?",
         click(&Ui::TForm1::SpeedButton6, false)},
        {"the notice of Edit Entry", ThreeEntriesPlain(), "Must select a site to edit before you can edit it",
         click(&Ui::TForm1::SpeedButton3, false)},
        {"the error box of a failed command", bare, "List index out of bounds (0)",
         click(&Ui::TForm1::SpeedButton3, true)},
        {"the export's save dialog", ThreeEntriesPlain(), "the save dialog", click(&Ui::TForm1::SpeedButton5, false)},
        {"the shell's box when no browser starts", ThreeEntriesPlain(),
         "Cannot start \"iexplore.exe\": no such program and no web browser opener (xdg-open) was found.",
         click(&Ui::TForm1::SpeedButton4, true)},
    };
    const std::pair<const char*, std::function<void()>> ends[] = {
        {"SIGTERM", [] { std::raise(SIGTERM); }},
        {"log-off", SendQuit},
    };

    TempDir noBrowser;
    ScopedPath path(noBrowser.Path());
    ScopedMessageBoxHook realBoxes({}); // the real boxes
    for (const BoxCase& c : cases) {
        for (const auto& [endName, end] : ends) {
            SCOPED_TRACE(std::string(c.label) + ", " + endName);
            SetSessionEnding(false);
            WriteFileBytes(db, c.database);
            const FileSnapshot before = SnapshotOf(db);
            const std::vector<std::string> files = ListDir(dir.Path());
            EndSessionInFirstBox watch(end);
            // At start-up this runs inside the box, before the main loop.
            const int code = Run([&] {
                if (c.command)
                    c.command();
            });
            EXPECT_EQ(code, 0);
            EXPECT_EQ(watch.shown.join(" | ").toStdString(), c.box) << "the boxes and dialogs that showed";
            EXPECT_EQ(SnapshotOf(db), before) << "the database was saved";
            EXPECT_EQ(ListDir(dir.Path()), files);
            if (!c.command)
                ForgetTheEndedStartUp();
        }
    }
}

TEST_F(ShellRun, AFatalStartUpFailureShowsTheApplicationErrorBoxAndExitsWithOne)
{
    struct {
        const char* what;
        std::optional<StartupStep> step; // the start-up step made to fail
        bool pathNotFound;               // the executable's own path cannot be found
        const char* text;
    } cases[] = {
        {"the Add Site window", StartupStep::AddSiteWindow, false, "Exception EOutOfMemory: Out of memory."},
        {"the Edit Site window", StartupStep::EditSiteWindow, false, "Exception EOutOfMemory: Out of memory."},
        {"the executable's own path", std::nullopt, true,
         "Exception EOSError: Cannot find the program's own path (/proc/self/exe). No such file or directory."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<ScopedStartupFault> fault;
        if (c.step)
            fault.emplace(*c.step);
        std::optional<ScopedExecutablePath> lost;
        if (c.pathNotFound)
            lost.emplace(ExecutablePathNotFound{});
        boxes.clear();
        const int code = static_cast<TApplication*>(qApp)->Run();
        EXPECT_EQ(code, 1);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].info.caption, "Application Error");
        EXPECT_EQ(boxes[0].info.text, c.text);
        EXPECT_EQ(boxes[0].info.icon, MessageBoxIcon::Critical);
        EXPECT_FALSE(boxes[0].mainWindowVisible);
        EXPECT_EQ(Form1, nullptr);
        EXPECT_EQ(Form2, nullptr);
        EXPECT_EQ(Form3, nullptr);
    }
    EXPECT_FALSE(PathExists(db));
}

TEST_F(ShellRun, WithAnotherCopyOnTheDatabaseItEndsBeforeAnyWindowAndTouchesNothing)
{
    WriteFileBytes(db, ThreeEntriesPlain());
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, db.c_str(), old, 0), 0);
    const std::string name = SingleInstanceName(dir.Path());
    struct {
        const char* what;
        bool answers;
        int code;
        std::size_t boxes;
    } cases[] = {{"the running copy answers", true, 0, 0}, {"the running copy does not answer", false, 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.clear();
        NameHolder running(name);
        ASSERT_TRUE(running.Bound() && running.Listen());
        std::thread answering([&] {
            if (c.answers)
                running.AcceptOne(true);
        });
        // A copy that goes on by mistake is closed at once.
        const int code = Run([] {
            if (Form1)
                Form1->close();
        });
        QCoreApplication::processEvents(); // what the early end left queued
        answering.join();
        EXPECT_EQ(code, c.code);
        ASSERT_EQ(boxes.size(), c.boxes);
        if (!boxes.empty()) {
            EXPECT_EQ(boxes[0].info.caption, "Quorvel");
            EXPECT_EQ(boxes[0].info.icon, MessageBoxIcon::Critical);
            EXPECT_EQ(boxes[0].info.buttons, QStringList{"OK"});
            EXPECT_EQ(boxes[0].info.text, QString::fromStdString(RunningCopyDoesNotAnswerText(dir.Path() + "/")));
            EXPECT_FALSE(boxes[0].windowsMade);
        }
        EXPECT_EQ(Form1, nullptr);
        EXPECT_EQ(ReadFileBytes(db), ThreeEntriesPlain());
        struct stat st = {};
        ::stat(db.c_str(), &st);
        EXPECT_EQ(st.st_mtim.tv_sec, old[1].tv_sec) << "the database was written";
        EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"sitedb.dat"});
    }
}

TEST_F(ShellRun, ALaterCopysRequestBringsTheMainWindowBack)
{
    struct {
        const char* what;
        Qt::WindowStates before;
        Qt::WindowStates after;
    } cases[] = {
        {"minimized", Qt::WindowMinimized, Qt::WindowNoState},
        {"minimized from maximized", Qt::WindowMaximized | Qt::WindowMinimized, Qt::WindowMaximized},
        {"normal", Qt::WindowNoState, Qt::WindowNoState},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TSingleInstance::Outcome outcome = TSingleInstance::Outcome::First;
        Qt::WindowStates states;
        bool visible = false, active = false;
        Run([&] {
            Form1->setWindowState(c.before);
            QApplication::processEvents();
            std::atomic<bool> done = false;
            std::thread later([&] {
                TSingleInstance copy;
                outcome = copy.Claim(SingleInstanceName(dir.Path()));
                done = true;
            });
            EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 10000));
            later.join();
            active = QTest::qWaitFor([&] { return QApplication::activeWindow() == Form1; }, 2000);
            states = Form1->windowState();
            visible = Form1->isVisible();
            Form1->close();
        });
        EXPECT_EQ(outcome, TSingleInstance::Outcome::Shown);
        EXPECT_EQ(states & ~Qt::WindowActive, c.after);
        EXPECT_TRUE(visible);
        // A Wayland client without the compositor's activation token cannot
        // take the focus; it is shown, and the compositor decides.
        if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
            EXPECT_TRUE(active);
        }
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
        ScopedStartupShowCommand launch(c.request);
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
