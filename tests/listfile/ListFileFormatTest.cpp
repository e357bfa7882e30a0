// The list file, byte for byte: worked examples, round trips, and bad files.
#include "platform/Exceptions.h"
#include "platform/FileStream.h"
#include "tests/sitedb/ListFixtures.h"
#include "listfile/TListViewExUnit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <sys/stat.h>

namespace {

const PlainList kOneItem = {{"abc", {"xyz"}}};
// One entry with a URL alone, one with a further sub-item and one with neither text nor sub-items.
// Their records take 516, 772 and 260 bytes, 1548 in all.
const PlainList kThree = {{"Alpha", {"http://a.example/"}},
                          {"Beta", {"http://b.example/", "second"}},
                          {"", {}}};

Bytes SaveToBytes(const PlainList& items, bool compressed)
{
    VectorList list(items);
    TMemoryStream stream;
    EXPECT_TRUE(ListViewSaveToStream(&list, &stream, compressed));
    return stream.Bytes();
}

struct LoadResult {
    bool ok = false;
    PlainList items;
    std::string errorClass; // empty when nothing was raised
    std::string message;
};

// The list starts with an item that the files under test do not hold, so a load that forgets to
// clear it shows in `items`. A raised exception becomes its class name and message, and `ok` then
// stays false.
LoadResult LoadFromBytes(const Bytes& bytes, std::int64_t limit = kDefaultLoadMemoryLimit,
                         PlainList before = {{"old", {"item"}}})
{
    VectorList list(std::move(before));
    TMemoryStream stream(bytes);
    LoadResult r;
    try {
        r.ok = ListViewLoadFromStream(&list, &stream, limit);
    } catch (const Exception& e) {
        r.errorClass = e.ClassName();
        r.message = e.Message();
    }
    // Checked after the catch, so a load that raises must have ended its update as well.
    EXPECT_EQ(list.updates, 0) << "BeginUpdate without EndUpdate";
    r.items = list.items;
    return r;
}

TEST(ListFileWorkedExamples, EmptyListPlainAndCompressed)
{
    // A flag byte comes first, then the count as four bytes, least significant first. The
    // compressed form adds a whole zlib stream even for no records: its header 78DA, an empty
    // final block 0300, and 1, the Adler-32 of no data.
    EXPECT_EQ(SaveToBytes({}, false), HexBytes("00 00000000"));
    EXPECT_EQ(SaveToBytes({}, true), HexBytes("01 00000000 78DA 0300 00000001"));
}

TEST(ListFileWorkedExamples, OneItemPlainIs521Bytes)
{
    const Bytes bytes = SaveToBytes(kOneItem, false);
    // 5 bytes of header, 260 for the item (256 of text and 4 of sub-item count) and 256 for its
    // one sub-item.
    ASSERT_EQ(bytes.size(), 521u);
    EXPECT_EQ(bytes, Concat({HexBytes("00 01000000"), Field("abc"), HexBytes("01000000"), Field("xyz")}));
}

TEST(ListFileWorkedExamples, OneItemCompressedInflatesToThePlainRecords)
{
    const Bytes bytes = SaveToBytes(kOneItem, true);
    ASSERT_GT(bytes.size(), 7u);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 7), HexBytes("01 01000000 78DA"));
    // Only the records are compressed: the zlib stream begins right after the 5 header bytes, with
    // the 78DA checked above. The byte comparison below holds only while the fixture's ZDeflate
    // uses the same compression settings as the program.
    const Bytes body(bytes.begin() + 5, bytes.end());
    EXPECT_EQ(ZInflate(body), PlainRecords(kOneItem));
    // Adler-32 of the records, most significant byte first, ends the stream.
    EXPECT_EQ(ZDeflate(PlainRecords(kOneItem)), body);
}

TEST(ListFileWorkedExamples, EmptyListsLoadBackTrue)
{
    for (bool compressed : {false, true}) {
        const LoadResult r = LoadFromBytes(SaveToBytes({}, compressed));
        EXPECT_TRUE(r.ok);
        EXPECT_TRUE(r.items.empty());
        EXPECT_EQ(r.errorClass, "");
    }
}

// Lists that must come back exactly, in both forms.
class RoundTrip : public ::testing::TestWithParam<std::tuple<const char*, PlainList>> {};

std::string AllByteValues()
{
    // Starts at 1 because a zero would end the text. The 255 values leave just the field's last
    // byte for the closing zero.
    std::string s;
    for (int c = 1; c <= 255; ++c)
        s.push_back(static_cast<char>(c));
    return s; // 255 bytes: the longest text a field stores
}

