#include "SiteList.h"

#include "Exceptions.h"
#include "SiteText.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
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

void* TSiteList::AllocateBytes(std::size_t size, std::size_t hugeFrom, std::size_t& capacity)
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

void TSiteList::FreeBytesAt(void* p) noexcept { std::free(p); }

void TSiteList::FreeBytes::operator()(char* p) const { FreeBytesAt(p); }

TSiteList::TSiteList(QObject* parent) : QAbstractTableModel(parent) {}

TSiteList::~TSiteList() = default;

TSiteList::Row& TSiteList::At(int row)
{
    if (row < 0 || row >= Count())
        RaiseListIndexError(row);
    return rows_[static_cast<std::size_t>(row)];
}

const TSiteList::Row& TSiteList::At(int row) const
{
    if (row < 0 || row >= Count())
        RaiseListIndexError(row);
    return rows_[static_cast<std::size_t>(row)];
}

const char* TSiteList::Bytes(const Row& r) const
{
    return r.size == 0 ? nullptr : blocks_[r.block].bytes.get() + r.offset;
}

std::string_view TSiteList::Text(const Row& r, std::uint32_t index) const
{
    const char* at = Bytes(r);
    if (index == 0)
        return {at, r.captionSize};
    at += r.captionSize;
    for (std::uint32_t i = 1; i < index; ++i)
        at += kLengthSize + LoadLength(at);
    return {at + kLengthSize, LoadLength(at)};
}

bool TSiteList::AtBlockEnd(const Row& r) const
{
    return r.size > 0 && r.offset + r.size == blocks_[r.block].used;
}

char* TSiteList::Allocate(std::size_t size, std::uint32_t& block, std::uint32_t& offset)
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

void TSiteList::Release(Row& r)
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

char* TSiteList::Extend(Row& r, std::size_t extra)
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

template <typename Write>
void TSiteList::Replace(Row& r, std::size_t size, Write write)
{
    // Built aside first: the new texts are made of the old ones, and a text
    // handed in may itself lie in this store.
    std::string bytes(size, '\0');
    write(bytes.data());
    Release(r);
    if (size > 0) {
        std::memcpy(Allocate(size, r.block, r.offset), bytes.data(), size);
        r.size = Narrow(size);
        liveBytes_ += size;
    }
}

void TSiteList::CompactIfWasteful()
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

void TSiteList::CellChanged(int row, int column)
{
    if (updateDepth_ == 0) {
        const QModelIndex cell = index(row, column);
        emit dataChanged(cell, cell);
    }
}

int TSiteList::AddEntry(std::string_view caption, std::string_view url)
{
    const int row = Add();
    SetCaption(row, caption);
    AppendSubItem(row, url);
    return row;
}

void TSiteList::RemoveEntry(int row)
{
    At(row);
    beginRemoveRows({}, row, row);
    Release(rows_[static_cast<std::size_t>(row)]);
    rows_.erase(rows_.begin() + row);
    endRemoveRows();
    CompactIfWasteful();
}

void TSiteList::RemoveAll() { Clear(); }

std::string TSiteList::Url(int row) const { return std::string(SubItem(row, 0)); }

void TSiteList::SetUrl(int row, std::string_view url)
{
    Row& r = At(row);
    if (r.subCount == 0)
        RaiseListIndexError(0);
    const std::string_view old = Text(r, 1);
    if (old.size() == url.size()) {
        std::memmove(const_cast<char*>(old.data()), url.data(), url.size());
    } else {
        const std::size_t head = r.captionSize;
        const std::size_t tailFrom = head + kLengthSize + old.size();
        const std::size_t tail = r.size - tailFrom;
        Replace(r, head + kLengthSize + url.size() + tail, [&](char* out) {
            const char* in = Bytes(r);
            std::memcpy(out, in, head);
            StoreLength(out + head, url.size());
            std::memcpy(out + head + kLengthSize, url.data(), url.size());
            std::memcpy(out + head + kLengthSize + url.size(), in + tailFrom, tail);
        });
        CompactIfWasteful();
    }
    CellChanged(row, UrlColumn);
}

