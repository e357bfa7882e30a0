// Visit Site and the export on the real windows, with stub programs first on
// PATH in place of a browser, and the real save dialog.
#include "tests/ui/WindowsFixture.h"
#include "tests/support/Wait.h"

#include "tests/platform/FaultyFileSystem.h"
#include "export/HtmlExport.h"
#include "tests/support/ShellTestSupport.h"
#include "ui_Unit1.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <set>
#include <sys/inotify.h>
#include <thread>

namespace {

// Clicks the visit and export buttons of the real main window and checks what came of it: the
// arguments a stub program recorded, the boxes shown and the bytes on disk. A test writes its stub
// into `bin`, starts the window on a list, clicks, then reads the record in `out`. The stub has to
// be in place before the click, since PATH is searched at that time. A record stays for the rest
// of the test, so a check that nothing started belongs before a click that starts something.
class ExportVisitTest : public WindowsTest {
protected:
    void SetUp() override
    {
        ::mkdir(bin.c_str(), 0755);
        ::mkdir(out.c_str(), 0755);
    }
    // A stand-in for the browser: "iexplore.exe" or "xdg-open".
    void Stub(const std::string& name) { WriteRecordingStub(bin, name, out); }
    // Whether a stand-in finished within a moment (it writes "count" last).
    bool BrowserStarted()
    {
        // The file "count" means the arguments are already written. The 300 ms is a limit, so a
        // check that no browser started takes all of it.
        return WaitUntil([&] { return PathExists(out + "/count"); }, std::chrono::milliseconds(300),
                         std::chrono::milliseconds(10));
    }

    std::string bin = dir.File("bin");
    std::string out = dir.File("out");
    // PATH is searched from left to right, so a stub in `bin` is found before a system program of
    // the same name.
    ScopedPath path{dir.File("bin") + ":/usr/bin:/bin"};
};

// Answers the real save dialog once it is open: gives `name` and confirms,
// or cancels when name is empty. `offered` gets the file the dialog offered.
void AnswerSaveDialog(const QString& name, QString* offered)
{
    // Call this before the click that opens the dialog: the click returns only when the dialog has
    // closed, and the timer fires inside the dialog's own event loop. `offered` must live until
    // then.
    auto* poll = new QTimer(qApp);
    // On the heap because the ticks come after this function has returned; the lambda copies the
    // pointer, so the ticks share one count.
    auto* waited = new int(0);
    QObject::connect(poll, &QTimer::timeout, [=] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) {
            // 250 ticks of 20 ms give the dialog about five seconds; the 250th tick fails the test
            // and ends the polling.
            if (++*waited < 250)
                return;
            ADD_FAILURE() << "no save dialog";
        } else {
            if (offered)
                *offered = QFileInfo(dialog->selectedFiles().value(0)).fileName();
            auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
            // Without the edit field the dialog is cancelled too, so it cannot stay open and block
            // the test.
            if (name.isEmpty() || !edit) {
                dialog->reject();
            } else {
                edit->setText(name);
                QTest::keyClick(edit, Qt::Key_Return);
            }
        }
        // Stopped first, so no later tick reads the deleted counter. The timer is still emitting
        // its signal here, hence deleteLater.
        poll->stop();
        poll->deleteLater();
        delete waited;
    });
    poll->start(20);
}

// Cancels the real save dialog once its list shows each of `names` in the
// folder it shows with its type (folders and files that the filter lets
// through; the icons and types of a folder's entries come in one batch, and
// a small folder's all at once), or after about five seconds; `listed` says
// whether it did. `typed`, when given, is typed into the name field first.
void CancelOnceListed(const QStringList& names, bool* listed, const QString& typed = QString())
{
    auto* poll = new QTimer(qApp);
    auto* ticks = new int(0);
    QObject::connect(poll, &QTimer::timeout, [=] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        auto* model = dialog ? dialog->findChild<QFileSystemModel*>() : nullptr;
        if (model && *ticks == 0 && !typed.isEmpty())
            if (auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit"))
                QTest::keyClicks(edit, typed);
        bool all = model != nullptr && dialog->isVisible();
        for (const QString& name : names) {
            const QModelIndex type = all ? model->index(dialog->directory().filePath(name), 2) : QModelIndex();
            all = type.isValid() && !model->data(type).toString().isEmpty();
        }
        if (!all && ++*ticks < 250)
            return;
        *listed = all;
        if (dialog)
            dialog->reject();
        poll->stop();
        poll->deleteLater();
        delete ticks;
    });
    poll->start(20);
}

