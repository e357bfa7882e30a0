/*
 * Builds the deflate stream of a list's records in steps that can be resumed. Build writes records
 * into a staging buffer, Flush feeds them to the compressor, and copies of the compressor are set
 * aside on the way. Changed drops the copies that have seen a changed record, and Resume goes on
 * from the furthest one left. Changes must be told before Build, which returns at once on a
 * finished body.
 */
#include "sitedb/KeptBody.h"

#include "platform/LongWork.h"
#include "sitedb/TListViewExUnit.h"

#include <algorithm>

namespace {

// Records are gathered up to this much before deflate gets them.
constexpr std::size_t kStaging = 65536;
// How many records go between two looks at the deadline.
constexpr int kRecordsPerLook = 16;

std::size_t g_spacing = TKeptBody::kDefaultSpacing;
std::size_t g_firstCopy = TKeptBody::kDefaultFirstCopy;

} // namespace

struct TKeptBody::Snapshot {
    int item = 0;            // records compressed
    std::uint64_t inAt = 0;  // their bytes
    std::size_t outLen = 0;  // what the compressor had given out
    std::unique_ptr<TDeflateState> state;
};

// The spacing is at least 1, and the first copy comes no earlier than one spacing in: a firstCopy
// of 0 becomes the spacing itself.
TKeptBody::TKeptBody(std::size_t spacing, std::size_t firstCopy)
    : spacing_(std::max<std::size_t>(spacing, 1)), firstCopy_(std::max(firstCopy, spacing_))
{
}

TKeptBody::TKeptBody() : TKeptBody(g_spacing, g_firstCopy) {}

TKeptBody::~TKeptBody() = default;

ScopedKeptBodySpacing::ScopedKeptBodySpacing(std::size_t spacing)
    : ScopedValue(g_spacing, spacing), firstCopy_(g_firstCopy, spacing)
{
}

std::size_t TKeptBody::KeptStates() const { return snapshots_.size() + (end_ ? 1 : 0); }

// A copy taken after n records has seen records 0 to n-1, so it outlives a change at n: with
// copies at 100 and 200, Changed(100) drops only the second. A stale tail of out_ stays until
// Resume cuts it.
void TKeptBody::Changed(int item)
{
    if (item == kNoChange)
        return;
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

void TKeptBody::Reset() noexcept
{
    snapshots_.clear();
    end_.reset();
    work_.reset();
    staging_.clear();
    out_.Clear();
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
        // outLen was noted before Finish, so cutting to it takes off the stream's ending and more
        // records can follow.
        out_.Truncate(end_->outLen);
        end_.reset();
    } else if (!snapshots_.empty()) {
        const Snapshot& s = snapshots_.back();
        // Copied, not moved: the snapshot must serve later changes too.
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
    staging_.clear();
}

void TKeptBody::Flush()
{
    work_->Feed(staging_.data(), staging_.size(), out_);
    fed_ += staging_.size();
    staging_.clear();
}

bool TKeptBody::Build(const TListItems& items, std::optional<std::chrono::steady_clock::time_point> deadline)
{
    if (done_)
        return true;
    try {
        if (!work_)
            Resume();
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
            const std::uint64_t gap = snapshots_.empty() ? firstCopy_ : spacing_;
            // With the defaults, copies fall near 8, 12 and 16 MiB; after the last record end_
            // takes their place.
            if (inAt_ - lastKept >= gap && workAt_ < count) {
                // The compressor must have taken all inAt_ bytes before it is copied, or a stream
                // resumed here would lack the staged records.
                Flush();
                snapshots_.push_back({workAt_, inAt_, out_.Size(), std::make_unique<TDeflateState>(*work_)});
                lastKept = inAt_;
            }
            // The count starts anew in each call, so even a deadline already past lets up to 16
            // records through and every slice gets on.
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
        done_ = true;
        return true;
    } catch (...) {
        // After a throw the counters, staging_ and out_ may disagree, so nothing is kept to resume
        // from.
        Reset();
        throw;
    }
}
