#include "import/JsonBookmarks.h"

#include "import/HtmlPass.h"
#include "import/SiteSink.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"

// Never through the parser's frames: a state the parser does not expect is a
// fault of this code, as an assert would say, not of the file.
#include <stdexcept>
#define RAPIDJSON_ASSERT(x) ((x) ? void(0) : throw std::logic_error("JSON reader: " #x))
#include <rapidjson/reader.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Raised by the allocator when the parser would hold more than its bound.
struct HeldTooMuch {};

// The parser's own stack (the text it reads, its nesting), bounded.
class BoundedAllocator {
public:
    static const bool kNeedFree = true;
    void* Malloc(std::size_t size) { return Realloc(nullptr, 0, size); }
    void* Realloc(void* old, std::size_t, std::size_t size)
    {
        if (size > kMaxHeldJson)
            throw HeldTooMuch{};
        if (size == 0) {
            std::free(old);
            return nullptr;
        }
        void* p = std::realloc(old, size);
        if (!p)
            throw std::bad_alloc();
        return p;
    }
    static void Free(void* p) { std::free(p); }
};

// The file's blocks as RapidJSON's input stream. A NUL byte reads as the
// end, which the parser takes for a file cut off there.
class BlockStream {
public:
    using Ch = char;
    explicit BlockStream(FileBlocks& blocks) : blocks_(blocks)
    {
        blocks_.Rewind();
        Refill();
    }
    Ch Peek() const { return cur_ < end_ ? *cur_ : '\0'; }
    Ch Take()
    {
        if (cur_ >= end_)
            return '\0';
        const Ch c = *cur_++;
        if (cur_ == end_)
            Refill();
        return c;
    }
    std::size_t Tell() const { return static_cast<std::size_t>(taken_ + (cur_ - begin_)); }
    // Reading only.
    Ch* PutBegin() { return nullptr; }
    void Put(Ch) {}
    void Flush() {}
    std::size_t PutEnd(Ch*) { return 0; }

private:
    void Refill()
    {
        taken_ += static_cast<std::size_t>(end_ - begin_);
        const std::string_view block = blocks_.Next();
        begin_ = cur_ = block.data();
        end_ = block.data() + block.size();
    }
    FileBlocks& blocks_;
    const Ch* begin_ = nullptr;
    const Ch* cur_ = nullptr;
    const Ch* end_ = nullptr;
    std::size_t taken_ = 0;
};

// How one browser lays out its nodes.
struct Dialect {
    std::string_view nameKey;
    std::string_view urlKey;
    std::string_view typeKey;
    std::string_view siteType;      // the type of a node that is a site
    std::string_view slotKey;       // of a node whose value names its slot (Firefox's "root"), or none
    std::string_view rootsKey;      // the top object's key of the roots (Chromium's "roots"), or none
    std::array<std::string_view, 4> slots; // in the order the browser shows them
    std::string_view droppedSlot;   // a slot whose entries give no site (Firefox's tags)
};

constexpr Dialect kChromium{"name", "url", "type", "url", {}, "roots", {"bookmark_bar", "other", "synced", {}}, {}};
constexpr Dialect kFirefox{"title",
                           "uri",
                           "type",
                           "text/x-moz-place",
                           "root",
                           {},
                           {"toolbarFolder", "bookmarksMenuFolder", "unfiledBookmarksFolder", "mobileFolder"},
                           "tagsFolder"};

// Sites of nodes under no root the browser names come after the others.
constexpr std::size_t kNoSlot = 4;
constexpr std::size_t kDropped = 5;
constexpr std::size_t kSlots = 5;

class BookmarksHandler {
public:
    BookmarksHandler(const Dialect& dialect, SiteSink& sink, std::size_t longest)
        : dialect_(dialect), sink_(sink), held_(4 * (longest + 1))
    {
        frames_.push_back({dialect.rootsKey.empty() ? Kind::Node : Kind::Top, kNoSlot});
    }

    bool Done() const { return done_; }
    bool TooDeep() const { return tooDeep_; }

    bool Null() { return Value(); }
    bool Bool(bool) { return Value(); }
    bool Int(int) { return Value(); }
    bool Uint(unsigned) { return Value(); }
    bool Int64(std::int64_t) { return Value(); }
    bool Uint64(std::uint64_t) { return Value(); }
    bool Double(double) { return Value(); }
    bool RawNumber(const char*, rapidjson::SizeType, bool) { return Value(); }
    bool String(const char* text, rapidjson::SizeType length, bool)
    {
        const std::string_view value(text, length);
        Frame& f = frames_.back();
        if (!started_) // the top value is no object
            return false;
        if (f.kind == Kind::Node) {
            if (key_ == dialect_.nameKey)
                f.name.assign(value.substr(0, held_));
            else if (key_ == dialect_.urlKey)
                f.url.assign(value.substr(0, held_)), f.hasUrl = true;
            else if (key_ == dialect_.typeKey)
                f.isSite = value == dialect_.siteType;
            else if (!dialect_.slotKey.empty() && key_ == dialect_.slotKey && f.slot != kDropped)
                f.slot = SlotOf(value);
        }
        key_ = {};
        return true;
    }
    bool Key(const char* text, rapidjson::SizeType length, bool)
    {
        key_.assign(text, std::min<std::size_t>(length, 64));
        return true;
    }
    bool StartObject() { return Open(true); }
    bool EndObject(rapidjson::SizeType) { return Close(); }
    bool StartArray() { return Open(false); }
    bool EndArray(rapidjson::SizeType) { return Close(); }

private:
    enum class Kind { Top, Roots, Node, Children, Ignore };
    struct Frame {
        Kind kind;
        std::size_t slot;
        std::string name;
        std::string url;
        bool hasUrl = false;
        bool isSite = false;
    };

