#include "import/BookmarkFile.h"

#include "import/DroppedFile.h"
#include "platform/Exceptions.h"
#include "platform/FileStream.h"
#include "platform/FileSystem.h"
#include "import/HtmlPass.h"
#include "platform/LongWork.h"
#include "platform/TextBytes.h"
#include "import/TextDecoding.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <unordered_set>

const char* const SBookmarksTooLarge = "The bookmarks file holds more sites than this program can load";

namespace {

constexpr std::string_view kOwnExportTitle = "List of sites";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// The value of an attribute, or null when the element has none.
const char* Attribute(const char* const* attributes, std::string_view name)
{
    for (; attributes[0]; attributes += 2)
        if (EqualsIgnoringCase(attributes[0], name))
            return attributes[1] ? attributes[1] : "";
    return nullptr;
}

// Text that comes in pieces, kept as it will be stored: blank runs made one
// blank, trimmed, ending at a NUL, and never longer than what decides the cut
// to the caller's length.
class TextCollector {
public:
    explicit TextCollector(std::size_t longest) : longest_(longest) {}

    void Append(std::string_view piece)
    {
        for (std::size_t i = 0; i < piece.size() && !ended_; ++i) {
            if (piece[i] == kNulStandIn[0] && piece.compare(i, kNulStandIn.size(), kNulStandIn) == 0) {
                ended_ = true;
            } else if (IsBlank(piece[i])) {
                blank_ = !text_.empty();
            } else if (text_.size() <= longest_) { // one byte more shows where a character begins
                if (blank_)
                    text_ += ' ';
                blank_ = false;
                text_ += piece[i];
            } else {
                ended_ = true;
            }
        }
    }
    std::string Text() const
    {
        std::string_view text = CutUtf8(text_, longest_);
        while (!text.empty() && text.back() == ' ') // the cut may end on the blank
            text.remove_suffix(1);
        return std::string(text);
    }
    void Clear()
    {
        text_.clear();
        blank_ = ended_ = false;
    }

private:
    std::size_t longest_;
    std::string text_;
    bool blank_ = false;
    bool ended_ = false;
};

// The first pass: the encoding that a META declares, read up to the first
// link, with the bytes taken as Windows-1252 (every byte reads, ASCII stays).
class DeclaredEncoding : public HtmlHandler {
public:
    void StartElement(std::string_view name, const char* const* attributes) override
    {
        if (name == "a") {
            done_ = true;
        } else if (name == "meta") {
            if (const char* charset = Attribute(attributes, "charset"))
                Consider(charset);
            const char* httpEquiv = Attribute(attributes, "http-equiv");
            const char* content = Attribute(attributes, "content");
            if (!found_ && httpEquiv && content && EqualsIgnoringCase(httpEquiv, "content-type"))
                Consider(CharsetOfContentType(content));
        }
    }
    void EndElement(std::string_view) override {}
    void Characters(std::string_view) override {}
    bool Done() const override { return done_; }

    const std::optional<TextEncoding>& Found() const { return found_; }

private:
    // A label that names no encoding we know is passed over, as browsers do.
    void Consider(std::string_view label)
    {
        if (found_)
            return;
        found_ = EncodingOfLabel(label);
        done_ = found_.has_value();
    }

    std::optional<TextEncoding> found_;
    bool done_ = false;
};

// The second pass: the links.
class LinkCollector : public HtmlHandler {
public:
    explicit LinkCollector(const BookmarkLimits& limits)
        : limits_(limits), urls_(0, UrlHash{&result_.sites}, UrlEqual{&result_.sites}),
          anchorText_(limits.longestText), titleText_(limits.longestText), line_(limits.longestText)
    {
    }

    void StartElement(std::string_view name, const char* const* attributes) override
    {
        if (name == "a") {
            EndAnchor();
            BeginAnchor(Attribute(attributes, "href"));
        } else if (name == "title" && title_ == Title::NotSeen) {
            title_ = Title::Open;
        } else if (name == "br" && ownExport_ && !inAnchor_) {
            lineName_ = line_.Text();
        }
    }
    void EndElement(std::string_view name) override
    {
        if (name == "a") {
            EndAnchor();
        } else if (name == "title" && title_ == Title::Open) {
            title_ = Title::Read;
            ownExport_ = titleText_.Text() == kOwnExportTitle;
        }
    }
    void Characters(std::string_view text) override
    {
        if (inAnchor_) {
            if (url_)
                anchorText_.Append(text);
        } else if (title_ == Title::Open) {
            titleText_.Append(text);
        } else if (ownExport_) {
            line_.Append(text);
        }
    }

