// A decompression bomb costs the process no more memory than the load's bound:
// each shape of bomb is loaded by a driver process of its own, whose peak
// resident size is measured against the bound.
#include "tests/robustness/BombFile.h"
#include "tests/support/MemoryProbe.h"
#include "listfile/TListViewExUnit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

namespace {

struct DriverRun {
    std::string outcome;
    long entries = 0;
    long subItems = 0;
    long rssBeforeKiB = 0;
    long peakKiB = 0;
};

DriverRun RunDriver(const std::string& file, std::int64_t limit)
{
    const std::string command = std::string(LOAD_DRIVER) + " '" + file + "' " + std::to_string(limit);
    DriverRun run;
    std::FILE* out = ::popen(command.c_str(), "r");
    if (!out) {
        ADD_FAILURE() << "cannot start " << command;
        return run;
    }
    char line[256] = {};
    const bool got = std::fgets(line, sizeof line, out) != nullptr;
    EXPECT_EQ(::pclose(out), 0) << command;
    EXPECT_TRUE(got) << command;
    std::istringstream(line) >> run.outcome >> run.entries >> run.subItems >> run.rssBeforeKiB >> run.peakKiB;
    return run;
}

// The estimate stays an upper bound of the real growth, with a little room
// for the allocator's pages. Where the texts dominate (255 bytes each) it is
// also no wild over-estimate; for small texts the entry's fixed share depends
// on how the list keeps its entries, so the figures are only shown.
void ExpectGrowthWithinBound(const DriverRun& run, std::int64_t limit, double atLeast = 0)
{
    const double grownBytes = 1024.0 * static_cast<double>(run.peakKiB - run.rssBeforeKiB);
    const double ratio = grownBytes / static_cast<double>(limit);
    ::testing::Test::RecordProperty("peak_growth_per_limit", std::to_string(ratio));
    std::printf("    %ld entries, %ld sub-items, peak growth %.0f MiB = %.2f of the bound\n", run.entries,
                run.subItems, grownBytes / (1 << 20), ratio);
    if (!kMeasureMemory)
        return;
    EXPECT_LE(grownBytes, 1.05 * static_cast<double>(limit) + (8 << 20));
    EXPECT_GE(ratio, atLeast) << "the estimate is far above the real cost";
}

// Enough records for `times` the bound, whatever the shape.
std::uint64_t Repeats(const BombShape& shape, std::int64_t limit, int times)
{
    return static_cast<std::uint64_t>(times) * static_cast<std::uint64_t>(limit) / shape.chunk.size() + 1;
}

const std::string k255 = "255-byte texts";
const std::string kEndless = "one entry with endless sub-items";

TEST(DecompressionBomb, EveryShapeStopsAtTheBoundWithinItsMemory)
{
    TempDir dir;
    const std::int64_t limit = std::int64_t(64) << 20;
    for (const BombShape& shape : BombShapes()) {
        SCOPED_TRACE(shape.name);
        std::printf("  %s\n", shape.name);
        const std::string file = dir.File("bomb.dat");
        WriteBombFile(file, shape, Repeats(shape, limit, 4));
        const DriverRun run = RunDriver(file, limit);
        EXPECT_EQ(run.outcome, "EOutOfMemory");
        if (shape.name == kEndless) {
            // Its name and URL are whole: it stays, with the sub-items read
            // up to the bound.
            EXPECT_EQ(run.entries, 1);
            EXPECT_GT(run.subItems, 1000);
        } else {
            EXPECT_GT(run.entries + run.subItems, 1000);
        }
        ExpectGrowthWithinBound(run, limit, shape.name == k255 ? 0.5 : 0.0);
    }
}

TEST(DecompressionBomb, TheDefaultBoundHoldsAGigabyte)
{
    // Texts of 255 bytes reach the bound with the fewest records (about
    // 0.8 GB inflated); one endless entry shows a cost that grows faster
    // than its texts, should a long entry be moved as it grows.
    TempDir dir;
    for (const BombShape& shape : BombShapes()) {
        if (shape.name != k255 && shape.name != kEndless)
            continue;
        SCOPED_TRACE(shape.name);
        std::printf("  %s\n", shape.name);
        const std::string file = dir.File("bomb.dat");
        const std::uint64_t inflated = WriteBombFile(file, shape, Repeats(shape, kDefaultLoadMemoryLimit, 4));
        EXPECT_LT(ReadFileBytes(file).size() * 100, inflated) << "a bomb: small on disk";
        const DriverRun run = RunDriver(file, kDefaultLoadMemoryLimit);
        EXPECT_EQ(run.outcome, "EOutOfMemory");
        ExpectGrowthWithinBound(run, kDefaultLoadMemoryLimit, shape.name == k255 ? 0.5 : 0.0);
    }
}

TEST(DecompressionBomb, AListWithinTheBoundLoadsWhole)
{
    TempDir dir;
    BombShape shape = BombShapes().front();
    shape.itemCount = 128 * 1000;
    const std::string file = dir.File("big.dat");
    WriteBombFile(file, shape, 1000);
    const DriverRun run = RunDriver(file, std::int64_t(64) << 20);
    EXPECT_EQ(run.outcome, "ok");
    EXPECT_EQ(run.entries, 128000);
    EXPECT_EQ(run.subItems, 128000);
}

} // namespace
