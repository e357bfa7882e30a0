#include "listfile/KeptBody.h"

#include "platform/Exceptions.h"
#include "platform/LongWork.h"
#include "listfile/TListViewExUnit.h"

#include <algorithm>
#include <utility>

namespace {

// Records are handed out in pieces of about this size.
constexpr std::size_t kPieceBytes = 65536;

} // namespace

std::uint64_t ItemRecordsSize(const TListItems& items, int item)
{
    return kItemRecordSize +
           std::uint64_t{kSubItemRecordSize} * static_cast<std::uint64_t>(std::max(items.SubItemCount(item), 0));
}

TItemRecords::TItemRecords(const TListItems& items) : items_(items)
{
    size_ = Offset(items.Count());
}

std::uint64_t TItemRecords::Offset(int item) const
{
    std::uint64_t at = 0;
    for (int i = 0; i < item; ++i)
        at += ItemRecordsSize(items_, i);
    return at;
}

std::uint64_t TItemRecords::LastBytes(int n) const
{
    std::uint64_t bytes = 0;
    for (int i = items_.Count() - n; i < items_.Count(); ++i)
        bytes += ItemRecordsSize(items_, i);
    return bytes;
}

void TItemRecords::Read(std::uint64_t from, std::uint64_t to, const Put& put) const
{
    int item = 0;
    std::uint64_t at = 0; // where item's records start
    const int count = items_.Count();
    for (; item < count; ++item) {
        const std::uint64_t size = ItemRecordsSize(items_, item);
        if (at + size > from)
            break;
        at += size;
    }
    std::vector<std::uint8_t> piece;
    piece.reserve(kPieceBytes + 1024);
    std::uint64_t skip = from - at; // bytes of the first item before `from`
    for (; item < count && at < to; ++item) {
        TLongWork::Tick();
        const std::size_t before = piece.size();
        AppendItemRecords(items_, item, piece);
        const std::uint64_t size = piece.size() - before;
        const std::uint64_t over = at + size > to ? at + size - to : 0; // bytes past `to`
        piece.erase(piece.end() - static_cast<std::ptrdiff_t>(over), piece.end());
        piece.erase(piece.begin() + static_cast<std::ptrdiff_t>(before),
                    piece.begin() + static_cast<std::ptrdiff_t>(before + skip));
        skip = 0;
        at += size;
        if (piece.size() >= kPieceBytes) {
            put(piece.data(), piece.size());
            piece.clear();
        }
    }
    if (!piece.empty())
        put(piece.data(), piece.size());
}

void TKeptBody::Changed(const TListChange& change) { change_.Add(change); }

TKeptStream& TKeptBody::ForLoad()
{
    change_ = {};
    return stream_;
}

const std::vector<std::uint8_t>& TKeptBody::ForSave(const TListItems& items)
{
    const TListChange change = std::exchange(change_, TListChange{});
    const TItemRecords records(items);
    try {
        if (stream_.Holds()) {
            const int count = items.Count();
            const int first = std::min(change.first, count);
            const int untouched = std::min(change.untouchedAtEnd, count - first);
            const std::uint64_t p = records.Offset(first);
            const std::uint64_t after = records.LastBytes(untouched);
            const std::uint64_t oldSize = stream_.DataSize();
            if (change.first == kNoChange ? oldSize == records.Size() : p + after <= oldSize) {
                if (change.first != kNoChange)
                    stream_.Splice(p, oldSize - after, records.Size() - after, records);
                return stream_.Bytes();
            }
            // The list is not the one the stream holds with that change.
            stream_.Clear();
        }
    } catch (...) {
        stream_.Clear(); // the splice failed: the list is compressed whole instead
    }
    try {
        stream_.Compress(records);
    } catch (...) {
        stream_.Clear();
        throw;
    }
    return stream_.Bytes();
}
