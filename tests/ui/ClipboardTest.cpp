// The clipboard on the main window's list: Ctrl+C copies the selected site as
// its drag carries it, Ctrl+V takes what the clipboard holds as a drop of it
// would be taken. Keys go to the list as real key presses do.
#include "tests/ui/WindowsFixture.h"
#include "tests/ui/MimeDataMaking.h"

#include "sitedb/DragDropFormats.h"
#include "ui_Unit1.h"
#include "ui_Unit2.h"
#include "tests/support/BookmarkFiles.h"

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QUrl>

namespace {

// UTF-8, as the list stores typed text; the last entry has no URL.
const PlainList kSites = {{"One", {"https://one.example/a"}},
                          {"Caf\xC3\xA9 Zwei", {"https://two.example/b?x=1&y=2"}},
                          {"No address", {}}};

class ClipboardTest : public WindowsTest {
protected:
    void SetUp() override
    {
        if (!ClipboardWorks())
            GTEST_SKIP() << "this display gives the program no clipboard (a Wayland compositor without a seat)";
    }

    // The list has the focus, as after the start.
    void Press(Qt::Key key)
    {
        QTest::keyClick(Form1->Controls().ListView1, key, Qt::ControlModifier);
    }

    void SelectByName(int row)
    {
        auto* view = Form1->Controls().ListView1;
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(view->model()->index(row, 0)).center());
    }

    // Leaves typed texts in the Add Site window's fields, and closes it.
    void TypeIntoAddSite()
    {
        Click(Form1->Controls().SpeedButton1);
        ClearAndType(Form2->Controls().Edit1, "typed name");
        ClearAndType(Form2->Controls().Edit2, "typed url");
        Form2->close();
    }

    // What the Add Site window shows, then it is closed with its texts kept.
    std::pair<std::string, std::string> AddSiteShown()
    {
        std::pair<std::string, std::string> shown{Form2->Controls().Edit1->text().toStdString(),
                                                  Form2->Controls().Edit2->text().toStdString()};
        Form2->close();
        return shown;
    }

    // The same data dropped on the list from another program.
    void DropOnTheList(const QMimeData& data)
    {
        QWidget* at = Form1->Controls().ListView1->viewport();
        const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
        QDragEnterEvent enter(at->rect().center(), offered, &data, Qt::LeftButton, {});
        QApplication::sendEvent(at, &enter);
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent drop(at->rect().center(), offered, &data, Qt::LeftButton, {});
        QApplication::sendEvent(at, &drop);
        QApplication::processEvents();
    }
};

TEST_F(ClipboardTest, CtrlCPutsWhatADragOfTheRowCarriesWithTheUrlAsText)
{
    Start(kSites);
    Bytes saved = ReadFileBytes(db);
    for (int row : {0, 1}) {
        SCOPED_TRACE(row);
        SelectByName(row); // the name cell is current: still the URL is the text
        Press(Qt::Key_C);
        const QString url = QString::fromStdString(kSites[row].subItems[0]);
        const QString name = QString::fromStdString(kSites[row].caption);
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->data(kUriListMime), (url + QStringLiteral("\r\n")).toUtf8());
        EXPECT_EQ(data->data(kMozUrlMime), Utf16(url + QLatin1Char('\n') + name));
        EXPECT_EQ(data->text(), url);
        const std::unique_ptr<QMimeData> dragged(Form1->Sites().mimeData({Form1->Sites().index(row, 0)}));
        ASSERT_NE(dragged, nullptr);
        EXPECT_EQ(data->formats(), dragged->formats()) << "not what a drag carries";
    }
    EXPECT_EQ(Form1->SelectedRow(), 1);
    EXPECT_FALSE(Form2->isVisible());

    // An entry without a URL is no link: the clipboard keeps the last one.
    SelectByName(2);
    Press(Qt::Key_C);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), kSites[1].subItems[0]);

    // Pasted back, the copied site opens Add Site as a dropped link does.
    Press(Qt::Key_V);
    ASSERT_TRUE(Form2->isVisible());
    EXPECT_EQ(Form2->Controls().Edit1->text().toStdString(), kSites[1].caption);
    EXPECT_EQ(Form2->Controls().Edit2->text().toStdString(), kSites[1].subItems[0]);
    EXPECT_EQ(ModelList(), kSites);
    EXPECT_EQ(ReadFileBytes(db), saved) << "copy and paste saved the list";
}

