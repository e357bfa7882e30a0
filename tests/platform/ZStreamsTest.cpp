/*
 * Checks the compression and decompression streams against zlib itself, over memory streams that
 * record, shorten or split their transfers. Bodies come from generators with fixed seeds, so a
 * failing case repeats with the same bytes. On the compression side a body goes through Compress
 * in pieces and must equal the result of one deflate call; block sizes and failed writes are
 * checked as well. On the decompression side a packed body is offered whole, cut, damaged or with
 * bytes around it, and read back either through ReadAll or with one Read of an exact length.
 */
#include "platform/Exceptions.h"
#include "platform/ZStreams.h"

#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

#include <functional>
#include <zlib.h>

namespace {

// Records the size of every transfer; a chosen write can come up short.
class RecordingStream : public TMemoryStream {
public:
    using TMemoryStream::TMemoryStream;
    std::int64_t Read(void* buffer, std::int64_t count) override
    {
        reads.push_back(count);
        return TMemoryStream::Read(buffer, count);
    }
    // The size asked for is recorded before any shortening, so `writes` shows what the compressor
    // requested, not what was stored. The failing write drops its last byte and returns one less
    // than requested, which is how a full disk looks to the caller.
    std::int64_t Write(const void* buffer, std::int64_t count) override
    {
        writes.push_back(count);
        if (static_cast<int>(writes.size()) == shortWrite)
            count -= 1;
        return TMemoryStream::Write(buffer, count);
    }

