// The rules every bookmarks reader applies to what it finds, in one place:
// how a name is kept, which URLs make a site, a URL that comes twice, and
// what the sites may cost.
#pragma once

#include "import/ImportTypes.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

class TextDecoder;

// Text that comes in pieces, kept as it will be stored: blank runs made one
// blank, trimmed, ending at a NUL (kNulStandIn), and never longer than what
// decides the cut to the caller's length.
class TextCollector {
public:
    explicit TextCollector(std::size_t longest) : longest_(longest) {}

    void Append(std::string_view piece);
    std::string Text() const;
    void Clear();

private:
    std::size_t longest_;
    std::string text_;
    bool blank_ = false;
    bool ended_ = false;
};

// Collects the sites of one file:
// - a URL ends at a NUL; an empty one makes no site; place: URLs (a
//   browser's internal queries) are left out (notWebAddress), and so are
//   URLs longer than the caller keeps (tooLong: a cut URL is a broken link)
//   and URLs that an earlier site has (duplicates);
// - a name is cut to what the caller keeps, before a character that would
//   not fit whole; without one, the URL is the name;
// - the sites' texts cost, each priced by the caller's textCost, at most the
//   caller's budget, else EOutOfMemory SBookmarksTooLarge.
// A store whose parts come in another order than the browser shows them
// gives each site a slot (a root folder): the sites come out slot by slot,
// each slot in the order they came, and a URL is the first one's in that
// order.
class SiteSink {
public:
    explicit SiteSink(const BookmarkLimits& limits, std::size_t slots = 0);
    ~SiteSink();

    // A URL as the parser gives it (UTF-8, a NUL as kNulStandIn): the URL to
    // keep, or none when it makes no site (counted as it says above).
    std::optional<std::string> TakeUrl(std::string_view url);
    // A site whose URL TakeUrl gave and whose name a TextCollector made.
    void Add(std::string name, std::string url);
    // Name and URL as a browser's store holds them, UTF-8 that may be
    // invalid (each such byte becomes U+FFFD) and may hold NULs; into one
    // of the slots the sink was made with, if any.
    void AddStored(std::string_view name, std::string_view url, std::size_t slot = 0);
    // Something that the file holds and that makes no site (the entries of a
    // store are counted as they are read).
    void CountRead() { ++result_.read; }

    const BookmarkLimits& Limits() const { return limits_; }
    ImportedSites Finish();

private:
    void Charge(const ImportedSite& site);
    // Takes the site unless an earlier one has its URL (counted).
    void KeepFirstOfUrl(ImportedSite site);

    struct UrlHash {
        const std::vector<ImportedSite>* sites;
        std::size_t operator()(std::size_t i) const;
    };
    struct UrlEqual {
        const std::vector<ImportedSite>* sites;
        bool operator()(std::size_t a, std::size_t b) const;
    };

    BookmarkLimits limits_;
    std::int64_t cost_ = 0;
    ImportedSites result_;
    // The URLs taken so far, as indices of their sites.
    std::unordered_set<std::size_t, UrlHash, UrlEqual> urls_;
    std::unique_ptr<TextDecoder> decoder_; // AddStored's
    std::string decoded_;
    TextCollector name_;
    std::vector<std::vector<ImportedSite>> slots_;
};
