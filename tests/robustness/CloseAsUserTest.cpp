// The close of a list that the user may read but not write, for real: the
// whole program runs as the user nobody (setpriv) in a process of its own,
// on a sitedb.dat of root's that nobody may only read. With nothing changed
// since the load, the close's failing save is shown and the program ends;
// with a change that the file lacks, the window stays open. The test runs as
// root (as in CI) and fails when it cannot become nobody.
#include "tests/app/RealWindowSupport.h"
#include "tests/sitedb/ListFixtures.h"

#include <gtest/gtest.h>

#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The driver's lines about the program (boxes and the window), without
// what Qt says on standard error.
std::vector<std::string> ProgramLines(const std::string& output)
{
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("box ", 0) == 0 || line == "open" || line == "ended" || line == "timed out")
            lines.push_back(line);
    return lines;
}

TEST(CloseAsNobody, AReadOnlyListEndsWhenNothingIsLostAndStaysOpenWithChanges)
{
    ASSERT_EQ(::geteuid(), 0u) << "these cases switch to the user nobody and need root to do so; "
                                  "run this test as root (CI does)";
    TempDir dir;
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0711), 0); // nobody must reach the case folders
    const PlainList list = {{"One", {"http://one.example/"}}, {"Two", {"http://two.example/"}}};
    const Bytes bytes = ListFile(list, true);

    const struct {
        const char* change;
        std::vector<std::string> saveFailures; // boxes before the window's state
        const char* window;
    } cases[] = {
        {"none", {"close"}, "ended"},
        {"add", {"add", "close"}, "open"},
        {"rename", {"close"}, "open"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        const std::string folder = dir.File(c.change);
        const std::string home = folder + "-home";
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0); // root's: nobody may not write it
        ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
        ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);
        const std::string db = folder + "/sitedb.dat";
        WriteFileBytes(db, bytes);
        ASSERT_EQ(::chmod(db.c_str(), 0644), 0); // root's: nobody may read it, not write it

        const Finished run = RunToEnd({"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "env",
                                       "HOME=" + home, "XDG_RUNTIME_DIR=", CLOSE_DRIVER, folder, c.change});
        EXPECT_TRUE(run.Succeeded()) << run.output;
        std::vector<std::string> expected;
        for (std::size_t i = 0; i < c.saveFailures.size(); ++i)
            expected.push_back("box Cannot create file \"" + db + "\". Permission denied.");
        expected.push_back(c.window);
        EXPECT_EQ(ProgramLines(run.output), expected) << run.output;
        EXPECT_EQ(ReadFileBytes(db), bytes);
        EXPECT_EQ(ListDir(folder), std::vector<std::string>{"sitedb.dat"});
    }
}

} // namespace