    std::vector<std::int64_t> reads;
    std::vector<std::int64_t> writes;
    int shortWrite = 0; // 1-based number of the write that falls short; 0: none
};

// Pseudo-random bytes: they hardly compress, so the output spans many blocks.
Bytes Noise(std::size_t n, std::uint32_t seed)
{
    Bytes b(n);
    for (auto& x : b) {
        // Unsigned arithmetic wraps at 32 bits, so the sequence is the same on every platform. The
        // top byte is taken because the low bits of such a generator repeat after a short cycle.
        // With seed 1 the first state is 1015568748, which gives the byte 60.
        seed = seed * 1664525u + 1013904223u;
        x = static_cast<std::uint8_t>(seed >> 24);
    }
    return b;
}

// Text from a small alphabet: compresses evenly along its length.
Bytes Letters(std::size_t n, std::uint32_t seed)
{
    Bytes b = Noise(n, seed);
    // The two low bits pick the letter, so each byte carries at most two bits of information and
    // packs to roughly a quarter of its size. Tests rely on the evenness: half of the packed bytes
    // stand for about half of the text.
    for (auto& x : b)
        x = static_cast<std::uint8_t>("abcd"[x & 3]);
    return b;
}

// One deflate call over all the data, with the parameters the stream uses.
Bytes ReferenceDeflate(const Bytes& raw)
{
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound gives the worst-case size for these parameters, so it has to be asked after
    // deflateInit2. With that much room a single Z_FINISH call must reach Z_STREAM_END; a smaller
    // buffer would leave the reference incomplete.
    Bytes out(deflateBound(&z, static_cast<uLong>(raw.size())));
    z.next_in = const_cast<Bytef*>(raw.data());
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Feeds raw to a compressor in pieces of the given sizes, used in turn.
Bytes Compress(const Bytes& raw, const std::vector<std::size_t>& pieces, RecordingStream* into = nullptr)
{
    RecordingStream local;
    RecordingStream& dest = into ? *into : local;
    TCompressionStream z(dest);
    std::size_t at = 0;
    // The sizes are used cyclically and the last piece is trimmed to what is left: {260, 256} over
    // 600 bytes writes 260, 256 and 84. At least one size must be above zero or the loop never
    // ends. Empty input skips the loop, leaving Finish to produce the whole stream.
    for (std::size_t i = 0; at < raw.size(); ++i) {
        const std::size_t n = std::min(pieces[i % pieces.size()], raw.size() - at);
        z.Write(raw.data() + at, n);
        at += n;
    }
    z.Finish();
    // Returns all that the destination holds, including bytes it had before compression began; a
    // caller that passes such a stream has to skip them.
    return dest.Bytes();
}

// A realistic body: site records of mostly zero bytes, then noise.
Bytes MixedBody()
{
    Bytes raw;
    for (int i = 0; i < 600; ++i) {
        // 516 bytes are a 260-byte caption record followed by a 256-byte URL field, hence the
        // second copy at 260. The 600 records come to 309600 bytes that pack well; the 300000
        // bytes of noise after them hardly shrink and push the output over several blocks.
        Bytes record(516, 0);
        const std::string text = "site " + std::to_string(i) + " http://example.org/" + std::to_string(i * 37);
        std::copy(text.begin(), text.end(), record.begin());
        std::copy(text.begin(), text.end(), record.begin() + 260);
        record[256] = 1;
        raw.insert(raw.end(), record.begin(), record.end());
    }
    const Bytes noise = Noise(300000, 1);
    raw.insert(raw.end(), noise.begin(), noise.end());
    return raw;
}

TEST(Compression, EmptyInputGivesTheEmptyStream)
{
    RecordingStream dest;
    // The eight bytes are the two-byte zlib header, an empty final block (03 00) and the Adler-32
    // of no data, which is 1, high byte first. They must arrive in one write.
    EXPECT_EQ(Compress({}, {1}, &dest), HexBytes("78 DA 03 00 00 00 00 01"));
    EXPECT_EQ(dest.writes, std::vector<std::int64_t>{8});
}

TEST(Compression, OutputDoesNotDependOnHowInputIsCut)
{
    const Bytes raw = MixedBody();
    const Bytes reference = ReferenceDeflate(raw);
    // Sizes just below, at and above 65536 catch a piece that ends next to a block boundary; {1}
    // and the whole body are the extremes, and {100, 200000} mixes small pieces with ones larger
    // than a block.
    const std::vector<std::vector<std::size_t>> cuts = {
        {1}, {260, 256}, {4096}, {65535}, {65536}, {65537}, {100, 200000}, {raw.size()},
    };
    for (const auto& pieces : cuts) {
        SCOPED_TRACE(pieces.front());
        EXPECT_EQ(Compress(raw, pieces), reference);
    }
    EXPECT_EQ(ZInflate(reference), raw);
}

TEST(Compression, WritesFullBlocksThenOnePartial)
{
    RecordingStream dest(HexBytes("01 02 03 04 05"));
    dest.Seek(5); // output goes where the stream stands
    const Bytes raw = MixedBody();
    const Bytes all = Compress(raw, {260, 256}, &dest);
    ASSERT_GE(dest.writes.size(), 3u);
    for (std::size_t i = 0; i + 1 < dest.writes.size(); ++i)
        EXPECT_EQ(dest.writes[i], 65536) << i;
    EXPECT_GT(dest.writes.back(), 0);
    EXPECT_LT(dest.writes.back(), 65536);
    EXPECT_EQ(Bytes(all.begin(), all.begin() + 5), HexBytes("01 02 03 04 05"));
    EXPECT_EQ(Bytes(all.begin() + 5, all.end()), ReferenceDeflate(raw));
}

TEST(Compression, ShortWriteOfOutputRaises)
{
    // Noise of 200000 bytes fills several blocks, so its failures come at a full block. A thousand
    // letters pack into far less than one block, so nothing is written until Finish, and write 1
    // is the final one.
    const struct {
        const char* name;
        Bytes raw;
        int shortWrite;
    } cases[] = {
        {"a full block, while writing", Noise(200000, 2), 1},
        {"the final partial block", Letters(1000, 3), 1},
        {"a later block", Noise(200000, 4), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingStream dest;
        dest.shortWrite = c.shortWrite;
        TCompressionStream z(dest);
        try {
            z.Write(c.raw.data(), c.raw.size());
            z.Finish();
            FAIL() << "no error";
        } catch (const EWriteError& e) {
            EXPECT_STREQ(e.what(), "Stream write error");
        }
        // No write may follow the failed one, or the output would go on with a byte missing in the
        // middle.
        EXPECT_EQ(static_cast<int>(dest.writes.size()), c.shortWrite);
        // The stream is spent; it says so instead of writing more.
        EXPECT_THROW(z.Finish(), ECompressionError);
    }
}

// ---------------------------------------------------------------------------

// Reads everything in pieces of the given size until a read comes back short.
Bytes ReadAll(TDecompressionStream& z, std::int64_t piece)
{
    Bytes out;
    Bytes buffer(static_cast<std::size_t>(piece));
    for (;;) {
        const std::int64_t n = z.Read(buffer.data(), piece);
        out.insert(out.end(), buffer.begin(), buffer.begin() + n);
        // A full read says nothing about the end, so a body whose length is a multiple of `piece`
        // takes one more read, which returns 0. With a piece of 1 the loop always ends that way.
        if (n < piece)
            return out;
    }
}

TEST(Decompression, ReadsAcrossBlocksFromTheCurrentPosition)
{
    const Bytes raw = MixedBody();
    const Bytes packed = ZDeflate(raw);
    ASSERT_GT(packed.size(), 3 * kZBufferSize);
    for (std::int64_t piece : {1, 516, 65536, 70000, 1000000}) {
        SCOPED_TRACE(piece);
        RecordingStream source(Concat({HexBytes("01 02 00 00 00"), packed}));
        source.Seek(5);
        TDecompressionStream z(source);
        EXPECT_EQ(ReadAll(z, piece), raw);
        // The source is asked for whole blocks whatever the caller's piece size. RecordingStream
        // notes the request rather than the result, so the last block counts as 65536 too, though
        // fewer bytes come back.
        for (std::int64_t n : source.reads)
            EXPECT_EQ(n, 65536);
        EXPECT_EQ(z.Read(nullptr, 0), 0);
    }
}

// The load's own pass notes every block boundary: what a kept stream then
// takes is what a pass of its own over the same bytes finds.
TEST(Decompression, IndexesTheBlocksItPassesForAKeptStream)
{
    const Bytes raw = MixedBody();
    const Bytes packed = ZDeflate(raw);
    TKeptStream alone;
    ASSERT_TRUE(alone.Take(packed));
    ASSERT_GT(alone.Blocks().size(), 3u);
    for (std::int64_t piece : {1, 516, 1000000}) {
        SCOPED_TRACE(piece);
        RecordingStream source(Concat({HexBytes("01 02 00 00 00"), packed}));
        source.Seek(5);
        TDecompressionStream z(source);
        TKeptStream::TIndexer indexer;
        // The stream gets a pointer to the indexer, so the indexer has to stay in place until
        // reading is over; only then is it moved into the kept stream. The five leading bytes of
        // the source must not show up in what is kept.
        z.IndexBlocks(&indexer);
        EXPECT_EQ(ReadAll(z, piece), raw);
        EXPECT_TRUE(z.EndsHere());
        TKeptStream kept;
        ASSERT_TRUE(kept.Take(std::move(indexer)));
        EXPECT_EQ(kept.Bytes(), packed);
        EXPECT_EQ(kept.Blocks(), alone.Blocks());
        EXPECT_EQ(kept.DataSize(), raw.size());
    }
}

TEST(Decompression, EndsShortWhereTheDataEnds)
{
    const Bytes raw = Letters(150000, 5);
    const Bytes packed = ZDeflate(raw);
    const struct {
        const char* name;
        Bytes source;
        Bytes expected;
    } cases[] = {
        {"complete stream", packed, raw},
        {"bytes after the stream", Concat({packed, Noise(70000, 6)}), raw},
        {"empty source", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMemoryStream source(c.source);
        TDecompressionStream z(source);
        // The extra 100 bytes make the one read ask for more than there is, so the count returned,
        // not the request, tells where the data ended. The reads after it must go on returning 0.
        Bytes buffer(raw.size() + 100);
        const std::int64_t n = z.Read(buffer.data(), static_cast<std::int64_t>(buffer.size()));
        buffer.resize(static_cast<std::size_t>(n));
        EXPECT_EQ(buffer, c.expected);
        EXPECT_EQ(z.Read(buffer.data(), 10), 0);
        EXPECT_EQ(z.Read(buffer.data(), 10), 0);
    }

    // A source cut short gives what can be inflated from it, without an error.
    TMemoryStream cut(Bytes(packed.begin(), packed.begin() + static_cast<long>(packed.size() / 2)));
    TDecompressionStream z(cut);
    const Bytes got = ReadAll(z, 4096);
    // Half of the packed letters should give about 75000 of the 150000 bytes; a quarter is a loose
    // lower bound that still fails if decoded output is lost at the cut.
    EXPECT_GT(got.size(), raw.size() / 4);
    EXPECT_LT(got.size(), raw.size());
    EXPECT_EQ(got, Bytes(raw.begin(), raw.begin() + static_cast<long>(got.size())));
}

Bytes WithDictionary(const Bytes& raw)
{
    z_stream z{};
    EXPECT_EQ(deflateInit(&z, 9), Z_OK);
    const Bytes dictionary = HexBytes("61 62 63 64");
    // The dictionary has to be set before the first deflate call. It marks the zlib header as
    // needing a preset dictionary, so inflating without one stops before any data comes out.
    EXPECT_EQ(deflateSetDictionary(&z, dictionary.data(), static_cast<uInt>(dictionary.size())), Z_OK);
    Bytes out(deflateBound(&z, static_cast<uLong>(raw.size())));
    z.next_in = const_cast<Bytef*>(raw.data());
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

TEST(Decompression, ErrorIsRaisedOnlyByTheReadThatNeedsTheDamagedBytes)
{
    const Bytes raw = Letters(400000, 7);
    const Bytes packed = ZDeflate(raw);
    auto damaged = [&](std::size_t at) {
        Bytes b = packed;
        b[at] ^= 0x55;
        return b;
    };
    // `good` is how far a reader gets before the damage matters. A wrong check value spoils
    // nothing until all 400000 bytes are out; damage at four fifths of the packed bytes leaves the
    // first half readable, since letters pack evenly. With 0, a read of no bytes must still
    // succeed.
    const struct {
        const char* name;
        Bytes source;
        std::size_t good; // leading bytes that still read without an error
    } cases[] = {
        {"check value", damaged(packed.size() - 1), raw.size()},
        {"deflate data near the end", damaged(packed.size() * 4 / 5), raw.size() / 2},
        {"header", damaged(0), 0},
        {"preset dictionary", WithDictionary(raw), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            TMemoryStream source(c.source);
            TDecompressionStream z(source);
            Bytes buffer(c.good);
            EXPECT_EQ(z.Read(buffer.data(), static_cast<std::int64_t>(c.good)), static_cast<std::int64_t>(c.good));
            EXPECT_EQ(buffer, Bytes(raw.begin(), raw.begin() + static_cast<long>(c.good)));
        }
        // A fresh stream starts again from the first byte, so the error is met in an ordinary read
        // to the end and not only after the exact read above.
        TMemoryStream source(c.source);
        TDecompressionStream z(source);
        try {
            ReadAll(z, 65536);
            FAIL() << "no error";
        } catch (const ECompressionError& e) {
            EXPECT_STREQ(e.what(), "Error");
            EXPECT_STREQ(e.ClassName(), "ECompressionError");
        }
        // The error stays: the stream does not pretend the data ended.
        std::uint8_t byte;
        EXPECT_THROW(z.Read(&byte, 1), ECompressionError);
    }
}

// A source whose reads stop at one offset, as a file's may at the end of a
// block: what lies after it comes only with the next read.
class SplitStream : public TMemoryStream {
public:
    SplitStream(std::vector<std::uint8_t> bytes, std::int64_t split) : TMemoryStream(std::move(bytes)), split_(split) {}
    std::int64_t Read(void* buffer, std::int64_t count) override
    {
        // Only a read that starts before the split is trimmed to end at it: with a split at 10, a
        // read of 65536 from offset 5 gets 5 bytes. Reads from the split onwards are untouched, so
        // a split of 0 turns this off.
        const std::int64_t at = Position();
        if (at < split_)
            count = std::min(count, split_ - at);
        return TMemoryStream::Read(buffer, count);
    }

private:
    std::int64_t split_;
};

TEST(Decompression, KnowsWhetherTheStreamEndsRightAfterWhatWasRead)
{
    const Bytes raw = Letters(150000, 8);
    const Bytes packed = ZDeflate(raw);
    Bytes badCheck = packed;
    badCheck.back() ^= 1;
    // Each case reads an exact number of bytes first, and that read must succeed even where the
    // check value is wrong or absent; EndsHere then has to answer false instead of raising. The
    // split is an offset in the whole source, so it counts the five leading bytes, and it hides
    // the extra byte until another read is made.
    const struct {
        const char* name;
        Bytes source;
        std::size_t read; // bytes read before the question
        bool ends;
        bool splitAtEnd = false; // no read goes past the stream's end
    } cases[] = {
        {"all read, nothing after", packed, raw.size(), true},
        {"a byte not read yet", packed, raw.size() - 1, false},
        {"a byte after the stream", Concat({packed, Bytes{0}}), raw.size(), false},
        {"a byte after the stream, in a read of its own", Concat({packed, Bytes{0}}), raw.size(), false, true},
        {"blocks after the stream", Concat({packed, Noise(140000, 9)}), raw.size(), false},
        {"a wrong check value", badCheck, raw.size(), false},
        {"no check value", Bytes(packed.begin(), packed.end() - 4), raw.size(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SplitStream source(Concat({HexBytes("01 02 00 00 00"), c.source}),
                           c.splitAtEnd ? 5 + static_cast<std::int64_t>(packed.size()) : 0);
        source.Seek(5);
        TDecompressionStream z(source);
        Bytes buffer(c.read);
        ASSERT_EQ(z.Read(buffer.data(), static_cast<std::int64_t>(c.read)), static_cast<std::int64_t>(c.read));
        EXPECT_EQ(z.EndsHere(), c.ends);
    }
}

} // namespace