// The dialog keeps the folders it showed in the user's Qt settings, where
// every later dialog lists them first: those of these tests go to a folder of
// their own, so that no other dialog starts on /proc.
class ScopedDialogSettings {
public:
    explicit ScopedDialogSettings(const std::string& folder)
    {
        for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(format, QSettings::UserScope, QString::fromStdString(folder));
    }
    ~ScopedDialogSettings()
    {
        const QString user = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(format, QSettings::UserScope, user);
    }
    ScopedDialogSettings(const ScopedDialogSettings&) = delete;
    ScopedDialogSettings& operator=(const ScopedDialogSettings&) = delete;
};

// The names in `folder` that were opened or read since the watch began.
std::set<std::string> OpenedSince(int watch)
{
    std::set<std::string> names;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;)
        for (char* at = buffer; at < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            if (event->len > 0 && (event->mask & (IN_OPEN | IN_ACCESS)))
                names.insert(event->name);
            at += sizeof(inotify_event) + event->len;
        }
    return names;
}

// The save dialog tells a file's icon and type by its name and kind alone: it
// opens no file it lists (a name without an extension would have Qt's own
// provider read its first bytes), so that no special file there can hold it.
TEST_F(ExportVisitTest, TheSaveDialogOpensNoFileItLists)
{
    const ScopedDialogSettings settings(dir.File("config"));
    Start();
    const std::string folder = dir.File("listed");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((folder + "/sub").c_str(), 0755), 0);
    const std::string page = "<html><body><a href=\"http://a/\">a</a></body></html>\n";
    WriteFileBytes(folder + "/notes", Bytes(page.begin(), page.end()));
    WriteFileBytes(folder + "/page.html", Bytes(page.begin(), page.end()));
    WriteFileBytes(folder + "/empty", {});
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, folder.c_str(), IN_OPEN | IN_ACCESS), 0);
    Form1->SaveDialog1().FileName = QString::fromStdString(folder + "/sites.html");
    bool listed = false;
    CancelOnceListed({"page.html", "sub"}, &listed);
    Click(Form1->Controls().SpeedButton5);
    EXPECT_TRUE(listed) << "the dialog never listed the folder";
    EXPECT_EQ(OpenedSince(watch), std::set<std::string>{}) << "files read to choose their icons";
    ::close(watch);
    EXPECT_TRUE(boxes.empty());
}

// On /proc as root, where /proc/kmsg's read waits for the kernel's next
// message: the dialog stays responsive (its timer goes on firing) while
// "/proc/" is typed and the folder is listed, and it closes. A main thread
// held up reports nothing, so a watch ends the run then.
TEST_F(ExportVisitTest, TheSaveDialogOnProcStaysResponsiveAndCloses)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "/proc/kmsg may be read by root alone";
    const ScopedDialogSettings settings(dir.File("config"));
    Start();
    Form1->SaveDialog1().FileName = QStringLiteral("/proc/sites.html");
    std::mutex mutex;
    std::condition_variable ended;
    bool closed = false;
    std::thread watch([&] {
        std::unique_lock<std::mutex> lock(mutex);
        if (!ended.wait_for(lock, std::chrono::seconds(30), [&] { return closed; })) {
            std::fprintf(stderr, "the save dialog on /proc held the window for 30 s\n");
            std::_Exit(1);
        }
    });
    bool listed = false;
    CancelOnceListed({"sys", "self"}, &listed, QStringLiteral("/proc/"));
    Click(Form1->Controls().SpeedButton5);
    {
        const std::lock_guard<std::mutex> lock(mutex);
        closed = true;
    }
    ended.notify_one();
    watch.join();
    EXPECT_TRUE(listed) << "the dialog never listed /proc";
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(ExportVisitTest, VisitSiteStartsTheBrowserOnTheSelectedUrl)
{
    Stub("iexplore.exe");
    // The blank inside the quotes does not split the argument, the quotes themselves drop out, and
    // the blank at the end adds no argument: two arguments arrive.
    Start({{"Odd", {"http://x/?a=\"b c\"&d"}}, {"Plain", {"http://plain/"}}});
    Click(Form1->Controls().SpeedButton4); // no selection: nothing at all
    EXPECT_FALSE(BrowserStarted());
    ClickRow(0);
    Click(Form1->Controls().SpeedButton4);
    // "-new http://x/?a="b c"&d " by the Windows rules.
    EXPECT_EQ(RecordedArguments(out), (std::vector<std::string>{"-new", "http://x/?a=b c&d"}));
    EXPECT_TRUE(boxes.empty());
}

