// The site list control, driven by mouse and keyboard.
#include "ui/SiteListView.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QLineEdit>
#include <QMimeData>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <utility>
#include <vector>

namespace {

// Two columns, as the site list gives them: only names can be edited.
class TwoColumnModel : public QAbstractTableModel {
public:
    // Name and URL of each site. Tests also write to it directly, which tells the view nothing;
    // that does for a text that is read again later, but a change in the number of rows has to go
    // through Reset.
    std::vector<std::pair<QString, QString>> rows;

    int rowCount(const QModelIndex& parent = {}) const override
    {
        // A table's cells have no children, so a valid parent gets 0 here and in columnCount.
        return parent.isValid() ? 0 : static_cast<int>(rows.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 2; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        // The edit role gives the same text as the display role, so that the rename field opens
        // with the present name.
        if (role != Qt::DisplayRole && role != Qt::EditRole)
            return {};
        const auto& row = rows[static_cast<std::size_t>(index.row())];
        return index.column() == 0 ? row.first : row.second;
    }
    bool setData(const QModelIndex& index, const QVariant& value, int role) override
    {
        // Refuses URLs here as well, though flags() already keeps the view from opening an editor
        // on them.
        if (role != Qt::EditRole || index.column() != 0)
            return false;
        rows[static_cast<std::size_t>(index.row())].first = value.toString();
        emit dataChanged(index, index);
        return true;
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        // The drag flag is set for both columns, so a drag may begin on either cell of a row.
        Qt::ItemFlags f = QAbstractTableModel::flags(index) | Qt::ItemIsDragEnabled;
        if (index.column() == 0)
            f |= Qt::ItemIsEditable;
        return f;
    }
    // A drag or a copy asks for the data of what it carries: the rows, in
    // order. The data is the first row's URL as text, none without a URL.
    QMimeData* mimeData(const QModelIndexList& indexes) const override
    {
        // Recorded before the URL is looked at, so a request for a row without data leaves its
        // trace too. One entry is added for each index: the {2} expected after a drag means that
        // the view passed one index for the row, where two cells would give {2, 2}.
        for (const QModelIndex& index : indexes)
            dragged.push_back(index.row());
        // The first index is read only when there is one; no indexes and an empty URL both end in
        // the null below.
        const QString url = indexes.isEmpty() ? QString() : rows[static_cast<std::size_t>(indexes[0].row())].second;
        if (url.isEmpty())
            return nullptr;
        auto* data = new QMimeData;
        data->setText(url);
        return data;
    }
    // Mutable because mimeData() is const. It grows from call to call until a test clears it.
    mutable std::vector<int> dragged;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        return section == 0 ? QStringLiteral("Site Name") : QStringLiteral("Site URL");
    }
    void Reset(std::vector<std::pair<QString, QString>> next)
    {
        // The rows may change only between the begin and end calls, which make attached views drop
        // their old indexes and read the model again.
        beginResetModel();
        rows = std::move(next);
        endResetModel();
    }
};

// Its members are public because the functions in the RenameCase table reach them through a plain
// reference to the fixture.
class SiteListViewTest : public ::testing::Test {
public:
    void SetUp() override
    {
        model.rows = {{"Alpha", "http://a.example/"},
                      {"Beta", "http://b.example/"},
                      {"Gamma", "http://c.example/"}};
        window.resize(600, 260);
        view = new TSiteListView(&window);
        view->setGeometry(8, 8, 545, 145);
        view->setModel(&model);
        other = new QLineEdit(&window);
        other->setGeometry(8, 200, 100, 20);
        window.show();
        // A widget has the keyboard focus only while its window is active, so activation comes
        // first and is waited for before setFocus().
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        view->setFocus();
        ASSERT_TRUE(view->hasFocus());
    }

    QPoint CellCentre(int row, int column) const
    {
        return view->visualRect(model.index(row, column)).center();
    }

    void Click(int row, int column)
    {
        // visualRect() gives viewport coordinates and the viewport is what receives an item view's
        // mouse events, so the point needs no mapping.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, CellCentre(row, column));
    }

