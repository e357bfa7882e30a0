// Reading a bookmarks file by its path: the program's own messages for a file
// that cannot be opened or read, and no wait on a file that is none.
#include "import/BookmarkFile.h"
#include "tests/import/RecordLimits.h"
#include "tests/platform/FaultyFileSystem.h"
#include "tests/import/ImportDriver.h"

#include "platform/Exceptions.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

std::string Bookmarks(int links)
{
    std::string html = "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<DL><p>\n";
    for (int i = 0; i < links; ++i)
        html += "<DT><A HREF=\"https://site" + std::to_string(i) + ".example/\">Site " + std::to_string(i) +
                "</A>\n";
    return html + "</DL><p>\n";
}

void WriteText(const std::string& path, const std::string& text) { WriteFileBytes(path, Bytes(text.begin(), text.end())); }

template <typename Error>
std::string MessageOf(const std::string& path)
{
    try {
        ReadBookmarksFile(path, RecordLimits());
    } catch (const Error& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("another error: ") + e.what();
    }
    return "no error";
}

TEST(BookmarkFileErrors, AFileThatCannotBeOpenedGivesTheProgramsMessage)
{
    TempDir dir;
    EXPECT_EQ(MessageOf<EFOpenError>(dir.File("missing.html")),
              "Cannot open file \"" + dir.File("missing.html") + "\". No such file or directory");
    EXPECT_EQ(MessageOf<EFOpenError>(dir.Path()), "Cannot open file \"" + dir.Path() + "\". Is a directory");
}

TEST(BookmarkFileErrors, AFifoIsRefusedWithoutWaitingForAWriter)
{
    TempDir dir;
    const std::string fifo = dir.File("pipe.html");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // In a process of its own: an open that waited would hang this test.
    const std::string command = "timeout 20 " + std::string(IMPORT_DRIVER) + " '" + fifo + "' 1000000";
    std::FILE* out = ::popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    char line[512] = {};
    std::string text;
    while (std::fgets(line, sizeof line, out))
        text += line;
    EXPECT_EQ(::pclose(out), 0) << "timed out or failed";
    EXPECT_NE(text.find("Cannot open file \"" + fifo + "\". Invalid argument"), std::string::npos) << text;
}

TEST(BookmarkFileErrors, AFileTheUserMayNotReadGivesTheProgramsMessage)
{
    TempDir dir;
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0); // nobody may look into the folder
    const std::string path = dir.File("private.html");
    WriteText(path, Bookmarks(3));
    ASSERT_EQ(::chmod(path.c_str(), 0), 0); // not even for its owner, when the tests do not run as root
    const DriverRun run = RunImportDriver(path, kDefaultLoadMemoryLimit, RunAs::Unprivileged);
    EXPECT_EQ(run.outcome, "EFOpenError");
    EXPECT_EQ(run.message, "Cannot open file \"" + path + "\". Permission denied");
    // And readable, the same file gives its sites to the same user.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    EXPECT_EQ(RunImportDriver(path, kDefaultLoadMemoryLimit, RunAs::Unprivileged).sites, 3u);
}

TEST(BookmarkFileErrors, EveryFailingReadIsAReadErrorAndAShortOneIsRetried)
{
    TempDir dir;
    const std::string path = dir.File("bookmarks.html");
    WriteText(path, Bookmarks(4000)); // several blocks, read in every pass
    int reads = 0;
    {
        FaultyFileSystem counting;
        ScopedFileSystem scoped(counting);
        ASSERT_EQ(ReadBookmarksFile(path, RecordLimits()).sites.size(), 4000u);
        reads = counting.Calls("read");
    }
    ASSERT_GT(reads, 6);
    for (int n = 1; n <= reads; ++n) {
        SCOPED_TRACE("read " + std::to_string(n));
        {
            FaultyFileSystem faulty({{"read", n, Fault::Fail, EIO}});
            ScopedFileSystem scoped(faulty);
            EXPECT_EQ(MessageOf<EReadError>(path), "Stream read error");
            EXPECT_TRUE(faulty.OpenDescriptors().empty());
        }
        FaultyFileSystem faulty({{"read", n, Fault::Short, EIO}});
        ScopedFileSystem scoped(faulty);
        EXPECT_EQ(ReadBookmarksFile(path, RecordLimits()).sites.size(), 4000u);
    }
}

} // namespace
