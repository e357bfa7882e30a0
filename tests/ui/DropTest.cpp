// Links dropped on the main window. The drag's enter and its drop are sent
// where the pointer is, through the application's delivery, which hands them
// to the widget that takes drops, as a real drag does.
#include "tests/ui/WindowsFixture.h"
#include "tests/ui/MimeDataMaking.h"

#include "export/HtmlExport.h"
#include "sitedb/SiteDatabase.h"
#include "sitedb/DragDropFormats.h"
#include "ui_Unit1.h"
#include "ui_Unit2.h"

#include "tests/platform/FaultyFileSystem.h"
#include "tests/support/BookmarkFiles.h"

#include <QApplication>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>

#include <chrono>
#include <thread>

namespace {

// Sends synthetic drag-enter and drop events to the main window and checks what follows: a link
// fills the Add Site window and is stored only by Add, local bookmark files start an import that
// asks first, and other data is refused. The link tests go through Enter and Drop and read back
// the returned Answer; the file tests go through DropFiles, which also turns the event loop so
// that the import runs. Replies to message boxes must stand in answers before the drop, and the
// boxes shown are read from boxes afterwards. That nothing was saved is shown by a deleted
// database file staying away, or by an unchanged snapshot.
const PlainList kTwo = {{"One", {"http://1/"}}, {"Two", {"http://2/"}}};

// A link as a browser drags it: all three formats, the title in one.
std::unique_ptr<QMimeData> BrowserLink(const QString& url, const QString& title)
{
    auto data = std::make_unique<QMimeData>();
    // Only this format can carry the title: the URL, a newline, then the title, in UTF-16. The two
    // formats below repeat the bare URL, so a title that reaches the name field must have come
    // from here.
    data->setData(kMozUrlMime, Utf16(url + QLatin1Char('\n') + title));
    data->setData(kUriListMime, (url + QStringLiteral("\r\n")).toUtf8());
    data->setText(url);
    return data;
}

// The helpers return the event's answer instead of asserting it, so the same calls serve the tests
// that expect a link to be taken and those that expect a refusal.
class DropTest : public WindowsTest {
protected:
    // Copied out of the event after its delivery, since the event itself dies with the helper. The
    // defaults describe a refusal.
    struct Answer {
        bool accepted = false;
        Qt::DropAction action = Qt::IgnoreAction;
    };

    // The drag enters at a point of a control of the main window. Shift held
    // proposes a move, as browsers propose for a link: the window must take
    // it as a copy all the same.
    Answer Enter(QWidget* at, const QMimeData& data, Qt::DropActions offered = kBrowserActions)
    {
        const QPoint pos = at->rect().center();
        QDragEnterEvent enter(pos, offered, &data, Qt::LeftButton, Qt::ShiftModifier);
        // sendEvent delivers before it returns, so the answer can be read on the next line. The
        // event holds only a pointer to the data, which the caller must keep alive through the
        // call.
        QApplication::sendEvent(at, &enter);
        return {enter.isAccepted(), enter.dropAction()};
    }

    // Then it is let go there.
    Answer Drop(QWidget* at, const QMimeData& data, Qt::DropActions offered = kBrowserActions)
    {
        // Needs an accepted Enter before it: the application hands a drop to the widget that took
        // the enter, not simply to the one named here.
        QDropEvent drop(at->rect().center(), offered, &data, Qt::LeftButton, Qt::ShiftModifier);
        QApplication::sendEvent(at, &drop);
        return {drop.isAccepted(), drop.dropAction()};
    }

    // Let go on the main window itself, even after a refused enter (when the
    // application would not pass the drop on): the window must refuse it too.
    Answer DropOnTheWindowItself(const QMimeData& data, Qt::DropActions offered)
    {
        QDropEvent drop(QPoint(300, 150), offered, &data, Qt::LeftButton, Qt::ShiftModifier);
        // Calling event() directly goes past the application's delivery. The cast is needed
        // because event() is public in QObject but protected in QWidget; the call is virtual, so
        // the window's own handling still runs.
        static_cast<QObject*>(Form1)->event(&drop);
        return {drop.isAccepted(), drop.dropAction()};
    }