    std::vector<int> SelectedRows() const
    {
        std::vector<int> rows;
        // selectedRows() gives one index for each fully selected row, so a selected row counts
        // once although it has two cells.
        for (const QModelIndex& i : view->selectionModel()->selectedRows())
            rows.push_back(i.row());
        return rows;
    }

    QLineEdit* Editor() const
    {
        // During a rename the field holds the focus, which is how it is found. The result is null
        // when nothing is edited or the focus is not in a line edit.
        return view->IsEditing()
                   ? qobject_cast<QLineEdit*>(QApplication::focusWidget())
                   : nullptr;
    }

    QStyleOptionViewItem CellOption(int row, int column, QStyle::State state = QStyle::State_Enabled)
    {
        QStyleOptionViewItem option;
        option.initFrom(view);
        // initFrom() has filled in a state taken from the widget; the caller's state replaces it,
        // as if the view had asked for this cell.
        option.state = state;
        // initStyleOption() is protected in Qt's own delegate class, so the call goes through the
        // list's type. This shows the font, colours and state a cell would be drawn with, without
        // painting.
        static_cast<TSiteListDelegate*>(view->itemDelegate())
            ->initStyleOption(&option, model.index(row, column));
        return option;
    }

    QWidget window;
    TwoColumnModel model;
    // A child of window, like other, and deleted by it; the fixture never deletes either.
    TSiteListView* view = nullptr;
    QLineEdit* other = nullptr;
};

} // namespace

TEST_F(SiteListViewTest, IsATwoColumnReportListWithGridLines)
{
    QHeaderView* header = view->horizontalHeader();
    // The two columns take 150 + 390 = 540 of the 545 pixels that SetUp gives the list.
    EXPECT_EQ(header->sectionSize(0), 150);
    EXPECT_EQ(header->sectionSize(1), 390);
    EXPECT_FALSE(header->sectionsClickable());
    EXPECT_FALSE(view->isSortingEnabled());
    EXPECT_FALSE(view->verticalHeader()->isVisible());
    EXPECT_TRUE(view->showGrid());
    EXPECT_EQ(view->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(view->selectionBehavior(), QAbstractItemView::SelectRows);
    // F2 and a click on an already selected item open the editor; a double click is not among the
    // triggers.
    EXPECT_EQ(view->editTriggers(), QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    EXPECT_EQ(view->focusPolicy(), Qt::StrongFocus);
    // Tab is left to move between the window's controls and does not step through the cells.
    EXPECT_FALSE(view->tabKeyNavigation());
    EXPECT_EQ(view->frameShape(), QFrame::WinPanel);
    EXPECT_EQ(view->frameShadow(), QFrame::Sunken);

    // A report list's rows: the text height and a few pixels.
    const int rowHeight = view->rowHeight(0);
    EXPECT_GT(rowHeight, view->fontMetrics().height());
    EXPECT_LE(rowHeight, view->fontMetrics().height() + 6);
    QFont bigger = view->font();
    bigger.setPixelSize(20);
    view->setFont(bigger);
    EXPECT_GT(view->rowHeight(0), rowHeight) << "row height does not follow the font";
}

TEST_F(SiteListViewTest, KeepsItsColumnWidthsWhenTheModelIsReset)
{
    // One row replaces three, and the widths must not go back to the header's defaults.
    model.Reset({{"Delta", "http://d.example/"}});
    EXPECT_EQ(view->horizontalHeader()->sectionSize(0), 150);
    EXPECT_EQ(view->horizontalHeader()->sectionSize(1), 390);
}

TEST_F(SiteListViewTest, ClickingAColumnHeaderChangesNothing)
{
    Click(1, 0);
    ASSERT_EQ(SelectedRows(), std::vector<int>{1});
    QHeaderView* header = view->horizontalHeader();
    for (int section : {0, 1}) {
        // Twenty pixels into the section keeps the click away from its edges, where a press would
        // begin a resize.
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(section) + 20, header->height() / 2));
    }
    EXPECT_EQ(SelectedRows(), std::vector<int>{1});
    // The first row still starts at the top of the viewport, so the list has not scrolled either.
    EXPECT_EQ(view->visualRect(model.index(0, 0)).top(), 0) << "rows moved";
    EXPECT_EQ(model.rows[0].first, QStringLiteral("Alpha"));
    EXPECT_FALSE(header->isSortIndicatorShown());
}

