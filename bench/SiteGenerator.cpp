/*
 * Builds repeatable lists of site names and URLs from a seed. One generator is passed by reference
 * through all the helpers, so each draw depends on how many came before it. Adding, dropping or
 * reordering a draw, or editing a word table, therefore changes the sites that follow. With the
 * same seed, a shorter list is the beginning of a longer one.
 */
#include "bench/SiteGenerator.h"

#include <array>
#include <string_view>

namespace {

// A small generator of our own: the standard distributions differ between
// library releases, and the bytes must not.
class SplitMix64 {
public:
    explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
    std::uint64_t Next()
    {
        // The state only steps by a constant, wrapping at 64 bits; the mixing works on a copy and
        // never feeds back into it.
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [lo, hi].
    int Between(int lo, int hi)
    {
        // Needs lo <= hi. For 10 and 40 the remainder is taken by 31, giving 0 to 30, and so 10 to
        // 40.
        return lo + static_cast<int>(Next() % static_cast<std::uint64_t>(hi - lo + 1));
    }

private:
    std::uint64_t state_;
};

// Each word must begin with a lowercase ASCII letter, because MakeName capitalises it by
// arithmetic. A word listed twice is drawn twice as often.
constexpr std::array<std::string_view, 96> kWords = {
    "news",    "daily",   "home",    "garden",  "travel",  "guide",   "music",   "store",
    "online",  "free",    "best",    "city",    "world",   "market",  "photo",   "video",
    "cook",    "recipe",  "health",  "sport",   "game",    "review",  "forum",   "blog",
    "open",    "source",  "code",    "library", "school",  "learn",   "book",    "shop",
    "weather", "map",     "bank",    "money",   "car",     "parts",   "auto",    "film",
    "movie",   "radio",   "tech",    "linux",   "software","tools",   "design",  "art",
    "museum",  "history", "science", "space",   "nature",  "animal",  "pet",     "dog",
    "cat",     "fish",    "bike",    "run",     "fitness", "food",    "wine",    "coffee",
    "tea",     "hotel",   "flight",  "train",   "ticket",  "event",   "club",    "team",
    "family",  "kids",    "toy",     "craft",   "paper",   "print",   "mail",    "chat",
    "social",  "job",     "career",  "office",  "house",   "rent",    "local",   "county",
    "state",   "public",  "archive", "data",    "report",  "paper",   "page",    "info",
};
constexpr std::array<std::string_view, 8> kDomains = {".com", ".org", ".net", ".de",
                                                      ".co.uk", ".info", ".io", ".fr"};

std::string_view Word(SplitMix64& rng)
{
    return kWords[static_cast<std::size_t>(rng.Next() % kWords.size())];
}

std::string MakeName(SplitMix64& rng)
{
    const auto length = static_cast<std::size_t>(rng.Between(10, 40));
    std::string name;
    // Runs until the name is at least long enough; the resize below then cuts it to the exact
    // length, often inside a word.
    while (name.size() < length) {
        if (!name.empty())
            name += rng.Between(0, 5) == 0 ? " - " : " ";
        std::string word(Word(rng));
        word[0] = static_cast<char>(word[0] - 'a' + 'A');
        name += word;
    }
    name.resize(length);
    // The cut can fall right after a space: "Home City Guide" cut to 10 bytes ends in one and
    // becomes "Home Citys", still 10 bytes.
    if (name.back() == ' ')
        name.back() = 's';
    return name;
}

std::string MakeUrl(SplitMix64& rng)
{
    const auto length = static_cast<std::size_t>(rng.Between(20, 120));
    std::string url = rng.Between(0, 3) == 0 ? "http://" : "https://";
    if (rng.Between(0, 1) == 0)
        url += "www.";
    url += Word(rng);
    if (rng.Between(0, 1) == 0)
        url += Word(rng);
    url += kDomains[static_cast<std::size_t>(rng.Next() % kDomains.size())];
    url += '/';
    while (url.size() < length) {
        // Four of the six values reach the default, so most steps add a word, followed by a dash
        // one time in three.
        switch (rng.Between(0, 5)) {
        case 0:
            url += "?id=" + std::to_string(rng.Between(1, 99999));
            break;
        case 1:
            url += std::to_string(rng.Between(1995, 2024)) + "/";
            break;
        default:
            url += Word(rng);
            url += rng.Between(0, 2) == 0 ? "-" : "/";
        }
    }
    url.resize(length);
    return url;
}

} // namespace

std::vector<GeneratedSite> GenerateSites(int count, std::uint64_t seed)
{
    SplitMix64 rng(seed);
    std::vector<GeneratedSite> sites;
    // The count must not be negative, as the cast would turn it into a huge size.
    sites.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        GeneratedSite site;
        site.name = MakeName(rng);
        site.url = MakeUrl(rng);
        sites.push_back(std::move(site));
    }
    return sites;
}

std::size_t TextBytes(const std::vector<GeneratedSite>& sites)
{
    std::size_t n = 0;
    for (const GeneratedSite& s : sites)
        n += s.name.size() + s.url.size();
    return n;
}
