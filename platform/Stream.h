// Byte streams: what the list file format needs of a stream, and an
// in-memory stream for tests, fuzzing and benchmarks.
#pragma once

#include <cstdint>
#include <vector>

class TStream {
public:
    virtual ~TStream() = default;
    // Both give -1 when the system cannot tell.
    virtual std::int64_t Size() = 0;
    virtual std::int64_t Position() = 0;
    // Absolute offset; returns the new position, or -1 when the offset is
    // refused (negative). A position past the end is allowed.
    virtual std::int64_t Seek(std::int64_t offset) = 0;
    // Both return the number of bytes actually moved (0 at the end or on failure).
    virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
    virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;

    // Whole-count forms: a short transfer raises EReadError / EWriteError.
    void ReadBuffer(void* buffer, std::int64_t count);
    void WriteBuffer(const void* buffer, std::int64_t count);
};

class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::vector<std::uint8_t> bytes) : data_(std::move(bytes)) {}

    std::int64_t Size() override { return static_cast<std::int64_t>(data_.size()); }
    std::int64_t Position() override { return position_; }
    std::int64_t Seek(std::int64_t offset) override;
    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;

    const std::vector<std::uint8_t>& Bytes() const { return data_; }
    std::vector<std::uint8_t>& Bytes() { return data_; }

private:
    std::vector<std::uint8_t> data_;
    std::int64_t position_ = 0;
};