TEST_F(ExportVisitTest, VisitSiteWithoutAnIexploreOpensTheUrlWithTheDesktopOpener)
{
    Stub("xdg-open");
    // A shell would run the touch and leave a file "marker" in the working directory. One recorded
    // argument and no such file show that the URL went as plain text.
    Start({{"Odd", {"http://x/ $(touch marker); y"}}});
    ClickRow(0);
    Click(Form1->Controls().SpeedButton4);
    // As an address bar sends it: the blanks encoded.
    EXPECT_EQ(RecordedArguments(out), (std::vector<std::string>{"http://x/%20$(touch%20marker);%20y"}));
    EXPECT_FALSE(PathExists("marker"));
}

TEST_F(ExportVisitTest, VisitSiteOnAnEntryWithoutUrlFailsBeforeAnythingStarts)
{
    Stub("iexplore.exe");
    Start({{"bare", {}}});
    ClickRow(0);
    Click(Form1->Controls().SpeedButton4);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "List index out of bounds (0)");
    EXPECT_FALSE(BrowserStarted());
}

TEST_F(ExportVisitTest, ExportWritesThePageAndOpensIt)
{
    Stub("xdg-open");
    const PlainList sites = {{"A <b>", {"http://a/?x=1&y=\"2\""}}, {"B", {"http://b/"}}};
    Start(sites);
    const Bytes dbBefore = ReadFileBytes(db);
    QString offered;
    AnswerSaveDialog(QString::fromStdString(dir.File("page")), &offered);
    Click(Form1->Controls().SpeedButton5);
    EXPECT_EQ(offered, "sites.html");
    const std::string page = dir.File("page.html"); // the default extension was added
    ASSERT_TRUE(PathExists(page));
    // The expected page comes from the export's own functions, so comparing bytes checks the
    // writing; the search for "A &lt;b&gt;<br>" checks the escaping on its own.
    VectorList list(sites);
    const std::string expected = JoinExportDocument(BuildExportDocument(list));
    const Bytes written = ReadFileBytes(page);
    EXPECT_EQ(std::string(written.begin(), written.end()), expected);
    EXPECT_NE(expected.find("A &lt;b&gt;<br>"), std::string::npos);
    EXPECT_EQ(RecordedArguments(out), (std::vector<std::string>{page}));
    EXPECT_EQ(ReadFileBytes(db), dbBefore) << "the export changes no database";
    EXPECT_EQ(Label(), "Currently 2 sites in the database");

    // The next export offers the path chosen last; a cancel changes nothing.
    AnswerSaveDialog(QString(), &offered);
    Click(Form1->Controls().SpeedButton5);
    EXPECT_EQ(offered, "page.html");
    EXPECT_EQ(Form1->SaveDialog1().FileName, QString::fromStdString(page));
}

TEST_F(ExportVisitTest, ExportOfAnEntryWithoutUrlTouchesNoFile)
{
    Stub("xdg-open");
    Start({{"bare", {}}});
    AnswerSaveDialog(QString::fromStdString(dir.File("never.html")), nullptr);
    Click(Form1->Controls().SpeedButton5);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "List index out of bounds (0)");
    EXPECT_FALSE(PathExists(dir.File("never.html")));
    EXPECT_FALSE(BrowserStarted());
}