    // A refused enter ends the drag, as it does for a real one, and its answer is returned in
    // place of the drop's. An accepted result therefore means that both steps were accepted.
    Answer EnterAndDrop(QWidget* at, const QMimeData& data, Qt::DropActions offered = kBrowserActions)
    {
        const Answer entered = Enter(at, data, offered);
        if (!entered.accepted)
            return entered;
        return Drop(at, data, offered);
    }

    // What a drag offers unless a test says otherwise. Move is among them, so Shift can propose it
    // and a copy in the answer has to be the window's own choice.
    static constexpr Qt::DropActions kBrowserActions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
};

TEST_F(DropTest, ABrowserLinkOnTheListShowsAddSiteFilledInAndOnlyAddStoresIt)
{
    Start(kTwo);
    ::unlink(db.c_str()); // any save would bring it back
    const QString url = QStringLiteral("https://example.com/page?id=7");
    const QString title = QString::fromUtf8("Caf\xC3\xA9 \xE2\x80\x94 Page");
    const auto data = BrowserLink(url, title);

    // The viewport is the child widget that lies under the pointer over the list's rows, so the
    // drag is aimed at it rather than at the list view around it.
    const Answer answer = EnterAndDrop(Form1->Controls().ListView1->viewport(), *data);
    EXPECT_TRUE(answer.accepted);
    EXPECT_EQ(answer.action, Qt::CopyAction) << "taken as anything but a copy";
    ASSERT_TRUE(Form2->isVisible()) << "Add Site not shown";
    EXPECT_EQ(Form2->Controls().Edit1->text(), title);
    EXPECT_EQ(Form2->Controls().Edit2->text(), url);
    EXPECT_EQ(ModelList(), kTwo) << "added before Add was clicked";
    EXPECT_FALSE(PathExists(db)) << "saved before Add was clicked";

    Click(Form2->Controls().SpeedButton1); // Add
    // The new site goes to the end, after the two that were there, which gives the three sites of
    // the label below. FileList can find them only if Add wrote the deleted file anew.
    PlainList expected = kTwo;
    expected.push_back({title.toStdString(), {url.toStdString()}});
    EXPECT_EQ(FileList(), expected);
    EXPECT_EQ(Label(), "Currently 3 sites in the database");
    EXPECT_FALSE(Form2->isVisible());
}

TEST_F(DropTest, ALinkWithoutATitleLeavesTheNameAsTypedAnywhereOnTheWindow)
{
    Start(kTwo);
    auto& ui = Form1->Controls();
    Click(ui.SpeedButton1); // Add New
    // Both fields get text first, so that a name left alone can be told from one that was cleared,
    // and a URL that was replaced from one that was not.
    Type(Form2->Controls().Edit1, "typed name");
    Type(Form2->Controls().Edit2, "typed url");
    Form2->close();

    struct {
        const char* where;
        QWidget* at;
        std::unique_ptr<QMimeData> data;
        QString url;
    } cases[] = {
        {"banner", ui.Image1, Format(kUriListMime, "# comment\r\nhttp://list.example/\r\n"),
         QStringLiteral("http://list.example/")},
        {"button", ui.SpeedButton4, Format(kPlainTextMime, "  www.text.example  "),
         QStringLiteral("www.text.example")},
        {"count label", ui.Label1, Format(kMozUrlMime, Utf16(QStringLiteral("http://moz.example/\n"))),
         QStringLiteral("http://moz.example/")},
        {"window", Form1, Format(kPlainTextMime, "mailto:a@example.com"), QStringLiteral("mailto:a@example.com")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        EXPECT_TRUE(EnterAndDrop(c.at, *c.data).accepted);
        EXPECT_TRUE(Form2->isVisible());
        EXPECT_EQ(Form2->Controls().Edit1->text(), "typed name");
        EXPECT_EQ(Form2->Controls().Edit2->text(), c.url);
        // Closed after each case, so that the window being visible in the next one is the work of
        // that drop. The typed name survives the closing.
        Form2->close();
    }
    EXPECT_EQ(ModelList(), kTwo);
}

TEST_F(DropTest, ADropWithoutALinkOrALocalFileIsRefusedAndChangesNothing)
{
    Start(kTwo);
    Click(Form1->Controls().SpeedButton1);
    Type(Form2->Controls().Edit2, "kept");
    Form2->close();
    ::unlink(db.c_str());

    // Each row fails for its own reason: no data, text that is no URL, two URLs where one is
    // wanted, a file URL that names another host and so no local file, and a good link whose
    // source does not allow the copy that the window insists on.
    struct {
        const char* name;
        std::unique_ptr<QMimeData> data;
        Qt::DropActions offered;
    } cases[] = {
        {"empty", std::make_unique<QMimeData>(), kBrowserActions},
        {"words", Format(kPlainTextMime, "not a link at all"), kBrowserActions},
        {"two lines", Format(kPlainTextMime, "http://a/\nhttp://b/"), kBrowserActions},
        {"a file of another host", Format(kUriListMime, "file://elsewhere.example/bookmarks.html\r\n"),
         kBrowserActions},
        {"a link offered only as a move", BrowserLink(QStringLiteral("http://m/"), QStringLiteral("M")),
         Qt::MoveAction},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Refusal is checked at both steps: the enter over the list, then a drop forced on the
        // window, which must not rely on the enter having been refused.
        EXPECT_FALSE(Enter(Form1->Controls().ListView1->viewport(), *c.data, c.offered).accepted);
        EXPECT_FALSE(DropOnTheWindowItself(*c.data, c.offered).accepted);
        EXPECT_FALSE(Form2->isVisible());
    }
    // The text typed before the drops is still there, so no refused link was written into the
    // hidden window either.
    EXPECT_EQ(Form2->Controls().Edit2->text(), "kept");
    EXPECT_EQ(ModelList(), kTwo);
    EXPECT_FALSE(PathExists(db));
}

// Files as a file manager drags them.
std::unique_ptr<QMimeData> Files(const std::vector<std::string>& paths)
{
    // The URLs keep the order of the paths, which the import follows. Nothing here looks at the
    // disk, so a path without a file can be passed to test the error.
    QList<QUrl> urls;
    for (const std::string& path : paths)
        urls.append(QUrl::fromLocalFile(QString::fromStdString(path)));
    auto data = std::make_unique<QMimeData>();
    data->setUrls(urls);
    return data;
}

// Adds the drop of local files to the link helpers. A test sets answers before it calls DropFiles,
// because the boxes come up and are answered inside that call.
class ImportDropTest : public DropTest {
protected:
    // A file manager's drop of files on the list; the import runs once the
    // drop is over.
    void DropFiles(const std::vector<std::string>& paths)
    {
        const auto data = Files(paths);
        const Answer answer = EnterAndDrop(Form1->Controls().ListView1->viewport(), *data,
                                           Qt::CopyAction | Qt::MoveAction | Qt::LinkAction);
        EXPECT_TRUE(answer.accepted);
        EXPECT_EQ(answer.action, Qt::CopyAction) << "a file manager must not move the file away";
        // Without this turn of the event loop the import would not have run yet, and the caller
        // would find boxes empty and the list unchanged.
        QApplication::processEvents();
    }
};

TEST_F(ImportDropTest, ADroppedBookmarksFileAsksAndOnlyYesAddsItsNewSitesAndSaves)
{
    const std::string file = BookmarksFile(dir, "bookmarks.html",
                                           "<DT><A HREF=\"http://2/\">Two, known</A>\n"
                                           "<DT><H3>Folder</H3><DL><p>\n"
                                           "<DT><A HREF=\"http://n1/\" ICON=\"data:image/png;base64,AAAA\">New &amp; one</A>\n"
                                           "</DL><p>\n<DT><A HREF=\"http://n2/\">New two</A>\n");
    const PlainList added = {{"New & one", {"http://n1/"}}, {"New two", {"http://n2/"}}};
    // Closing the box without choosing must count as No. Yes leaves four sites in the list, the
    // other two answers leave two.
    for (int answer : {kAnswerYes, kAnswerNo, kAnswerClosed}) {
        SCOPED_TRACE(answer);
        Start(kTwo);
        ::unlink(db.c_str()); // any save would bring it back
        boxes.clear();
        answers = {answer};
        DropFiles({file});
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, "Confirm");
        EXPECT_EQ(boxes[0].icon, MessageBoxIcon::Question);
        EXPECT_EQ(boxes[0].buttons, (QStringList{"&Yes", "&No"}));
        EXPECT_EQ(boxes[0].text, "Add the 2 new sites of \"bookmarks.html\" to the database?\n\n"
                                 "Left out: 1 already present.");
        PlainList expected = kTwo;
        if (answer == kAnswerYes) {
            expected.insert(expected.end(), added.begin(), added.end());
            EXPECT_EQ(FileList(), expected);
        } else {
            EXPECT_FALSE(PathExists(db)) << "saved without a Yes";
        }
        EXPECT_EQ(ModelList(), expected);
        EXPECT_EQ(Label(), CountText(static_cast<int>(expected.size())));
        // Takes the windows down, so that the next answer is tried on a fresh start with the
        // original two sites.
        forms.reset();
    }
}

TEST_F(ImportDropTest, FilesAreTakenInTheirOrderEachWithItsOwnBox)
{
    Start(kTwo);
    const std::string missing = dir.File("missing.html");
    const std::string known = BookmarksFile(dir, "known.html", "<DT><A HREF=\"http://1/\">One</A>\n");
    const std::string fresh = BookmarksFile(dir, "fresh.html", "<DT><A HREF=\"http://f/\">Fresh</A>\n");
    // One reply for each box, used up in order: OK to the error, OK to the notice, Yes to the
    // question. A file that fails or brings nothing new must not keep the later ones from being
    // read.
    answers = {kAnswerOk, kAnswerOk, kAnswerYes};
    DropFiles({missing, known, fresh});
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].icon, MessageBoxIcon::Critical);
    EXPECT_EQ(boxes[0].text.toStdString(), "Cannot open file \"" + missing + "\". No such file or directory.");
    EXPECT_EQ(boxes[1].icon, MessageBoxIcon::None);
    EXPECT_EQ(boxes[1].caption, "Quorvel");
    EXPECT_EQ(boxes[1].text, "\"known.html\" has no new sites to add.\n\nLeft out: 1 already present.");
    EXPECT_EQ(boxes[2].caption, "Confirm");
    PlainList expected = kTwo;
    expected.push_back({"Fresh", {"http://f/"}});
    EXPECT_EQ(ModelList(), expected);
    EXPECT_EQ(FileList(), expected);
    EXPECT_EQ(Label(), "Currently 3 sites in the database");
}

