/*
 * Turns the current list into the compressed bytes of a save while reusing as much of the held
 * stream as it can. Changes gather in one TListChange until ForSave takes it, lays the list out as
 * a run of record bytes through TItemRecords, and works out which bytes before and after the
 * change stayed the same. The stream then splices in the part between, pulling the new bytes
 * through Read. When the sizes don't fit or the splice throws, the stream is cleared and the whole
 * list compressed.
 */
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

// Computed from the sub-item count alone, without building the records, so it must equal the
// number of bytes AppendItemRecords writes for the same item; a negative count is taken as zero.
std::uint64_t ItemRecordsSize(const TListItems& items, int item)
{
    return kItemRecordSize +
           std::uint64_t{kSubItemRecordSize} * static_cast<std::uint64_t>(std::max(items.SubItemCount(item), 0));
}

TItemRecords::TItemRecords(const TListItems& items) : TItemRecords(items, items.Count(), 0) {}

// The list must outlive this object and stay unchanged meanwhile, since the size and the known
// offsets are computed once here. With 10 items, first 3 and untouched 5, items 3 and 5 are marked
// on the way and the end, 10, after the loop.
TItemRecords::TItemRecords(const TListItems& items, int first, int untouched) : items_(items)
{
    const int count = items.Count();
    first = std::clamp(first, 0, count);
    untouched = std::clamp(untouched, 0, count - first);
    std::uint64_t at = 0;
    for (int i = 0; i < count; ++i) {
        if (i == first || i == count - untouched)
            Mark({i, at});
        at += ItemRecordsSize(items, i);
    }
    size_ = at;
    Mark({count, size_});
}

void TItemRecords::Mark(Place place) const
{
    const auto end = known_.begin() + static_cast<std::ptrdiff_t>(knownCount_);
    const auto at = std::lower_bound(known_.begin(), end, place.item,
                                     [](const Place& p, int item) { return p.item < item; });
    // With no room left the place is dropped, which costs later lookups a longer walk but never a
    // wrong answer.
    if ((at != end && at->item == place.item) || knownCount_ == known_.size())
        return;
    std::move_backward(at, end, end + 1);
    *at = place;
    ++knownCount_;
}

TItemRecords::Place TItemRecords::Find(std::uint64_t at) const
{
    // The known places on either side of `at`; the walk starts from the
    // nearer one in bytes.
    const auto end = known_.begin() + static_cast<std::ptrdiff_t>(knownCount_);
    auto after = std::upper_bound(known_.begin(), end, at,
                                  [](std::uint64_t a, const Place& p) { return a < p.offset; });
    const Place before = *(after - 1); // known_ starts at offset 0
    Place place = before;
    // The upper bound lies strictly past `at`, so neither subtraction can wrap. With known offsets
    // 0 and 1000 and `at` 900, the walk goes back from 1000, as 100 is less than 900.
    if (after != end && after->offset - at < at - before.offset) {
        place = *after;
        while (place.offset > at) {
            --place.item;
            place.offset -= ItemRecordsSize(items_, place.item);
        }
    } else {
        const int count = items_.Count();
        while (place.item < count) {
            const std::uint64_t size = ItemRecordsSize(items_, place.item);
            if (place.offset + size > at)
                break;
            place.offset += size;
            ++place.item;
        }
    }
    Mark(place);
    return place;
}

std::uint64_t TItemRecords::Offset(int item) const
{
    // The nearest known place, then a walk over the items between.
    const auto end = known_.begin() + static_cast<std::ptrdiff_t>(knownCount_);
    auto after = std::lower_bound(known_.begin(), end, item,
                                  [](const Place& p, int i) { return p.item < i; });
    if (after != end && after->item == item)
        return after->offset;
    Place place = *(after - 1);
    if (after != end && after->item - item < item - place.item) {
        place = *after;
        while (place.item > item)
            place.offset -= ItemRecordsSize(items_, --place.item);
    } else {
        while (place.item < item)
            place.offset += ItemRecordsSize(items_, place.item++);
    }
    Mark(place);
    return place.offset;
}

void TItemRecords::Read(std::uint64_t from, std::uint64_t to, const Put& put) const
{
    const Place start = Find(std::min(from, size_));
    int item = start.item;
    std::uint64_t at = start.offset; // where item's records start
    const int count = items_.Count();
    std::vector<std::uint8_t> piece;
    piece.reserve(kPieceBytes + 1024);
    // Only the first item can start before `from`; for items at 100 to 140 and a read of 110 to
    // 130, skip and over are both 10 and 20 bytes stay.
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
            // The bytes are valid only during the call, because the buffer is emptied and filled
            // again.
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
    // Changes noted before the load belong to the list it replaces and must not reach the next
    // splice.
    change_ = {};
    return stream_;
}

const std::vector<std::uint8_t>& TKeptBody::ForSave(const TListItems& items)
{
    // Taken out before any work, so changes after this save are counted against the stream it
    // leaves.
    const TListChange change = std::exchange(change_, TListChange{});
    const int count = items.Count();
    const int first = std::min(change.first, count);
    const int untouched = std::min(change.untouchedAtEnd, count - first);
    const TItemRecords records(items, first, untouched);
    try {
        if (stream_.Holds()) {
            const std::uint64_t p = records.Offset(first);
            const std::uint64_t after = records.Size() - records.Offset(count - untouched);
            const std::uint64_t oldSize = stream_.DataSize();
            // The unchanged head and tail must fit in the old data without overlapping, or the
            // splice's old range would end before it starts.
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
        // The change is already taken, so a stream left here would pass for the current list at
        // the next save.
        stream_.Clear();
        throw;
    }
    return stream_.Bytes();
}