// An entry without sub-items and one with a single empty sub-item are different lists and must
// stay so: the count in the record tells them apart, not the text.
INSTANTIATE_TEST_SUITE_P(
    Lists, RoundTrip,
    ::testing::Values(
        std::make_tuple("three", kThree),
        std::make_tuple("every_byte", PlainList{{AllByteValues(), {AllByteValues()}}}),
        std::make_tuple("zero_and_two_subitems", PlainList{{"none", {}}, {"two", {"u1", "u2"}}, {"", {""}}}),
        std::make_tuple("many", [] {
            PlainList l;
            for (int i = 0; i < 500; ++i)
                l.push_back({"site " + std::to_string(i), {"http://example.com/" + std::to_string(i * 7919)}});
            return l;
        }())),
    [](const auto& info) { return std::string(std::get<0>(info.param)); });

TEST_P(RoundTrip, PlainAndCompressedComeBackByteForByte)
{
    const PlainList& items = std::get<1>(GetParam());
    for (bool compressed : {false, true}) {
        const Bytes bytes = SaveToBytes(items, compressed);
        // Only the plain bytes are compared with the fixture's; the compressed form is judged by
        // what it loads back to.
        if (!compressed) {
            EXPECT_EQ(bytes, ListFile(items, false));
        }
        const LoadResult r = LoadFromBytes(bytes);
        EXPECT_TRUE(r.ok) << r.message;
        EXPECT_EQ(r.items, items) << (compressed ? "compressed" : "plain");
    }
}

TEST(ListFileTexts, LongTextsAreCutToTheFieldAndZeroEndsAText)
{
    const std::string long300(300, 'x');
    // The explicit length keeps the zero and the "cd" after it in the string. Built from the
    // literal alone it would already end at "ab", and the cut would go untested.
    const std::string withZero("ab\0cd", 5);
    const Bytes bytes = SaveToBytes({{long300, {withZero}}}, false);
    ASSERT_EQ(bytes.size(), 5u + 516u);
    const LoadResult r = LoadFromBytes(bytes);
    ASSERT_EQ(r.items.size(), 1u);
    EXPECT_EQ(r.items[0].caption, std::string(255, 'x'));
    EXPECT_EQ(r.items[0].subItems, std::vector<std::string>{"ab"});
}

TEST(ListFileTexts, A256ByteCaptionWithoutZeroReadsWholeAndTheCountFollows)
{
    // The first caption fills its field with no zero, so the reader has to stop at the field's
    // size. If it read on, or took the text as one byte shorter, the count and all the fields
    // after it would be misplaced.
    const Bytes file = Concat({Header(0, 2), Bytes(256, 'C'), Int32LE(1), Field("url"),
                               Field("next"), Int32LE(0)});
    const LoadResult r = LoadFromBytes(file);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.items, (PlainList{{std::string(256, 'C'), {"url"}}, {"next", {}}}));
    // Written back, it is cut to 255 bytes: nothing lands outside its field.
    EXPECT_EQ(SaveToBytes(r.items, false).size(), 5u + 516u + 260u);
}

TEST(ListFileStreams, OperationsStartAtTheStreamsPosition)
{
    VectorList list(kThree);
    // Seven filler bytes stand before the list, as if the stream already held something else.
    // Saving and loading must both leave them alone and work from position 7.
    TMemoryStream stream(Bytes(7, 0xEE));
    stream.Seek(7);
    ASSERT_TRUE(ListViewSaveToStream(&list, &stream, true));
    // The save has moved the position to the end of what it wrote, so the load needs it set back.
    stream.Seek(7);
    VectorList back;
    EXPECT_TRUE(ListViewLoadFromStream(&back, &stream));
    EXPECT_EQ(back.items, kThree);
    EXPECT_EQ(Bytes(stream.Bytes().begin(), stream.Bytes().begin() + 7), Bytes(7, 0xEE));
}

TEST(ListFileStreams, NoStreamIsFalseAndTouchesNothing)
{
    VectorList list(kThree);
    EXPECT_FALSE(ListViewSaveToStream(&list, nullptr, true));
    EXPECT_FALSE(ListViewLoadFromStream(&list, nullptr));
    EXPECT_EQ(list.items, kThree);
}

