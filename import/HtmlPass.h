// One run of libxml2's HTML parser over a file, as a stream of start tags,
// end tags and text; no tree is built. The parser recovers from any markup,
// reads nothing from the network, prints nothing and implies no elements.
// It is given the file's text decoded to UTF-8 by our own decoder, and told
// to ignore the file's META, so that it never guesses or switches an
// encoding itself.
#pragma once

#include "import/ImportTypes.h"
#include "import/TextDecoding.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class TStream;

// What a pass reports. Names come lower-case, texts as UTF-8 with character
// references decoded; a NUL of the file is kNulStandIn.
class HtmlHandler {
public:
    virtual ~HtmlHandler() = default;
    // attributes: name and value pairs, ended by a null name; a value is null
    // for an attribute written without one.
    virtual void StartElement(std::string_view name, const char* const* attributes) = 0;
    virtual void EndElement(std::string_view name) = 0;
    virtual void Characters(std::string_view text) = 0;
    // Asked after each event: true ends the pass there.
    virtual bool Done() const { return false; }
};

// A stream's bytes from its start to the size it had when this was made, in
// blocks; any pass may start again from the first.
class FileBlocks {
public:
    static constexpr std::size_t kBlockSize = 65536;
    // The progress hook is told after each block how far the pass is in the
    // file; false stops the read with EAbort. EReadError when the stream's
    // size is unknown.
    explicit FileBlocks(TStream& stream, ImportProgress progress = {});
    // From the start again, up to `limit` bytes of the file.
    void Rewind(std::int64_t limit = INT64_MAX);
    // The next block, empty at the end. A stream that gives fewer bytes than
    // its size raises EReadError "Stream read error".
    std::string_view Next();
    bool AtEnd() const { return done_ >= end_; }

private:
    TStream& stream_;
    ImportProgress progress_;
    std::int64_t size_ = 0;
    std::int64_t end_ = 0;
    std::int64_t done_ = 0;
    std::vector<char> block_;
};

// The parser keeps the names of the open elements and searches them for every
// end tag, which nesting thousands deep makes quadratic. A pass forgets the
// outermost of them whenever more than this many are open; only the inner
// ones decide how the text around links is read.
constexpr int kMaxOpenElements = 64;

// The parser copies a start tag's attribute values, or a comment, whole
// before it reports them. A file whose one construct (everything the parser
// reads without reporting anything) grows past this many bytes ends there,
// as a file cut off inside that construct would.
constexpr std::size_t kMaxHeldMarkup = std::size_t(16) << 20;

// Parses the bytes after the first `skip` (a byte-order mark), and up to
// `limit`, as `encoding`.
// An exception from the handler or from reading ends the pass and comes out
// of this call.
void RunHtmlPass(FileBlocks& blocks, std::size_t skip, const TextEncoding& encoding, HtmlHandler& handler,
                 std::int64_t limit = INT64_MAX);