TEST_F(ImportDropTest, AnExportDroppedOnAnEmptyListGivesBackTheSameSites)
{
    // Names and URLs that a round trip through HTML could spoil: letters outside ASCII, markup
    // characters, both kinds of quotes, a query with an ampersand, a name equal to its URL, and a
    // scheme other than http.
    const PlainList sites = {
        {"Caf\xC3\xA9 & <Bar>", {"http://caf\xC3\xA9.example/?a=1&b=2"}},
        {"Quote \"it\" and 'this'", {"https://q.example/path#frag"}},
        {"http://same-as-url.example/", {"http://same-as-url.example/"}},
        {"Tab-free, one space", {"ftp://files.example/"}},
    };
    Start(sites);
    const std::string page = dir.File("sites.html");
    SaveExportDocument(page, BuildExportDocument(Form1->Sites()));
    // This Yes is for the question of Delete All. Its box is cleared away below, so that only the
    // import's own is counted.
    answers = {kAnswerYes};
    Click(Form1->Controls().SpeedButton6); // Delete All
    ASSERT_EQ(ModelList(), PlainList{});
    boxes.clear();
    answers = {kAnswerYes};
    DropFiles({page});
    ASSERT_EQ(boxes.size(), 1u);
    // With nothing left out, the text ends after the question and has no "Left out" paragraph.
    EXPECT_EQ(boxes[0].text, "Add the 4 new sites of \"sites.html\" to the database?");
    EXPECT_EQ(ModelList(), sites);
    EXPECT_EQ(FileList(), sites);
}

