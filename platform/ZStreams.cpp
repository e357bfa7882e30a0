#include "platform/ZStreams.h"

#include "platform/Exceptions.h"

#include <algorithm>
#include <climits>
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


void TDecompressionStream::IndexBlocks(TKeptStream::TIndexer* indexer) { s_->indexer = indexer; }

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
