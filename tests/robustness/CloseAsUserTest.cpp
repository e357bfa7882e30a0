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
    const Bytes whole = ListFile(list, true);
    Bytes damaged = whole;
    damaged.resize(whole.size() / 2);

    std::string db, home; // of the case at hand
    const std::string cannot = "box Cannot create file \"%s\". Permission denied.";
    const struct {
        const char* name;
        const char* change;
        bool damaged;
        // The start of each line the program prints, in order; %s is the
        // database, %h nobody's home.
        std::vector<std::string> lines;
    } cases[] = {
        {"nothing changed", "none", false, {cannot, "ended"}},
        {"an Add that was not saved", "add", false, {cannot, cannot, "open"}},
        {"a rename in place", "rename", false, {cannot, "open"}},
        // Nothing is lost by ending: the file holds all that was read. The
        // close's save first keeps the damaged file in nobody's data folder
        // (the folder beside it refuses the copy) and says so.
        {"damaged, nothing changed", "none", true,
         {"box Stream read error.",
          "box \"%s\" could not be read whole when Quorvel started. Before saving over it, Quorvel kept a copy of it "
          "as \"%h/.local/share/quorvel/kept/",
          cannot, "ended"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir.File(std::to_string(&c - cases));
        home = folder + "-home";
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0); // root's: nobody may not write it
        ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
        ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);
        db = folder + "//sitedb.dat";
        const Bytes bytes = c.damaged ? damaged : whole;
        WriteFileBytes(db, bytes);
        ASSERT_EQ(::chmod(db.c_str(), 0644), 0); // root's: nobody may read it, not write it

        std::vector<std::string> command = {"env", "HOME=" + home, "XDG_DATA_HOME=", "XDG_RUNTIME_DIR="};
        for (std::string& arg : AsNobody({CLOSE_DRIVER, folder, c.change}))
            command.push_back(std::move(arg));
        const Finished run = RunToEnd(command);
        EXPECT_TRUE(run.Succeeded()) << run.output;
        const std::vector<std::string> lines = ProgramLines(run.output);
        ASSERT_EQ(lines.size(), c.lines.size()) << run.output;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            std::string start = c.lines[i];
            for (const auto& [mark, value] : {std::pair<std::string, std::string>{"%s", db}, {"%h", home}})
                if (const std::size_t at = start.find(mark); at != std::string::npos)
                    start.replace(at, 2, value);
            EXPECT_EQ(lines[i].compare(0, start.size(), start), 0) << lines[i] << "\ndoes not start with\n" << start;
        }
        EXPECT_EQ(ReadFileBytes(db), bytes);
        EXPECT_EQ(ListDir(folder), std::vector<std::string>{"sitedb.dat"});
    }
}

} // namespace
