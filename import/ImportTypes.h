// What every reader of the import shares: the site it gives, the counts
// beside the sites, the caller's limits and the one progress hook.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// One site as read: its name and URL as the bytes to store.
struct ImportedSite {
    std::string name;
    std::string url;
    bool operator==(const ImportedSite&) const = default;
};

// What a reader gives: the sites in the file's order, and what it left out.
struct ImportedSites {
    std::vector<ImportedSite> sites;
    std::size_t read = 0;          // entries the file gave, kept or left out
    std::size_t duplicates = 0;    // left out: their URL came earlier in the file
    std::size_t tooLong = 0;       // left out: their URL is longer than the caller keeps
    std::size_t notWebAddress = 0; // left out: a browser's own query (place:), no page
    bool damaged = false;          // the file could not be read past these
};

// What the caller keeps of the sites, as plain values: a reader applies
// them while it reads, so that no file makes it hold more.
struct BookmarkLimits {
    std::size_t longestText = 0; // bytes of one text
    std::int64_t budget = 0;     // what all the sites' texts may cost
    std::int64_t (*textCost)(std::size_t bytes) = nullptr; // one text's price against the budget
};

// Told how far a read is (bytes of the file, or steps of its work, against
// what all of it comes to); false stops the read, which then raises EAbort.
using ImportProgress = std::function<bool(std::int64_t read, std::int64_t size)>;

// The error of the memory bound, EOutOfMemory with this text.
extern const char* const SBookmarksTooLarge;
