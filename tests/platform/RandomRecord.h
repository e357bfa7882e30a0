// A random record as the list file holds one: a 260-byte caption record and
// a 256-byte URL field, both zero-padded; for the kept stream's tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <string>

inline constexpr std::size_t kRandomRecordSize = 516;

// Writes one into `record` (kRandomRecordSize bytes, all zero).
inline void FillRandomRecord(std::mt19937& rng, std::uint8_t* record)
{
    const std::string caption = "Site " + std::to_string(rng() % 100000);
    const std::string url = "https://www.example" + std::to_string(rng() % 5000) + ".com/path/" +
                            std::to_string(rng()) + (rng() % 3 == 0 ? "/index.html?q=" + std::to_string(rng()) : "");
    std::memcpy(record, caption.data(), caption.size());
    record[256] = 1;
    std::memcpy(record + 260, url.data(), url.size());
}