TEST_F(SiteListViewTest, SelectsAtMostOneRowAndNothingBelowTheRows)
{
    Click(0, 0);
    EXPECT_EQ(SelectedRows(), std::vector<int>{0});
    Click(2, 1);
    EXPECT_EQ(SelectedRows(), std::vector<int>{2});
    // Shift would extend the selection in a list that allows several rows. Which row ends up
    // selected is left open here.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ShiftModifier, CellCentre(0, 0));
    EXPECT_EQ(SelectedRows().size(), 1u);
    // Ctrl may also take the selection away, hence at most one row and not exactly one.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier, CellCentre(1, 0));
    EXPECT_LE(SelectedRows().size(), 1u);

    // Selects a row again, so that the click on the blank area has something to clear.
    Click(1, 0);
    ASSERT_EQ(SelectedRows(), std::vector<int>{1});
    const QPoint belowRows(50, view->visualRect(model.index(2, 0)).bottom() + 20);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, belowRows);
    EXPECT_TRUE(SelectedRows().empty());
}

// Typing the first letters of a name selects the first site from the
// current one on whose name starts so, as the list's keys promise.
TEST_F(SiteListViewTest, TypingANamesFirstLettersSelectsItsSite)
{
    struct Case {
        const char* name;
        int clickedRow; // -1: no click first
        const char* typed;
        std::vector<int> selected;
    } const cases[] = {
        {"nothing current yet", -1, "ga", {2}},
        {"after a click on a name", 0, "B", {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // clear() also drops the current cell, which clearSelection() would leave in place; the
        // first case needs a list with none.
        view->selectionModel()->clear();
        if (c.clickedRow >= 0)
            Click(c.clickedRow, 0);
        view->keyboardSearch({}); // a new search, not the last one going on
        // The letters go through the list's key handling. "ga" finds Gamma in row 2, so case does
        // not count, and "B" typed at Alpha finds Beta in row 1.
        QTest::keyClicks(view, c.typed);
        EXPECT_EQ(SelectedRows(), c.selected);
        QTest::qWait(QApplication::keyboardInputInterval() + 50); // the next search starts afresh
    }
}

// F2 renames the entry's name, whichever cell is current; Enter or leaving
// the field keeps the new name, Esc the old one.
struct RenameCase {
    const char* name;
    // Gets the fixture besides the field, because one way to finish is to move the focus to
    // another widget of the window.
    std::function<void(SiteListViewTest&, QLineEdit*)> finish;
    const char* expected;
};

TEST_F(SiteListViewTest, RenamesInPlaceWithF2)
{
    const RenameCase cases[] = {
        {"Enter", [](SiteListViewTest&, QLineEdit* e) { QTest::keyClick(e, Qt::Key_Return); }, "Renamed"},
        {"Esc", [](SiteListViewTest&, QLineEdit* e) { QTest::keyClick(e, Qt::Key_Escape); }, "Beta"},
        {"leaving the field", [](SiteListViewTest& t, QLineEdit*) { t.other->setFocus(); }, "Renamed"},
    };
    for (const RenameCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before may have left Renamed behind, and the Esc case could not then tell the
        // old name from the new.
        model.rows[1].first = QStringLiteral("Beta");
        view->setFocus();
        // With the URL cell current, F2 must still open the name: the editor is expected to hold
        // Beta and not the address.
        Click(1, 1); // on the URL cell
        ASSERT_EQ(SelectedRows(), std::vector<int>{1});
        QTest::keyClick(view, Qt::Key_F2);
        QLineEdit* editor = Editor();
        ASSERT_NE(editor, nullptr) << "F2 opened no editor";
        EXPECT_EQ(editor->text(), QStringLiteral("Beta"));
        editor->selectAll();
        QTest::keyClicks(editor, QStringLiteral("Renamed"));
        c.finish(*this, editor);
        // Closing an editor may take a turn of the event loop, so the check is repeated until it
        // holds or times out.
        QTRY_VERIFY(!view->IsEditing());
        EXPECT_EQ(model.rows[1].first, QString::fromLatin1(c.expected));
        EXPECT_EQ(model.rows[1].second, QStringLiteral("http://b.example/"));
    }
}

TEST_F(SiteListViewTest, AClickOnTheSelectedRowRenamesOnlyInTheNameColumn)
{
    // A click on a selected item opens the editor only once the double-click interval has passed
    // without a second click. Twice that time outlasts the delay and also keeps two clicks from
    // counting as a double click.
    const int wait = QGuiApplication::styleHints()->mouseDoubleClickInterval() * 2;
    Click(0, 0);
    QTest::qWait(wait);
    Click(0, 1); // the URL cell of the selected row
    QTest::qWait(wait);
    EXPECT_FALSE(view->IsEditing()) << "a URL became editable";

    // Row 0 is still selected from the clicks above, so this single click is already the one that
    // renames.
    Click(0, 0);
    QTRY_VERIFY(Editor() != nullptr);
    EXPECT_EQ(Editor()->text(), QStringLiteral("Alpha"));
    QTest::keyClick(Editor(), Qt::Key_Escape);
}

TEST_F(SiteListViewTest, DrawsTheSelectionOnlyWhileItHasTheFocus)
{
    Click(1, 0);
    // What a view passes for a selected cell. The delegate is expected to keep the selected flag
    // while the list has the focus and to drop it otherwise.
    const QStyle::State selected = QStyle::State_Enabled | QStyle::State_Selected;
    EXPECT_TRUE(CellOption(1, 0, selected).state & QStyle::State_Selected);

    auto cellColour = [this] {
        const QImage shot = view->viewport()->grab().toImage();
        const QRect cell = view->visualRect(model.index(1, 0));
        // Near the right edge of the 150 pixel column, where a name as short as Beta leaves only
        // background.
        return QColor(shot.pixel(cell.right() - 3, cell.center().y()));
    };
    auto near = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 &&
               std::abs(a.blue() - b.blue()) <= 3;
    };
    EXPECT_TRUE(near(cellColour(), view->palette().color(QPalette::Active, QPalette::Highlight)))
        << "selection not drawn with the focus";

    // The focus moves inside the same window, which stays active, so only the list's own focus can
    // make the difference.
    other->setFocus();
    ASSERT_FALSE(view->hasFocus());
    EXPECT_FALSE(CellOption(1, 0, selected).state & QStyle::State_Selected);
    EXPECT_TRUE(near(cellColour(), view->palette().color(QPalette::Base)))
        << "selection drawn without the focus";
    EXPECT_EQ(SelectedRows(), std::vector<int>{1}) << "losing the focus dropped the selection";
}

TEST_F(SiteListViewTest, HighlightsTheRowUnderThePointerWithAHandAndUnderlinesTheRest)
{
    QTest::mouseMove(view->viewport(), CellCentre(1, 1));
    QTRY_COMPARE(view->HotRow(), 1);
    EXPECT_EQ(view->viewport()->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_TRUE(SelectedRows().empty()) << "hot tracking selected the row";

    // The pointer is over column 1 and this is column 0: the row is highlighted as a whole.
    const QStyleOptionViewItem hot = CellOption(1, 0);
    EXPECT_FALSE(hot.font.underline());
    EXPECT_EQ(hot.palette.color(QPalette::Text), view->palette().color(QPalette::Link));
    for (int cold : {0, 2}) {
        const QStyleOptionViewItem option = CellOption(cold, 1);
        EXPECT_TRUE(option.font.underline());
        EXPECT_EQ(option.palette.color(QPalette::Text), view->palette().color(QPalette::Text));
    }

    QTest::mouseMove(view->viewport(), QPoint(50, view->visualRect(model.index(2, 0)).bottom() + 20));
    QTRY_COMPARE(view->HotRow(), -1);
    EXPECT_NE(view->viewport()->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_TRUE(CellOption(1, 0).font.underline());

    QTest::mouseMove(view->viewport(), CellCentre(0, 0));
    QTRY_COMPARE(view->HotRow(), 0);
    // The list ends at x = 8 + 545 = 553 and y = 8 + 145 = 153, so this point is in the window but
    // outside the list.
    QTest::mouseMove(&window, QPoint(580, 240)); // out of the list
    QTRY_COMPARE(view->HotRow(), -1);
}

// A press on a row and a move past the drag distance drags that row out; a
// press that trembles less stays a click, and a click on the selected row
// still renames it.
TEST_F(SiteListViewTest, DragsARowMovedPastTheDragDistanceAndAClickStaysAClick)
{
    const int distance = QApplication::startDragDistance();
    const int wait = QGuiApplication::styleHints()->mouseDoubleClickInterval() * 2;
    auto pressMoveRelease = [this](int row, QPoint by) {
        const QPoint start = CellCentre(row, 0);
        QTest::mousePress(view->viewport(), Qt::LeftButton, {}, start);
        // Goes half way first. With a drag distance of 10 and a move of (14, 2), this step reaches
        // (7, 1), still short of the distance, and the next one passes it.
        QTest::mouseMove(view->viewport(), start + by / 2);
        QTest::mouseMove(view->viewport(), start + by);
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, start + by);
    };

    pressMoveRelease(1, QPoint(1, 1));
    EXPECT_TRUE(model.dragged.empty()) << "a trembling click started a drag";
    EXPECT_EQ(SelectedRows(), std::vector<int>{1});
    // Long enough that the next press is not taken as the second half of a double click.
    QTest::qWait(wait);
    pressMoveRelease(1, QPoint(1, 0)); // on the selected row
    QTRY_VERIFY(Editor() != nullptr);
    QTest::keyClick(Editor(), Qt::Key_Escape);
    QTRY_VERIFY(!view->IsEditing());
    EXPECT_TRUE(model.dragged.empty());

    QTest::qWait(wait);
    pressMoveRelease(2, QPoint(distance + 4, 2));
    EXPECT_EQ(model.dragged, std::vector<int>{2}) << "the row was not dragged, or not it alone";
    EXPECT_EQ(SelectedRows(), std::vector<int>{2});

    // The selected row dragged away is no click: no rename follows.
    model.dragged.clear();
    QTest::qWait(wait);
    // Straight down this time, so both directions are tried.
    pressMoveRelease(2, QPoint(0, distance + 4));
    EXPECT_EQ(model.dragged, std::vector<int>{2});
    // Outlasts the delay after which a click on a selected row opens the editor, so a rename that
    // was still to come would show.
    QTest::qWait(wait);
    EXPECT_FALSE(view->IsEditing()) << "a drag of the selected row renamed it";
    // The list is only the source of the drag: the row that was carried out must still be there.
    EXPECT_EQ(model.rows.size(), 3u);
    EXPECT_EQ(model.rows[2].first, QStringLiteral("Gamma"));

    // Below the rows there is nothing to drag.
    model.dragged.clear();
    const QPoint below(50, view->visualRect(model.index(2, 0)).bottom() + 20);
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, below);
    QTest::mouseMove(view->viewport(), below + QPoint(distance + 4, 0));
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, below + QPoint(distance + 4, 0));
    EXPECT_TRUE(model.dragged.empty());
}

