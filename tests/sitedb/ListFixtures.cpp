/*
 * Builds list file bytes from an in-memory list, header first and then records, and turns a list
 * or a file back into the same plain form so that tests can compare the two with ==.
 */
#include "tests/sitedb/ListFixtures.h"

#include "listfile/TListViewExUnit.h"

Bytes Header(std::uint8_t compressed, std::int32_t count)
{
    return Concat({Bytes{compressed}, Int32LE(count)});
}

Bytes PlainRecords(const PlainList& items)
{
    Bytes out;
    for (const auto& item : items) {
        // The sub-item count goes before the sub-items, so an entry with none still writes a zero
        // count.
        const Bytes record = Concat({Field(item.caption), Int32LE(static_cast<std::int32_t>(item.subItems.size()))});
        out.insert(out.end(), record.begin(), record.end());
        for (const auto& s : item.subItems) {
            const Bytes f = Field(s);
            out.insert(out.end(), f.begin(), f.end());
        }
    }
    return out;
}

Bytes ListFile(const PlainList& items, bool compressed)
{
    const Bytes records = PlainRecords(items);
    // Only the records are deflated; the five header bytes stay plain in both forms.
    return Concat({Header(compressed ? 1 : 0, static_cast<std::int32_t>(items.size())),
                   compressed ? ZDeflate(records) : records});
}

Bytes UnreadableListFile(std::size_t size)
{
    Bytes bytes = Concat({Header(1, 3), HexBytes("78DA")});
    std::uint32_t x = 20261217;
    // The start value is fixed, so equal sizes give equal bytes; a size below 7 still returns the
    // 7 bytes already there.
    while (bytes.size() < size) {
        x = x * 1664525u + 1013904223u;
        bytes.push_back(static_cast<std::uint8_t>(x >> 24));
    }
    return bytes;
}

std::string LongWindows1252Name()
{
    const std::string accented = "\xE9\xE8\xEA\xEB\xE0\xE2\xE4\xEE\xEF\xF4\xF6\xF9\xFB\xFC\xE7";
    std::string name = "Caf";
    // The 15 letters repeat: i = 15 starts again at \xE9.
    for (int i = 0; i < 200; ++i)
        name += accented[static_cast<std::size_t>(i) % accented.size()];
    return name;
}

PlainList ItemsOf(const TListItems& items)
{
    PlainList out;
    for (int i = 0; i < items.Count(); ++i) {
        PlainItem item{std::string(items.Caption(i)), {}};
        for (int j = 0; j < items.SubItemCount(i); ++j)
            item.subItems.emplace_back(items.SubItem(i, j));
        out.push_back(std::move(item));
    }
    return out;
}

PlainList LoadedList(const std::string& path)
{
    VectorList l;
    ListViewLoadFromFile(&l, path);
    return l.items;
}
