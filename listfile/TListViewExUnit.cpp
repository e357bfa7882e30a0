#include "listfile/TListViewExUnit.h"

#include "platform/Exceptions.h"
#include "platform/FileStream.h"
#include "platform/FileSystem.h"
#include "platform/LongWork.h"
#include "platform/ZStreams.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <zlib.h>

const char* const SDatabaseTooLarge =
    "The site database holds more entries than this program can load";

namespace {

void PutInt32(std::uint8_t* at, std::int32_t value)
{
    const auto v = static_cast<std::uint32_t>(value);
    at[0] = static_cast<std::uint8_t>(v);
    at[1] = static_cast<std::uint8_t>(v >> 8);
    at[2] = static_cast<std::uint8_t>(v >> 16);
    at[3] = static_cast<std::uint8_t>(v >> 24);
}

std::int32_t GetInt32(const std::uint8_t* at)
{
    return static_cast<std::int32_t>(std::uint32_t(at[0]) | std::uint32_t(at[1]) << 8 |
                                     std::uint32_t(at[2]) << 16 | std::uint32_t(at[3]) << 24);
}

// A text ends at its first zero byte, and a field holds at most 255 of its bytes.
void PutText(std::uint8_t* field, std::string_view text)
{
    std::size_t n = text.size() < kMaxStoredText ? text.size() : kMaxStoredText;
    if (n == 0)
        return; // an empty view may have no data at all, and memchr must not see null
    if (const void* zero = std::memchr(text.data(), 0, n))
        n = static_cast<std::size_t>(static_cast<const char*>(zero) - text.data());
    std::memcpy(field, text.data(), n);
}

// A field without a zero byte is a text of all 256 bytes.
std::string_view GetText(const std::uint8_t* field)
{
    const void* zero = std::memchr(field, 0, kTextFieldSize);
    const std::size_t n = zero ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - field)
                               : kTextFieldSize;
    return {reinterpret_cast<const char*>(field), n};
}

void PutHeader(std::uint8_t* header, bool compressed, int count)
{
    header[0] = compressed ? 1 : 0;
    PutInt32(header + 1, count);
}

// Hands one item's records, as the file holds them, to put(bytes, size).
template <typename Put>
void PutItemRecords(const TListItems& items, int item, Put&& put)
{
    std::uint8_t record[kItemRecordSize];
    std::memset(record, 0, kItemRecordSize);
    PutText(record, items.Caption(item));
    const int subCount = items.SubItemCount(item);
    PutInt32(record + kTextFieldSize, subCount);
    put(record, kItemRecordSize);
    for (int j = 0; j < subCount; ++j) {
        std::memset(record, 0, kSubItemRecordSize);
        PutText(record, items.SubItem(item, j));
        put(record, kSubItemRecordSize);
    }
}

// Where records go: straight to the stream, or through the compressor.
class RecordWriter {
public:
    RecordWriter(TStream& stream, bool compressed) : stream_(stream)
    {
        if (compressed)
            zip_.emplace(stream);
    }
    void Write(const std::uint8_t* data, std::size_t n)
    {
        if (zip_)
            zip_->Write(data, n);
        else
            stream_.WriteBuffer(data, static_cast<std::int64_t>(n));
    }
    void Finish()
    {
        if (zip_)
            zip_->Finish();
    }

private:
    TStream& stream_;
    std::optional<TCompressionStream> zip_;
};

class RecordReader {
public:
    RecordReader(TStream& stream, bool compressed) : stream_(stream)
    {
        if (compressed)
            unzip_.emplace(stream);
    }
    // A record that the data ends inside of is an error, never a short item.
    void Read(std::uint8_t* data, std::size_t n)
    {
        const auto want = static_cast<std::int64_t>(n);
        const std::int64_t got = unzip_ ? unzip_->Read(data, want) : stream_.Read(data, want);
        if (got != want)
            throw EReadError(SReadError);
    }
    // The compressed form only.
    void IndexBlocks(TKeptStream::TIndexer* indexer) { unzip_->IndexBlocks(indexer); }
    bool EndsHere() { return unzip_->EndsHere(); }

private:
    TStream& stream_;
    std::optional<TDecompressionStream> unzip_;
};