    std::size_t SlotOf(std::string_view name) const
    {
        if (!dialect_.droppedSlot.empty() && name == dialect_.droppedSlot)
            return kDropped;
        const auto it = std::find(dialect_.slots.begin(), dialect_.slots.end(), name);
        return name.empty() || it == dialect_.slots.end() ? kNoSlot : static_cast<std::size_t>(it - dialect_.slots.begin());
    }

    bool Value()
    {
        key_ = {};
        return started_;
    }

    bool Open(bool object)
    {
        if (!started_) { // the top value
            started_ = object;
            return object;
        }
        if (frames_.size() >= kMaxJsonDepth) {
            tooDeep_ = true;
            return false;
        }
        const Frame& f = frames_.back();
        Kind kind = Kind::Ignore;
        std::size_t slot = f.slot;
        if (f.kind == Kind::Top && object && key_ == dialect_.rootsKey)
            kind = Kind::Roots;
        else if (f.kind == Kind::Roots && object)
            kind = Kind::Node, slot = SlotOf(key_);
        else if (f.kind == Kind::Node && !object && key_ == "children")
            kind = Kind::Children;
        else if (f.kind == Kind::Children && object)
            kind = Kind::Node;
        key_ = {};
        frames_.push_back({kind, slot});
        return true;
    }

    bool Close()
    {
        Frame& f = frames_.back();
        if (f.kind == Kind::Node && f.isSite && f.hasUrl && f.slot != kDropped) {
            sink_.AddStored(f.name, f.url, f.slot);
        } else if (f.kind == Kind::Node && f.isSite && f.slot != kDropped) {
            sink_.CountRead();
        }
        const bool rootsEnd = f.kind == Kind::Roots;
        frames_.pop_back();
        key_ = {};
        if (frames_.empty() || rootsEnd) {
            // All that is wanted is read; what follows (Chromium's sync data,
            // megabytes of it) is not.
            done_ = true;
            return false;
        }
        return true;
    }

    const Dialect& dialect_;
    SiteSink& sink_;
    std::size_t held_; // of a name or a URL
    std::vector<Frame> frames_;
    std::string key_;
    bool started_ = false;
    bool done_ = false;
    bool tooDeep_ = false;
};

ImportedSites ReadJson(const Dialect& dialect, TStream& stream, const BookmarkLimits& limits,
                       const ImportProgress& progress, std::int64_t before, std::int64_t total)
{
    const std::int64_t size = stream.Size();
    FileBlocks blocks(stream, [&](std::int64_t read, std::int64_t) {
        return !progress || progress(before + read, total < 0 ? size : total);
    });
    SiteSink sink(limits, kSlots);
    BookmarksHandler handler(dialect, sink, limits.longestText);
    bool damaged = false;
    try {
        BlockStream in(blocks);
        BoundedAllocator allocator;
        rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, BoundedAllocator> reader(&allocator);
        reader.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseStopWhenDoneFlag>(in, handler);
        damaged = !handler.Done();
    } catch (const HeldTooMuch&) {
        damaged = true;
    }
    if (progress && !progress(total < 0 ? size : total, total < 0 ? size : total))
        throw EAbort("Operation aborted");
    ImportedSites result = sink.Finish();
    result.damaged = damaged;
    return result;
}

// Whether the JSON text that `start` opens is an object whose key `key` (at
// any depth) has a value that starts with `value`.
bool OpensObjectWithKey(std::string_view start, std::string_view key, std::string_view value)
{
    if (start.starts_with("\xEF\xBB\xBF"))
        start.remove_prefix(3);
    const std::size_t first = start.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos || start[first] != '{')
        return false;
    const std::string quoted = "\"" + std::string(key) + "\"";
    for (std::size_t at = start.find(quoted); at != std::string_view::npos; at = start.find(quoted, at + 1)) {
        std::size_t i = start.find_first_not_of(" \t\r\n", at + quoted.size());
        if (i == std::string_view::npos || start[i] != ':')
            continue;
        i = start.find_first_not_of(" \t\r\n", i + 1);
        if (i != std::string_view::npos && start.substr(i).starts_with(value))
            return true;
    }
    return false;
}

} // namespace

bool LooksLikeChromiumBookmarks(std::string_view start, std::int64_t)
{
    return OpensObjectWithKey(start, "roots", "{");
}

ImportedSites ReadChromiumBookmarks(TStream& stream, const BookmarkLimits& limits, const ImportProgress& progress)
{
    return ReadJson(kChromium, stream, limits, progress, 0, -1);
}

bool LooksLikeFirefoxBackupJson(std::string_view start, std::int64_t)
{
    return OpensObjectWithKey(start, "root", "\"placesRoot\"");
}

ImportedSites ReadFirefoxBackupJson(TStream& stream, const BookmarkLimits& limits, const ImportProgress& progress,
                                    std::int64_t before, std::int64_t total)
{
    return ReadJson(kFirefox, stream, limits, progress, before, total);
}
