#include "import/BookmarkFile.h"

#include "import/DroppedFile.h"
#include "platform/Exceptions.h"
#include "platform/FileStream.h"
#include "platform/FileSystem.h"
#include "import/ByteViewStream.h"
#include "import/HtmlPass.h"
#include "import/SiteSink.h"
#include "platform/LongWork.h"
#include "platform/TextBytes.h"
#include "import/TextDecoding.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <unordered_set>

namespace {

constexpr std::string_view kOwnExportTitle = "List of sites";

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
        : sink_(limits), anchorText_(limits.longestText), titleText_(limits.longestText),
          line_(limits.longestText)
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

    ImportedSites Finish()
    {
        EndAnchor();
        return sink_.Finish();
    }

private:
    void BeginAnchor(const char* href)
    {
        inAnchor_ = true;
        url_.reset();
        anchorText_.Clear();
        if (!href)
            return;
        // Of a long value no more is looked at than tells whether the caller
        // keeps it.
        url_ = sink_.TakeUrl(
            std::string_view(href, ::strnlen(href, sink_.Limits().longestText + kNulStandIn.size())));
    }

    void EndAnchor()
    {
        if (!inAnchor_)
            return;
        inAnchor_ = false;
        if (url_) {
            sink_.Add(ownExport_ && lineName_ ? *lineName_ : anchorText_.Text(), std::move(*url_));
            url_.reset();
        }
        line_.Clear();
        lineName_.reset();
    }

    enum class Title { NotSeen, Open, Read };

    SiteSink sink_;
    bool inAnchor_ = false;
    std::optional<std::string> url_; // the open anchor's, when it makes a site
    TextCollector anchorText_;
    Title title_ = Title::NotSeen;
    TextCollector titleText_;
    bool ownExport_ = false;
    TextCollector line_;                  // our export page: the text since the last link
    std::optional<std::string> lineName_; // and up to its last <br>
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
    OverallProgress(const ImportProgress& progress, std::int64_t size)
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
    const ImportProgress& progress_;
    std::int64_t size_;
    std::int64_t total_;
    std::int64_t before_ = 0; // read in the passes before this one
    std::int64_t last_ = 0;   // read in this one
};

} // namespace

ImportedSites ReadBookmarksStream(TStream& stream, const BookmarkLimits& limits, const ImportProgress& progress)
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

ImportedSites ReadBookmarks(std::string_view bytes, const BookmarkLimits& limits)
{
    ByteViewStream stream(bytes);
    return ReadBookmarksStream(stream, limits);
}

ImportedSites ReadBookmarksFile(const std::string& path, const BookmarkLimits& limits,
                                 const ImportProgress& progress)
{
    return ReadBookmarksStream(*OpenDroppedFile(path).stream, limits, progress);
}

bool LooksLikeBookmarksPage(std::string_view start, std::int64_t)
{
    std::size_t markLength = 0;
    const std::optional<TextEncoding> marked = EncodingOfBom(start, markLength);
    std::string_view text = start.substr(markLength, kBookmarksSniffSize);
    std::string decoded;
    if (marked) {
        MakeTextDecoder(*marked)->Decode(text, true, decoded);
        if (decoded.find(kNulStandIn) != std::string::npos)
            return false;
        text = decoded;
    } else if (text.find('\0') != std::string_view::npos) {
        return false;
    }
    // A JSON file may hold a '<' in a text; it is the JSON readers'.
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    return first != std::string_view::npos && text[first] != '{' && text.find('<') != std::string_view::npos;
}
