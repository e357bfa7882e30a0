// Bytes that the caller holds, read as a stream without a copy of them all.
#pragma once

#include "platform/Stream.h"

#include <algorithm>
#include <cstring>
#include <string_view>

// The stream keeps only a view, so the caller's bytes must stay in place for as long as it is
// read.
class ByteViewStream : public TStream {
public:
    explicit ByteViewStream(std::string_view bytes) : bytes_(bytes) {}
    std::int64_t Size() override { return static_cast<std::int64_t>(bytes_.size()); }
    std::int64_t Position() override { return position_; }
    // A negative offset gives -1 and leaves the position alone; one past the end is accepted, and
    // Read then gives 0.
    std::int64_t Seek(std::int64_t offset) override { return offset < 0 ? -1 : (position_ = offset); }
    std::int64_t Read(void* buffer, std::int64_t count) override
    {
        // With 10 bytes and the position at 8, a request for 5 gives 2.
        const std::int64_t n = std::clamp<std::int64_t>(Size() - position_, 0, std::max<std::int64_t>(count, 0));
        if (n > 0)
            std::memcpy(buffer, bytes_.data() + position_, static_cast<std::size_t>(n));
        position_ += n;
        return n;
    }
    std::int64_t Write(const void*, std::int64_t) override { return 0; }

private:
    std::string_view bytes_;
    std::int64_t position_ = 0;
};