// Each link a drop reads, from a browser's drag formats to the URL as text
// that a browser's "copy link address" leaves: pasted, Add Site shows what
// the same drop shows, and only "Add" stores it.
TEST_F(ClipboardTest, CtrlVWithALinkOpensAddSiteAsItsDropDoesAndOnlyAddStoresIt)
{
    const QString url = QStringLiteral("https://example.com/page?id=7");
    const QString title = QString::fromUtf8("Caf\xC3\xA9 \xE2\x80\x94 Page");
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, QByteArray>> formats;
        QString name1; // the name field afterwards
    } cases[] = {
        {"a browser's link with its title",
         {{kMozUrlMime, Utf16(url + QLatin1Char('\n') + title)},
          {kUriListMime, (url + QStringLiteral("\r\n")).toUtf8()},
          {kPlainTextMime, url.toUtf8()}},
         title},
        {"the URL as text", {{kPlainTextMime, url.toUtf8()}}, QStringLiteral("typed name")},
        {"a URI list", {{kUriListMime, ("# comment\r\n" + url + QStringLiteral("\r\n")).toUtf8()}},
         QStringLiteral("typed name")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(kSites);
        ::unlink(db.c_str()); // any save would bring it back
        TypeIntoAddSite();
        const auto data = Formats(c.formats);
        DropOnTheList(*data);
        ASSERT_TRUE(Form2->isVisible());
        const auto dropped = AddSiteShown();

        TypeIntoAddSite();
        QGuiApplication::clipboard()->setMimeData(Formats(c.formats).release());
        Press(Qt::Key_V);
        ASSERT_TRUE(Form2->isVisible()) << "the paste did not show Add Site";
        EXPECT_EQ(Form2->Controls().Edit1->text(), c.name1);
        EXPECT_EQ(Form2->Controls().Edit2->text(), url);
        EXPECT_EQ(AddSiteShown(), dropped) << "the paste and the drop differ";
        EXPECT_EQ(ModelList(), kSites) << "added before Add was clicked";
        EXPECT_FALSE(PathExists(db)) << "saved before Add was clicked";
        forms.reset();
    }

    Start(kSites);
    QGuiApplication::clipboard()->setMimeData(Formats(cases[0].formats).release());
    Press(Qt::Key_V);
    Click(Form2->Controls().SpeedButton1); // Add
    PlainList expected = kSites;
    expected.push_back({title.toStdString(), {url.toStdString()}});
    EXPECT_EQ(FileList(), expected);
    EXPECT_EQ(Label(), "Currently 4 sites in the database");
}

TEST_F(ClipboardTest, CtrlVWithoutALinkChangesNothing)
{
    Start(kSites);
    TypeIntoAddSite();
    ::unlink(db.c_str());
    QImage picture(4, 4, QImage::Format_RGB32);
    picture.fill(Qt::red);
    auto image = std::make_unique<QMimeData>();
    image->setImageData(picture);
    struct Case {
        const char* name;
        std::unique_ptr<QMimeData> data;
    } cases[] = {
        {"nothing", nullptr},
        {"words", Formats({{kPlainTextMime, "not a link at all"}})},
        {"two lines", Formats({{kPlainTextMime, "http://a/\nhttp://b/"}})},
        {"a page's selection", Formats({{"text/html", "<a href=\"http://h/\">H</a>"}, {kPlainTextMime, "H"}})},
        {"a picture", std::move(image)},
        {"a file of another host", Formats({{kUriListMime, "file://elsewhere.example/bookmarks.html\r\n"}})},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.data)
            QGuiApplication::clipboard()->setMimeData(c.data.release());
        else
            QGuiApplication::clipboard()->clear();
        Press(Qt::Key_V);
        EXPECT_FALSE(Form2->isVisible());
        EXPECT_TRUE(boxes.empty());
    }
    EXPECT_EQ(Form2->Controls().Edit1->text(), "typed name");
    EXPECT_EQ(Form2->Controls().Edit2->text(), "typed url");
    EXPECT_EQ(ModelList(), kSites);
    EXPECT_FALSE(PathExists(db));
}

