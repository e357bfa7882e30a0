// Hostile bookmarks files cost no more time and memory than the reader's
// bounds allow: each is read by a driver process of its own, which reports
// its time and its peak resident size; and none makes the parser print.
#include "tests/import/ImportDriver.h"
#include "tests/support/MemoryProbe.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

namespace {

constexpr std::uint64_t kMiB = 1 << 20;

// Under the sanitizers every allocation, the parser's too, costs many times
// more: there the large files are a quarter of their size, which still shows
// quadratic work (and memory is not measured there).
constexpr std::uint64_t kLarge = (kMeasureMemory ? 100 : 25) * kMiB;
// A file read only up to the memory bound: a gigabyte.
constexpr std::uint64_t kHuge = (kMeasureMemory ? 1024 : 256) * kMiB;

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
    const char* name; // of the test
    const char* label;
    std::function<void(std::ostream&)> write;
    std::int64_t memoryLimit;
    std::string outcome;
    std::size_t sites;   // 0: any number
    double maxGrowthMiB;
    const char* reader = "bookmarks page";
};

const std::string kFirst = "<DT><A HREF=\"https://first.example/\">First</A>\n";

std::uintmax_t ReadFileSize(const std::string& path) { return std::filesystem::file_size(path); }

std::vector<HostileCase> Cases()
{
    const std::int64_t defaultLimit = std::int64_t(1) << 30;
    return {
        // End tags that close nothing, and body tags after the first, are
        // markup the parser reports nothing of: it holds such a run whole
        // (to kMaxHeldMarkup).
        {"DeepNesting", "nested a million deep, then unmatched end tags and body tags",
         [](std::ostream& out) {
             Repeat(out, "<DL>", kLarge / 25);
             Repeat(out, "</b>", kLarge / 12);
             Repeat(out, "<body>", kLarge / 33);
             out << kFirst;
         },
         defaultLimit, "ok", 1, 48},
        {"TextlessLinks", "links without text, all one URL",
         [](std::ostream& out) { Repeat(out, "<a href=x></a>", kLarge); }, defaultLimit, "ok", 1, 16},
        {"UnclosedAttribute", "an attribute whose quote never closes",
         [](std::ostream& out) {
             out << kFirst << "<DT><A HREF=\"https://second.example/\" ICON=\"data:image/png;base64,";
             Repeat(out, "iVBORw0KGgo", kLarge);
         },
         defaultLimit, "ok", 2, 80},
        {"UnclosedComment", "a comment that never ends",
         [](std::ostream& out) {
             out << kFirst << "<!-- ";
             Repeat(out, "a comment ", kLarge);
         },
         defaultLimit, "ok", 1, 80},
        {"BigFavicon", "an 8 MB favicon between links",
         [](std::ostream& out) {
             out << kFirst << "<DT><A HREF=\"https://icon.example/\" ICON=\"data:image/png;base64,";
             Repeat(out, "iVBORw0KGgo", 8 * kMiB);
             out << "\">Icon</A>\n<DT><A HREF=\"https://after.example/\">After</A>\n";
         },
         defaultLimit, "ok", 3, 40},
        {"HugeName", "a name of half the size",
         [](std::ostream& out) {
             out << "<DT><A HREF=\"https://long-name.example/\">";
             Repeat(out, "name &amp; more ", kLarge / 2);
             out << "</A>\n";
         },
         defaultLimit, "ok", 1, 16},
        {"BeyondTheMemoryBound", "links beyond the memory bound",
         [](std::ostream& out) {
             for (int i = 0; i < 2000000; ++i)
                 out << "<a href=" << i << ">\n";
         },
         std::int64_t(64) << 20, "EOutOfMemory", 0, 64 * 1.5 + 16},
        {"RandomBytes", "random bytes, NULs and broken UTF-8 among them, with links between",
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
        // The JSON readers: what one node may hold, the nesting and the sites
        // are bounded; a file beyond them ends there or fails, whatever its size.
        {"ChromiumBeyondTheMemoryBound", "a Chromium file of a gigabyte, links beyond the memory bound",
         [](std::ostream& out) {
             out << R"({"checksum":"0","roots":{"bookmark_bar":{"children":[)";
             Repeat(out, R"({"id":"1","name":"Site","type":"url","url":"http://site.example/page"},)", kHuge);
         },
         std::int64_t(64) << 20, "EOutOfMemory", 0, 64 * 1.5 + 16, "Chromium bookmarks"},
        {"ChromiumHugeName", "a Chromium node whose name never ends",
         [](std::ostream& out) {
             out << R"({"roots":{"bookmark_bar":{"children":[{"name":"A","type":"url","url":"http://a/"},{"name":")";
             Repeat(out, "name ", kLarge);
         },
         defaultLimit, "ok", 1, 48, "Chromium bookmarks"},
        {"ChromiumDeepNesting", "Chromium folders nested a million deep",
         [](std::ostream& out) {
             out << R"({"roots":{"bookmark_bar":{"children":[{"name":"A","type":"url","url":"http://a/"},)";
             Repeat(out, R"({"type":"folder","children":[)", kLarge / 4);
         },
         defaultLimit, "ok", 1, 16, "Chromium bookmarks"},
        {"FirefoxBackupOfAHugeSize", "a Firefox backup that claims 4 GB of JSON",
         [](std::ostream& out) { out << std::string("mozLz40\0\xF0\xFF\xFF\xFF", 12) << std::string(1000, 'x'); },
         defaultLimit, "EOutOfMemory", 0, 4, "Firefox bookmarks backup, compressed"},
    };
}

void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.label; }

class HostileFile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileFile, StaysWithinItsTimeAndMemory)
{
    const HostileCase& c = GetParam();
    TempDir dir;
    const std::string file = dir.File("hostile.html");
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        c.write(out);
        ASSERT_TRUE(out.good());
    }
    const DriverRun run = RunImportDriver(file, c.memoryLimit, RunAs::ThisUser, c.reader);
    std::printf("  %s, %.0f MB: %s, %zu sites, %zu duplicates, %.2f s, peak growth %.1f MiB\n", c.label,
                static_cast<double>(ReadFileSize(file)) / 1e6, run.outcome.c_str(), run.sites, run.duplicates,
                run.seconds, PeakGrowthMiB(run));
    EXPECT_EQ(run.outcome, c.outcome) << run.message;
    if (c.sites > 0) {
        EXPECT_EQ(run.sites, c.sites);
    }
    EXPECT_EQ(run.stderrText, "");
    // Linear work: seconds on a shared machine, in any build. Quadratic work
    // on these files would take hours.
    EXPECT_LT(run.seconds, 120.0);
    if (kMeasureMemory) {
        EXPECT_LT(PeakGrowthMiB(run), c.maxGrowthMiB);
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, HostileFile, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

} // namespace
