// The kept stream against zlib itself: every stream a splice leaves is
// inflated by a plain inflate and compared with the data, and checked for
// what the list file's stream must be (78 DA, one stream, nothing after it,
// no empty stored block).
#include "platform/KeptStream.h"

#include "platform/Exceptions.h"
#include "platform/ScopedValue.h"
#include "tests/platform/RandomRecord.h"
#include "tests/support/DeflateWith.h"
#include "tests/support/StreamFault.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

class DataSource : public TSpliceSource {
public:
    explicit DataSource(const Bytes& data) : data_(data) {}
    std::uint64_t Size() const override { return data_.size(); }
    void Read(std::uint64_t from, std::uint64_t to, const Put& put) const override
    {
        // In uneven pieces, as a list hands out its records.
        while (from < to) {
            const std::uint64_t n = std::min<std::uint64_t>(to - from, 777 + from % 5000);
            put(data_.data() + from, static_cast<std::size_t>(n));
            from += n;
        }
    }

private:
    const Bytes& data_;
};

struct ScopedCheck : ScopedValue<bool> {
    explicit ScopedCheck(bool on) : ScopedValue(TKeptStream::CheckEachSplice(), on) {}
};
struct ScopedFaults : ScopedValue<TKeptStream::Faults> {
    explicit ScopedFaults(TKeptStream::Faults f) : ScopedValue(TKeptStream::TestFaults(), f) {}
};

Bytes DeflateOnce(const Bytes& data)
{
    uLongf n = compressBound(static_cast<uLong>(data.size()));
    Bytes out(n);
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(n);
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

Bytes Record(std::mt19937& rng)
{
    Bytes r(kRandomRecordSize, 0);
    FillRandomRecord(rng, r.data());
    return r;
}

Bytes Records(int count, std::mt19937& rng)
{
    Bytes data;
    for (int i = 0; i < count; ++i) {
        const Bytes r = Record(rng);
        data.insert(data.end(), r.begin(), r.end());
    }
    return data;
}

// One random command on data (whole records): a delete, an edit, an insert
// or an append; the kept stream is spliced for it.
void RandomCommand(Bytes& data, TKeptStream& kept, std::mt19937& rng)
{
    constexpr std::size_t kRecord = kRandomRecordSize;
    const std::size_t records = data.size() / kRecord;
    const int kind = static_cast<int>(rng() % 4);
    std::uint64_t p = 0;
    std::uint64_t oldEnd = 0;
    Bytes fresh;
    if (kind == 0 && records > 0) { // delete
        p = rng() % records * kRecord;
        oldEnd = p + kRecord;
    } else if (kind == 1 && records > 0) { // edit
        p = rng() % records * kRecord;
        oldEnd = p + kRecord;
        fresh = Record(rng);
    } else if (kind == 2) { // insert
        p = rng() % (records + 1) * kRecord;
        oldEnd = p;
        fresh = Record(rng);
    } else { // append
        p = oldEnd = data.size();
        for (int i = 1 + static_cast<int>(rng() % 3); i > 0; --i) {
            const Bytes r = Record(rng);
            fresh.insert(fresh.end(), r.begin(), r.end());
        }
    }
    data.erase(data.begin() + static_cast<std::ptrdiff_t>(p), data.begin() + static_cast<std::ptrdiff_t>(oldEnd));
    data.insert(data.begin() + static_cast<std::ptrdiff_t>(p), fresh.begin(), fresh.end());
    kept.Splice(p, oldEnd, p + fresh.size(), DataSource(data));
}

void RunRandomCommands(int sites, int commands, unsigned seed)
{
    ScopedCheck check(true);
    std::mt19937 rng(seed);
    Bytes data = Records(sites, rng);
    TKeptStream kept;
    ASSERT_TRUE(kept.Take(DeflateOnce(data)));
    for (int i = 0; i < commands; ++i) {
        RandomCommand(data, kept, rng);
        const std::string fault = StreamFault(kept.Bytes(), data);
        ASSERT_EQ(fault, "") << "after command " << i;
    }
}

} // namespace

