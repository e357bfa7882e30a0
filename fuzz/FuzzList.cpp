/*
 * Runs bytes through the list's loader and lists through its writer, and aborts the process once
 * either breaks a rule. FuzzLoadBytes does one load and judges its outcome; CheckRoundTrip saves a
 * loaded list plain, then compressed, and sends both results back through FuzzLoadBytes to
 * compare. The plain pass has to come first, because its records are the measure for the
 * compressed one. No state is kept between calls.
 */
#include "fuzz/FuzzList.h"

#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "listfile/TListViewExUnit.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <zlib.h>

// Aborts instead of throwing, so that no catch block can swallow a failure; CheckRoundTrip calls
// it inside its own try.
void FuzzFail(const std::string& what)
{
    std::fprintf(stderr, "\n*** fuzz target: %s\n", what.c_str());
    std::abort();
}

namespace {

// Reads four bytes, lowest first. They are joined unsigned so that a high top byte shifts without
// signed overflow: FF FF FF FF gives -1.
std::int32_t Int32At(const std::uint8_t* at)
{
    return static_cast<std::int32_t>(std::uint32_t(at[0]) | std::uint32_t(at[1]) << 8 |
                                     std::uint32_t(at[2]) << 16 | std::uint32_t(at[3]) << 24);
}

bool IsLoaderError(const std::string& name, bool compressed)
{
    if (name == "EReadError" || name == "EOutOfMemory")
        return true;
    return compressed && (name == "ECompressionError" || name == "EDecompressionError");
}

// The bound is the whole field, not kMaxStoredText: a field filled without a zero byte may load at
// full length, and Cut allows for the shorter text that a save keeps.
void CheckText(const std::string& text)
{
    if (text.size() > static_cast<std::size_t>(kTextFieldSize))
        FuzzFail("a loaded text is longer than its field");
    if (text.find('\0') != std::string::npos)
        FuzzFail("a loaded text holds a zero byte");
}

std::string Cut(const std::string& text)
{
    return text.substr(0, static_cast<std::size_t>(kMaxStoredText));
}

} // namespace

FuzzLoad FuzzLoadBytes(const std::uint8_t* data, std::size_t size, std::int64_t memoryLimit)
{
    VectorList list;
    list.items = {{"stale", {"entry"}}}; // a load empties the list first
    TMemoryStream stream(std::vector<std::uint8_t>(data, data + size));
    FuzzLoad load;
    try {
        load.result = ListViewLoadFromStream(&list, &stream, memoryLimit);
    } catch (const Exception& e) {
        load.error = e.ClassName();
    } catch (const std::exception& e) {
        FuzzFail(std::string("the load raised a foreign exception: ") + e.what());
    }
    // Taken after an error too, so the items read before a failure are checked and returned like
    // those of a full load.
    load.items = std::move(list.items);

    if (list.updates != 0)
        FuzzFail("BeginUpdate without EndUpdate");
    // The size is tested first because empty input has no first byte. Any nonzero flag counts as
    // compressed, so 2 does as well as 1.
    const bool compressed = size >= 1 && data[0] != 0;
    if (!load.error.empty() && !IsLoaderError(load.error, compressed))
        FuzzFail("unexpected error class " + load.error);
    // Has to return before the count is read below, which needs bytes 1 to 4.
    if (size < static_cast<std::size_t>(kHeaderSize)) {
        if (load.result || !load.error.empty() || !load.items.empty())
            FuzzFail("a file shorter than its header did not load as an empty list with false");
        return load;
    }
    if (load.error.empty() && !load.result)
        FuzzFail("a whole header loaded with the result false");
    // The count is only an upper limit, as a load that breaks off gives fewer items. A negative
    // one allows none.
    const std::int32_t declared = Int32At(data + 1);
    if (load.items.size() > static_cast<std::size_t>(declared < 0 ? 0 : declared))
        FuzzFail("more items loaded than the header declares");
    for (const PlainItem& item : load.items) {
        CheckText(item.caption);
        for (const std::string& text : item.subItems)
            CheckText(text);
    }
    return load;
}

