/*
 * Implements the whole-count transfers on top of any stream's Read and Write, and a memory stream
 * whose calls share one position over a byte vector.
 */
#include "platform/Stream.h"

#include "platform/Exceptions.h"

#include <algorithm>
#include <cstring>

void TStream::ReadBuffer(void* buffer, std::int64_t count)
{
    // A failed transfer throws after Read may already have moved the position.
    if (count != 0 && Read(buffer, count) != count)
        throw EReadError(SReadError);
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count)
{
    if (count != 0 && Write(buffer, count) != count)
        throw EWriteError(SWriteError);
}

std::int64_t TMemoryStream::Seek(std::int64_t offset)
{
    // Like lseek: a position past the end is fine (a later write fills the
    // gap with zero bytes), a negative one is refused.
    if (offset < 0)
        return -1;
    position_ = offset;
    return position_;
}

std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count)
{
    const std::int64_t size = Size();
    if (count <= 0 || position_ >= size)
        return 0;
    // With 10 bytes, position 8 and count 5, n is 2.
    const std::int64_t n = std::min(count, size - position_);
    std::memcpy(buffer, data_.data() + position_, static_cast<std::size_t>(n));
    position_ += n;
    return n;
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count)
{
    if (count <= 0)
        return 0;
    const auto end = static_cast<std::size_t>(position_ + count);
    // Writing 4 bytes at position 8 of 5 grows the vector to 12, with bytes 5 to 7 zero; a write
    // inside the data keeps the size.
    if (end > data_.size())
        data_.resize(end);
    std::memcpy(data_.data() + position_, buffer, static_cast<std::size_t>(count));
    position_ += count;
    return count;
}
