// Where the list shows itself on the real main window: sites that come in (by
// Add, an import, a paste of files) come into view, and Ctrl+End and
// Ctrl+Home go to the last and first row, none of it moving the list
// sideways or choosing a row for the user.
#include "tests/ui/WindowsFixture.h"

#include "tests/support/BookmarkFiles.h"
#include "ui_Unit1.h"
#include "ui_Unit2.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>
#include <QUrl>


namespace {

class NewRowsTest : public WindowsTest {
protected:
    // More sites than the list shows: it scrolls up and down, and the
    // vertical scroll bar leaves the columns too little room, so it scrolls
    // sideways too.
    void StartScrolled()
    {
        Start(NumberedSites(40, "Name #", "http://#.example/"));
        QApplication::processEvents();
        ASSERT_GT(Sideways()->maximum(), 0) << "the list does not scroll sideways";
    }

    TSiteListView* View() const { return Form1->Controls().ListView1; }
    QScrollBar* Sideways() const { return View()->horizontalScrollBar(); }

    bool RowInView(int row) const
    {
        const QRect cell = View()->visualRect(View()->model()->index(row, 0));
        return cell.isValid() && cell.top() >= 0 && cell.bottom() < View()->viewport()->height();
    }

    std::vector<int> SelectedRows() const
    {
        std::vector<int> rows;
        for (const QModelIndex& index : View()->selectionModel()->selectedRows())
            rows.push_back(index.row());
        return rows;
    }

    // The ways sites come in: Add in the Add Site window, the import of a
    // bookmarks file of 12 new sites, a paste of such a file.
    enum Arrival { Add, Import, Paste };
    void Bring(Arrival arrival, bool again)
    {
        std::string links;
        for (int i = 0; i < 12; ++i) {
            const std::string n = std::to_string(arrival) + "-" + std::to_string(again) + "-" + std::to_string(i);
            links += "<DT><A HREF=\"http://new" + n + ".example/\">New " + n + "</A>\n";
        }
        const std::string file = BookmarksFile(dir, "bookmarks.html", links);
        answers = {kAnswerYes};
        switch (arrival) {
        case Add:
            Click(Form1->Controls().SpeedButton1); // Add New
            Type(Form2->Controls().Edit1, "Added");
            Type(Form2->Controls().Edit2, "http://added.example/");
            Click(Form2->Controls().SpeedButton1); // Add
            break;
        case Import:
            Form1->Database().ImportFile(file);
            break;
        case Paste: {
            auto data = std::make_unique<QMimeData>();
            data->setUrls({QUrl::fromLocalFile(QString::fromStdString(file))});
            QGuiApplication::clipboard()->setMimeData(data.release());
            View()->setFocus();
            QTest::keyClick(View(), Qt::Key_V, Qt::ControlModifier);
            break;
        }
        }
    }
};

TEST_F(NewRowsTest, TheFirstNewSiteComesIntoViewNeitherSelectedNorCurrent)
{
    ASSERT_NO_FATAL_FAILURE(StartScrolled());
    ClickRow(2);
    const QModelIndex current = View()->currentIndex();
    for (const Arrival arrival : {Add, Import, Paste}) {
        if (arrival == Paste && !ClipboardWorks())
            continue;
        // Add twice; the others bring new sites once.
        for (const bool scrolledRight : {false, true}) {
            SCOPED_TRACE(std::to_string(arrival) + (scrolledRight ? ", scrolled right" : ""));
            View()->scrollToTop();
            Sideways()->setValue(scrolledRight ? Sideways()->maximum() : 0);
            const int sideways = Sideways()->value();
            const int first = Form1->Sites().Count();
            Bring(arrival, scrolledRight);
            QApplication::processEvents();
            ASSERT_GT(Form1->Sites().Count(), first) << "no site came in";
            EXPECT_TRUE(RowInView(first)) << "the first new site is out of view";
            EXPECT_EQ(Sideways()->value(), sideways) << "the list moved sideways";
            EXPECT_EQ(SelectedRows(), std::vector<int>{2});
            EXPECT_EQ(View()->currentIndex(), current);
        }
    }
}

TEST_F(NewRowsTest, WithNoRowChosenANewSiteMakesNoneCurrent)
{
    ASSERT_NO_FATAL_FAILURE(StartScrolled());
    View()->setFocus();
    Click(Form1->Controls().SpeedButton1);
    Type(Form2->Controls().Edit2, "http://added.example/");
    Click(Form2->Controls().SpeedButton1);
    QApplication::processEvents();
    EXPECT_TRUE(RowInView(40));
    EXPECT_FALSE(View()->currentIndex().isValid());
    EXPECT_TRUE(SelectedRows().empty());
}

TEST_F(NewRowsTest, CtrlEndAndCtrlHomeGoToTheLastAndFirstRowWithoutScrollingSideways)
{
    ASSERT_NO_FATAL_FAILURE(StartScrolled());
    ClickRow(2); // its URL: the current cell is in the second column
    for (const bool scrolledRight : {false, true}) {
        SCOPED_TRACE(scrolledRight);
        Sideways()->setValue(scrolledRight ? Sideways()->maximum() : 0);
        const int sideways = Sideways()->value();
        QTest::keyClick(View(), Qt::Key_End, Qt::ControlModifier);
        EXPECT_EQ(SelectedRows(), std::vector<int>{39});
        EXPECT_TRUE(RowInView(39));
        EXPECT_EQ(Sideways()->value(), sideways);
        QTest::keyClick(View(), Qt::Key_Home, Qt::ControlModifier);
        EXPECT_EQ(SelectedRows(), std::vector<int>{0});
        EXPECT_TRUE(RowInView(0));
        EXPECT_EQ(Sideways()->value(), sideways);
    }
}

// Right after the start no row is current: each key still goes where it
// says, and Delete Entry then deletes the row it chose.
TEST_F(NewRowsTest, WithNoRowChosenYetCtrlEndAndCtrlHomeGoWhereTheySay)
{
    const struct {
        const char* name;
        Qt::Key key;
        int row;
    } cases[] = {
        {"Ctrl+End", Qt::Key_End, 39},
        {"Ctrl+Home", Qt::Key_Home, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(StartScrolled());
        View()->setFocus();
        ASSERT_FALSE(View()->currentIndex().isValid()) << "the start chose a row";
        const int sideways = Sideways()->value();
        QTest::keyClick(View(), c.key, Qt::ControlModifier);
        EXPECT_EQ(SelectedRows(), std::vector<int>{c.row});
        EXPECT_TRUE(RowInView(c.row));
        EXPECT_EQ(Sideways()->value(), sideways);
        const std::string chosen(Form1->Sites().Caption(c.row));
        Click(Form1->Controls().SpeedButton2); // Delete Entry
        ASSERT_EQ(Form1->Sites().Count(), 39);
        for (int row = 0; row < 39; ++row)
            EXPECT_NE(Form1->Sites().Caption(row), chosen) << "another row was deleted";
    }
}

} // namespace
