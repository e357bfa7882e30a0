/*
 * Runs the import driver through the shell and turns its output into a DriverRun: the first line
 * holds the figures, the second the message. Both lines are read before pclose waits for the exit,
 * and the stderr file only after it, when the process has finished writing.
 */
#include "tests/import/ImportDriver.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <unistd.h>

DriverRun RunImportDriver(const std::string& file, std::int64_t memoryLimit, RunAs who, const std::string& reader)
{
    TempDir scratch;
    const std::string errFile = scratch.File("stderr");
    // A reader that hangs fails here, killed, instead of holding up the suite.
    std::string command = std::string(IMPORT_DRIVER) + " '" + file + "' " + std::to_string(memoryLimit) + " '" + reader + "'";
    if (who == RunAs::Unprivileged && ::geteuid() == 0) {
        std::string asNobody;
        for (const std::string& arg : AsNobody({}))
            asNobody += arg + " ";
        command = asNobody + command;
    }
    // Longer than the 120 seconds HostileFileTest allows, so a read of 130 seconds still reports
    // its time.
    command = "timeout 150 " + command;
    // The shell opens this file before the command starts, so a driver run as nobody needs no
    // right to the folder.
    command += " 2>'" + errFile + "'";
    DriverRun run;
    std::FILE* out = ::popen(command.c_str(), "r");
    if (!out) {
        ADD_FAILURE() << "cannot start " << command;
        return run;
    }
    char line[512] = {};
    const bool got = std::fgets(line, sizeof line, out) != nullptr;
    std::istringstream(line) >> run.outcome >> run.sites >> run.duplicates >> run.tooLong >> run.rssBeforeKiB >>
        run.peakKiB >> run.seconds;
    if (std::fgets(line, sizeof line, out)) {
        run.message = line;
        if (!run.message.empty() && run.message.back() == '\n')
            run.message.pop_back();
    }
    EXPECT_EQ(::pclose(out), 0) << command;
    EXPECT_TRUE(got) << command;
    const Bytes err = ReadFileBytes(errFile);
    run.stderrText.assign(err.begin(), err.end());
    return run;
}

double PeakGrowthMiB(const DriverRun& run)
{
    return static_cast<double>(run.peakKiB - run.rssBeforeKiB) / 1024.0;
}
