// Runs import_driver on a file in a process of its own, as this user or, when
// the tests run as root (which file permissions do not stop), as nobody.
#pragma once

#include <cstdint>
#include <string>

struct DriverRun {
    std::string outcome; // "ok" or the error's class
    std::string message;
    std::size_t sites = 0;
    std::size_t duplicates = 0;
    std::size_t tooLong = 0;
    long rssBeforeKiB = 0;
    long peakKiB = 0;
    double seconds = 0;
    std::string stderrText; // what the process printed there: nothing, always
};

enum class RunAs { ThisUser, Unprivileged };

DriverRun RunImportDriver(const std::string& file, std::int64_t memoryLimit, RunAs who = RunAs::ThisUser,
                          const std::string& reader = "bookmarks page");

// The peak resident size that the read added, in MiB.
double PeakGrowthMiB(const DriverRun& run);