TEST_F(ImportDropTest, AFileThatIsNoBookmarksFileIsRefusedAtOnceInTheNoticeBox)
{
    Start(kTwo);
    const FileSnapshot before = SnapshotOf(db);
    const std::string file = dir.File("disk.img");
    // The file has to exist before truncate can stretch it. The hole takes next to no disk space
    // but reads as 2^30 zero bytes, so a reader that went through all of it would show in the time
    // measured below.
    WriteFileBytes(file, {});
    ASSERT_EQ(::truncate(file.c_str(), off_t(1) << 30), 0); // a GiB of zeros, as a hole
    const auto start = std::chrono::steady_clock::now();
    DropFiles({file});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 1.0) << "not refused at once";
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Quorvel");
    EXPECT_EQ(boxes[0].icon, MessageBoxIcon::None);
    EXPECT_EQ(boxes[0].text, NotImportableText(QStringLiteral("disk.img")));
    EXPECT_EQ(ModelList(), kTwo);
    // Equal snapshots rule out even a save of the same bytes, which a comparison of contents would
    // miss.
    EXPECT_EQ(SnapshotOf(db), before);
}

TEST_F(ImportDropTest, AKeptCopyDroppedOnTheWindowBringsItsSitesBack)
{
    // What a save kept of a list that another program changed: one site the
    // list has, one it lost, with a name in Windows-1252.
    const PlainList kept = {{"Two", {"http://2/"}}, {"Lost caf\xE9", {"http://lost/"}}};
    Start(kTwo);
    const std::string copy = db + ".changed";
    WriteFileBytes(copy, ListFile(kept, true));
    answers = {kAnswerYes};
    DropFiles({copy});
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Confirm");
    // A single new site is worded without a number: "the new site", not "the 1 new sites".
    EXPECT_EQ(boxes[0].text, "Add the new site of \"sitedb.dat.changed\" to the database?\n\n"
                             "Left out: 1 already present.");
    PlainList expected = kTwo;
    // The name is expected with its single byte E9 as it stood in the copy, not converted to
    // UTF-8, in the list and in the saved file alike.
    expected.push_back(kept[1]);
    EXPECT_EQ(ModelList(), expected);
    EXPECT_EQ(FileList(), expected);
    EXPECT_EQ(Label(), "Currently 3 sites in the database");
}