TEST(KeptStream, RandomCommandsAt1000Sites) { RunRandomCommands(1000, 1000, 1); }
TEST(KeptStream, RandomCommandsAt10000Sites) { RunRandomCommands(10000, 1000, 2); }

// The file stays as small as one deflate of the same data, however long the
// history: the blocks that splices leave cost next to nothing.
TEST(KeptStream, SizeAfterTenThousandCommands)
{
    ScopedCheck check(false);
    std::mt19937 rng(3);
    Bytes data = Records(10000, rng);
    TKeptStream kept;
    ASSERT_TRUE(kept.Take(DeflateOnce(data)));
    for (int i = 0; i < 10000; ++i)
        RandomCommand(data, kept, rng);
    ASSERT_EQ(StreamFault(kept.Bytes(), data), "");
    ASSERT_TRUE(kept.Check(DataSource(data)));
    const double ratio = double(kept.Bytes().size()) / double(DeflateOnce(data).size());
    RecordProperty("ratio", std::to_string(ratio));
    EXPECT_LE(ratio, 1.001);
}

namespace {

// A deflate stream laid down by hand, block by block: what zlib's own
// compressor never writes (a back-reference of exactly 32,768 bytes, stored
// blocks between compressed ones), as another writer may.
class HandStream {
public:
    HandStream() : bytes_{0x78, 0xDA} {}

    void Stored(const Bytes& data, bool last = false)
    {
        Header(last, 0);
        bits_ = bytes_.size() * 8;
        const auto n = static_cast<std::uint16_t>(data.size());
        for (const std::uint8_t b : {std::uint8_t(n), std::uint8_t(n >> 8), std::uint8_t(~n), std::uint8_t(~n >> 8)})
            bytes_.push_back(b);
        bytes_.insert(bytes_.end(), data.begin(), data.end());
        bits_ = bytes_.size() * 8;
        data_.insert(data_.end(), data.begin(), data.end());
    }
    // A block of fixed codes: literals, then, with `whole`, a back-reference
    // of 3 bytes from the whole window back, then more literals.
    void Fixed(const Bytes& literals, bool whole = false, const Bytes& after = {}, bool last = false)
    {
        Header(last, 1);
        Literals(literals);
        if (whole) {
            Code(257 - 256, 7); // length 3
            Code(29, 5);        // distances 24,577 to 32,768
            Put(32768 - 24577, 13);
            for (int i = 0; i < 3; ++i)
                data_.push_back(data_[data_.size() - 32768]);
        }
        Literals(after);
        Code(0, 7); // end of block
    }
    Bytes Finish()
    {
        const uLong adler = adler32(1, data_.data(), static_cast<uInt>(data_.size()));
        Bytes out = bytes_;
        for (int i = 3; i >= 0; --i)
            out.push_back(static_cast<std::uint8_t>(adler >> (8 * i)));
        return out;
    }
    const Bytes& Data() const { return data_; }

private:
    void Literals(const Bytes& literals)
    {
        for (const std::uint8_t v : literals) {
            if (v < 144)
                Code(0x30 + v, 8);
            else
                Code(0x190 + v - 144, 9);
            data_.push_back(v);
        }
    }
    void Header(bool last, int type)
    {
        Put(last ? 1 : 0, 1);
        Put(static_cast<std::uint32_t>(type), 2);
    }
    // A Huffman code goes first bit first, from its top.
    void Code(std::uint32_t code, int n)
    {
        for (int i = n - 1; i >= 0; --i)
            Put(code >> i & 1, 1);
    }
    void Put(std::uint32_t value, int n)
    {
        for (int i = 0; i < n; ++i, ++bits_) {
            if (bits_ % 8 == 0)
                bytes_.push_back(0);
            bytes_.back() = static_cast<std::uint8_t>(bytes_.back() | (value >> i & 1) << (bits_ % 8));
        }
    }