// How many items a load sets room aside for: what the header declares, but
// never more than the data can hold, than the memory bound allows, or than a
// million at once; the list grows past that as it reads.
int ReserveHint(std::int32_t declared, std::int64_t remaining, bool compressed, std::int64_t memoryLimit)
{
    const std::int64_t expansion = compressed ? kMaxDeflateExpansion : 1;
    std::int64_t n = std::min<std::int64_t>(declared, std::max<std::int64_t>(remaining, 0) * expansion / kItemRecordSize);
    n = std::min(n, memoryLimit / std::max<std::int64_t>(1, LoadCost(0)));
    n = std::min<std::int64_t>(n, 1 << 20);
    return static_cast<int>(std::max<std::int64_t>(n, 0));
}

// Whether a text field holds what the writer puts there for the text read
// from it: the text, then zero bytes only (so at least one).
bool WrittenField(const std::uint8_t* field, std::string_view text)
{
    static constexpr std::uint8_t kZeros[kTextFieldSize] = {};
    return text.size() < kTextFieldSize &&
           std::memcmp(field + text.size(), kZeros, kTextFieldSize - text.size()) == 0;
}

// The zlib stream of a load, with the index of its blocks, noted while it can
// still be one that a save of the loaded list continues; the kept stream
// holds nothing on every other path, an error too.
class ReadBodyKeeper {
public:
    ReadBodyKeeper(TKeptStream* kept, RecordReader& in, bool compressed) : in_(in)
    {
        if (!kept)
            return;
        kept_ = kept;
        kept_->Clear();
        if (compressed) {
            indexer_.emplace();
            in_.IndexBlocks(&*indexer_);
        }
    }
    ~ReadBodyKeeper()
    {
        if (indexer_)
            in_.IndexBlocks(nullptr);
    }
    ReadBodyKeeper(const ReadBodyKeeper&) = delete;
    ReadBodyKeeper& operator=(const ReadBodyKeeper&) = delete;

    void CheckField(const std::uint8_t* field, std::string_view text)
    {
        if (indexer_ && !WrittenField(field, text))
            Drop();
    }
    void CheckSubItemCount(std::int32_t count)
    {
        if (indexer_ && count < 0)
            Drop();
    }
    // After the last record: the kept stream takes what was read where it
    // ends right there (its header and flush markers it checks itself).
    void Finish()
    {
        if (indexer_ && in_.EndsHere()) {
            in_.IndexBlocks(nullptr);
            kept_->Take(std::move(*indexer_));
        }
        indexer_.reset();
    }

private:
    void Drop()
    {
        in_.IndexBlocks(nullptr);
        indexer_.reset();
    }

    RecordReader& in_;
    TKeptStream* kept_ = nullptr;
    std::optional<TKeptStream::TIndexer> indexer_;
};

// The bytes read through it, in order from the start, told by their count
// and CRC-32. A seek anywhere but where the reads are leaves it telling
// nothing.
class CheckedRead : public TStream {
public:
    explicit CheckedRead(TStream& inner) : inner_(inner) { check_.crc = Crc(0, nullptr, 0); }
    std::int64_t Size() override { return inner_.Size(); }
    std::int64_t Position() override { return inner_.Position(); }
    std::int64_t Seek(std::int64_t offset) override
    {
        if (offset != static_cast<std::int64_t>(check_.size))
            sequential_ = false;
        return inner_.Seek(offset);
    }
    std::int64_t Read(void* buffer, std::int64_t count) override
    {
        const std::int64_t n = inner_.Read(buffer, count);
        if (n > 0) {
            check_.crc = Crc(check_.crc, buffer, static_cast<std::size_t>(n));
            check_.size += static_cast<std::uint64_t>(n);
        }
        return n;
    }
    std::int64_t Write(const void*, std::int64_t) override { return 0; }

