// A plain-form file: the header and the record bytes as they are once
// inflated, where coverage guides the fuzzer (inside zlib it cannot). Every
// input is loaded twice: as the plain file, and as the compressed file that
// holds the same records in a zlib stream. Both forms must give the same
// list and the same error, and the list must survive a save and a new load.
#include "fuzz/FuzzList.h"
#include "listfile/TListViewExUnit.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < static_cast<std::size_t>(kHeaderSize)) {
        CheckRoundTrip(FuzzLoadBytes(data, size).items);
        return 0;
    }
    std::vector<std::uint8_t> plain(data, data + size);
    plain[0] = 0;
    const FuzzLoad fromPlain = FuzzLoadBytes(plain.data(), plain.size());

    std::vector<std::uint8_t> packed(plain.begin(), plain.begin() + kHeaderSize);
    packed[0] = 1;
    const std::vector<std::uint8_t> body =
        FuzzDeflate(plain.data() + kHeaderSize, plain.size() - kHeaderSize, 6);
    packed.insert(packed.end(), body.begin(), body.end());
    const FuzzLoad fromPacked = FuzzLoadBytes(packed.data(), packed.size());

    if (fromPlain.result != fromPacked.result || fromPlain.error != fromPacked.error)
        FuzzFail("plain and compressed forms of the same records end differently: '" + fromPlain.error +
                 "' / '" + fromPacked.error + "'");
    if (fromPlain.items != fromPacked.items)
        FuzzFail("plain and compressed forms of the same records load different lists");
    CheckRoundTrip(fromPlain.items);
    return 0;
}