    Bytes bytes_;
    std::size_t bits_ = 16;
    Bytes data_;
};

Bytes Pattern(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::uint8_t>("abcdefgh"[rng() % 8]);
    return out;
}

struct Pitfall {
    const char* name;
    TKeptStream::Faults fault;
    Bytes stream;
    Bytes data;
    // The change: data [p, oldEnd) replaced by fresh.
    std::uint64_t p;
    std::uint64_t oldEnd;
    Bytes fresh;
};

std::vector<Pitfall> Pitfalls()
{
    std::vector<Pitfall> table;
    {
        // The block at 32,768 copies the first byte, which the change
        // replaces. (Blocks as long as the others, so that none is taken
        // into the part for being short.)
        HandStream s;
        s.Stored(Pattern(32768, 1));
        s.Fixed({}, true, Pattern(20000, 10));
        s.Fixed(Pattern(20000, 11), false, {}, true);
        table.push_back({"a reach one byte short", {32767}, s.Finish(), s.Data(), 0, 1, {'#'}});
    }
    {
        // A stored block after a compressed one that ends 2 bits into a
        // byte: copied as bits anywhere but at a whole byte's shift, its
        // length is read from the wrong bits.
        HandStream s;
        s.Stored(Pattern(33000, 2));
        s.Fixed(Pattern(20000, 12));
        s.Stored(Pattern(20000, 3));
        s.Fixed(Pattern(20000, 13), false, {}, true);
        TKeptStream::Faults f;
        f.storedAsBits = true;
        table.push_back({"a stored block copied as bits", f, s.Finish(), s.Data(), 0, 1, {'#', '#'}});
    }
    {
        // One final block past the reach: the part ended with Z_BLOCK before
        // it leaves no final block at all.
        const Bytes data = Pattern(40000, 4);
        TKeptStream::Faults f;
        f.endAtStreamEnd = true;
        table.push_back({"the last-block bit lost", f, DeflateOnce(data), data, 0, 1, {'#'}});
    }
    {
        // Blocks after the final one are never read.
        const Bytes data = Pattern(1000, 5);
        TKeptStream::Faults f;
        f.startAfterFinal = true;
        table.push_back({"an append onto the final block", f, DeflateOnce(data), data, 1000, 1000, Pattern(500, 6)});
    }
    return table;
}

Bytes Changed(const Pitfall& c)
{
    Bytes data = c.data;
    data.erase(data.begin() + static_cast<std::ptrdiff_t>(c.p), data.begin() + static_cast<std::ptrdiff_t>(c.oldEnd));
    data.insert(data.begin() + static_cast<std::ptrdiff_t>(c.p), c.fresh.begin(), c.fresh.end());
    return data;
}

} // namespace

// Each pitfall on a small stream that it breaks: with the fault, zlib finds
// the result wrong; without it, right (and the index still the stream's).
TEST(KeptStream, PitfallsEachBreakTheirStream)
{
    for (const Pitfall& c : Pitfalls()) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(StreamFault(c.stream, c.data), "");
        const Bytes changed = Changed(c);
        {
            ScopedCheck check(false);
            ScopedFaults faults(c.fault);
            TKeptStream kept;
            ASSERT_TRUE(kept.Take(c.stream));
            kept.Splice(c.p, c.oldEnd, c.p + c.fresh.size(), DataSource(changed));
            EXPECT_NE(StreamFault(kept.Bytes(), changed), "");
        }
        {
            ScopedCheck check(true);
            TKeptStream kept;
            ASSERT_TRUE(kept.Take(c.stream));
            kept.Splice(c.p, c.oldEnd, c.p + c.fresh.size(), DataSource(changed));
            EXPECT_EQ(StreamFault(kept.Bytes(), changed), "");
        }
    }
}

