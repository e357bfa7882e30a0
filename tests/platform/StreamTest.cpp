/*
 * Pins down what the memory stream returns at and past its end, and how ReadBuffer and WriteBuffer
 * turn a short transfer into an exception. Read and Write report how many bytes they moved, so a
 * partial transfer there is a normal result. LimitedStream caps both, which makes the shortfall
 * happen in the middle of the data.
 */
#include "platform/Exceptions.h"
#include "platform/Stream.h"

#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

namespace {

// A stream that moves at most `limit` bytes per call.
class LimitedStream : public TMemoryStream {
public:
    // Plain Bytes would find the inherited member function Bytes() here, so the type needs the
    // leading ::.
    explicit LimitedStream(std::int64_t limit, ::Bytes bytes = {}) : TMemoryStream(std::move(bytes)), limit_(limit) {}
    std::int64_t Read(void* buffer, std::int64_t count) override
    {
        return TMemoryStream::Read(buffer, std::min(count, limit_));
    }
    std::int64_t Write(const void* buffer, std::int64_t count) override
    {
        return TMemoryStream::Write(buffer, std::min(count, limit_));
    }

private:
    std::int64_t limit_;
};

TEST(StreamBuffers, ShortTransfersRaise)
{
    // Ten bytes are there, so only the cap of 3 makes the request for 4 fall short. A failed call
    // has still moved three bytes: the two whole transfers below start at positions 6 and 9.
    LimitedStream s(3, Bytes(10, 7));
    std::uint8_t buffer[4];
    try {
        s.ReadBuffer(buffer, 4);
        FAIL() << "no error";
    } catch (const EReadError& e) {
        EXPECT_STREQ(e.what(), "Stream read error");
        EXPECT_STREQ(e.ClassName(), "EReadError");
    }
    try {
        s.WriteBuffer(buffer, 4);
        FAIL() << "no error";
    } catch (const EWriteError& e) {
        EXPECT_STREQ(e.what(), "Stream write error");
        EXPECT_STREQ(e.ClassName(), "EWriteError");
    }
    // Whole transfers, and empty ones, pass.
    EXPECT_NO_THROW(s.ReadBuffer(buffer, 3));
    EXPECT_NO_THROW(s.WriteBuffer(buffer, 3));
    EXPECT_NO_THROW(s.ReadBuffer(buffer, 0));
}

TEST(MemoryStream, ReadsUpToTheEnd)
{
    TMemoryStream s(HexBytes("01 02 03 04 05"));
    std::uint8_t buffer[8] = {};
    EXPECT_EQ(s.Read(buffer, 2), 2);
    EXPECT_EQ(s.Position(), 2);
    EXPECT_EQ(s.Read(buffer, 8), 3);
    EXPECT_EQ(Bytes(buffer, buffer + 3), HexBytes("03 04 05"));
    EXPECT_EQ(s.Read(buffer, 8), 0);
    EXPECT_EQ(s.Seek(100), 100);
    EXPECT_EQ(s.Read(buffer, 8), 0);
    EXPECT_EQ(s.Size(), 5);
}

TEST(MemoryStream, WritesOverwriteAndGrow)
{
    TMemoryStream s(HexBytes("01 02 03"));
    const Bytes ab = HexBytes("aa bb");
    s.Seek(2);
    EXPECT_EQ(s.Write(ab.data(), 2), 2);
    EXPECT_EQ(s.Bytes(), HexBytes("01 02 aa bb"));
    // A write past the end leaves zero bytes in the gap.
    s.Seek(6);
    EXPECT_EQ(s.Write(ab.data(), 2), 2);
    EXPECT_EQ(s.Bytes(), HexBytes("01 02 aa bb 00 00 aa bb"));
    EXPECT_EQ(s.Position(), 8);
}

TEST(MemoryStream, NegativeSeekIsRefused)
{
    TMemoryStream s(HexBytes("01 02 03"));
    s.Seek(2);
    // The result equals the offset asked for, so the unchanged position is what proves the
    // refusal.
    EXPECT_EQ(s.Seek(-1), -1);
    EXPECT_EQ(s.Position(), 2);
}

} // namespace
