#include "listfile/KeptBody.h"

#include "platform/LongWork.h"
#include "listfile/TListViewExUnit.h"

#include <algorithm>
#include <utility>

namespace {

// Records are gathered up to this much before deflate gets them.
constexpr std::size_t kStaging = 65536;
// How many records go between two looks at the deadline.
constexpr int kRecordsPerLook = 16;

TKeptBody::Spacing g_spacing = TKeptBody::kDefaultSpacing;

} // namespace

struct TKeptBody::Snapshot {
    int item = 0;            // records compressed
    std::uint64_t inAt = 0;  // their bytes
    std::size_t outLen = 0;  // what the compressor had given out
    std::unique_ptr<TDeflateState> state;
};

TKeptBody::TKeptBody(Spacing spacing)
    : spacing_{std::max<std::size_t>(spacing.least, 1), std::max<std::size_t>(spacing.most, spacing.least)}
{
}

TKeptBody::TKeptBody() : TKeptBody(g_spacing) {}

TKeptBody::~TKeptBody() = default;

ScopedKeptBodySpacing::ScopedKeptBodySpacing(TKeptBody::Spacing spacing) : ScopedValue(g_spacing, spacing) {}

std::size_t TKeptBody::KeptStates() const { return snapshots_.size() + (end_ ? 1 : 0); }

std::size_t TKeptBody::HeldBodyBytes() const
{
    return loaded_.Size() + out_.Size() - out_.BlocksSharedWith(loaded_) * kZBufferSize;
}

void TKeptBody::Changed(int item)
{
    if (item == kNoChange)
        return;
    loaded_.Clear(); // blocks that the built body shares stay with it
    marked_.reset();
    gap_ = 0;
    done_ = false;
    const auto after = std::find_if(snapshots_.begin(), snapshots_.end(),
                                    [&](const Snapshot& s) { return s.item > item; });
    snapshots_.erase(after, snapshots_.end());
    if (end_ && end_->item > item)
        end_.reset();
    if (work_ && workAt_ > item) {
        work_.reset();
        staging_.clear();
    }
}

void TKeptBody::KeepLoaded(TByteBlocks bytes, int count)
{
    marked_.reset();
    loaded_ = std::move(bytes);
    loadedCount_ = count;
    compared_ = 0;
    ShareWithLoaded();
}

void TKeptBody::MarkLoaded(std::string path, const FileIdentity& opened, const ReadBodyMark& mark, int count)
{
    loaded_.Clear();
    loadedCount_ = count;
    compared_ = 0;
    marked_ = Marked{std::move(path), opened, mark};
}

// Where the bytes read again are not those the load read (the file changed
// since, or cannot be read), nothing is kept, and the list is compressed.
void TKeptBody::TakeUpMarked() noexcept
{
    if (!marked_)
        return;
    TByteBlocks bytes;
    const bool same = ReadBodyAgain(marked_->path, marked_->opened, marked_->mark, bytes, &foundChanged_);
    marked_.reset();
    if (same)
        KeepLoaded(std::move(bytes), loadedCount_);
}

bool TKeptBody::TakeFoundChanged(bool readNow) noexcept
{
    if (readNow)
        TakeUpMarked();
    return std::exchange(foundChanged_, false);
}

const TByteBlocks& TKeptBody::ForSave(const TListItems& items)
{
    TakeUpMarked();
    if (HoldsLoadedBody() && items.Count() == loadedCount_)
        return loaded_;
    loaded_.Clear(); // a change that was not told of: the list is not the one loaded
    Build(items);
    return out_;
}

void TKeptBody::Reset() noexcept
{
    snapshots_.clear();
    end_.reset();
    work_.reset();
    staging_.clear();
    out_.Clear();
    compared_ = 0;
    gap_ = 0;
    done_ = false;
}

// Takes the stream up again from the furthest copy that is still good; the
// one after the last record is handed over, as the build makes a new one.
void TKeptBody::Resume()
{
    if (end_) {
        work_ = std::move(end_->state);
        workAt_ = end_->item;
        inAt_ = end_->inAt;
        out_.Truncate(end_->outLen);
        end_.reset();
    } else if (!snapshots_.empty()) {
        const Snapshot& s = snapshots_.back();
        work_ = std::make_unique<TDeflateState>(*s.state);
        workAt_ = s.item;
        inAt_ = s.inAt;
        out_.Truncate(s.outLen);
    } else {
        work_ = std::make_unique<TDeflateState>();
        workAt_ = 0;
        inAt_ = 0;
        out_.Clear();
    }
    compared_ = std::min(compared_, out_.Size() / kZBufferSize);
    staging_.clear();
}

// Each full block of output that the stream the load read holds too is
// taken from it, so that the two bodies take the memory of one.
void TKeptBody::ShareWithLoaded()
{
    const std::size_t full = out_.Size() / kZBufferSize;
    if (loaded_.Size() == 0) {
        compared_ = full;
        return;
    }
    for (; compared_ < full; ++compared_)
        out_.ShareBlock(compared_, loaded_);
}

void TKeptBody::Flush()
{
    work_->Feed(staging_.data(), staging_.size(), out_);
    fed_ += staging_.size();
    staging_.clear();
    ShareWithLoaded();
}

// The gap between two copies for the list as it is: a sixteenth of its
// records, within the spacing's bounds.
std::size_t TKeptBody::PlanGap(const TListItems& items) const
{
    if (spacing_.least == spacing_.most)
        return spacing_.least;
    std::uint64_t total = inAt_;
    for (int i = workAt_; i < items.Count(); ++i)
        total += kItemRecordSize + std::uint64_t{kSubItemRecordSize} * static_cast<std::uint64_t>(
                                                                             std::max(items.SubItemCount(i), 0));
    return static_cast<std::size_t>(
        std::clamp<std::uint64_t>(total / kShareBefore, spacing_.least, spacing_.most));
}

bool TKeptBody::Build(const TListItems& items, std::optional<std::chrono::steady_clock::time_point> deadline)
{
    if (marked_) {
        TakeUpMarked();
        if (deadline)
            return false; // the read took this call
    }
    if (done_)
        return true;
    try {
        if (!work_)
            Resume();
        if (gap_ == 0)
            gap_ = PlanGap(items);
        const int count = items.Count();
        std::uint64_t lastKept = snapshots_.empty() ? 0 : snapshots_.back().inAt;
        int sinceLook = 0;
        while (workAt_ < count) {
            TLongWork::Tick();
            const std::size_t before = staging_.size();
            AppendItemRecords(items, workAt_, staging_);
            inAt_ += staging_.size() - before;
            ++workAt_;
            if (staging_.size() >= kStaging)
                Flush();
            if (inAt_ - lastKept >= gap_ && workAt_ < count) {
                Flush();
                snapshots_.push_back({workAt_, inAt_, out_.Size(), std::make_unique<TDeflateState>(*work_)});
                lastKept = inAt_;
            }
            if (deadline && ++sinceLook == kRecordsPerLook) {
                sinceLook = 0;
                if (std::chrono::steady_clock::now() >= *deadline) {
                    Flush();
                    return false;
                }
            }
        }
        Flush();
        auto end = std::make_unique<Snapshot>();
        end->item = workAt_;
        end->inAt = inAt_;
        end->outLen = out_.Size();
        end->state = std::make_unique<TDeflateState>(*work_);
        work_->Finish(out_);
        work_.reset();
        end_ = std::move(end);
        ShareWithLoaded();
        done_ = true;
        return true;
    } catch (...) {
        Reset();
        throw;
    }
}
