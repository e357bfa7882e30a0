// Generated site lists for the benchmarks: names of 10 to 40 bytes and URLs of
// 20 to 120 bytes made of common words, from a fixed seed, so that every run
// measures the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct GeneratedSite {
    std::string name;
    std::string url;
};

std::vector<GeneratedSite> GenerateSites(int count, std::uint64_t seed = 20240611);

// The bytes of all names and URLs together.
std::size_t TextBytes(const std::vector<GeneratedSite>& sites);
