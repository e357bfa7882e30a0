// Sequences of changes to the site list, read from the input, with saves from
// the kept compressed body in between (whole, or in idle slices cut short):
// every finished body must be byte for byte one plain deflate call (level 9)
// over the list's records as they are then.
#include "fuzz/FuzzList.h"
#include "platform/Stream.h"
#include "sitedb/KeptBody.h"
#include "sitedb/SiteList.h"
#include "sitedb/TListViewExUnit.h"

#include <chrono>
#include <string>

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

void CheckBody(const TSiteList& sites, const TKeptBody& body)
{
    TMemoryStream plain;
    ListViewSaveToStream(&sites, &plain, false);
    const std::vector<std::uint8_t>& bytes = plain.Bytes();
    const std::vector<std::uint8_t> expected = FuzzDeflate(bytes.data() + kHeaderSize, bytes.size() - kHeaderSize, 9);
    const TByteBlocks& kept = body.Bytes();
    if (kept.Size() != expected.size())
        FuzzFail("the kept body is " + std::to_string(kept.Size()) + " bytes, one deflate gives " +
                 std::to_string(expected.size()));
    std::size_t at = 0;
    for (std::size_t i = 0; i < kept.BlockCount(); ++i) {
        std::size_t n = 0;
        const std::uint8_t* block = kept.Block(i, n);
        if (!std::equal(block, block + n, expected.begin() + static_cast<std::ptrdiff_t>(at)))
            FuzzFail("the kept body differs from one deflate in block " + std::to_string(i));
        at += n;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input in(data, size);
    // Record bytes between two kept copies of the compressor: a copy after
    // every record, every few, or rarely.
    static constexpr std::size_t kSpacings[] = {1, 516, 1500, 5000, 40000};
    TKeptBody body(kSpacings[in.Byte() % std::size(kSpacings)]);
    TSiteList sites;
    while (in.More()) {
        const int count = sites.Count();
        switch (in.Byte() % 10) {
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
            std::vector<NewSite> fresh;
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
        case 6: { // a load of the list as it is
            TMemoryStream file;
            ListViewSaveToStream(&sites, &file, false);
            file.Seek(0);
            ListViewLoadFromStream(&sites, &file);
            break;
        }
        case 7: // an idle slice, cut short at once
            body.Changed(sites.TakeFirstChange());
            body.Build(sites, std::chrono::steady_clock::time_point::min());
            break;
        default: // a save
            body.Changed(sites.TakeFirstChange());
            body.Build(sites);
            CheckBody(sites, body);
            break;
        }
    }
    body.Changed(sites.TakeFirstChange());
    body.Build(sites);
    CheckBody(sites, body);
    return 0;
}
