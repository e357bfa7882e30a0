#include "platform/ZStreams.h"

#include "platform/Exceptions.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <new>
#include <sys/mman.h>
#include <cstring>
#include <vector>
#include <zlib.h>

namespace {

constexpr int kLevel = 9;
constexpr int kWindowBits = 15;
constexpr int kMemLevel = 8;

// Small writes (records of a few hundred bytes) are gathered here first, so
// that deflate runs on large pieces; its output does not depend on that.
constexpr std::size_t kStagingSize = 65536;

// zlib counts in uInt; larger pieces are fed in slices of this size.
constexpr std::size_t kMaxZChunk = std::size_t{1} << 30;

[[noreturn]] void RaiseZError()
{
    throw ECompressionError(SZLibError);
}

} // namespace

struct TCompressionStream::State {
    explicit State(TStream& d) : dest(d), out(kZBufferSize), staging(kStagingSize) {}

    TStream& dest;
    z_stream z{};
    bool started = false;
    bool finished = false;
    bool broken = false; // an error left the stream unusable
    std::vector<Bytef> out;
    std::vector<Bytef> staging;
    std::size_t staged = 0;

    ~State()
    {
        if (started)
            deflateEnd(&z);
    }

    void WriteOut(std::size_t count)
    {
        if (count > 0 && dest.Write(out.data(), static_cast<std::int64_t>(count)) !=
                             static_cast<std::int64_t>(count)) {
            broken = true;
            throw EWriteError(SWriteError);
        }
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
    }

    // Feeds data without a flush; every full output buffer goes out at once.
    void Deflate(const Bytef* data, std::size_t count)
    {
        while (count > 0) {
            const std::size_t slice = std::min(count, kMaxZChunk);
            z.next_in = const_cast<Bytef*>(data);
            z.avail_in = static_cast<uInt>(slice);
            do {
                const int rc = deflate(&z, Z_NO_FLUSH);
                if (rc != Z_OK && rc != Z_BUF_ERROR) {
                    broken = true;
                    RaiseZError();
                }
                if (z.avail_out == 0)
                    WriteOut(out.size());
            } while (z.avail_in > 0);
            data += slice;
            count -= slice;
        }
    }

    void CheckUsable() const
    {
        if (broken || finished)
            RaiseZError();
    }
};

TCompressionStream::TCompressionStream(TStream& dest) : s_(std::make_unique<State>(dest))
{
    if (deflateInit2(&s_->z, kLevel, Z_DEFLATED, kWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) != Z_OK)
        RaiseZError();
    s_->started = true;
    s_->z.next_out = s_->out.data();
    s_->z.avail_out = static_cast<uInt>(s_->out.size());
}

TCompressionStream::~TCompressionStream() = default;

void TCompressionStream::Write(const void* buffer, std::size_t count)
{
    State& s = *s_;
    s.CheckUsable();
    const auto* at = static_cast<const Bytef*>(buffer);
    while (count > 0) {
        if (s.staged == 0 && count >= s.staging.size()) {
            s.Deflate(at, count); // large enough to go straight in
            return;
        }
        const std::size_t n = std::min(count, s.staging.size() - s.staged);
        std::memcpy(s.staging.data() + s.staged, at, n);
        s.staged += n;
        at += n;
        count -= n;
        if (s.staged == s.staging.size()) {
            s.staged = 0;
            s.Deflate(s.staging.data(), s.staging.size());
        }
    }
}

void TCompressionStream::Finish()
{
    State& s = *s_;
    s.CheckUsable();
    s.z.next_in = s.staging.data();
    s.z.avail_in = static_cast<uInt>(s.staged);
    s.staged = 0;
    for (;;) {
        const int rc = deflate(&s.z, Z_FINISH);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            s.broken = true;
            RaiseZError();
        }
        if (rc == Z_STREAM_END) {
            s.finished = true;
            s.WriteOut(s.out.size() - s.z.avail_out);
            return;
        }
        if (s.z.avail_out == 0)
            s.WriteOut(s.out.size());
    }
}

// ---------------------------------------------------------------------------

// Output is inflated ahead in pieces that grow from 64 KB to 256 KB: each
// call of inflate also copies up to 32 KB of what it made into its own
// window, so a large list wants large pieces. The buffer is taken whole but
// left uninitialised, so a small list touches only the memory it fills.
constexpr std::size_t kMinInflatePiece = kZBufferSize;
constexpr std::size_t kMaxInflatePiece = std::size_t{256} << 10;