TEST_F(SiteListViewTest, TakesNoDropsItself)
{
    // Drops fall through to the window, which decides what a drop is.
    EXPECT_FALSE(view->acceptDrops());
    EXPECT_FALSE(view->viewport()->acceptDrops());
    EXPECT_EQ(view->dragDropMode(), QAbstractItemView::DragOnly);
}

void Press(QWidget* widget, const QKeySequence& keys)
{
    // Sends the first key combination of the sequence only. A standard key such as
    // QKeySequence::Copy converts to the platform's first binding for it.
    QTest::keyClick(widget, keys[0].key(), keys[0].keyboardModifiers());
}

// Every copy key of the platform, Ctrl+C among them, puts the data of the
// selected row on the clipboard, whichever of its cells is current; without
// a row, or for a row that has no data, the clipboard keeps what it holds.
TEST_F(SiteListViewTest, TheCopyKeysPutTheSelectedRowsDataOnTheClipboard)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    const QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::Copy);
    // Also makes sure that the list is not empty, or the loop below would pass without pressing a
    // key.
    ASSERT_TRUE(keys.contains(QKeySequence(Qt::CTRL | Qt::Key_C)));
    Click(1, 0); // the name cell
    for (const QKeySequence& key : keys) {
        SCOPED_TRACE(key.toString().toStdString());
        // Put back for each key, so that the URL copied by the key before cannot pass for this
        // one's.
        clipboard->setText(QStringLiteral("kept"));
        model.dragged.clear();
        Press(view, key);
        // A copy asks the model for its data just as a drag does, with one index for the row.
        EXPECT_EQ(model.dragged, std::vector<int>{1});
        EXPECT_EQ(clipboard->text().toStdString(), "http://b.example/") << "not the row's data";
    }
    EXPECT_EQ(SelectedRows(), std::vector<int>{1});
    QTest::keyClick(view, Qt::Key_Down); // the other keys still move
    EXPECT_EQ(SelectedRows(), std::vector<int>{2});

    // Row 2 is the selected one now; without a URL its mimeData() gives null.
    model.rows[2].second.clear();
    clipboard->setText(QStringLiteral("kept"));
    Press(view, QKeySequence::Copy);
    EXPECT_EQ(clipboard->text().toStdString(), "kept") << "a row without data emptied the clipboard";

    Click(0, 0);
    view->clearSelection(); // the cell stays current
    ASSERT_TRUE(view->currentIndex().isValid());
    Press(view, QKeySequence::Copy);
    EXPECT_EQ(clipboard->text().toStdString(), "kept") << "copied without a selected row";
}

