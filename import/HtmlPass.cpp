#include "import/HtmlPass.h"

#include "platform/Exceptions.h"
#include "platform/LongWork.h"
#include "platform/Stream.h"

#include <libxml/HTMLparser.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <utility>

namespace {
constexpr std::size_t kBytesPerTick = 1024;
} // namespace

FileBlocks::FileBlocks(TStream& stream, ImportProgress progress)
    : stream_(stream), progress_(std::move(progress)), size_(stream.Size()), end_(size_)
{
    if (size_ < 0)
        throw EReadError(SReadError);
}

void FileBlocks::Rewind(std::int64_t limit)
{
    if (stream_.Seek(0) != 0)
        throw EReadError(SReadError);
    done_ = 0;
    end_ = std::min(size_, limit);
}

std::string_view FileBlocks::Next()
{
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(end_ - done_, kBlockSize));
    if (n == 0)
        return {};
    block_.resize(n);
    stream_.ReadBuffer(block_.data(), static_cast<std::int64_t>(n));
    done_ += static_cast<std::int64_t>(n);
    // Long work is counted in bytes, an item a KiB: counted a block at a time,
    // the looks at the clock would be megabytes apart, and seconds on a slow
    // disk.
    TLongWork::Tick(static_cast<int>((n + kBytesPerTick - 1) / kBytesPerTick));
    if (progress_ && !progress_(done_, size_))
        throw EAbort("Operation aborted");
    return {block_.data(), n};
}

namespace {

constexpr int kOptions = HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                         HTML_PARSE_NOIMPLIED | HTML_PARSE_IGNORE_ENC;

// The state of one pass, shared by the parser's callbacks. None of them may
// let an exception through the parser's C frames: they keep it here and stop
// the parser, and RunHtmlPass raises it once the parser has returned.
struct Pass {
    Pass(FileBlocks& b, std::size_t s, const TextEncoding& encoding, HtmlHandler& h)
        : blocks(b), skip(s), decoder(MakeTextDecoder(encoding)), handler(h)
    {
    }