    // Reads on to the end of the stream; what tells every byte of it, where
    // all were read in order. Errors: EReadError where a read fails.
    std::optional<TReadCheck> ToEnd()
    {
        std::vector<std::uint8_t> piece(std::size_t{1} << 16);
        if (Seek(static_cast<std::int64_t>(check_.size)) != static_cast<std::int64_t>(check_.size))
            return std::nullopt;
        while (Read(piece.data(), static_cast<std::int64_t>(piece.size())) > 0) {
        }
        const std::int64_t size = inner_.Size();
        if (!sequential_ || size < 0 || static_cast<std::uint64_t>(size) != check_.size)
            return std::nullopt;
        return check_;
    }

private:
    static std::uint32_t Crc(std::uint32_t crc, const void* data, std::size_t n)
    {
        return static_cast<std::uint32_t>(::crc32_z(crc, static_cast<const Bytef*>(data), n));
    }

    TStream& inner_;
    TReadCheck check_;
    bool sequential_ = true;
};

class UpdateGuard {
public:
    explicit UpdateGuard(TListItems& items) : items_(items) { items_.BeginUpdate(); }
    ~UpdateGuard() { items_.EndUpdate(); }
    UpdateGuard(const UpdateGuard&) = delete;
    UpdateGuard& operator=(const UpdateGuard&) = delete;

private:
    TListItems& items_;
};

} // namespace

ListFileHeader ReadListFileHeader(const std::uint8_t* header) { return {header[0] != 0, GetInt32(header + 1)}; }

std::int32_t ItemRecordSubItemCount(const std::uint8_t* record) { return GetInt32(record + kTextFieldSize); }

std::int64_t LoadCost(std::size_t textBytes)
{
    // The price of a text in the load's memory bound. It is meant to stay
    // above what any list that loads takes, so it is that of the costliest
    // shape a list may have: a text in its own std::string inside a growing
    // std::vector (64-bit, glibc), twice 56 bytes at the peak of the
    // vector's growth plus, for a text longer than the string's own 15
    // bytes, a heap block of at least 32 bytes (its size plus 9, rounded up
    // to 16). The site list's packed store takes far less (its text bytes,
    // 4 bytes a sub-item and 20 an entry), so for it the bound is a safe
    // margin, not an exact measure.
    constexpr std::int64_t kShare = 112;
    const auto n = static_cast<std::int64_t>(textBytes);
    const std::int64_t heap = n <= 15 ? 0 : std::max<std::int64_t>(32, (n + 9 + 15) / 16 * 16);
    return kShare + heap;
}

std::int64_t ListLoadCost(const TListItems& items)
{
    if (const std::int64_t known = items.KnownLoadCost(); known >= 0)
        return known;
    std::int64_t cost = 0;
    for (int i = 0; i < items.Count(); ++i) {
        cost += LoadCost(items.Caption(i).size());
        for (int j = 0; j < items.SubItemCount(i); ++j)
            cost += LoadCost(items.SubItem(i, j).size());
    }
    return cost;
}

void WriteListFileHeader(TStream& stream, bool compressed, int count)
{
    std::uint8_t header[kHeaderSize] = {};
    PutHeader(header, compressed, count);
    stream.WriteBuffer(header, kHeaderSize);
}

bool ListViewSaveToStream(const TListItems* items, TStream* stream, bool compressed)
{
    if (!stream)
        return false;
    const int count = items->Count();
    WriteListFileHeader(*stream, compressed, count);

    RecordWriter out(*stream, compressed);
    for (int i = 0; i < count; ++i) {
        TLongWork::Tick();
        PutItemRecords(*items, i, [&](const std::uint8_t* record, std::size_t n) { out.Write(record, n); });
    }
    out.Finish();
    return true;
}

void AppendItemRecords(const TListItems& items, int item, std::vector<std::uint8_t>& bytes)
{
    PutItemRecords(items, item,
                   [&](const std::uint8_t* record, std::size_t n) { bytes.insert(bytes.end(), record, record + n); });
}

