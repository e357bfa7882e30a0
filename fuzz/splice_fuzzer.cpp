// Sequences of changes to the site list, read from the input, with saves in
// between that splice the kept stream, and loads of the list from a zlib
// stream of one of several shapes: every save must be the format's stream of
// exactly the list's records as they are then (78 DA, one stream, their
// Adler-32, nothing after it, no flush marker), and a save while the list is
// as loaded must write the stream read, where the format's writer could have
// made that stream, and nowhere else.
#include "fuzz/FuzzList.h"
#include "platform/Stream.h"
#include "listfile/KeptBody.h"
#include "sitedb/SiteList.h"
#include "listfile/TListViewExUnit.h"
#include "tests/support/DeflateWith.h"
#include "tests/support/StreamFault.h"

#include <optional>
#include <string>
#include <vector>

namespace {

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : at_(data), end_(data + size) {}
    bool More() const { return at_ < end_; }
    unsigned Byte() { return More() ? *at_++ : 0; }
    // A text of up to 300 bytes: short ones mostly, some past a field's 255.
    std::string Text()
    {
        std::size_t n = Byte();
        if (n >= 250)
            n += Byte();
        std::string text;
        while (n-- > 0 && More())
            text.push_back(static_cast<char>(Byte()));
        return text;
    }
    int Row(int count) { return count == 0 ? 0 : static_cast<int>((Byte() << 8 | Byte()) % count); }

private:
    const std::uint8_t* at_;
    const std::uint8_t* end_;
};

using ByteVector = std::vector<std::uint8_t>;

ByteVector Records(const TSiteList& sites)
{
    TMemoryStream plain;
    ListViewSaveToStream(&sites, &plain, false);
    return ByteVector(plain.Bytes().begin() + kHeaderSize, plain.Bytes().end());
}

// The shapes a loaded file's stream may have: those the format's writer may
// have made (this zlib's own bytes, other settings that still open with
// 78 DA), and those it cannot have (a full flush inside, another level or a
// smaller window, a byte after the stream, a wrong check value, a byte after
// a text's zero). The saves after a load continue every one of them.
enum Shape { kOurs, kOtherMemLevel, kFiltered, kFlushInside, kLevel6, kLevel1, kWindow9, kByteAfter, kBadCheck, kAfterZero, kShapes };

bool WriterMayHaveMade(Shape shape) { return shape < kFlushInside; }

ByteVector StreamOf(ByteVector records, Shape shape)
{
    switch (shape) {
    case kOurs:
        return FuzzDeflate(records.data(), records.size(), 9);
    case kOtherMemLevel:
        return DeflateWith(records, 9, 1, Z_DEFAULT_STRATEGY);
    case kFiltered:
        return DeflateWith(records, 9, 8, Z_FILTERED);
    case kFlushInside:
        return DeflateWith(records, 9, 8, Z_DEFAULT_STRATEGY, records.size() / 2);
    case kLevel6:
        return FuzzDeflate(records.data(), records.size(), 6);
    case kLevel1:
        return FuzzDeflate(records.data(), records.size(), 1);
    case kWindow9: {
        DeflateSettings settings;
        settings.windowBits = 9;
        return DeflateWith(records, settings);
    }
    case kByteAfter: {
        ByteVector stream = FuzzDeflate(records.data(), records.size(), 9);
        stream.push_back(0);
        return stream;
    }
    case kBadCheck: {
        ByteVector stream = FuzzDeflate(records.data(), records.size(), 9);
        stream.back() ^= 1;
        return stream;
    }
    default: // kAfterZero: the last byte of the first name's field
        if (records.size() >= kTextFieldSize)
            records[kTextFieldSize - 1] = 'z';
        return FuzzDeflate(records.data(), records.size(), 9);
    }
}

// What the last load read, and what may be saved of it.
struct Loaded {
    ByteVector stream;
    ByteVector records; // the list's records right after the load
    bool serves = false; // the writer may have made the stream: a save must write it while nothing changed
    bool untouched = false; // no change has been made to the list since
};

void CheckSave(const TSiteList& sites, const std::vector<std::uint8_t>& saved, const Loaded& loaded)
{
    if (loaded.serves && loaded.untouched && saved != loaded.stream)
        FuzzFail("a save with nothing changed since the load did not write the stream read");
    const std::string fault = StreamFault(saved, Records(sites));
    if (!fault.empty())
        FuzzFail("a save is not the list's stream: " + fault);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input in(data, size);
    TKeptStream::CheckEachSplice() = true;
    TKeptBody body;
    TSiteList sites;
    Loaded loaded;
    while (in.More()) {
        const int count = sites.Count();
        const unsigned op = in.Byte() % 10;
        if (op <= 6)
            loaded.untouched = false;
        switch (op) {
        case 0: { // Add
            const int row = sites.Add();
            sites.SetCaption(row, in.Text());
            sites.AppendSubItem(row, in.Text());
            break;
        }
        case 1: { // an import's append
            std::vector<std::string> texts;
            for (unsigned n = 1 + in.Byte() % 16; n > 0; --n) {
                texts.push_back(in.Text());
                texts.push_back(in.Text());
            }
            std::vector<ImportedSite> fresh;
            for (std::size_t i = 0; i < texts.size(); i += 2)
                fresh.push_back({texts[i], texts[i + 1]});
            sites.AppendEntries(fresh);
            break;
        }
        case 2: // Update and rename in place
            if (count > 0)
                sites.SetCaption(in.Row(count), in.Text());
            break;
        case 3:
            if (count > 0) {
                const int row = in.Row(count);
                if (sites.SubItemCount(row) > 0)
                    sites.SetUrl(row, in.Text());
                else
                    sites.AppendSubItem(row, in.Text());
            }
            break;
        case 4: // Delete Entry
            if (count > 0)
                sites.RemoveEntry(in.Row(count));
            break;
        case 5: // Delete All
            if (in.Byte() % 4 == 0)
                sites.RemoveAll();
            break;
        case 6: { // a load of the list as it is, plain
            TMemoryStream file;
            ListViewSaveToStream(&sites, &file, false);
            file.Seek(0);
            ListViewLoadFromStream(&sites, &file);
            break;
        }
        case 7: { // the start-up load, from a stream of some shape
            const auto shape = static_cast<Shape>(in.Byte() % kShapes);
            const ByteVector stream = StreamOf(Records(sites), shape);
            TMemoryStream file;
            std::uint8_t header[kHeaderSize] = {1};
            const auto n = static_cast<std::uint32_t>(sites.Count());
            for (int i = 0; i < 4; ++i)
                header[1 + i] = static_cast<std::uint8_t>(n >> (8 * i));
            file.WriteBuffer(header, kHeaderSize);
            file.WriteBuffer(stream.data(), static_cast<std::int64_t>(stream.size()));
            file.Seek(0);
            ListViewLoadFromStream(&sites, &file, kDefaultLoadMemoryLimit, &body.ForLoad());
            sites.TakeChange(); // the stream is the list as loaded
            if (body.Stream().Holds() != (WriterMayHaveMade(shape) && sites.Count() > 0))
                FuzzFail("the load kept a stream that may not be continued as it is, or dropped one that may");
            loaded = {stream, Records(sites), WriterMayHaveMade(shape) && sites.Count() > 0, true};
            break;
        }
        default: // a save
            body.Changed(sites.TakeChange());
            CheckSave(sites, body.ForSave(sites), loaded);
            break;
        }
    }
    body.Changed(sites.TakeChange());
    CheckSave(sites, body.ForSave(sites), loaded);
    return 0;
}