    BookmarkImport Finish()
    {
        EndAnchor();
        return std::move(result_);
    }

private:
    static bool IsPlaceQuery(std::string_view url)
    {
        return url.size() >= 6 && EqualsIgnoringCase(url.substr(0, 6), "place:");
    }

    void BeginAnchor(const char* href)
    {
        inAnchor_ = true;
        url_.reset();
        anchorText_.Clear();
        if (!href)
            return;
        // The URL ends at a NUL; of a long value no more is looked at than
        // tells whether the caller keeps it.
        const std::string_view head(href, ::strnlen(href, limits_.longestText + kNulStandIn.size()));
        const std::string_view url = head.substr(0, head.find(kNulStandIn));
        if (url.empty() || IsPlaceQuery(url))
            return;
        if (url.size() > limits_.longestText)
            ++result_.tooLong;
        else
            url_ = std::string(url);
    }

    void EndAnchor()
    {
        if (!inAnchor_)
            return;
        inAnchor_ = false;
        if (url_) {
            std::string name = ownExport_ && lineName_ ? *lineName_ : anchorText_.Text();
            if (name.empty())
                name = *url_;
            Add(std::move(name), std::move(*url_));
            url_.reset();
        }
        line_.Clear();
        lineName_.reset();
    }

    void Add(std::string name, std::string url)
    {
        TLongWork::Tick(); // a file of many links is long work
        result_.sites.push_back({std::move(name), std::move(url)});
        if (!urls_.insert(result_.sites.size() - 1).second) {
            result_.sites.pop_back();
            ++result_.duplicates;
            return;
        }
        const ImportedSite& site = result_.sites.back();
        cost_ += limits_.textCost(site.name.size()) + limits_.textCost(site.url.size());
        if (cost_ > limits_.budget)
            throw EOutOfMemory(SBookmarksTooLarge);
    }

    // The URLs taken so far, as indices of their sites.
    struct UrlHash {
        const std::vector<ImportedSite>* sites;
        std::size_t operator()(std::size_t i) const { return std::hash<std::string>()((*sites)[i].url); }
    };
    struct UrlEqual {
        const std::vector<ImportedSite>* sites;
        bool operator()(std::size_t a, std::size_t b) const { return (*sites)[a].url == (*sites)[b].url; }
    };

    enum class Title { NotSeen, Open, Read };

