// The compressed body of the list file, kept between saves: the zlib stream
// that the load read, or the last save wrote, with the index of its deflate
// blocks (TKeptStream). A save after a change splices it: the records that
// the change reached are compressed anew with the blocks around them, the
// bits of all other blocks are copied. A save with nothing changed writes
// the bytes held. Where nothing is held (an empty or damaged file, a stream
// of another writer, a failure), the save compresses the list whole, once,
// and the saves after it continue that stream.
#pragma once

#include "platform/KeptStream.h"
#include "listfile/ListItems.h"

#include <array>
#include <cstdint>
#include <vector>

class TKeptBody {
public:
    // The list has changed so (TListChange::Add of every change since).
    void Changed(const TListChange& change);
    // The stream for the load to fill (ListViewLoadFromFile's kept); a load
    // leaves the body as the list it read, nothing changed.
    TKeptStream& ForLoad();
    // What a save writes after the header: the stream brought up to date
    // with the list. Errors: ECompressionError, with nothing held after it.
    const std::vector<std::uint8_t>& ForSave(const TListItems& items);
    // The stream held, for tests and the benchmarks.
    const TKeptStream& Stream() const { return stream_; }

private:
    TKeptStream stream_;
    TListChange change_;
};

// The records of items [0, Count()) as one run of bytes, for a stream's
// splice. Where an item's records start is found by walking the items'
// sizes from the nearest place already known (the start, the end, and
// where a change begins and ends), so that a save walks the whole list once.
class TItemRecords : public TSpliceSource {
public:
    explicit TItemRecords(const TListItems& items);
    // The same, with the places where a change of the items from `first`
    // on, but not the last `untouched` ones, begins and ends: one walk.
    TItemRecords(const TListItems& items, int first, int untouched);
    std::uint64_t Size() const override { return size_; }
    void Read(std::uint64_t from, std::uint64_t to, const Put& put) const override;
    // Where item i's records start (i up to Count()).
    std::uint64_t Offset(int item) const;

private:
    struct Place {
        int item = 0;
        std::uint64_t offset = 0;
    };
    // The item whose records hold byte `at` (Count() at the end), and where
    // its records start.
    Place Find(std::uint64_t at) const;
    void Mark(Place place) const;

    const TListItems& items_;
    std::uint64_t size_ = 0;
    // In order of item and offset, the first the start; places past room
    // are not kept, so that finding one never allocates.
    mutable std::array<Place, 8> known_{};
    mutable std::size_t knownCount_ = 1;
};

// The bytes of one item's records.
std::uint64_t ItemRecordsSize(const TListItems& items, int item);