// Files that are short, odd or damaged: the result, what loaded, and the error.
struct OddFile {
    const char* name;
    Bytes bytes;
    // Compared only when nothing was raised; in the rows that name an error it has no effect.
    bool ok;
    PlainList items;
    const char* errorClass;
    const char* message;
};

std::vector<OddFile> OddFiles()
{
    const Bytes threePlain = ListFile(kThree, false);
    const Bytes threeZ = ListFile(kThree, true);
    // A deflate block of the reserved type 3: zlib rejects it at once.
    const Bytes damaged = Concat({Header(1, 3), HexBytes("78DA FF 000000")});
    // Fewer than the 5 header bytes give false and an empty list without an error. Any flag but 0
    // means compressed, and a count of zero or less loads as an empty list whatever follows. Once
    // the header is whole, records that end too early raise EReadError, and data that zlib rejects
    // raises ECompressionError.
    return {
        {"zero_bytes", {}, false, {}, "", ""},
        {"four_bytes", HexBytes("01 000000"), false, {}, "", ""},
        {"flag_2_is_compressed", Concat({Header(2, 1), ZDeflate(PlainRecords(kOneItem))}), true, kOneItem, "", ""},
        {"flag_255_is_compressed", Concat({Header(255, 1), ZDeflate(PlainRecords(kOneItem))}), true, kOneItem, "", ""},
        {"count_zero_with_junk", Concat({Header(0, 0), Bytes(100, 0xAB)}), true, {}, "", ""},
        {"count_negative", Concat({Header(1, -5), Bytes(3, 1)}), true, {}, "", ""},
        {"compressed_header_only", Header(1, 0), true, {}, "", ""},
        {"bytes_after_plain_records", Concat({threePlain, Bytes(999, 0x42)}), true, kThree, "", ""},
        {"bytes_after_zlib_stream", Concat({threeZ, Bytes(999, 0x42)}), true, kThree, "", ""},
        {"more_records_than_declared", Concat({Header(0, 1), PlainRecords(kThree)}), true, {kThree[0]}, "", ""},
        {"negative_subitem_count", Concat({Header(0, 2), Field("a"), Int32LE(-3), Field("b"), Int32LE(0)}), true,
         {{"a", {}}, {"b", {}}}, "", ""},
        // An entry whose record or URL cannot be read whole is no entry; one
        // whose URL is whole keeps it and the sub-items read after it.
        {"huge_count_short_plain", Concat({Header(0, 2147483647), PlainRecords(kOneItem)}), false,
         {kOneItem[0]}, "EReadError", "Stream read error"},
        {"huge_count_short_zlib", Concat({Header(1, 2147483647), ZDeflate(PlainRecords(kOneItem))}), false,
         {kOneItem[0]}, "EReadError", "Stream read error"},
        {"huge_subitem_count", Concat({Header(0, 1), Field("a"), Int32LE(2147483647), Field("u"), Field("v")}),
         false, {{"a", {"u", "v"}}}, "EReadError", "Stream read error"},
        {"cut_inside_the_url", Concat({Header(0, 2), PlainRecords(kOneItem), Field("a"), Int32LE(2), Bytes(100, 'u')}),
         false, {kOneItem[0]}, "EReadError", "Stream read error"},
        {"cut_after_the_record", Concat({Header(0, 2), PlainRecords(kOneItem), Field("a"), Int32LE(1)}), false,
         {kOneItem[0]}, "EReadError", "Stream read error"},
        {"damaged_zlib_data", damaged, false, {}, "ECompressionError", "Error"},
        {"not_zlib_at_all", Concat({Header(1, 1), Bytes(600, 0x00)}), false, {}, "ECompressionError", "Error"},
    };
}