struct TDecompressionStream::State {
    explicit State(TStream& src)
        : source(src), in(kZBufferSize), out(std::make_unique_for_overwrite<Bytef[]>(kMaxInflatePiece))
    {
    }

    enum class Status { More, StreamEnd, SourceEnd, Failed };

    TStream& source;
    TByteBlocks* keep = nullptr; // where the input read is kept too, if anywhere
    TInputMark* mark = nullptr;  // what notes the input read, if anything
    TKeptStream::TIndexer* indexer = nullptr; // what notes the blocks, if anything
    z_stream z{};
    bool started = false;
    bool sourceDone = false;
    Status status = Status::More;
    std::vector<Bytef> in;
    std::unique_ptr<Bytef[]> out;
    std::size_t piece = kMinInflatePiece; // how much of out the next Fill may use
    std::size_t outPos = 0; // bytes [outPos, outEnd) of out are not handed out yet
    std::size_t outEnd = 0;

    ~State()
    {
        if (started)
            inflateEnd(&z);
    }

    // Keeping the input is an extra: where memory runs out for it, what was
    // kept is dropped and the read goes on.
    void Keep(std::int64_t n) noexcept
    {
        if (!keep)
            return;
        try {
            keep->Append(in.data(), static_cast<std::size_t>(n));
        } catch (const std::bad_alloc&) {
            keep->Clear();
            keep = nullptr;
        }
    }

    // Inflates ahead until the piece is full or the data stops. An error is
    // only remembered: what came before it is still good.
    void Fill()
    {
        if (outEnd == piece && piece < kMaxInflatePiece)
            piece *= 2;
        outPos = outEnd = 0;
        z.next_out = out.get();
        z.avail_out = static_cast<uInt>(piece);
        while (z.avail_out > 0) {
            if (z.avail_in == 0 && !sourceDone) {
                const std::int64_t n = source.Read(in.data(), static_cast<std::int64_t>(in.size()));
                if (n <= 0) {
                    sourceDone = true;
                } else {
                    z.next_in = in.data();
                    z.avail_in = static_cast<uInt>(n);
                    Keep(n);
                    if (mark)
                        mark->Add(in.data(), static_cast<std::size_t>(n));
                    if (indexer)
                        indexer->Input(in.data(), static_cast<std::size_t>(n));
                }
            }
            const int rc = inflate(&z, indexer ? Z_BLOCK : Z_NO_FLUSH);
            if (indexer)
                indexer->Note(z);
            outEnd = piece - z.avail_out;
            if (rc == Z_STREAM_END) {
                status = Status::StreamEnd; // whatever follows is not ours
                return;
            }
            if (rc == Z_BUF_ERROR && z.avail_in == 0 && sourceDone) {
                status = Status::SourceEnd;
                return;
            }
            if (rc != Z_OK && rc != Z_BUF_ERROR) {
                status = Status::Failed;
                return;
            }
        }
    }
};

TDecompressionStream::TDecompressionStream(TStream& source) : s_(std::make_unique<State>(source))
{
    if (inflateInit2(&s_->z, kWindowBits) != Z_OK)
        throw EDecompressionError(SZLibError);
    s_->started = true;
}

TDecompressionStream::~TDecompressionStream() = default;

std::int64_t TDecompressionStream::Read(void* buffer, std::int64_t count)
{
    State& s = *s_;
    auto* at = static_cast<std::uint8_t*>(buffer);
    std::int64_t produced = 0;
    while (produced < count) {
        if (s.outPos < s.outEnd) {
            const auto n = static_cast<std::size_t>(
                std::min<std::int64_t>(count - produced, static_cast<std::int64_t>(s.outEnd - s.outPos)));
            std::memcpy(at + produced, s.out.get() + s.outPos, n);
            s.outPos += n;
            produced += static_cast<std::int64_t>(n);
            continue;
        }
        if (s.status == State::Status::Failed)
            RaiseZError();
        if (s.status != State::Status::More)
            break;
        s.Fill();
    }
    return produced;
}

void TDecompressionStream::KeepInput(TByteBlocks* raw) { s_->keep = raw; }

void TDecompressionStream::MarkInput(TInputMark* mark) { s_->mark = mark; }

void TDecompressionStream::IndexBlocks(TKeptStream::TIndexer* indexer) { s_->indexer = indexer; }

