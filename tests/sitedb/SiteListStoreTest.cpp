// The site texts are packed in blocks of the store's own; edits move them and
// removals leave bytes behind that are later compacted. Every text must come
// back byte for byte whatever the order of changes, in the store and through
// the model over it (with Qt's model tester watching every signal).
#include "tests/sitedb/CheckedModel.h"
#include "listfile/TListViewExUnit.h"
#include "platform/Exceptions.h"
#include "sitedb/SiteList.h"
#include "sitedb/SiteStore.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// A small generator with a fixed seed, so that a failure repeats.
class Rng {
public:
    std::uint32_t Next()
    {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::uint32_t>(state_ >> 33);
    }
    int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint32_t>(n)); }

private:
    std::uint64_t state_ = 42;
};

std::string Text(Rng& rng, int maxLength)
{
    std::string s(static_cast<std::size_t>(rng.Below(maxLength + 1)), '\0');
    for (char& c : s)
        c = static_cast<char>(rng.Below(256)); // zero bytes too: the list keeps what it is given
    return s;
}

// The site list model's operations, and the store's of the same meaning.
int AddSite(TListItems& list, std::string_view name, std::string_view url)
{
    const int row = list.Add();
    list.SetCaption(row, name);
    list.AppendSubItem(row, url);
    return row;
}
void SetUrl(TSiteStore& store, int row, std::string_view url) { store.SetSubItem(row, 0, url); }
void SetUrl(TSiteList& list, int row, std::string_view url) { list.SetUrl(row, url); }
void Remove(TSiteStore& store, int row) { store.Remove(row); }
void Remove(TSiteList& list, int row) { list.RemoveEntry(row); }
void RemoveAll(TSiteStore& store) { store.Clear(); }
void RemoveAll(TSiteList& list) { list.RemoveAll(); }

struct Entry {
    std::string caption;
    std::vector<std::string> subItems;
    bool operator==(const Entry&) const = default;
};

Entry EntryOf(const TListItems& list, int row)
{
    Entry e{std::string(list.Caption(row)), {}};
    for (int j = 0; j < list.SubItemCount(row); ++j)
        e.subItems.emplace_back(list.SubItem(row, j));
    return e;
}

void ExpectSame(const TListItems& list, const std::vector<Entry>& expected, int step)
{
    ASSERT_EQ(list.Count(), static_cast<int>(expected.size())) << "step " << step;
    for (int i = 0; i < list.Count(); ++i) {
        const Entry& e = expected[static_cast<std::size_t>(i)];
        ASSERT_EQ(list.Caption(i), e.caption) << "row " << i << ", step " << step;
        ASSERT_EQ(list.SubItemCount(i), static_cast<int>(e.subItems.size())) << "row " << i << ", step " << step;
        for (int j = 0; j < list.SubItemCount(i); ++j)
            ASSERT_EQ(list.SubItem(i, j), e.subItems[static_cast<std::size_t>(j)])
                << "row " << i << ", sub-item " << j << ", step " << step;
    }
    // The cost the list keeps as it changes is the sum over the texts.
    std::int64_t cost = 0;
    for (const Entry& e : expected) {
        cost += LoadCost(e.caption.size());
        for (const std::string& s : e.subItems)
            cost += LoadCost(s.size());
    }
    ASSERT_EQ(list.KnownLoadCost(), cost) << "step " << step;
}

// The store alone, and the model over it with the model tester attached.
template <typename List>
struct Checked {
    List list;
};
template <>
struct Checked<TSiteList> {
    TSiteList list;
    CheckedModel checked{&list};
};

template <typename List>
class SiteTexts : public ::testing::Test {
protected:
    Checked<List> subject;
};
using Lists = ::testing::Types<TSiteStore, TSiteList>;
TYPED_TEST_SUITE(SiteTexts, Lists);