void CheckRoundTrip(const PlainList& loaded)
{
    PlainList expected = loaded;
    std::int64_t plainSize = kHeaderSize;
    for (PlainItem& item : expected) {
        item.caption = Cut(item.caption);
        for (std::string& text : item.subItems)
            text = Cut(text);
        // An item with two sub-items adds 260 + 2 * 256 = 772 bytes, so a list of just that item
        // makes a file of 777.
        plainSize += kItemRecordSize + kSubItemRecordSize * static_cast<std::int64_t>(item.subItems.size());
    }

    std::vector<std::uint8_t> plainRecords;
    for (bool compressed : {false, true}) {
        VectorList source;
        source.items = loaded;
        TMemoryStream out;
        try {
            if (!ListViewSaveToStream(&source, &out, compressed))
                FuzzFail("a save to a stream gave false");
        } catch (const std::exception& e) {
            FuzzFail(std::string("a save raised ") + e.what());
        }
        const std::vector<std::uint8_t>& bytes = out.Bytes();
        if (bytes.size() < static_cast<std::size_t>(kHeaderSize) || bytes[0] != (compressed ? 1 : 0) ||
            Int32At(bytes.data() + 1) != static_cast<std::int32_t>(loaded.size()))
            FuzzFail("the saved header is wrong");
        if (!compressed) {
            if (static_cast<std::int64_t>(bytes.size()) != plainSize)
                FuzzFail("the plain file's size is not 5 + 260 per item + 256 per sub-item");
            plainRecords.assign(bytes.begin() + kHeaderSize, bytes.end());
        } else {
            if (bytes.size() < 7 || bytes[5] != 0x78 || bytes[6] != 0xDA)
                FuzzFail("the compressed file does not start its zlib stream with 78 DA");
            // The cap is one byte past the expected length, so a stream holding too much shows up
            // as a difference instead of being cut down to a match.
            const std::vector<std::uint8_t> inflated = FuzzInflatePrefix(
                bytes.data() + kHeaderSize, bytes.size() - kHeaderSize, plainRecords.size() + 1);
            if (inflated != plainRecords)
                FuzzFail("the compressed file does not inflate to the plain file's records");
        }
        // Loaded without a practical memory bound, so that a list which came in under the fuzzing
        // limit cannot fail here on that limit.
        const FuzzLoad again =
            FuzzLoadBytes(bytes.data(), bytes.size(), std::numeric_limits<std::int64_t>::max());
        if (!again.result || !again.error.empty())
            FuzzFail(std::string("a saved list did not load again (") + (compressed ? "compressed" : "plain") +
                     "): " + again.error);
        if (again.items != expected)
            FuzzFail(std::string("a saved list loaded as another list (") +
                     (compressed ? "compressed" : "plain") + ")");
    }
}

std::vector<std::uint8_t> FuzzDeflate(const std::uint8_t* data, std::size_t size, int level)
{
    // n goes into compress2 as the room available and comes back as the bytes written, hence the
    // resize afterwards.
    uLongf n = compressBound(static_cast<uLong>(size));
    std::vector<std::uint8_t> out(n);
    if (compress2(out.data(), &n, data, static_cast<uLong>(size), level) != Z_OK)
        FuzzFail("zlib compress2 failed");
    out.resize(n);
    return out;
}

std::vector<std::uint8_t> FuzzInflatePrefix(const std::uint8_t* data, std::size_t size, std::size_t cap)
{
    std::vector<std::uint8_t> out;
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return out;
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    std::uint8_t buffer[16384];
    while (out.size() < cap) {
        z.next_out = buffer;
        z.avail_out = sizeof buffer;
        const int rc = inflate(&z, Z_NO_FLUSH);
        const std::size_t got = sizeof buffer - z.avail_out;
        // The last chunk is cut to what the cap leaves: with a cap of 20000, a full first chunk of
        // 16384 leaves room for 3616.
        out.insert(out.end(), buffer, buffer + std::min(got, cap - out.size()));
        // Tested after the append, so bytes given by the call that ends or breaks the stream are
        // kept. A call without output stops the loop too, which therefore cannot spin.
        if (rc != Z_OK || got == 0)
            break;
    }
    inflateEnd(&z);
    return out;
}
