// How far a long read of a file is, as the site database's commands tell it.
#pragma once

#include <cstdint>

// Shown to the user with a way to stop the read; gone when the read ends.
class TReadProgress {
public:
    virtual ~TReadProgress() = default;
    // done of total bytes; false once the user asked to stop.
    virtual bool Reached(std::int64_t done, std::int64_t total) = 0;
};