// The site database chosen for the page, by its name or a link: the notice
// says so, the file stays as it was, no browser starts, and the next export
// offers the name offered before, as after a cancel.
TEST_F(ExportVisitTest, ExportOntoTheSiteDatabaseIsRefusedWithANotice)
{
    Stub("xdg-open");
    Start({{"a", {"http://a/"}}});
    const std::string link = dir.File("out/link.html");
    const struct {
        const char* name;
        std::function<void()> make;
        std::string chosen;
    } cases[] = {
        {"by its name", [] {}, dir.File("sitedb.dat")}, // as a dialog gives it
        {"a symbolic link to it", [&] { ASSERT_EQ(::symlink(db.c_str(), link.c_str()), 0); }, link},
        {"a second hard link", [&] { ASSERT_EQ(::link(db.c_str(), link.c_str()), 0); }, link},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(link.c_str());
        c.make();
        const Bytes before = ReadFileBytes(db);
        const QString offered = Form1->SaveDialog1().FileName;
        boxes.clear();
        {
            ScopedSaveDialogHook dialog([&](const TSaveDialog&) { return QString::fromStdString(c.chosen); });
            Click(Form1->Controls().SpeedButton5);
        }
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].icon, MessageBoxIcon::None) << "the plain notice box";
        EXPECT_EQ(boxes[0].caption, "Quorvel");
        EXPECT_EQ(boxes[0].text, NotOverTheSiteListText(QString::fromStdString(c.chosen)));
        EXPECT_EQ(ReadFileBytes(db), before);
        EXPECT_EQ(FileList(), ModelList());
        EXPECT_EQ(Form1->SaveDialog1().FileName, offered);
        EXPECT_FALSE(BrowserStarted()) << "a browser was started";
    }
    EXPECT_EQ(NotOverTheSiteListText(QStringLiteral("/a/b.html")),
              "\"/a/b.html\" is Quorvel's site list (sitedb.dat), so the page was not written over it. "
              "Choose another file for the page.");
}

// Another user's file in a sticky folder that others may write, and a link of
// that user's there: the error box says why, nothing is written and no
// browser starts.
TEST_F(ExportVisitTest, ExportOntoAnotherUsersNameInAStickyFolderSaysWhyAndWritesNothing)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "another user's files need root";
    constexpr uid_t other = 65534;
    Stub("xdg-open");
    Start({{"a", {"http://a/"}}});
    const std::string sticky = dir.File("sticky");
    ASSERT_EQ(::mkdir(sticky.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
    const std::string mine = dir.File("mine.html");
    const Bytes before = HexBytes("3c 70 3e");
    const struct {
        const char* name;
        bool link;
        std::string why;
    } cases[] = {
        {"a file, mode 0666", false, "It is another user's file in a folder that others may write, and is not "
                                     "written over."},
        {"a link to a file of the user's", true, "It is a symbolic link in a folder that others may write, made by "
                                                 "another user, and is not followed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string page = sticky + "/page" + std::to_string(&c - cases) + ".html";
        WriteFileBytes(mine, before);
        if (c.link) {
            ASSERT_EQ(::symlink(mine.c_str(), page.c_str()), 0);
        } else {
            WriteFileBytes(page, before);
            ASSERT_EQ(::chmod(page.c_str(), 0666), 0);
        }
        ASSERT_EQ(::lchown(page.c_str(), other, other), 0);
        boxes.clear();
        {
            ScopedSaveDialogHook dialog([&](const TSaveDialog&) { return QString::fromStdString(page); });
            Click(Form1->Controls().SpeedButton5);
        }
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].icon, MessageBoxIcon::Critical);
        EXPECT_EQ(boxes[0].text.toStdString(), "Cannot create file \"" + page + "\". " + c.why);
        EXPECT_EQ(ReadFileBytes(mine), before);
        EXPECT_EQ(ReadFileBytes(page), before);
        EXPECT_FALSE(BrowserStarted());
    }
}

TEST_F(ExportVisitTest, ExportIntoAMissingFolderReportsTheCreateError)
{
    Stub("xdg-open");
    Start({{"a", {"b"}}});
    // The folder "missing" is never made, so creating the file fails with the system's "No such
    // file or directory".
    const std::string target = dir.File("missing/x.html");
    {
        ScopedSaveDialogHook dialog([&](const TSaveDialog&) { return QString::fromStdString(target); });
        Click(Form1->Controls().SpeedButton5);
    }
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text.toStdString(), "Cannot create file \"" + target + "\". No such file or directory.");
    EXPECT_FALSE(BrowserStarted());
}

TEST_F(ExportVisitTest, ExportWhoseFileCannotBeClosedReportsTheWriteErrorAndOpensNothing)
{
    Stub("xdg-open");
    Start({{"a", {"b"}}});
    const std::string target = dir.File("page.html");
    ScopedSaveDialogHook dialog([&](const TSaveDialog&) { return QString::fromStdString(target); });
    // The folder's descriptor, held for the open, goes first; the page's is
    // the last close.
    FaultyFileSystem fs({{"close", 2, Fault::Fail, EDQUOT}});
    {
        ScopedFileSystem scope(fs);
        Click(Form1->Controls().SpeedButton5);
    }
    EXPECT_EQ(fs.Calls("close"), 2) << "the close that failed was the export's";
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Stream write error.");
    EXPECT_FALSE(BrowserStarted());
}

} // namespace