    BookmarkLimits limits_;
    std::int64_t cost_ = 0;
    BookmarkImport result_;
    std::unordered_set<std::size_t, UrlHash, UrlEqual> urls_;
    bool inAnchor_ = false;
    std::optional<std::string> url_; // the open anchor's, when it makes a site
    TextCollector anchorText_;
    Title title_ = Title::NotSeen;
    TextCollector titleText_;
    bool ownExport_ = false;
    TextCollector line_;                  // our export page: the text since the last link
    std::optional<std::string> lineName_; // and up to its last <br>
};

// Bytes that the caller holds, read as a stream without a copy of them all.
class ByteViewStream : public TStream {
public:
    explicit ByteViewStream(std::string_view bytes) : bytes_(bytes) {}
    std::int64_t Size() override { return static_cast<std::int64_t>(bytes_.size()); }
    std::int64_t Position() override { return position_; }
    std::int64_t Seek(std::int64_t offset) override { return offset < 0 ? -1 : (position_ = offset); }
    std::int64_t Read(void* buffer, std::int64_t count) override
    {
        const std::int64_t n = std::clamp<std::int64_t>(Size() - position_, 0, std::max<std::int64_t>(count, 0));
        std::memcpy(buffer, bytes_.data() + position_, static_cast<std::size_t>(n));
        position_ += n;
        return n;
    }
    std::int64_t Write(const void*, std::int64_t) override { return 0; }

private:
    std::string_view bytes_;
    std::int64_t position_ = 0;
};

// A META that declares the encoding stands at the page's start; a file of
// no links is not read twice in full to look for one.
constexpr std::int64_t kMetaSearchLimit = std::int64_t(1) << 20;

// The encoding of the file: a byte-order mark, else a META before the first
// link, else UTF-8 when all of the bytes are valid UTF-8, else Windows-1252.
TextEncoding FileEncoding(FileBlocks& blocks, std::size_t& markLength)
{
    blocks.Rewind();
    if (std::optional<TextEncoding> marked = EncodingOfBom(blocks.Next(), markLength))
        return *marked;
    DeclaredEncoding declared;
    RunHtmlPass(blocks, 0, TextEncoding{TextEncoding::Windows1252, {}, 1}, declared, kMetaSearchLimit);
    if (declared.Found())
        return *declared.Found();
    blocks.Rewind();
    Utf8Check check;
    for (std::string_view block = blocks.Next(); !block.empty() && check.Valid(); block = blocks.Next())
        check.Add(block);
    return check.Valid() ? TextEncoding{} : TextEncoding{TextEncoding::Windows1252, {}, 1};
}

// The reader goes over the file more than once: the mark's block, the
// search for a META, the check for UTF-8, the links. The caller hears of
// them as one read: what was read in all the passes so far, against what
// they may come to, until the last pass is known to be the links'.
class OverallProgress {
public:
    OverallProgress(const BookmarkProgress& progress, std::int64_t size)
        : progress_(progress), size_(size),
          total_(std::min<std::int64_t>(size, FileBlocks::kBlockSize) + std::min(size, kMetaSearchLimit) + 2 * size)
    {
    }

    // A pass counts from its start: a count that does not grow is the next pass.
    bool operator()(std::int64_t read, std::int64_t)
    {
        if (read <= last_)
            before_ += last_;
        last_ = read;
        return !progress_ || progress_(before_ + read, total_);
    }

    void LastPassComes()
    {
        before_ += last_;
        last_ = 0;
        total_ = before_ + size_;
    }

private:
    const BookmarkProgress& progress_;
    std::int64_t size_;
    std::int64_t total_;
    std::int64_t before_ = 0; // read in the passes before this one
    std::int64_t last_ = 0;   // read in this one
};

} // namespace

BookmarkImport ReadBookmarksStream(TStream& stream, const BookmarkLimits& limits, const BookmarkProgress& progress)
{
    OverallProgress overall(progress, stream.Size());
    FileBlocks blocks(stream, std::ref(overall));
    std::size_t markLength = 0;
    const TextEncoding encoding = FileEncoding(blocks, markLength);
    overall.LastPassComes();
    LinkCollector links(limits);
    RunHtmlPass(blocks, markLength, encoding, links);
    return links.Finish();
}

BookmarkImport ReadBookmarks(std::string_view bytes, const BookmarkLimits& limits)
{
    ByteViewStream stream(bytes);
    return ReadBookmarksStream(stream, limits);
}

BookmarkImport ReadBookmarksFile(const std::string& path, const BookmarkLimits& limits,
                                 const BookmarkProgress& progress)
{
    return ReadBookmarksStream(*OpenDroppedFile(path), limits, progress);
}

bool CanBeBookmarks(TStream& stream)
{
    const std::int64_t size = stream.Size();
    if (size < 0 || stream.Seek(0) != 0)
        throw EReadError(SReadError);
    // The longest mark is three bytes.
    std::string start(static_cast<std::size_t>(std::min<std::int64_t>(size, kBookmarksSniffSize + 3)), '\0');
    stream.ReadBuffer(start.data(), static_cast<std::int64_t>(start.size()));
    std::size_t markLength = 0;
    const std::optional<TextEncoding> marked = EncodingOfBom(start, markLength);
    std::string_view text = std::string_view(start).substr(markLength, kBookmarksSniffSize);
    std::string decoded;
    if (marked) {
        MakeTextDecoder(*marked)->Decode(text, true, decoded);
        if (decoded.find(kNulStandIn) != std::string::npos)
            return false;
        text = decoded;
    } else if (text.find('\0') != std::string_view::npos) {
        return false;
    }
    return text.find('<') != std::string_view::npos;
}
