// Hostile bookmarks files cost no more time and memory than the reader's
// bounds allow: each is read by a driver process of its own, which reports
// its time and its peak resident size; and none makes the parser print.
#include "ImportDriver.h"
#include "MemoryProbe.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <string>

namespace {

constexpr std::uint64_t kMiB = 1 << 20;

// Writes `piece` again and again until `bytes` are written.
void Repeat(std::ostream& out, const std::string& piece, std::uint64_t bytes)
{
    std::string block;
    while (block.size() < kMiB)
        block += piece;
    for (std::uint64_t written = 0; written < bytes; written += block.size())
        out.write(block.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), bytes - written)));
}

struct HostileCase {
    const char* label;
    std::function<void(std::ostream&)> write;
    std::int64_t memoryLimit;
    std::string outcome;
    std::size_t sites;   // 0: any number
    double maxGrowthMiB;
};

const std::string kFirst = "<DT><A HREF=\"https://first.example/\">First</A>\n";

std::vector<HostileCase> Cases()
{
    const std::int64_t defaultLimit = std::int64_t(1) << 30;
    return {
        // End tags that close nothing, and body tags after the first, are
        // markup the parser reports nothing of: it holds such a run whole
        // (to kMaxHeldMarkup).
        {"nested a million deep, then unmatched end tags and body tags",
         [](std::ostream& out) {
             Repeat(out, "<DL>", 4 * kMiB);
             Repeat(out, "</b>", 8 * kMiB);
             Repeat(out, "<body>", 3 * kMiB);
             out << kFirst;
         },
         defaultLimit, "ok", 1, 48},
        {"100 MB of links without text, all one URL",
         [](std::ostream& out) { Repeat(out, "<a href=x></a>", 100 * kMiB); }, defaultLimit, "ok", 1, 16},
        {"an attribute whose quote never closes, 100 MB",
         [](std::ostream& out) {
             out << kFirst << "<DT><A HREF=\"https://second.example/\" ICON=\"data:image/png;base64,";
             Repeat(out, "iVBORw0KGgo", 100 * kMiB);
         },
         defaultLimit, "ok", 2, 80},
        {"a comment that never ends, 100 MB",
         [](std::ostream& out) {
             out << kFirst << "<!-- ";
             Repeat(out, "a comment ", 100 * kMiB);
         },
         defaultLimit, "ok", 1, 80},
        {"an 8 MB favicon between links",
         [](std::ostream& out) {
             out << kFirst << "<DT><A HREF=\"https://icon.example/\" ICON=\"data:image/png;base64,";
             Repeat(out, "iVBORw0KGgo", 8 * kMiB);
             out << "\">Icon</A>\n<DT><A HREF=\"https://after.example/\">After</A>\n";
         },
         defaultLimit, "ok", 3, 40},
        {"a name of 50 MB", [](std::ostream& out) {
             out << "<DT><A HREF=\"https://long-name.example/\">";
             Repeat(out, "name &amp; more ", 50 * kMiB);
             out << "</A>\n";
         },
         defaultLimit, "ok", 1, 16},
        {"links beyond the memory bound",
         [](std::ostream& out) {
             for (int i = 0; i < 2000000; ++i)
                 out << "<a href=" << i << ">\n";
         },
         std::int64_t(64) << 20, "EOutOfMemory", 0, 64 * 1.5 + 16},
        {"20 MB of random bytes, NULs and broken UTF-8 among them, with links between",
         [](std::ostream& out) {
             std::mt19937 random(20240611);
             std::string block(64 * 1024, '\0');
             for (int i = 0; i < 320; ++i) {
                 for (char& c : block)
                     c = static_cast<char>(random());
                 out.write(block.data(), static_cast<std::streamsize>(block.size()));
                 out << "\"'>-->" << "<a href=\"https://r" << i << ".example/\">n\xFF" << '\0' << "x</a>";
             }
         },
         defaultLimit, "ok", 0, 16},
    };
}

TEST(HostileFile, EachStaysWithinItsTimeAndMemory)
{
    TempDir dir;
    const std::string file = dir.File("hostile.html");
    for (const HostileCase& c : Cases()) {
        SCOPED_TRACE(c.label);
        {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            c.write(out);
            ASSERT_TRUE(out.good());
        }
        const DriverRun run = RunImportDriver(file, c.memoryLimit);
        std::printf("  %s: %s, %zu sites, %zu duplicates, %.2f s, peak growth %.1f MiB\n", c.label,
                    run.outcome.c_str(), run.sites, run.duplicates, run.seconds, PeakGrowthMiB(run));
        EXPECT_EQ(run.outcome, c.outcome) << run.message;
        if (c.sites > 0) {
            EXPECT_EQ(run.sites, c.sites);
        }
        EXPECT_EQ(run.stderrText, "");
        // Linear work: seconds on a shared machine, in any build. Quadratic
        // work on these files would take hours.
        EXPECT_LT(run.seconds, 120.0);
        if (kMeasureMemory) {
            EXPECT_LT(PeakGrowthMiB(run), c.maxGrowthMiB);
        }
    }
}

} // namespace