    FileBlocks& blocks;
    std::size_t skip;
    std::unique_ptr<TextDecoder> decoder;
    HtmlHandler& handler;
    htmlParserCtxtPtr ctxt = nullptr;
    std::string decoded; // decoded text not yet handed to the parser
    std::size_t handedOut = 0;
    bool decodedAll = false;
    std::uint64_t given = 0;       // decoded bytes handed to the parser in all
    std::uint64_t givenAtEvent = 0; // ... when it last reported something
    bool cutOff = false;
    std::exception_ptr error;
};

// Forgets the outermost open elements when too many are open. They are names
// in the parser's dictionary, owned there; the innermost element, and so the
// parser's current name, stays as it is.
void LimitOpenElements(htmlParserCtxtPtr ctxt)
{
    if (ctxt->nameNr <= kMaxOpenElements)
        return;
    const int keep = kMaxOpenElements / 2;
    const int drop = ctxt->nameNr - keep;
    std::memmove(ctxt->nameTab, ctxt->nameTab + drop, static_cast<std::size_t>(keep) * sizeof *ctxt->nameTab);
    std::fill(ctxt->nameTab + keep, ctxt->nameTab + ctxt->nameNr, nullptr);
    ctxt->nameNr = keep;
}

// The parser lets go of the input it has read only inside text; a long run
// of markup with no text between (text-less links, say) it would keep whole.
// Letting go at a start tag is as safe: it holds no place in the buffer
// across the callback, and keeps the last bytes before its position.
void ReleaseReadInput(htmlParserCtxtPtr ctxt)
{
    xmlParserInputPtr input = ctxt->input;
    if (input && input->cur - input->base > static_cast<std::ptrdiff_t>(FileBlocks::kBlockSize))
        xmlParserInputShrink(input);
}

// Any report shows that the parser has moved on from what it was given.
Pass& Progressed(void* context)
{
    Pass& pass = *static_cast<Pass*>(context);
    pass.givenAtEvent = pass.given;
    return pass;
}

template <typename Event>
void Dispatch(void* context, Event&& event)
{
    Pass& pass = Progressed(context);
    if (pass.error)
        return;
    try {
        event(pass.handler);
        if (!pass.handler.Done())
            return;
    } catch (...) {
        pass.error = std::current_exception();
    }
    xmlStopParser(pass.ctxt);
}

std::string_view View(const xmlChar* text, std::size_t length)
{
    return {reinterpret_cast<const char*>(text), length};
}

void OnStartElement(void* context, const xmlChar* name, const xmlChar** attributes)
{
    LimitOpenElements(static_cast<Pass*>(context)->ctxt);
    ReleaseReadInput(static_cast<Pass*>(context)->ctxt);
    Dispatch(context, [&](HtmlHandler& h) {
        static const char* const kNone[] = {nullptr};
        h.StartElement(View(name, std::strlen(reinterpret_cast<const char*>(name))),
                       attributes ? reinterpret_cast<const char* const*>(attributes) : kNone);
    });
}

void OnEndElement(void* context, const xmlChar* name)
{
    Dispatch(context,
             [&](HtmlHandler& h) { h.EndElement(View(name, std::strlen(reinterpret_cast<const char*>(name)))); });
}

void OnCharacters(void* context, const xmlChar* text, int length)
{
    Dispatch(context, [&](HtmlHandler& h) { h.Characters(View(text, static_cast<std::size_t>(length))); });
}

// Script and style content is no text of the page, and comments are none
// either.
void OnCdata(void* context, const xmlChar*, int) { Progressed(context); }
void OnComment(void* context, const xmlChar*) { Progressed(context); }

void Refill(Pass& pass)
{
    pass.decoded.clear();
    pass.handedOut = 0;
    std::string_view block = pass.blocks.Next();
    if (pass.skip > 0) {
        const std::size_t n = std::min(pass.skip, block.size());
        block.remove_prefix(n);
        pass.skip -= n;
    }
    const bool last = pass.blocks.AtEnd();
    pass.decoded.reserve(3 * block.size() + 8); // what one block can decode to, mostly
    pass.decoder->Decode(block, last, pass.decoded);
    pass.decodedAll = last;
}

// The parser's input: the decoded text, as much as it asks for at a time.
int ReadDecoded(void* context, char* buffer, int length)
{
    Pass& pass = *static_cast<Pass*>(context);
    if (pass.error)
        return -1;
    // All the parser was given since it last reported something is one
    // construct it has not finished yet (an attribute value, a comment):
    // past the bound, the file ends there.
    if (pass.cutOff || pass.given - pass.givenAtEvent > kMaxHeldMarkup) {
        pass.cutOff = true;
        return 0;
    }
    try {
        while (pass.handedOut == pass.decoded.size()) {
            if (pass.decodedAll)
                return 0;
            Refill(pass);
        }
        const std::size_t n = std::min(static_cast<std::size_t>(std::max(length, 0)),
                                       pass.decoded.size() - pass.handedOut);
        std::memcpy(buffer, pass.decoded.data() + pass.handedOut, n);
        pass.handedOut += n;
        pass.given += n;
        return static_cast<int>(n);
    } catch (...) {
        pass.error = std::current_exception();
        return -1;
    }
}

struct FreeContext {
    void operator()(htmlParserCtxtPtr ctxt) const { htmlFreeParserCtxt(ctxt); }
};

} // namespace

void RunHtmlPass(FileBlocks& blocks, std::size_t skip, const TextEncoding& encoding, HtmlHandler& handler,
                 std::int64_t limit)
{
    blocks.Rewind(limit);
    Pass pass(blocks, skip, encoding, handler);

    std::unique_ptr<htmlParserCtxt, FreeContext> ctxt(htmlNewParserCtxt());
    if (!ctxt)
        throw std::bad_alloc();
    pass.ctxt = ctxt.get();
    xmlSAXHandler& sax = *ctxt->sax;
    std::memset(&sax, 0, sizeof sax);
    sax.startElement = OnStartElement;
    sax.endElement = OnEndElement;
    sax.characters = OnCharacters;
    sax.ignorableWhitespace = OnCharacters;
    sax.cdataBlock = OnCdata;
    sax.comment = OnComment;
    ctxt->userData = &pass;

    // "UTF-8": the decoded text is that, and the parser then has no reason
    // to guess another encoding from the bytes.
    htmlCtxtReadIO(ctxt.get(), ReadDecoded, nullptr, &pass, nullptr, "UTF-8", kOptions);
    if (pass.error)
        std::rethrow_exception(pass.error);
}