class OddFiles_ : public ::testing::TestWithParam<OddFile> {};
INSTANTIATE_TEST_SUITE_P(Files, OddFiles_, ::testing::ValuesIn(OddFiles()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(OddFiles_, LoadGivesTheItemsReadSoFarAndTheError)
{
    const OddFile& f = GetParam();
    const auto start = std::chrono::steady_clock::now();
    const LoadResult r = LoadFromBytes(f.bytes);
    // The declared counts go up to 2147483647 over a few hundred bytes of data. A load that did
    // work in proportion to the count, and not to the records present, would break this limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(r.errorClass, f.errorClass);
    EXPECT_EQ(r.message, f.message);
    if (r.errorClass.empty()) {
        EXPECT_EQ(r.ok, f.ok);
    }
    EXPECT_EQ(r.items, f.items);
}

// What a load keeps of records that end after `available` bytes: the
// entries whose record and URL lie before the end; one cut in a later
// sub-item too, with the sub-items before the end.
PlainList KeptAfterCut(const PlainList& items, std::size_t available)
{
    PlainList kept;
    // The offset just past the field being looked at. With kThree and 1132 bytes, Alpha ends at
    // 516, Beta's record at 776 and its URL at 1032; its second sub-item would end at 1288, so
    // Beta is kept with the URL alone and the loop stops.
    std::size_t end = 0;
    for (const PlainItem& item : items) {
        if ((end += kItemRecordSize) > available)
            break;
        PlainItem entry{item.caption, {}};
        for (const std::string& sub : item.subItems) {
            if ((end += kSubItemRecordSize) > available)
                break;
            entry.subItems.push_back(sub);
        }
        // Both conditions are needed: an entry that declares no sub-items also has an empty list
        // here, but it is whole when `end` lies within `available`, and is kept.
        if (end > available && entry.subItems.empty())
            break; // no whole URL: no entry
        kept.push_back(entry);
        if (end > available)
            break;
    }
    return kept;
}

// A three-entry file cut at every length: never a crash or hang; the entries
// whose name and URL are whole (the one cut in its second sub-item with its
// URL alone), nothing of one cut before its URL is whole, and "Stream read
// error".
TEST(ListFileTruncated, EveryCutOfBothForms)
{
    const Bytes records = PlainRecords(kThree);
    // 1132 bytes, which end 100 bytes into Beta's second sub-item. This checks the helper by hand
    // before the loop relies on it.
    ASSERT_EQ(KeptAfterCut(kThree, 260 + 256 + 260 + 256 + 100), (PlainList{kThree[0], {"Beta", {"http://b.example/"}}}))
        << "the case this test is about";
    for (bool compressed : {false, true}) {
        const Bytes whole = ListFile(kThree, compressed);
        bool sawCutEntry = false;
        for (std::size_t len = 0; len < whole.size(); ++len) {
            SCOPED_TRACE((compressed ? "compressed, " : "plain, ") + std::to_string(len) + " bytes");
            const LoadResult r = LoadFromBytes(Bytes(whole.begin(), whole.begin() + static_cast<long>(len)));
            // A cut inside the header is not an error but a plain false, and the old item is gone
            // from the list.
            if (len < 5) {
                EXPECT_FALSE(r.ok);
                EXPECT_TRUE(r.items.empty());
                EXPECT_EQ(r.errorClass, "");
                continue;
            }
            if (compressed && r.errorClass.empty()) {
                // Cut inside the check value: every record inflated, and the
                // check of a complete read is not demanded.
                EXPECT_TRUE(r.ok);
                EXPECT_EQ(r.items, kThree);
                EXPECT_GE(len, whole.size() - 4);
                continue;
            }
            ASSERT_EQ(r.errorClass, "EReadError") << r.message;
            EXPECT_EQ(r.message, "Stream read error");
            if (!compressed) {
                // The 5 header bytes are no part of the records that KeptAfterCut counts.
                EXPECT_EQ(r.items, KeptAfterCut(kThree, len - 5));
            } else {
                // Some length of the records inflated: what it keeps.
                bool some = false;
                // How many bytes inflate from a cut stream is not fixed here, so a match with any
                // length will do. The full length is left out: the last entry needs all 1548
                // bytes, so a load that raised an error must not hold all three.
                for (std::size_t n = 0; n < records.size() && !some; ++n)
                    some = r.items == KeptAfterCut(kThree, n);
                EXPECT_TRUE(some) << "no cut of the records keeps these " << r.items.size() << " entries";
            }
            sawCutEntry |= r.items.size() == 2 && r.items[1].subItems.size() == 1;
        }
        // Asked of the plain form only, where each length is tried and some must end inside that
        // sub-item. A cut of the compressed bytes need not stop the inflated records there.
        if (!compressed) {
            EXPECT_TRUE(sawCutEntry) << "no cut fell into the second sub-item";
        }
    }
}

TEST(ListFileLimits, AnInflatingBombStopsAtTheMemoryBound)
{
    // 200,000 declared entries of empty texts: 206 MB once inflated, 300 KB on disk.
    PlainList none;
    const int declared = 200000;
    Bytes raw;
    const Bytes rec = PlainRecords({{"", {""}}});
    raw.reserve(rec.size() * declared);
    for (int i = 0; i < declared; ++i)
        raw.insert(raw.end(), rec.begin(), rec.end());
    const Bytes file = Concat({Header(1, declared), ZDeflate(raw)});
    ASSERT_LT(file.size(), 400000u);

    // The bound applies to what the load keeps, not to the size of the file. Stopping below 20,000
    // entries at 1 MiB means that each was charged some 52 bytes or more on average. The load with
    // the default bound shows that the file itself is sound, so the error comes from the limit
    // alone.
    const LoadResult r = LoadFromBytes(file, /*limit=*/1 << 20);
    EXPECT_EQ(r.errorClass, "EOutOfMemory");
    EXPECT_EQ(r.message, SDatabaseTooLarge);
    EXPECT_LT(r.items.size(), 20000u);
    EXPECT_TRUE(LoadFromBytes(file).ok) << "within the default bound it loads";
}

// A stream whose writes stop after a number of bytes.
class ShortWriteStream : public TMemoryStream {
public:
    explicit ShortWriteStream(std::int64_t room) : room_(room) {}
    std::int64_t Write(const void* b, std::int64_t n) override
    {
        // Takes what still fits and reports that number, as a full disk would. With room for 3, a
        // write of 5 bytes stores 3 and returns 3, and later writes return 0.
        const std::int64_t take = std::min(n, room_);
        room_ -= take;
        return take > 0 ? TMemoryStream::Write(b, take) : 0;
    }

private:
    std::int64_t room_;
};

TEST(ListFileWriteErrors, AShortWriteIsAnErrorInBothForms)
{
    VectorList list(kThree);
    // In the plain form the room ends before the first byte, inside the header, right after it,
    // inside the first caption, and inside the second entry, which starts at 521. The compressed
    // form runs only with 0, 3 and 5.
    for (bool compressed : {false, true})
        for (std::int64_t room : {0, 3, 5, 200, 600}) {
            if (compressed && room > 30)
                continue; // compressed output of kThree is smaller than that
            SCOPED_TRACE(std::to_string(room));
            ShortWriteStream stream(room);
            try {
                ListViewSaveToStream(&list, &stream, compressed);
                ADD_FAILURE() << "a short write reported success";
            } catch (const EWriteError& e) {
                EXPECT_STREQ(e.what(), "Stream write error");
            }
        }
}

class ListFileOnDisk : public ::testing::Test {
protected:
    TempDir dir;
    // Must stay below `dir`: members are initialised in the order of their declaration, and this
    // one calls into the directory object.
    std::string path = dir.File("list.dat");
};

TEST_F(ListFileOnDisk, MissingDirectoryAndFifoCountAsNoFile)
{
    // What cannot be opened as a regular file gives false and leaves the list as it was, unlike a
    // file that is there but too short, which empties it.
    VectorList list(kThree);
    EXPECT_FALSE(ListViewLoadFromFile(&list, path));
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
    EXPECT_FALSE(ListViewLoadFromFile(&list, path));
    const std::string fifo = dir.File("fifo.dat");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // Nothing opens the other end of the fifo, so an ordinary blocking open for reading would wait
    // for a writer without end.
    EXPECT_FALSE(ListViewLoadFromFile(&list, fifo)); // and does not hang
    EXPECT_EQ(list.items, kThree);
}

TEST_F(ListFileOnDisk, SaveOverALongerFileLeavesOnlyTheNewBytes)
{
    // Far longer than the 521 bytes of the new list, so a save that overwrote without shortening
    // the file would leave 0x77 bytes at its end.
    WriteFileBytes(path, Bytes(100000, 0x77));
    VectorList list(kOneItem);
    EXPECT_TRUE(ListViewSaveToFile(&list, path, false));
    EXPECT_EQ(ReadFileBytes(path), ListFile(kOneItem, false));
    EXPECT_TRUE(ListViewSaveToFile(&list, path, true));
    VectorList back;
    EXPECT_TRUE(ListViewLoadFromFile(&back, path));
    EXPECT_EQ(back.items, kOneItem);
    // The saves may leave no other file behind in the directory, such as a temporary one.
    EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"list.dat"});
}

TEST_F(ListFileOnDisk, ShortFileEmptiesTheList)
{
    // Two bytes are less than a header, yet the file exists and is read, so the list is cleared
    // although the result is false.
    WriteFileBytes(path, HexBytes("01 02"));
    VectorList list(kThree);
    EXPECT_FALSE(ListViewLoadFromFile(&list, path));
    EXPECT_TRUE(list.items.empty());
}

} // namespace
