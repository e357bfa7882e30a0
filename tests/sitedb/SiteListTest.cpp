// The site list model.
#include "tests/sitedb/CheckedModel.h"
#include "platform/Exceptions.h"
#include "tests/sitedb/ListFixtures.h"
#include "sitedb/SiteList.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <optional>

namespace {

// The second entry gets a caption but no sub-item. Its URL column therefore shows an empty text,
// while Url(1) throws.
TEST(SiteListModel, ShowsNameAndUrlColumnsAndOnlyTheNameIsEditable)
{
    TSiteList list;
    CheckedModel checked(&list);
    list.AppendEntries({{"Name", "http://u/"}});
    const int noUrl = list.Add();
    list.SetCaption(noUrl, "bare");
    EXPECT_EQ(list.rowCount(), 2);
    EXPECT_EQ(list.columnCount(), 2);
    EXPECT_EQ(list.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "Site Name");
    EXPECT_EQ(list.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), "Site URL");
    EXPECT_EQ(list.data(list.index(0, 1), Qt::DisplayRole).toString(), "http://u/");
    EXPECT_EQ(list.data(list.index(1, 1), Qt::DisplayRole).toString(), "");
    EXPECT_TRUE(list.flags(list.index(0, 0)) & Qt::ItemIsEditable);
    EXPECT_FALSE(list.flags(list.index(0, 1)) & Qt::ItemIsEditable);
    EXPECT_FALSE(list.setData(list.index(0, 1), QStringLiteral("x"), Qt::EditRole));
    EXPECT_EQ(list.Url(0), "http://u/");
    // The message is checked as well as the type. Its number is 0 although the row is 1, so it
    // names the missing sub-item and not the entry.
    try {
        list.Url(1);
        ADD_FAILURE() << "an entry without a URL gave one";
    } catch (const EListError& e) {
        EXPECT_STREQ(e.what(), "List index out of bounds (0)");
    }
}

TEST(SiteListModel, RenameInPlaceKeepsUntouchedBytesAndTheEntrysEncoding)
{
    TSiteList list;
    CheckedModel checked(&list);
    list.AppendEntries({{"Caf\xE9", "u"}}); // a Windows-1252 name from a foreign file
    // The spy is attached after the append, so it counts only what the edits below send out.
    QSignalSpy changed(&list, &QAbstractItemModel::dataChanged);
    // Confirming the unchanged text keeps the file's bytes.
    EXPECT_TRUE(list.setData(list.index(0, 0), list.data(list.index(0, 0), Qt::EditRole), Qt::EditRole));
    EXPECT_EQ(list.Caption(0), "Caf\xE9");
    // A changed name stays in the entry's encoding.
    EXPECT_TRUE(list.setData(list.index(0, 0), QString::fromUtf8("Caf\xC3\xA9!"), Qt::EditRole));
    EXPECT_EQ(list.Caption(0), "Caf\xE9!");
    // Two edits, one signal: confirming the shown text sends no dataChanged, and only the edit
    // that added "!" counts.
    EXPECT_EQ(changed.count(), 1);
    // The added character has no Windows-1252 byte, so the whole name turns to UTF-8: its é goes
    // from the one byte E9 to the two bytes C3 A9.
    EXPECT_TRUE(list.setData(list.index(0, 0), QString::fromUtf8("Caf\xC3\xA9 \xE4\xB8\xAD"), Qt::EditRole));
    EXPECT_EQ(list.Caption(0), "Caf\xC3\xA9 \xE4\xB8\xAD");
    // A null QString is a real edit to an empty name, not a refusal.
    EXPECT_TRUE(list.setData(list.index(0, 0), QString(), Qt::EditRole));
    EXPECT_EQ(list.Caption(0), "");
}

TEST(SiteListModel, ViewsSeeEveryChange)
{
    TSiteList list;
    CheckedModel checked(&list);
    QSignalSpy inserted(&list, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&list, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(&list, &QAbstractItemModel::modelReset);
    list.AppendEntries({{"a", "1"}});
    list.AppendEntries({{"b", "2"}});
    list.RemoveEntry(0);
    EXPECT_EQ(inserted.count(), 2);
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(list.Caption(0), "b");
    // A load is one reset, not a signal per entry.
    list.BeginUpdate();
    // Clear and the hundred Add calls run inside the update bracket, so the insertion count
    // checked below is still the 2 from before it.
    list.Clear();
    for (int i = 0; i < 100; ++i)
        list.SetCaption(list.Add(), "x");
    list.EndUpdate();
    EXPECT_EQ(inserted.count(), 2);
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(list.rowCount(), 100);
    list.RemoveAll();
    EXPECT_EQ(list.rowCount(), 0);
    EXPECT_THROW(list.RemoveEntry(0), EListError);
    // Sites appended together are one insertion of all their rows, after the
    // rows there were (the model tester checks the counts on either side).
    list.AppendEntries({{"first", "0"}});
    // A new spy starts from zero, whereas the first one has already counted the earlier
    // insertions.
    QSignalSpy appended(&list, &QAbstractItemModel::rowsInserted);
    list.AppendEntries({{"p", "1"}, {"q", "2"}, {"r", "3"}});
    // Appending nothing must send no signal, so the count below stays at 1.
    list.AppendEntries({});
    ASSERT_EQ(appended.count(), 1);
    // rowsInserted carries the parent, the first row and the last row. With "first" at row 0, the
    // three new rows are 1 to 3, both ends included.
    EXPECT_EQ(appended[0][1].toInt(), 1);
    EXPECT_EQ(appended[0][2].toInt(), 3);
    EXPECT_EQ(list.Entry(3).caption, "r");
    EXPECT_EQ(list.Entry(3).subItems, std::vector<std::string>{"3"});
}

} // namespace
