// The compressed body of the list file, kept between saves so that a save
// compresses only what changed: the body of the last save, and copies of the
// compressor taken along the way (with how much it had given out by then).
// The records before the first changed one are those of the last save, so
// the stream is taken up again from the last copy before it and only the
// rest is compressed; the bytes are the same as one deflate call over all
// records makes.
#pragma once

#include "platform/ScopedValue.h"
#include "platform/ZStreams.h"
#include "sitedb/ListItems.h"

#include <chrono>
#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class TKeptBody {
public:
    // A copy of the compressor is kept after every this many record bytes
    // (and one after the last record). A level-9 compressor takes about a
    // quarter of a megabyte; 4 MiB of records are about 8,100 entries
    // of one URL each.
    static constexpr std::size_t kDefaultSpacing = std::size_t{4} << 20;
    // The first such copy comes only after this many: a list smaller than
    // that compresses whole again for a change (a fifth of a second at
    // 16,000 entries) and keeps just the one copy after its last record, so
    // that its memory stays within what a list of its size may take.
    static constexpr std::size_t kDefaultFirstCopy = std::size_t{8} << 20;
    static constexpr int kNoChange = INT_MAX;

    // With the spacing in place (kDefaultSpacing after kDefaultFirstCopy
    // unless a test has put another), or with the one given from the start.
    TKeptBody();
    explicit TKeptBody(std::size_t spacing, std::size_t firstCopy = 0);
    ~TKeptBody();
    TKeptBody(const TKeptBody&) = delete;
    TKeptBody& operator=(const TKeptBody&) = delete;

    // The records from `item` on are no longer those compressed (changed,
    // removed, moved or added): what was made of them is dropped. kNoChange
    // leaves everything as it is.
    void Changed(int item);
    // Drops everything, as for a list loaded anew.
    void Forget() { Changed(0); }

    // Whether the body is that of the list as it was last built for.
    bool Done() const { return done_; }
    // Compresses the records not compressed yet, from the last kept copy
    // before the first change, until the body is done or the deadline has
    // passed; gives Done(). A failure drops everything and goes on.
    bool Build(const TListItems& items,
               std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
    // The finished zlib stream; only while Done().
    const TByteBlocks& Bytes() const { return out_; }

    // How many record bytes deflate has been fed since this body began, and
    // how many copies of the compressor are kept: what tests and the
    // benchmarks look at.
    std::uint64_t FedBytes() const { return fed_; }
    std::size_t KeptStates() const;

private:
    struct Snapshot;
    void Resume();
    void Flush();
    void Reset() noexcept;

    std::size_t spacing_;
    std::size_t firstCopy_;
    std::vector<Snapshot> snapshots_; // in order, every one at or before the first change
    std::unique_ptr<Snapshot> end_;   // after the last record of the last build
    // The compressor at work, at record workAt_ after inAt_ record bytes.
    std::unique_ptr<TDeflateState> work_;
    int workAt_ = 0;
    std::uint64_t inAt_ = 0;
    std::vector<std::uint8_t> staging_; // records not yet fed to work_
    TByteBlocks out_;
    bool done_ = false;
    std::uint64_t fed_ = 0;
};

// Tests put a spacing of their own in place for the bodies made meanwhile,
// with the first copy one spacing in.
class ScopedKeptBodySpacing : public ScopedValue<std::size_t> {
public:
    explicit ScopedKeptBodySpacing(std::size_t spacing);

private:
    ScopedValue<std::size_t> firstCopy_;
};