TEST_F(ImportDropTest, ALongReadShowsItsProgressAndCancelEndsItWithNothingChanged)
{
    std::string links;
    // Each link takes at most 55 bytes, so the file comes to about 4.4 million bytes, enough for
    // the read to last until the dialog shows.
    for (int i = 0; i < 80000; ++i)
        links += "<DT><A HREF=\"http://site" + std::to_string(i) + ".example/\">Site " + std::to_string(i) + "</A>\n";
    const std::string file = BookmarksFile(dir, "big bookmarks.html", links); // some 60 blocks, read twice
    Start(kTwo);
    const FileSnapshot before = SnapshotOf(db);
    // A slow disk: every read of the file takes a while.
    FaultyFileSystem slow;
    slow.OnCall("read", [](int, const std::string&) { std::this_thread::sleep_for(std::chrono::milliseconds(40)); });
    // Declared after slow and so destroyed before it.
    ScopedFileSystem scope(slow);

    // The user clicks Cancel once the dialog and the busy pointer are there.
    CancelWhenProgressShows user;
    const auto start = std::chrono::steady_clock::now();
    DropFiles({file});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    user.Stop();
    EXPECT_EQ(user.label, "Reading \"big bookmarks.html\"...") << "no progress dialog seen";
    EXPECT_TRUE(user.modal);
    EXPECT_EQ(user.pointer, Qt::BusyCursor) << "over the dialog, a pointer that takes no click";
    // Read to its end, the file would take 120 reads of 40 ms.
    EXPECT_LT(seconds, 3.0) << "the read went on after Cancel";
    EXPECT_TRUE(boxes.empty()) << "a question or an error after Cancel";
    EXPECT_EQ(ModelList(), kTwo);
    EXPECT_EQ(SnapshotOf(db), before);
    // An override cursor stays until it is restored, so the cancelled path has to take the busy
    // pointer back as well.
    EXPECT_FALSE(QApplication::overrideCursor()) << "a pointer left busy";
}

} // namespace
