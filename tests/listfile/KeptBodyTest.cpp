// Where the kept body keeps copies of the compressor, for lists of many sizes.
#include "listfile/KeptBody.h"
#include "listfile/TListViewExUnit.h"
#include "tests/sitedb/ListFixtures.h"

#include <gtest/gtest.h>

#include <string>

// Copies a sixteenth of the list apart, never closer than the least spacing
// nor further than the most, and one after the last record.
TEST(KeptBodySpacing, CopiesStandASixteenthOfTheListApartWithinTheBounds)
{
    constexpr std::size_t r = kItemRecordSize + kSubItemRecordSize; // one entry of one URL
    const struct {
        const char* what;
        TKeptBody::Spacing spacing;
        int entries;
        std::size_t states;
    } cases[] = {
        {"a sixteenth below the least: every 20 entries", {20 * r, 100 * r}, 100, 5},
        {"a sixteenth between the bounds: every 20 entries", {r, 100 * r}, 320, 16},
        {"a sixteenth above the most: every 5 entries", {2 * r, 5 * r}, 200, 40},
        {"the program's own, one entry", TKeptBody::kDefaultSpacing, 1, 1},
        {"the program's own, 600 entries: one copy past 256 KiB", TKeptBody::kDefaultSpacing, 600, 2},
        {"the program's own, 16,000 entries: a sixteenth apart", TKeptBody::kDefaultSpacing, 16000, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PlainList items;
        for (int i = 0; i < c.entries; ++i)
            items.push_back({"site " + std::to_string(i), {"http://" + std::to_string(i) + ".example/"}});
        VectorList list(items);
        TKeptBody body(c.spacing);
        ASSERT_TRUE(body.Build(list));
        EXPECT_EQ(body.KeptStates(), c.states);
    }
}