bool ListViewLoadFromStream(TListItems* items, TStream* stream, std::int64_t memoryLimit, TKeptStream* kept)
{
    if (!stream)
        return false;
    if (kept)
        kept->Clear();
    UpdateGuard update(*items);
    items->Clear();
    if (stream->Position() + kHeaderSize > stream->Size())
        return false;
    std::uint8_t header[kHeaderSize];
    stream->ReadBuffer(header, kHeaderSize);
    const auto [compressed, itemCount] = ReadListFileHeader(header);
    if (itemCount <= 0)
        return true;
    items->Reserve(ReserveHint(itemCount, stream->Size() - stream->Position(), compressed, memoryLimit));

    RecordReader in(*stream, compressed);
    ReadBodyKeeper keeper(kept, in, compressed);
    std::uint8_t record[kItemRecordSize];
    std::int64_t cost = 0;
    // Every text is counted against the bound before the list takes it.
    auto charge = [&](std::string_view text) {
        cost += LoadCost(text.size());
        if (cost > memoryLimit)
            throw EOutOfMemory(SDatabaseTooLarge);
        return text;
    };
    // An entry joins the list once its record and its URL (the first
    // sub-item) are read whole; a failure inside a later sub-item keeps it
    // with the sub-items read so far, as the last entry of a failed load may
    // be incomplete. A failure before its URL is whole leaves the entries
    // before it and nothing that was never in the file. Its texts wait here
    // meanwhile, each charged already; the strings are reused from entry to
    // entry.
    std::string caption;
    std::vector<std::string> subItems;
    const auto append = [&](std::size_t read) {
        const int item = items->Add();
        items->SetCaption(item, caption);
        for (std::size_t j = 0; j < read; ++j)
            items->AppendSubItem(item, subItems[j]);
    };
    for (std::int32_t i = 0; i < itemCount; ++i) {
        TLongWork::Tick();
        in.Read(record, kItemRecordSize);
        caption.assign(charge(GetText(record)));
        keeper.CheckField(record, caption);
        const std::int32_t subCount = ItemRecordSubItemCount(record);
        keeper.CheckSubItemCount(subCount);
        std::size_t read = 0;
        try {
            for (std::int32_t j = 0; j < subCount; ++j, ++read) {
                in.Read(record, kSubItemRecordSize);
                if (read == subItems.size())
                    subItems.emplace_back();
                subItems[read].assign(charge(GetText(record)));
                keeper.CheckField(record, subItems[read]);
            }
        } catch (...) {
            if (read > 0)
                append(read);
            throw;
        }
        append(read);
    }
    keeper.Finish();
    return true;
}

bool ListViewLoadFromFile(TListItems* items, const std::string& path, std::int64_t memoryLimit,
                          std::optional<FileIdentity>* opened, TKeptStream* kept, std::optional<TReadCheck>* read)
{
    if (!FileExists(path))
        return false;
    TFileStream file(path, TFileMode::OpenReadShareDenyWrite);
    if (opened)
        if (const std::optional<struct stat> st = file.Status())
            *opened = IdentityOf(*st);
    file.Seek(0);
    if (!read)
        return ListViewLoadFromStream(items, &file, memoryLimit, kept);
    read->reset();
    CheckedRead checked(file);
    const bool loaded = ListViewLoadFromStream(items, &checked, memoryLimit, kept);
    if (loaded)
        *read = checked.ToEnd();
    return loaded;
}

std::optional<TReadCheck> ReadCheckOfFile(const std::string& path, const FileIdentity& expected) noexcept
{
    try {
        TFileStream file(path, TFileMode::OpenReadShareDenyWrite);
        const std::optional<struct stat> st = file.Status();
        if (!st || !(IdentityOf(*st) == expected) || file.Seek(0) != 0)
            return std::nullopt;
        return CheckedRead(file).ToEnd();
    } catch (...) { // an open or read that fails: nothing to tell
        return std::nullopt;
    }
}

bool ListViewSaveToFile(const TListItems* items, const std::string& path, bool compressed,
                        std::optional<FileIdentity>* left)
{
    return SaveFileAtomically(path, left,
                              [&](TStream& file) { return ListViewSaveToStream(items, &file, compressed); });
}