// Each box as the user reads it.
std::vector<std::string> BoxTexts(const std::vector<MessageBoxInfo>& boxes)
{
    std::vector<std::string> texts;
    for (const MessageBoxInfo& box : boxes)
        texts.push_back(box.caption.toStdString() + ": " + box.text.toStdString());
    return texts;
}

TEST_F(ClipboardTest, LocalFilesOnTheClipboardAreImportedAsDroppedFilesAre)
{
    const std::string file = BookmarksFile(dir, "bookmarks.html",
                                           "<DT><A HREF=\"https://one.example/a\">One again</A>\n"
                                           "<DT><A HREF=\"https://new.example/\">New &amp; fresh</A>\n");
    const QList<QUrl> urls = {QUrl::fromLocalFile(QString::fromStdString(dir.File("missing.html"))),
                              QUrl::fromLocalFile(QString::fromStdString(file))};
    // As a file manager copies files: their URLs, and its own format.
    auto copied = [&urls] {
        auto data = std::make_unique<QMimeData>();
        data->setUrls(urls);
        data->setData(QStringLiteral("x-special/gnome-copied-files"),
                      "copy\n" + urls[0].toEncoded() + '\n' + urls[1].toEncoded());
        return data;
    };

    Start(kSites);
    QGuiApplication::clipboard()->setMimeData(copied().release());
    answers = {kAnswerOk, kAnswerYes};
    Press(Qt::Key_V);
    const std::vector<std::string> pasted = BoxTexts(boxes);
    ASSERT_EQ(pasted.size(), 2u);
    EXPECT_EQ(boxes[1].caption, "Confirm");
    PlainList expected = kSites;
    expected.push_back({"New & fresh", {"https://new.example/"}});
    EXPECT_EQ(ModelList(), expected);
    EXPECT_EQ(FileList(), expected);
    EXPECT_FALSE(Form2->isVisible());
    forms.reset();

    WriteFileBytes(db, ListFile(kSites, true));
    boxes.clear();
    Start(kSites);
    answers = {kAnswerOk, kAnswerYes};
    DropOnTheList(*copied());
    EXPECT_EQ(pasted, BoxTexts(boxes)) << "the paste and the drop asked differently";
    EXPECT_EQ(FileList(), expected);
}

// The keys are the list's: in the Add Site window they are the field's own,
// and no button has them.
TEST_F(ClipboardTest, InTheAddSiteWindowTheKeysAreTheFieldsOwn)
{
    Start(kSites);
    SelectByName(0);
    Click(Form1->Controls().SpeedButton1);
    QLineEdit* field = Form2->Controls().Edit2;
    Type(field, "abc");
    QGuiApplication::clipboard()->setMimeData(
        Formats({{kMozUrlMime, Utf16(QStringLiteral("http://x/\nX"))}, {kPlainTextMime, "http://x/"}}).release());
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(field->text(), "abchttp://x/");
    EXPECT_EQ(Form2->Controls().Edit1->text(), "") << "the paste filled the window";
    field->selectAll();
    QTest::keyClick(field, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "abchttp://x/") << "the row was copied";
    EXPECT_EQ(ModelList(), kSites);
}

} // namespace