void TInputMark::Add(const std::uint8_t* data, std::size_t count) noexcept
{
    for (std::size_t i = 0; i < count && size + i < 2; ++i)
        head[size + i] = data[i];
    crc = static_cast<std::uint32_t>(crc32_z(crc, data, count));
    size += count;
}

bool TDecompressionStream::EndsHere()
{
    State& s = *s_;
    if (s.outPos < s.outEnd)
        return false;
    // Fill gives back either some data or the reason it has none.
    while (s.status == State::Status::More) {
        s.Fill();
        if (s.outEnd > 0)
            return false;
    }
    if (s.status != State::Status::StreamEnd || s.z.avail_in > 0)
        return false;
    const std::int64_t size = s.source.Size();
    return size >= 0 && s.source.Position() == size;
}

// ---------------------------------------------------------------------------

// One region of memory that blocks are carved from in order; it goes when
// the last block taken from it does.
struct TByteRegion {
    static constexpr std::size_t kHugePage = std::size_t{2} << 20;

    explicit TByteRegion(std::size_t bytes)
    {
        void* p = nullptr;
        if (::posix_memalign(&p, kHugePage, bytes) != 0)
            return;
        ::madvise(p, bytes, MADV_HUGEPAGE); // a hint: failure is harmless
        base = static_cast<std::uint8_t*>(p);
        size = bytes;
    }
    ~TByteRegion() { std::free(base); }
    TByteRegion(const TByteRegion&) = delete;
    TByteRegion& operator=(const TByteRegion&) = delete;

    void* Take(std::size_t n, std::size_t alignment)
    {
        const std::size_t at = (used + alignment - 1) / alignment * alignment;
        if (!base || at + n > size)
            return nullptr;
        used = at + n;
        return base + at;
    }
    bool Holds(const void* p) const
    {
        const auto* b = static_cast<const std::uint8_t*>(p);
        return base && b >= base && b < base + size;
    }

    std::uint8_t* base = nullptr;
    std::size_t size = 0;
    std::size_t used = 0;
};

namespace {

// A block with its count, from the region while it has room, else from the
// heap; the region lives as long as anything taken from it.
template <typename T>
struct RegionAllocator {
    using value_type = T;
    explicit RegionAllocator(std::shared_ptr<TByteRegion> r) : region(std::move(r)) {}
    template <typename U>
    RegionAllocator(const RegionAllocator<U>& other) : region(other.region)
    {
    }
    T* allocate(std::size_t n)
    {
        if (void* p = region->Take(n * sizeof(T), alignof(T)))
            return static_cast<T*>(p);
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, std::size_t n) noexcept
    {
        if (!region->Holds(p))
            std::allocator<T>().deallocate(p, n);
    }
    template <typename U>
    bool operator==(const RegionAllocator<U>& other) const
    {
        return region == other.region;
    }

    std::shared_ptr<TByteRegion> region;
};

// What a block takes in the region besides its bytes: its count and padding.
constexpr std::size_t kBlockOverhead = 128;
// A body larger than this comes block by block all the same.
constexpr std::size_t kMaxRegion = std::size_t{256} << 20;

} // namespace

void TByteBlocks::ReserveRegion(std::size_t bytes) noexcept
{
    if (bytes < TByteRegion::kHugePage || bytes > kMaxRegion)
        return;
    const std::size_t blocks = bytes / kZBufferSize + 1;
    try {
        auto region = std::make_shared<TByteRegion>(blocks * (kZBufferSize + kBlockOverhead));
        if (region->base)
            region_ = std::move(region);
    } catch (const std::bad_alloc&) {
        // the blocks come one by one
    }
}

std::shared_ptr<std::uint8_t[]> TByteBlocks::NewBlock() const
{
    if (region_)
        return std::allocate_shared_for_overwrite<std::uint8_t[]>(RegionAllocator<std::uint8_t>(region_),
                                                                  kZBufferSize);
    return std::make_shared_for_overwrite<std::uint8_t[]>(kZBufferSize);
}

void TByteBlocks::Clear()
{
    blocks_.clear();
    size_ = 0;
    region_.reset();
}

void TByteBlocks::Truncate(std::size_t size)
{
    if (size >= size_)
        return;
    size_ = size;
    blocks_.resize((size + kZBufferSize - 1) / kZBufferSize);
}

