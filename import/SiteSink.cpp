/*
 * Turns stored names and URLs into the result's sites, within the caller's limits and with each
 * URL once. AddStored decodes a pair, lets TakeUrl judge the URL and TextCollector tidy the name,
 * then adds the site at once or, if the sink has slots, holds it in one. Finish joins the slots
 * and moves the result out, so it must be the last call.
 */
#include "import/SiteSink.h"

#include "import/TextDecoding.h"
#include "platform/Exceptions.h"
#include "platform/LongWork.h"
#include "platform/TextBytes.h"

#include <algorithm>
#include <functional>

const char* const SBookmarksTooLarge = "The bookmarks file holds more sites than this program can load";

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Letter case does not matter: "PLACE:sort=8" matches, "places:" does not.
bool IsPlaceQuery(std::string_view url)
{
    constexpr std::string_view kPlace = "place:";
    return url.size() >= kPlace.size() && std::equal(kPlace.begin(), kPlace.end(), url.begin(), [](char p, char c) {
               return p == (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
           });
}

} // namespace

void TextCollector::Append(std::string_view piece)
{
    for (std::size_t i = 0; i < piece.size() && !ended_; ++i) {
        if (piece[i] == kNulStandIn[0] && piece.compare(i, kNulStandIn.size(), kNulStandIn) == 0) {
            ended_ = true;
        } else if (IsBlank(piece[i])) {
            // Leading blanks are dropped, and a run of others is only noted: one space is written
            // once another character follows.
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

std::string TextCollector::Text() const
{
    std::string_view text = CutUtf8(text_, longest_);
    // With a limit of 6, "abcde fg" is held as "abcde f", cut to "abcde " and given as "abcde".
    while (!text.empty() && text.back() == ' ') // the cut may end on the blank
        text.remove_suffix(1);
    return std::string(text);
}

void TextCollector::Clear()
{
    text_.clear();
    blank_ = ended_ = false;
}

// The set holds indexes into the result's sites, not URLs, so an indexed site must keep its place
// and its URL.
std::size_t SiteSink::UrlHash::operator()(std::size_t i) const { return std::hash<std::string>()((*sites)[i].url); }

bool SiteSink::UrlEqual::operator()(std::size_t a, std::size_t b) const { return (*sites)[a].url == (*sites)[b].url; }

SiteSink::SiteSink(const BookmarkLimits& limits, std::size_t slots)
    : limits_(limits), urls_(0, UrlHash{&result_.sites}, UrlEqual{&result_.sites}), name_(limits.longestText),
      slots_(slots)
{
}

SiteSink::~SiteSink() = default;

std::optional<std::string> SiteSink::TakeUrl(std::string_view url)
{
    // Counted before the tests, so an empty URL shows in `read` and in no other count.
    ++result_.read;
    url = url.substr(0, url.find(kNulStandIn));
    if (url.empty())
        return std::nullopt;
    if (IsPlaceQuery(url)) {
        ++result_.notWebAddress;
        return std::nullopt;
    }
    if (url.size() > limits_.longestText) {
        ++result_.tooLong;
        return std::nullopt;
    }
    return std::string(url);
}

void SiteSink::Charge(const ImportedSite& site)
{
    cost_ += limits_.textCost(site.name.size()) + limits_.textCost(site.url.size());
    if (cost_ > limits_.budget)
        throw EOutOfMemory(SBookmarksTooLarge);
}

void SiteSink::KeepFirstOfUrl(ImportedSite site)
{
    // The site goes in first because the set hashes and compares it through its index. If site 0
    // has the same URL, a site pushed at index 2 is refused and popped, and the next one takes
    // index 2.
    result_.sites.push_back(std::move(site));
    if (!urls_.insert(result_.sites.size() - 1).second) {
        result_.sites.pop_back();
        ++result_.duplicates;
    }
}

void SiteSink::Add(std::string name, std::string url)
{
    TLongWork::Tick(); // a file of many links is long work
    if (name.empty())
        name = url;
    const std::size_t before = result_.sites.size();
    KeepFirstOfUrl({std::move(name), std::move(url)});
    if (result_.sites.size() > before)
        Charge(result_.sites.back());
}

void SiteSink::AddStored(std::string_view name, std::string_view url, std::size_t slot)
{
    if (!decoder_)
        decoder_ = MakeTextDecoder(TextEncoding{});
    // Of a long URL no more is decoded than tells whether the caller keeps it
    // (a character decodes to at least as many bytes as it takes).
    decoded_.clear();
    decoder_->Decode(url.substr(0, limits_.longestText + kNulStandIn.size()), true, decoded_);
    std::optional<std::string> kept = TakeUrl(decoded_);
    if (!kept)
        return;
    decoded_.clear();
    decoder_->Decode(name, true, decoded_);
    name_.Clear();
    name_.Append(decoded_);
    if (slots_.empty()) {
        Add(name_.Text(), std::move(*kept));
        return;
    }
    // Held until the slots before it are whole; what it costs counts now.
    TLongWork::Tick();
    std::string text = name_.Text();
    // Braced initialisers run left to right, so a URL that serves as the name is copied before it
    // is moved from.
    ImportedSite& site = slots_.at(slot).emplace_back(ImportedSite{text.empty() ? *kept : std::move(text), std::move(*kept)});
    // Repeats are found only in Finish, so here they count against the budget too.
    Charge(site);
}

ImportedSites SiteSink::Finish()
{
    // Slot order decides, not call order: of a URL added to slot 2 and later to slot 0, the entry
    // of slot 0 stays.
    for (std::vector<ImportedSite>& slot : slots_) {
        for (ImportedSite& site : slot)
            KeepFirstOfUrl(std::move(site));
        std::vector<ImportedSite>().swap(slot);
    }
    return std::move(result_);
}