// Random edits against a plain copy, with enough churn that the old bytes
// outgrow the live ones many times over (and the store is rebuilt).
TYPED_TEST(SiteTexts, EveryTextSurvivesAnyOrderOfChanges)
{
    auto& list = this->subject.list;
    std::vector<Entry> expected;
    Rng rng;
    for (int step = 0; step < 30000; ++step) {
        const int op = expected.empty() ? 0 : rng.Below(8);
        const int row = expected.empty() ? 0 : rng.Below(static_cast<int>(expected.size()));
        Entry* e = expected.empty() ? nullptr : &expected[static_cast<std::size_t>(row)];
        switch (op) {
        case 0:
        case 1: { // Add, as the command and a load do it
            const std::string name = Text(rng, 60), url = Text(rng, 300);
            EXPECT_EQ(AddSite(list, name, url), static_cast<int>(expected.size()));
            expected.push_back({name, {url}});
            break;
        }
        case 2: { // rename: longer, shorter or the same length
            const std::string name = rng.Below(3) == 0 ? std::string(e->caption.size(), 'r') : Text(rng, 80);
            list.SetCaption(row, name);
            e->caption = name;
            break;
        }
        case 3:
            if (!e->subItems.empty()) {
                const std::string url = Text(rng, 300);
                SetUrl(list, row, url);
                e->subItems[0] = url;
            }
            break;
        case 4: { // a further sub-item, on any row, not only the last
            const std::string more = Text(rng, 100);
            list.AppendSubItem(row, more);
            e->subItems.push_back(more);
            break;
        }
        case 5:
        case 6:
            Remove(list, row);
            expected.erase(expected.begin() + row);
            break;
        case 7:
            if (rng.Below(400) == 0) {
                RemoveAll(list);
                expected.clear();
            }
            break;
        }
        if (step % 997 == 0)
            ExpectSame(list, expected, step);
    }
    ExpectSame(list, expected, -1);
}

// A text handed in may be a view of the list's own bytes.
TEST(SiteStore, TextsTakenFromTheStoreItselfAreCopiedWhole)
{
    TSiteStore list;
    AddSite(list, "first name", "http://one/");
    AddSite(list, "second, a longer name", "http://two/");

    list.SetCaption(0, list.Caption(1)); // longer: moved
    list.SetCaption(1, list.Caption(1).substr(8)); // shorter, from its own bytes
    list.AppendSubItem(0, list.Caption(0));
    list.SetSubItem(1, 0, list.SubItem(0, 0));
    list.AppendSubItem(1, list.SubItem(1, 0)); // from the row that grows
    list.SetSubItem(0, 1, list.SubItem(0, 1).substr(8)); // a later sub-item, from itself

    const Entry a = EntryOf(list, 0), b = EntryOf(list, 1);
    EXPECT_EQ(a.caption, "second, a longer name");
    EXPECT_EQ(a.subItems, (std::vector<std::string>{"http://one/", "a longer name"}));
    EXPECT_EQ(b.caption, "a longer name");
    EXPECT_EQ(b.subItems, (std::vector<std::string>{"http://one/", "http://one/"}));
}

TEST(SiteStore, TextsLargerThanABlockAndEmptyTexts)
{
    TSiteStore list;
    const std::string big(3 << 20, 'b'); // more than one block of the store
    AddSite(list, "", big);
    AddSite(list, "after", "");
    list.SetCaption(0, big);
    EXPECT_EQ(list.Caption(0), big);
    EXPECT_EQ(list.SubItem(0, 0), big);
    EXPECT_EQ(list.Caption(1), "after");
    EXPECT_EQ(list.SubItem(1, 0), "");
    list.SetCaption(0, "");
    EXPECT_EQ(list.Caption(0), "");
    EXPECT_EQ(list.SubItem(0, 0), big);
}

TEST(SiteStore, ReservingRoomChangesNothingAndMissingTextsAreListIndexErrors)
{
    TSiteStore list;
    AddSite(list, "kept", "u");
    list.Reserve(100000);
    list.Reserve(-1);
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Caption(0), "kept");
    EXPECT_THROW(list.Caption(1), EListError);
    EXPECT_THROW(list.SubItem(0, 1), EListError);
    EXPECT_THROW(list.SetSubItem(0, 1, "x"), EListError);
    EXPECT_THROW(list.Remove(1), EListError);
    EXPECT_EQ(EntryOf(list, 0), (Entry{"kept", {"u"}}));
}

} // namespace
