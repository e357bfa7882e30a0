// The compressed body of the list file, kept between saves so that a save
// compresses only what changed: the body of the last save, and copies of the
// compressor taken along the way (with how much it had given out by then).
// The records before the first changed one are those of the last save, so
// the stream is taken up again from the last copy before it and only the
// rest is compressed; the bytes are the same as one deflate call over all
// records makes.
//
// Until the first change after a load it also keeps the zlib stream that the
// load read, which a save then writes as it is: a save with nothing changed
// compresses nothing, also before the body has been built. The load of the
// program's own file only marks the stream (ReadBodyMark), and it is read
// again from the file when first wanted, after the window is shown: the
// memory a fresh process takes for it costs the start-up more than the read
// of bytes the page cache still holds. Those bytes can
// serve nothing else: a compressor's state cannot be had from its output,
// and a stream that another zlib release (or other settings) made cannot be
// taken up again by this one. Where the body that is built holds the same
// bytes, as when this program wrote the file, the two share their memory.
#pragma once

#include "platform/ScopedValue.h"
#include "platform/ZStreams.h"
#include "listfile/ListItems.h"
#include "listfile/TListViewExUnit.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TKeptBody {
public:
    // Where copies of the compressor are kept, in record bytes: a sixteenth
    // of the list apart (kShareBefore), but never closer than `least` nor
    // further than `most`; and one after the last record.
    struct Spacing {
        std::size_t least;
        std::size_t most;
    };
    // A level-9 compressor takes about a quarter of a megabyte, so copies
    // closer than that would cost more memory than the records they spare
    // compressing again; 4 MiB of records are about 8,100 entries of one URL
    // each, a fifth of a second of compression.
    static constexpr Spacing kDefaultSpacing{std::size_t{256} << 10, std::size_t{4} << 20};
    // A change compresses at most this share of the records before it (and
    // at most `most` bytes of them), plus those after it.
    static constexpr std::size_t kShareBefore = 16;

    // With the spacing in place (kDefaultSpacing unless a test has put
    // another), or with the one given.
    TKeptBody();
    explicit TKeptBody(Spacing spacing);
    ~TKeptBody();
    TKeptBody(const TKeptBody&) = delete;
    TKeptBody& operator=(const TKeptBody&) = delete;

    // The records from `item` on are no longer those compressed (changed,
    // removed, moved or added): what was made of them is dropped, and so is
    // the body that the load read. kNoChange leaves everything as it is.
    void Changed(int item);
    // Drops everything, as for a list loaded anew.
    void Forget() { Changed(0); }

    // The zlib stream that the load of a list of `count` entries read
    // (ListViewLoadFromFile's readBody), for the saves until the next change;
    // empty bytes keep nothing.
    void KeepLoaded(TByteBlocks bytes, int count);
    // The same for a stream that the load of the file at path only marked
    // (ListViewLoadFromFile's readMark), opened being the identity of the
    // file that load opened: the first save or build reads it again
    // (ReadBodyAgain), and keeps it where it is the stream the load read.
    void MarkLoaded(std::string path, const FileIdentity& opened, const ReadBodyMark& mark, int count);
    // Reads a marked stream again now, where one is left and readNow says so;
    // gives whether a read again since the last call found the file's bytes
    // other than those the load read (their check value differs: another
    // program wrote into the file within one tick of its time stamp).
    bool TakeFoundChanged(bool readNow = true) noexcept;
    // Whether nothing has changed since a load whose stream is kept or marked.
    bool HoldsLoadedBody() const { return loaded_.Size() > 0 || marked_.has_value(); }
    // What a save writes after the header: the stream the load read while
    // nothing has changed since, else the body built for the list (Build).
    const TByteBlocks& ForSave(const TListItems& items);

    // Whether the body is that of the list as it was last built for.
    bool Done() const { return done_; }
    // Compresses the records not compressed yet, from the last kept copy
    // before the first change, until the body is done or the deadline has
    // passed; gives Done(). A marked stream is read again first, in a call
    // of its own where there is a deadline. A failure drops what was built (not the stream
    // the load read) and is thrown again to the caller.
    bool Build(const TListItems& items,
               std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
    // The finished zlib stream; only while Done().
    const TByteBlocks& Bytes() const { return out_; }

    // How many record bytes deflate has been fed since this body began, how
    // many copies of the compressor are kept, and how many bytes of
    // compressed body are held (those that the built body shares with the
    // stream the load read counted once): what tests and the benchmarks look
    // at.
    std::uint64_t FedBytes() const { return fed_; }
    std::size_t KeptStates() const;
    std::size_t HeldBodyBytes() const;

private:
    struct Snapshot;
    void Resume();
    void Flush();
    void ShareWithLoaded();
    void TakeUpMarked() noexcept;
    std::size_t PlanGap(const TListItems& items) const;
    void Reset() noexcept;

    Spacing spacing_;
    // Record bytes between two copies for the build under way; 0 until it is
    // planned for the list as it is.
    std::size_t gap_ = 0;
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
    TByteBlocks loaded_; // the stream the load read, until the first change
    int loadedCount_ = 0;
    struct Marked {
        std::string path;
        FileIdentity opened;
        ReadBodyMark mark;
    };
    std::optional<Marked> marked_; // the stream the load only marked, until read again or a change
    bool foundChanged_ = false;    // the read again did not find the stream marked
    std::size_t compared_ = 0; // blocks of out_ compared with loaded_ so far
};

// Tests put a spacing of their own in place for the bodies made meanwhile.
class ScopedKeptBodySpacing : public ScopedValue<TKeptBody::Spacing> {
public:
    explicit ScopedKeptBodySpacing(TKeptBody::Spacing spacing);
    // Copies every `fixed` record bytes, whatever the list's size.
    explicit ScopedKeptBodySpacing(std::size_t fixed) : ScopedKeptBodySpacing(TKeptBody::Spacing{fixed, fixed}) {}
};