std::uint8_t* TByteBlocks::Spare(std::size_t& room)
{
    if (size_ == blocks_.size() * kZBufferSize)
        blocks_.push_back(NewBlock());
    const std::size_t used = size_ % kZBufferSize;
    std::shared_ptr<std::uint8_t[]>& last = blocks_.back();
    if (last.use_count() > 1) { // a shared block cut back: its bytes are the other's too
        auto own = NewBlock();
        std::memcpy(own.get(), last.get(), used);
        last = std::move(own);
    }
    room = kZBufferSize - used;
    return last.get() + used;
}

void TByteBlocks::Append(const std::uint8_t* data, std::size_t count)
{
    while (count > 0) {
        std::size_t room = 0;
        std::uint8_t* at = Spare(room);
        const std::size_t n = std::min(room, count);
        std::memcpy(at, data, n);
        Commit(n);
        data += n;
        count -= n;
    }
}

const std::uint8_t* TByteBlocks::Block(std::size_t i, std::size_t& filled) const
{
    filled = std::min(kZBufferSize, size_ - i * kZBufferSize);
    return blocks_[i].get();
}

bool TByteBlocks::operator==(const TByteBlocks& other) const
{
    if (size_ != other.size_)
        return false;
    for (std::size_t i = 0; i < blocks_.size(); ++i) {
        std::size_t n = 0;
        const std::uint8_t* mine = Block(i, n);
        if (mine != other.blocks_[i].get() && std::memcmp(mine, other.blocks_[i].get(), n) != 0)
            return false;
    }
    return true;
}

std::vector<std::uint8_t> TByteBlocks::Joined() const
{
    std::vector<std::uint8_t> out;
    out.reserve(size_);
    for (std::size_t i = 0; i < blocks_.size(); ++i) {
        std::size_t n = 0;
        const std::uint8_t* block = Block(i, n);
        out.insert(out.end(), block, block + n);
    }
    return out;
}

bool TByteBlocks::ShareBlock(std::size_t i, const TByteBlocks& other)
{
    if (!Full(i) || !other.Full(i))
        return false;
    if (blocks_[i] == other.blocks_[i])
        return true;
    if (std::memcmp(blocks_[i].get(), other.blocks_[i].get(), kZBufferSize) != 0)
        return false;
    blocks_[i] = other.blocks_[i];
    return true;
}

std::size_t TByteBlocks::BlocksSharedWith(const TByteBlocks& other) const
{
    std::size_t n = 0;
    for (std::size_t i = 0; i < std::min(blocks_.size(), other.blocks_.size()); ++i)
        n += blocks_[i] == other.blocks_[i] ? 1 : 0;
    return n;
}

struct TDeflateState::State {
    z_stream z{};
    bool started = false;
    ~State()
    {
        if (started)
            deflateEnd(&z);
    }

    // Runs deflate until the input is taken and, finishing, the stream has
    // ended; every piece of output goes straight into out's blocks.
    void Run(const Bytef* data, std::size_t count, int flush, TByteBlocks& out)
    {
        do {
            const std::size_t slice = std::min(count, kMaxZChunk);
            const int mode = slice == count ? flush : Z_NO_FLUSH;
            z.next_in = const_cast<Bytef*>(data);
            z.avail_in = static_cast<uInt>(slice);
            for (;;) {
                std::size_t room = 0;
                z.next_out = out.Spare(room);
                z.avail_out = static_cast<uInt>(room);
                const int rc = deflate(&z, mode);
                out.Commit(room - z.avail_out);
                if (rc != Z_OK && rc != Z_BUF_ERROR && rc != Z_STREAM_END)
                    RaiseZError();
                if (mode == Z_FINISH ? rc == Z_STREAM_END : z.avail_in == 0)
                    break;
            }
            data += slice;
            count -= slice;
        } while (count > 0);
    }
};

TDeflateState::TDeflateState() : s_(std::make_unique<State>())
{
    if (deflateInit2(&s_->z, kLevel, Z_DEFLATED, kWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) != Z_OK)
        RaiseZError();
    s_->started = true;
}

TDeflateState::TDeflateState(const TDeflateState& other) : s_(std::make_unique<State>())
{
    if (deflateCopy(&s_->z, &other.s_->z) != Z_OK)
        RaiseZError();
    s_->started = true;
}

TDeflateState::~TDeflateState() = default;

void TDeflateState::Feed(const void* data, std::size_t count, TByteBlocks& out)
{
    if (count > 0)
        s_->Run(static_cast<const Bytef*>(data), count, Z_NO_FLUSH, out);
}

void TDeflateState::Finish(TByteBlocks& out) { s_->Run(nullptr, 0, Z_FINISH, out); }
