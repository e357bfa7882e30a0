#include "import/ListFileSites.h"

#include "listfile/ListItems.h"
#include "listfile/TListViewExUnit.h"
#include "platform/Exceptions.h"
#include "platform/LongWork.h"
#include "platform/Stream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// The two bytes that open a zlib stream: deflate, a window of at most 32 KiB,
// no preset dictionary, and the check that makes the pair a multiple of 31.
bool OpensZlibStream(std::uint8_t cmf, std::uint8_t flg)
{
    return (cmf & 0x0F) == 8 && (cmf >> 4) <= 7 && !(flg & 0x20) && (cmf * 256 + flg) % 31 == 0;
}

// The entries as the load hands them over. The load adds an entry only once
// its record and its URL are read whole (a later sub-item may be cut), so
// every name and URL here was in the file.
class SiteCollector : public TListItems {
public:
    void Clear() override { entries_.clear(); }
    int Add() override
    {
        entries_.emplace_back();
        return static_cast<int>(entries_.size()) - 1;
    }
    void SetCaption(int item, std::string_view text) override
    {
        entries_[static_cast<std::size_t>(item)].site.name = text;
    }
    void AppendSubItem(int item, std::string_view text) override
    {
        Entry& e = entries_[static_cast<std::size_t>(item)];
        if (e.subItems++ == 0)
            e.site.url = text;
    }
    int Count() const override { return static_cast<int>(entries_.size()); }
    std::string_view Caption(int item) const override { return entries_[static_cast<std::size_t>(item)].site.name; }
    int SubItemCount(int item) const override
    {
        return std::min(entries_[static_cast<std::size_t>(item)].subItems, 1);
    }
    std::string_view SubItem(int item, int) const override { return entries_[static_cast<std::size_t>(item)].site.url; }

    // Those with a URL become sites.
    void TakeSites(ImportedSites& out)
    {
        out.read = entries_.size();
        for (Entry& e : entries_)
            if (e.subItems > 0)
                out.sites.push_back(std::move(e.site));
        entries_.clear();
    }

private:
    struct Entry {
        ImportedSite site;
        int subItems = 0;
    };
    std::vector<Entry> entries_;
};

// The file as the load reads it, telling the progress hook as it goes; a
// read that gives less than the file still holds is a failure of the file
// itself, not damage of its content.
class WatchedStream : public TStream {
public:
    WatchedStream(TStream& inner, const ImportProgress& progress)
        : inner_(inner), progress_(progress), size_(inner.Size())
    {
    }
    std::int64_t Size() override { return size_; }
    std::int64_t Position() override { return position_; }
    std::int64_t Seek(std::int64_t offset) override { return position_ = inner_.Seek(offset); }
    std::int64_t Read(void* buffer, std::int64_t count) override
    {
        const std::int64_t n = inner_.Read(buffer, count);
        const std::int64_t at = position_ += n;
        if (n < count && at < size_) {
            failed_ = true;
            throw EReadError(SReadError);
        }
        if (at >= std::min(nextReport_, size_) && nextReport_ != kNever) {
            nextReport_ = at < size_ ? at + kReportEvery : kNever; // the end is told once
            TLongWork::Tick();
            if (progress_ && !progress_(at, size_))
                throw EAbort("Operation aborted");
        }
        return n;
    }
    std::int64_t Write(const void*, std::int64_t) override { return 0; }

    bool Failed() const { return failed_; }

private:
    static constexpr std::int64_t kReportEvery = 65536;
    static constexpr std::int64_t kNever = INT64_MAX;
    TStream& inner_;
    const ImportProgress& progress_;
    std::int64_t size_;
    std::int64_t position_ = 0;
    std::int64_t nextReport_ = 0;
    bool failed_ = false;
};

} // namespace

bool LooksLikeListFile(std::string_view bytes, std::int64_t size)
{
    if (size < kHeaderSize || bytes.size() < static_cast<std::size_t>(std::min<std::int64_t>(size, kHeaderSize + kItemRecordSize)))
        return false;
    std::uint8_t start[kHeaderSize + kItemRecordSize] = {};
    std::memcpy(start, bytes.data(), std::min(bytes.size(), sizeof start));
    const auto [compressed, count] = ReadListFileHeader(start);
    const std::int64_t body = size - kHeaderSize;
    if (count < 0)
        return false;
    if (compressed)
        return body >= 2 && OpensZlibStream(start[kHeaderSize], start[kHeaderSize + 1]) &&
               std::int64_t(count) * kItemRecordSize <= body * kMaxDeflateExpansion;
    if (count == 0)
        return body == 0;
    if (std::int64_t(count) * kItemRecordSize > body)
        return false;
    const std::int32_t subItems = ItemRecordSubItemCount(start + kHeaderSize);
    return subItems >= 0 && kItemRecordSize + std::int64_t(subItems) * kSubItemRecordSize <= body;
}

ImportedSites ReadListFileSites(TStream& stream, std::int64_t budget, const ImportProgress& progress)
{
    WatchedStream watched(stream, progress);
    if (watched.Seek(0) != 0)
        throw EReadError(SReadError);
    SiteCollector collector;
    ImportedSites result;
    try {
        ListViewLoadFromStream(&collector, &watched, budget);
    } catch (const EReadError&) {
        if (watched.Failed())
            throw;
        result.damaged = true;
    } catch (const EZLibError&) {
        result.damaged = true;
    }
    collector.TakeSites(result);
    return result;
}