// Streams of other writers, and streams by hand, loaded, changed and checked:
// those the file may not hold as they are (another header, a flush marker)
// are compressed whole by the first change and continued after it.
TEST(KeptStream, StreamsOfOtherWritersAreContinued)
{
    std::mt19937 rng(7);
    const Bytes records = Records(300, rng);
    struct Writer {
        const char* name;
        DeflateSettings settings;
        bool held; // continued as it is
    };
    const auto with = [](auto change) {
        DeflateSettings s;
        change(s);
        return s;
    };
    const std::vector<Writer> writers = {
        {"level 0", with([](DeflateSettings& s) { s.level = 0; }), false},
        {"level 1", with([](DeflateSettings& s) { s.level = 1; }), false},
        {"level 6", with([](DeflateSettings& s) { s.level = 6; }), false},
        {"level 7", with([](DeflateSettings& s) { s.level = 7; }), true},
        {"window 9", with([](DeflateSettings& s) { s.windowBits = 9; }), false},
        {"window 12", with([](DeflateSettings& s) { s.windowBits = 12; }), false},
        {"memory level 1", with([](DeflateSettings& s) { s.memLevel = 1; }), true},
        {"filtered", with([](DeflateSettings& s) { s.strategy = Z_FILTERED; }), true},
        {"fixed codes", with([](DeflateSettings& s) { s.strategy = Z_FIXED; }), false},
        {"Huffman only", with([](DeflateSettings& s) { s.strategy = Z_HUFFMAN_ONLY; }), false},
        {"sync flush every 7 records", with([](DeflateSettings& s) { s.every = 7 * 516; s.flush = Z_SYNC_FLUSH; }), false},
        {"full flush every 50 records", with([](DeflateSettings& s) { s.every = 50 * 516; }), false},
        {"block flush every 20 records", with([](DeflateSettings& s) { s.every = 20 * 516; s.flush = Z_BLOCK; }), true},
    };
    ScopedCheck check(true);
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.name);
        const Bytes stream = DeflateWith(records, w.settings);
        TKeptStream kept;
        EXPECT_EQ(kept.Take(stream), w.held);
        if (w.held) {
            EXPECT_EQ(kept.Bytes(), stream);
        }
        Bytes data = records;
        std::mt19937 commands(11);
        for (int i = 0; i < 40; ++i) {
            RandomCommand(data, kept, commands);
            ASSERT_EQ(StreamFault(kept.Bytes(), data), "") << "after command " << i;
        }
    }
    // By hand: stored blocks between compressed ones, a reference of the
    // whole window.
    HandStream s;
    s.Stored(Pattern(40000, 8));
    s.Fixed(Pattern(2, 14), true);
    s.Stored(Pattern(3000, 9));
    s.Fixed(Pattern(3, 15), false, {}, true);
    TKeptStream kept;
    ASSERT_TRUE(kept.Take(s.Finish()));
    Bytes data = s.Data();
    for (int i = 0; i < 40; ++i) {
        RandomCommand(data, kept, rng);
        ASSERT_EQ(StreamFault(kept.Bytes(), data), "") << "after command " << i;
    }
}

// What may not be taken as the file's stream: bytes after it, a cut one.
TEST(KeptStream, TakesOnlyAWholeStream)
{
    std::mt19937 rng(9);
    const Bytes data = Records(50, rng);
    Bytes stream = DeflateOnce(data);
    TKeptStream kept;
    ASSERT_TRUE(kept.Take(stream));
    EXPECT_EQ(kept.DataSize(), data.size());
    Bytes after = stream;
    after.push_back(0);
    EXPECT_FALSE(kept.Take(after));
    EXPECT_FALSE(kept.Holds());
    stream.pop_back();
    EXPECT_FALSE(kept.Take(stream));
    EXPECT_FALSE(kept.Holds());
    // The marker of a partial flush: an empty block of fixed codes.
    HandStream marked;
    marked.Fixed(Pattern(100, 16));
    marked.Fixed({});
    marked.Fixed(Pattern(100, 17), false, {}, true);
    ASSERT_EQ(StreamFault(marked.Finish(), marked.Data()), "an empty block of fixed codes");
    EXPECT_FALSE(kept.Take(marked.Finish()));
    // An empty list's stream is one empty final block.
    EXPECT_TRUE(kept.Take(Bytes{0x78, 0xDA, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}));
}
