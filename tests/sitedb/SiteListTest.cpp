// The site list model and its texts.
#include "Exceptions.h"
#include "SiteList.h"
#include "SiteText.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

namespace {

struct DisplayCase {
    const char* name;
    std::string bytes;
    QString shown;
};

class DisplayTexts : public ::testing::TestWithParam<DisplayCase> {};

INSTANTIATE_TEST_SUITE_P(
    Texts, DisplayTexts,
    ::testing::Values(
        DisplayCase{"ascii", "http://example.com/?a=1&b=2", QStringLiteral("http://example.com/?a=1&b=2")},
        DisplayCase{"utf8", "Caf\xC3\xA9 \xE2\x82\xAC", QString::fromUtf8("Caf\xC3\xA9 \xE2\x82\xAC")},
        DisplayCase{"cp1252_letters", "Caf\xE9", QString::fromUtf8("Caf\xC3\xA9")},
        DisplayCase{"cp1252_high_range", "\x80\x85\x99\x9F", QString::fromUtf8("\xE2\x82\xAC\xE2\x80\xA6\xE2\x84\xA2\xC5\xB8")},
        DisplayCase{"cp1252_unassigned", "\x81\x8D", QString(QChar(0x81)) + QChar(0x8D)},
        DisplayCase{"broken_utf8_is_cp1252", "\xC3\x28", QString::fromUtf8("\xC3\x83(")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(DisplayTexts, DecodeForTheScreen) { EXPECT_EQ(DisplayText(GetParam().bytes), GetParam().shown); }

TEST(StoredTexts, TypedTextIsUtf8CutTo255BytesOnACharacterBoundary)
{
    struct {
        QString typed;
        std::string stored;
    } cases[] = {
        {QStringLiteral("plain"), "plain"},
        {QString(300, QChar('a')), std::string(255, 'a')},
        // 2-byte characters: 127 of them fit (254 bytes); the 128th would split.
        {QString(200, QChar(0xE9)), [] {
             std::string s;
             for (int i = 0; i < 127; ++i)
                 s += "\xC3\xA9";
             return s;
         }()},
        // 'a' then 3-byte characters: 1 + 3*84 = 253 bytes.
        {QStringLiteral("a") + QString(100, QChar(0x20AC)), [] {
             std::string s = "a";
             for (int i = 0; i < 84; ++i)
                 s += "\xE2\x82\xAC";
             return s;
         }()},
        {QStringLiteral("ab") + QChar(0) + QStringLiteral("cd"), "ab"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StoredText(c.typed), c.stored) << c.typed.toStdString();
        EXPECT_LE(StoredText(c.typed).size(), 255u);
    }
}

TEST(SiteListModel, ShowsNameAndUrlColumnsAndOnlyTheNameIsEditable)
{
    TSiteList list;
    list.AddEntry("Name", "http://u/");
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
    try {
        list.Url(1);
        ADD_FAILURE() << "an entry without a URL gave one";
    } catch (const EListError& e) {
        EXPECT_STREQ(e.what(), "List index out of bounds (0)");
    }
}

TEST(SiteListModel, RenameInPlaceStoresTypedTextAndKeepsUntouchedBytes)
{
    TSiteList list;
    list.AddEntry("Caf\xE9", "u"); // a Windows-1252 name from a foreign file
    QSignalSpy changed(&list, &QAbstractItemModel::dataChanged);
    // Confirming the unchanged text keeps the file's bytes.
    EXPECT_TRUE(list.setData(list.index(0, 0), list.data(list.index(0, 0), Qt::EditRole), Qt::EditRole));
    EXPECT_EQ(list.Caption(0), "Caf\xE9");
    EXPECT_TRUE(list.setData(list.index(0, 0), QString::fromUtf8("Caf\xC3\xA9!"), Qt::EditRole));
    EXPECT_EQ(list.Caption(0), "Caf\xC3\xA9!");
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(list.setData(list.index(0, 0), QString(), Qt::EditRole));
    EXPECT_EQ(list.Caption(0), "");
}

TEST(SiteListModel, ViewsSeeEveryChange)
{
    TSiteList list;
    QSignalSpy inserted(&list, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&list, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(&list, &QAbstractItemModel::modelReset);
    list.AddEntry("a", "1");
    list.AddEntry("b", "2");
    list.RemoveEntry(0);
    EXPECT_EQ(inserted.count(), 2);
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(list.Caption(0), "b");
    // A load is one reset, not a signal per entry.
    list.BeginUpdate();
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
}

} // namespace