SiteEntry TSiteList::Entry(int row) const
{
    const Row& r = At(row);
    SiteEntry entry;
    entry.caption = Text(r, 0);
    entry.subItems.reserve(r.subCount);
    for (std::uint32_t i = 1; i <= r.subCount; ++i)
        entry.subItems.emplace_back(Text(r, i));
    return entry;
}

void TSiteList::Clear()
{
    if (updateDepth_ == 0)
        beginResetModel();
    decltype(rows_)().swap(rows_);
    std::vector<Block>().swap(blocks_);
    liveBytes_ = 0;
    deadBytes_ = 0;
    blockHint_ = 0;
    if (updateDepth_ == 0)
        endResetModel();
}

int TSiteList::Add()
{
    const int row = Count();
    if (updateDepth_ > 0) {
        rows_.emplace_back();
        return row;
    }
    beginInsertRows({}, row, row);
    rows_.emplace_back();
    endInsertRows();
    return row;
}

void TSiteList::SetCaption(int item, std::string_view text)
{
    Row& r = At(item);
    if (r.size == 0) {
        // A new entry, as every load and Add makes them: straight to the end.
        if (!text.empty())
            std::memcpy(Extend(r, text.size()), text.data(), text.size());
        r.captionSize = Narrow(text.size());
    } else if (text.size() == r.captionSize) {
        std::memmove(const_cast<char*>(Bytes(r)), text.data(), text.size());
    } else {
        const std::size_t rest = r.size - r.captionSize;
        Replace(r, text.size() + rest, [&](char* out) {
            std::memcpy(out, text.data(), text.size());
            std::memcpy(out + text.size(), Bytes(r) + r.captionSize, rest);
        });
        r.captionSize = Narrow(text.size());
        CompactIfWasteful();
    }
    CellChanged(item, NameColumn);
}

void TSiteList::AppendSubItem(int item, std::string_view text)
{
    Row& r = At(item);
    char* at = Extend(r, kLengthSize + text.size());
    StoreLength(at, text.size());
    if (!text.empty())
        std::memcpy(at + kLengthSize, text.data(), text.size());
    if (++r.subCount == 1)
        CellChanged(item, UrlColumn);
    CompactIfWasteful();
}

std::string_view TSiteList::Caption(int item) const { return Text(At(item), 0); }

int TSiteList::SubItemCount(int item) const { return static_cast<int>(At(item).subCount); }

std::string_view TSiteList::SubItem(int item, int index) const
{
    const Row& r = At(item);
    if (index < 0 || static_cast<std::uint32_t>(index) >= r.subCount)
        RaiseListIndexError(index);
    return Text(r, static_cast<std::uint32_t>(index) + 1);
}

void TSiteList::BeginUpdate()
{
    if (updateDepth_++ == 0)
        beginResetModel();
}

void TSiteList::Reserve(int count)
{
    if (count <= 0)
        return;
    rows_.reserve(static_cast<std::size_t>(count));
    blockHint_ = std::min(kMaxBlock, static_cast<std::size_t>(count) * kBlockBytesPerAnnouncedEntry);
}

void TSiteList::EndUpdate()
{
    if (--updateDepth_ == 0)
        endResetModel();
}

int TSiteList::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : Count();
}

int TSiteList::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant TSiteList::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= Count())
        return {};
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return {};
    const Row& r = rows_[static_cast<std::size_t>(index.row())];
    if (index.column() == NameColumn)
        return DisplayText(Text(r, 0));
    return r.subCount == 0 ? QString() : DisplayText(Text(r, 1));
}

QVariant TSiteList::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return section == NameColumn ? QStringLiteral("Site Name") : QStringLiteral("Site URL");
}

Qt::ItemFlags TSiteList::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == NameColumn)
        f |= Qt::ItemIsEditable;
    return f;
}

bool TSiteList::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.column() != NameColumn || role != Qt::EditRole ||
        index.row() >= Count())
        return false;
    // The editor was filled with the name as shown: an edit that changes
    // nothing keeps a foreign file's bytes as they were.
    const std::string_view current = Caption(index.row());
    const FilledText filled{std::string(current), DisplayText(current)};
    const std::string bytes = TextToStore(value.toString(), &filled, current);
    if (bytes != current)
        SetCaption(index.row(), bytes);
    return true;
}
