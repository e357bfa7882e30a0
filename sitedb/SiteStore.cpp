#include "sitedb/SiteStore.h"

#include "listfile/TListViewExUnit.h"

#include "platform/Exceptions.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <sys/mman.h>

namespace {

// Text blocks start small, so that a short list stays small, and grow four
// times at each step up to 2 MB; a text longer than that gets a block of its
// own size. A load that announces its entries gets blocks that fit them at
// once (about 128 bytes an entry). Text blocks of 2 MB and rows of more than
// 1 MB are asked to be backed by huge pages: a list of 100,000 entries then
// costs the kernel a few page faults instead of thousands, which is most of
// its start-up; a list that fills less than that stays in small pages.
constexpr std::size_t kMinBlock = 4096;
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kMaxBlock = kHugePage;
// Changed and removed entries leave their old bytes behind; once these
// outweigh the live ones (and are worth the copy) the store is rebuilt.
constexpr std::size_t kMinWasteToCompact = std::size_t{256} << 10;

constexpr std::size_t kLengthSize = 4;
constexpr std::size_t kBlockBytesPerAnnouncedEntry = 128;

std::uint32_t Narrow(std::size_t n)
{
    if (n > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("site list text too long");
    return static_cast<std::uint32_t>(n);
}

std::uint32_t LoadLength(const char* at)
{
    std::uint32_t n;
    std::memcpy(&n, at, kLengthSize);
    return n;
}

void StoreLength(char* at, std::size_t n)
{
    const std::uint32_t v = Narrow(n);
    std::memcpy(at, &v, kLengthSize);
}

} // namespace

void* TSiteStore::AllocateBytes(std::size_t size, std::size_t hugeFrom, std::size_t& capacity)
{
    // Left uninitialised: pages that nothing reaches cost no memory.
    void* p = nullptr;
    if (size >= hugeFrom) {
        capacity = (size + kHugePage - 1) / kHugePage * kHugePage;
        p = std::aligned_alloc(kHugePage, capacity);
        if (p)
            ::madvise(p, capacity, MADV_HUGEPAGE); // a hint: failure is harmless
    } else {
        capacity = size;
        p = std::malloc(size == 0 ? 1 : size);
    }
    if (!p)
        throw std::bad_alloc();
    return p;
}

void TSiteStore::FreeBytesAt(void* p) noexcept { std::free(p); }

void TSiteStore::FreeBytes::operator()(char* p) const { FreeBytesAt(p); }

TSiteStore::~TSiteStore() = default;

TSiteStore::Row& TSiteStore::At(int row)
{
    if (row < 0 || row >= Count())
        RaiseListIndexError(row);
    return rows_[static_cast<std::size_t>(row)];
}

const TSiteStore::Row& TSiteStore::At(int row) const
{
    if (row < 0 || row >= Count())
        RaiseListIndexError(row);
    return rows_[static_cast<std::size_t>(row)];
}

const char* TSiteStore::Bytes(const Row& r) const
{
    return r.size == 0 ? nullptr : blocks_[r.block].bytes.get() + r.offset;
}

char* TSiteStore::Bytes(const Row& r)
{
    return r.size == 0 ? nullptr : blocks_[r.block].bytes.get() + r.offset;
}

std::size_t TSiteStore::TextOffset(const Row& r, std::uint32_t index) const
{
    if (index == 0)
        return 0;
    const char* at = Bytes(r);
    std::size_t offset = r.captionSize;
    for (std::uint32_t i = 1; i < index; ++i)
        offset += kLengthSize + LoadLength(at + offset);
    return offset;
}

std::string_view TSiteStore::Text(const Row& r, std::uint32_t index) const
{
    const char* at = Bytes(r);
    if (index == 0)
        return {at, r.captionSize};
    const std::size_t offset = TextOffset(r, index);
    return {at + offset + kLengthSize, LoadLength(at + offset)};
}

bool TSiteStore::AtBlockEnd(const Row& r) const
{
    return r.size > 0 && r.offset + r.size == blocks_[r.block].used;
}

char* TSiteStore::Allocate(std::size_t size, std::uint32_t& block, std::uint32_t& offset)
{
    if (blocks_.empty() || blocks_.back().capacity - blocks_.back().used < size) {
        const std::size_t last = blocks_.empty() ? 0 : blocks_.back().capacity;
        const std::size_t capacity =
            std::max(size, std::clamp(std::max({last * 4, liveBytes_ / 4, blockHint_}), kMinBlock, kMaxBlock));
        Block b;
        b.bytes.reset(static_cast<char*>(AllocateBytes(capacity, kHugePage, b.capacity)));
        Narrow(b.capacity);
        blocks_.push_back(std::move(b));
    }
    Block& b = blocks_.back();
    block = Narrow(blocks_.size() - 1);
    offset = Narrow(b.used);
    b.used += size;
    return b.bytes.get() + offset;
}

void TSiteStore::Release(Row& r)
{
    if (r.size == 0)
        return;
    if (AtBlockEnd(r))
        blocks_[r.block].used -= r.size;
    else
        deadBytes_ += r.size;
    liveBytes_ -= r.size;
    r.size = 0;
}

char* TSiteStore::Extend(Row& r, std::size_t extra)
{
    if (r.size > 0 && AtBlockEnd(r)) {
        Block& b = blocks_[r.block];
        if (b.capacity - b.used >= extra) {
            char* at = b.bytes.get() + b.used;
            b.used += extra;
            r.size = Narrow(r.size + extra);
            liveBytes_ += extra;
            return at;
        }
    }
    // Moved to fresh room; the old bytes stay readable until the next change.
    const std::size_t oldSize = r.size;
    Row moved = r;
    char* at = Allocate(oldSize + extra, moved.block, moved.offset);
    if (oldSize > 0)
        std::memcpy(at, Bytes(r), oldSize);
    Release(r);
    moved.size = Narrow(oldSize + extra);
    r = moved;
    liveBytes_ += oldSize + extra;
    return at + oldSize;
}

void TSiteStore::ReplaceRange(Row& r, std::size_t from, std::size_t length, std::string_view text)
{
    if (text.size() == length) {
        // memmove: the text may be a view of these very bytes.
        if (length > 0)
            std::memmove(Bytes(r) + from, text.data(), length);
        return;
    }
    // Built aside first: the new bytes are made of the old ones, and the text
    // may itself lie in this store.
    const std::size_t tail = r.size - from - length;
    std::string bytes;
    bytes.reserve(from + text.size() + tail);
    bytes.append(Bytes(r), from).append(text).append(Bytes(r) + from + length, tail);
    Release(r);
    if (!bytes.empty()) {
        std::memcpy(Allocate(bytes.size(), r.block, r.offset), bytes.data(), bytes.size());
        r.size = Narrow(bytes.size());
        liveBytes_ += bytes.size();
    }
    CompactIfWasteful();
}

void TSiteStore::CompactIfWasteful()
{
    if (deadBytes_ < kMinWasteToCompact || deadBytes_ <= liveBytes_)
        return;
    std::vector<Block> old = std::move(blocks_);
    blocks_.clear();
    deadBytes_ = 0;
    for (Row& r : rows_) {
        if (r.size == 0)
            continue;
        const char* from = old[r.block].bytes.get() + r.offset;
        std::memcpy(Allocate(r.size, r.block, r.offset), from, r.size);
    }
}

void TSiteStore::Clear()
{
    decltype(rows_)().swap(rows_);
    std::vector<Block>().swap(blocks_);
    liveBytes_ = 0;
    deadBytes_ = 0;
    blockHint_ = 0;
    loadCost_ = 0;
}

int TSiteStore::Add()
{
    rows_.emplace_back();
    loadCost_ += LoadCost(0); // its caption, empty
    return Count() - 1;
}

std::int64_t TSiteStore::RowLoadCost(const Row& r) const
{
    std::int64_t cost = LoadCost(r.captionSize);
    for (std::uint32_t i = 0; i < r.subCount; ++i)
        cost += LoadCost(Text(r, i + 1).size());
    return cost;
}

void TSiteStore::SetCaption(int item, std::string_view text)
{
    Row& r = At(item);
    if (r.size == 0) {
        // A new entry, as every load and Add makes them: straight to the end.
        if (!text.empty())
            std::memcpy(Extend(r, text.size()), text.data(), text.size());
    } else {
        ReplaceRange(r, 0, r.captionSize, text);
    }
    loadCost_ += LoadCost(text.size()) - LoadCost(r.captionSize);
    r.captionSize = Narrow(text.size());
}

void TSiteStore::AppendSubItem(int item, std::string_view text)
{
    Row& r = At(item);
    // A text from this row's own bytes stays readable: Extend takes fresh
    // room before it gives up the old.
    char* at = Extend(r, kLengthSize + text.size());
    StoreLength(at, text.size());
    if (!text.empty())
        std::memcpy(at + kLengthSize, text.data(), text.size());
    ++r.subCount;
    loadCost_ += LoadCost(text.size());
    CompactIfWasteful();
}

void TSiteStore::SetSubItem(int item, int index, std::string_view text)
{
    Row& r = At(item);
    if (index < 0 || static_cast<std::uint32_t>(index) >= r.subCount)
        RaiseListIndexError(index);
    const std::size_t at = TextOffset(r, static_cast<std::uint32_t>(index) + 1);
    const std::size_t oldLength = LoadLength(Bytes(r) + at);
    ReplaceRange(r, at + kLengthSize, oldLength, text);
    StoreLength(Bytes(r) + at, text.size());
    loadCost_ += LoadCost(text.size()) - LoadCost(oldLength);
}

void TSiteStore::Remove(int item)
{
    const std::int64_t cost = RowLoadCost(At(item));
    Release(At(item));
    rows_.erase(rows_.begin() + item);
    loadCost_ -= cost;
    CompactIfWasteful();
}

std::string_view TSiteStore::Caption(int item) const { return Text(At(item), 0); }

int TSiteStore::SubItemCount(int item) const { return static_cast<int>(At(item).subCount); }

std::string_view TSiteStore::SubItem(int item, int index) const
{
    const Row& r = At(item);
    if (index < 0 || static_cast<std::uint32_t>(index) >= r.subCount)
        RaiseListIndexError(index);
    return Text(r, static_cast<std::uint32_t>(index) + 1);
}

void TSiteStore::Reserve(int count)
{
    if (count <= 0)
        return;
    // Room for half as many again: the adds that follow a load then never
    // move the rows (at a million entries, 20 MB moved into fresh pages
    // took longer than the rest of the command). Room that no row reaches
    // is memory no page backs.
    rows_.reserve(static_cast<std::size_t>(count) + static_cast<std::size_t>(count) / 2);
    blockHint_ = std::min(kMaxBlock, static_cast<std::size_t>(count) * kBlockBytesPerAnnouncedEntry);
}