// The paste keys leave the clipboard to the window; while a name is renamed,
// the copy and paste keys are the field's own.
TEST_F(SiteListViewTest, ThePasteKeysAskTheWindowAndRenameKeepsItsOwnKeys)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    QSignalSpy pastes(view, &TSiteListView::PasteRequested);
    const QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::Paste);
    // As with the copy keys, this keeps the loop from passing over an empty list.
    ASSERT_TRUE(keys.contains(QKeySequence(Qt::CTRL | Qt::Key_V)));
    clipboard->setText(QStringLiteral(" pasted"));
    for (const QKeySequence& key : keys) {
        SCOPED_TRACE(key.toString().toStdString());
        pastes.clear();
        Press(view, key);
        EXPECT_EQ(pastes.count(), 1);
    }
    EXPECT_EQ(clipboard->text(), QStringLiteral(" pasted"));

    // Both records start empty here, so the last two checks see only what happens from the rename
    // on.
    pastes.clear();
    model.dragged.clear();
    Click(1, 0);
    QTest::keyClick(view, Qt::Key_F2);
    QLineEdit* editor = Editor();
    ASSERT_NE(editor, nullptr) << "F2 opened no editor";
    // Drops any selection and puts the cursor at the end, so the paste adds to Beta and does not
    // replace it; the clipboard text brings its own leading space.
    editor->end(false);
    Press(editor, QKeySequence::Paste);
    EXPECT_EQ(editor->text(), QStringLiteral("Beta pasted"));
    editor->selectAll();
    Press(editor, QKeySequence::Copy);
    EXPECT_EQ(clipboard->text(), QStringLiteral("Beta pasted"));
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_VERIFY(!view->IsEditing());
    EXPECT_EQ(model.rows[1].first, QStringLiteral("Beta pasted"));
    EXPECT_EQ(pastes.count(), 0) << "a paste into the field reached the window";
    EXPECT_TRUE(model.dragged.empty()) << "a copy in the field copied the row";
}
