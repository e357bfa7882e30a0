/*
 * Writes small shell scripts into a folder, points PATH where a test wants it, and reads back what
 * a script recorded. A recording stub and RecordedArguments meet in one output folder: the stub
 * writes its argument files first and the count last, and the reader waits for the count before it
 * opens the others.
 */
#include "tests/support/ShellTestSupport.h"

#include "tests/support/TestSupport.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <thread>

// PATH belongs to the whole process, so nested objects must end in reverse order to bring back the
// first value.
ScopedPath::ScopedPath(const std::string& value)
{
    if (const char* old = std::getenv("PATH")) {
        old_ = old;
        // Keeps a PATH that was unset apart from one that was empty, so that the destructor
        // restores the right one.
        had_ = true;
    }
    setenv("PATH", value.c_str(), 1);
}

ScopedPath::~ScopedPath()
{
    if (had_)
        setenv("PATH", old_.c_str(), 1);
    else
        unsetenv("PATH");
}

namespace {

std::string MakeExecutable(const std::string& path, const std::string& text)
{
    WriteFileBytes(path, Bytes(text.begin(), text.end()));
    chmod(path.c_str(), 0755);
    return path;
}

} // namespace

// The script calls its tools by full path, because PATH may hold nothing but the stub's folder.
// outFolder stands in single quotes and so must not contain one. printf '%s' adds no newline, so
// arguments read back exactly.
std::string WriteRecordingStub(const std::string& folder, const std::string& name,
                               const std::string& outFolder, bool waitForGo)
{
    // Arguments are only ever expanded inside double quotes: the stub treats
    // them as data, as the program it stands for would.
    std::string script = "#!/bin/sh\n"
                         "out='" + outFolder + "'\n"
                         "echo $$ > \"$out/pid.tmp\" && /bin/mv \"$out/pid.tmp\" \"$out/pid\"\n"
                         "/bin/ls -l /proc/$$/fd > \"$out/fds\"\n"
                         "i=0\n"
                         "for a in \"$@\"; do\n"
                         "  i=$((i+1))\n"
                         "  printf '%s' \"$a\" > \"$out/arg.$i\"\n"
                         "done\n";
    // 200 rounds of 0.05 s make the 10 s limit, after which the stub goes on without the go file.
    if (waitForGo)
        script += "n=0\n"
                  "while [ ! -e \"$out/go\" ] && [ $n -lt 200 ]; do /bin/sleep 0.05; n=$((n+1)); done\n";
    // Written under another name and then moved, so a reader that sees the count file finds it
    // complete.
    script += "echo $i > \"$out/count.tmp\" && /bin/mv \"$out/count.tmp\" \"$out/count\"\n";
    return MakeExecutable(folder + "/" + name, script);
}

std::string WriteShellProgram(const std::string& folder, const std::string& name, const std::string& body)
{
    return MakeExecutable(folder + "/" + name, "#!/bin/sh\n" + body + "\n");
}

std::string WriteBrokenProgram(const std::string& folder, const std::string& name)
{
    return MakeExecutable(folder + "/" + name, "#!/nonexistent/interpreter\n");
}

std::string ReadText(const std::string& path)
{
    const Bytes bytes = ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

std::vector<std::string> RecordedArguments(const std::string& outFolder)
{
    if (!WaitUntil([&] { return PathExists(outFolder + "/count"); }, std::chrono::seconds(10),
                   std::chrono::milliseconds(10))) {
        ADD_FAILURE() << "the stub program never finished";
        return {};
    }
    // The file holds the number and a newline, where atoi stops.
    const int count = std::atoi(ReadText(outFolder + "/count").c_str());
    std::vector<std::string> args;
    for (int i = 1; i <= count; ++i)
        args.push_back(ReadText(outFolder + "/arg." + std::to_string(i)));
    return args;
}
