// The exported page as a real browser sees it: awkward entries must show as
// text and links, never as markup or script.
#include "tests/support/PlainList.h"
#include "export/HtmlExport.h"

#include "tests/support/TestSupport.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <regex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

const char* const kChromium = "/usr/bin/chromium";

// Runs argv with stdout into outPath and stderr discarded; the exit status, or
// -1 when it did not end within the time allowed (it is killed then).
int RunToFile(const std::vector<std::string>& args, const std::string& outPath, std::chrono::seconds limit)
{
    // The pointers borrow the strings of args, which outlive the call. The const_cast is needed
    // because posix_spawn takes char* elements; it does not change the texts.
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    // posix_spawn gets no argument count, so a null pointer has to end the array.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The output goes to a file, not a pipe: the parent only polls for the exit, and a child
    // filling an unread pipe would block until the limit.
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so args must hold at least a full program path as its
    // first element. Its error comes back as the return value, not in errno.
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -2;
    int status = 0;
    // With WNOHANG, waitpid gives 0 while the child still runs. A non-zero result means it was
    // reaped, or that waiting failed, and ends the polling.
    if (!WaitUntil([&] { return waitpid(pid, &status, WNOHANG) != 0; }, limit)) {
        // SIGKILL cannot be caught, so the blocking waitpid that follows ends soon and leaves no
        // zombie behind.
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    // Exit statuses run from 0 to 255, so the negative results stay distinct: -1 for the time
    // limit, -2 for a failed start, -3 for an end by signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
}

// The serialized DOM escapes &, <, > and " (and no-break spaces); undo that.
std::string Unescape(const std::string& text)
{
    static const std::pair<const char*, const char*> entities[] = {
        {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&nbsp;", "\xc2\xa0"}};
    std::string out;
    // One pass from left to right that does not look at its own output again: "&amp;lt;" becomes
    // "&lt;" and stops there. Replacing entity by entity over the whole text could turn it into
    // "<".
    for (std::size_t i = 0; i < text.size();) {
        bool replaced = false;
        if (text[i] == '&') {
            for (const auto& [entity, plain] : entities) {
                if (text.compare(i, std::strlen(entity), entity) == 0) {
                    out += plain;
                    i += std::strlen(entity);
                    replaced = true;
                    break;
                }
            }
        }
        // An ampersand that starts none of the listed entities is copied as it stands.
        if (!replaced)
            out += text[i++];
    }
    return out;
}

// The text of the serialized DOM: tags dropped, entities resolved.
std::string TextOf(const std::string& dom)
{
    // Tags have to go first. Were entities resolved before that, the "&lt;i&gt;" of an entry's
    // name would become "<i>" and be dropped as a tag.
    return Unescape(std::regex_replace(dom, std::regex("<[^>]*>"), ""));
}

TEST(HtmlExportInBrowser, AwkwardEntriesShowAsTextAndLinksAndRunNoScript)
{
    if (access(kChromium, X_OK) != 0)
        GTEST_SKIP() << kChromium << " is not installed, so no browser can load the page";

    // Each script would add an element of a made-up name to the page if it ran;
    // the names are split so that the page's own text never holds them.
    const VectorList sites{
        {"<script>document.body.appendChild(document.createElement('x'+'pwn'))</script>",
         {"http://example.com/a?b=1&c=2"}},
        {"Fish & Chips \"Best\" <i>not italic", {"http://example.com/q?x=\"1\"&y='2'"}},
        {"Caf\xc3\xa9 Z\xc3\xbcrich \xe2\x80\x94 \xce\x95\xce\xbb\xce\xbb\xce\xb7\xce\xbd\xce\xb9\xce\xba\xce\xac "
         "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e",
         {"http://\xe4\xbe\x8b\xe3\x81\x88.jp/\xe3\x83\x91\xe3\x82\xb9?q=\xc3\xbc"}},
        {"Quote \" break",
         {"http://e.com/\"><script>document.body.appendChild(document.createElement('u'+'pwn'))</script>"}},
    };
    TempDir dir;
    const std::string page = dir.File("sites.html");
    SaveExportDocument(page, BuildExportDocument(sites));

    const std::string dumpPath = dir.File("dom.txt");
    // --dump-dom prints the page's tree to stdout after loading, so elements added by a script
    // that ran would show up in it. The profile lies in the temporary folder, apart from the
    // user's own.
    const int status = RunToFile({kChromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                  "--disable-background-networking", "--disable-component-update",
                                  "--disable-sync", "--user-data-dir=" + dir.File("profile"), "--dump-dom",
                                  "file://" + page},
                                 dumpPath, std::chrono::seconds(90));
    ASSERT_EQ(status, 0) << "chromium did not load the page";
    const Bytes dumpBytes = ReadFileBytes(dumpPath);
    const std::string dom(dumpBytes.begin(), dumpBytes.end());
    // The exported frame holds this tag. Without the check, an empty dump or some other page would
    // pass the absence checks below.
    ASSERT_NE(dom.find("<center>"), std::string::npos) << dom;

    EXPECT_EQ(dom.find("<script"), std::string::npos) << dom;
    EXPECT_EQ(dom.find("<xpwn"), std::string::npos) << dom;
    EXPECT_EQ(dom.find("<upwn"), std::string::npos) << dom;
    // The second name holds an "<i>" that must have stayed text.
    EXPECT_EQ(dom.find("<i>"), std::string::npos) << dom;

    const std::string text = TextOf(dom);
    for (int i = 0; i < sites.Count(); ++i)
        EXPECT_NE(text.find(sites.Caption(i)), std::string::npos) << "name " << i << " missing from\n" << text;

    // A quote inside an attribute is serialized as &quot;, so the first bare quote ends the href.
    // Both captures are still escaped and are resolved before comparing.
    const std::regex anchor("<a href=\"([^\"]*)\">([^<]*)</a>");
    std::vector<std::pair<std::string, std::string>> links;
    for (auto it = std::sregex_iterator(dom.begin(), dom.end(), anchor); it != std::sregex_iterator(); ++it)
        links.emplace_back(Unescape((*it)[1].str()), Unescape((*it)[2].str()));
    // Fatal on purpose, since the loop below indexes links by site number.
    ASSERT_EQ(links.size(), static_cast<std::size_t>(sites.Count())) << dom;
    for (int i = 0; i < sites.Count(); ++i) {
        // The dump gives the attribute as written in the page, not a resolved address, so even the
        // non-ASCII URL must match byte for byte.
        EXPECT_EQ(links[i].first, sites.SubItem(i, 0)) << "href of link " << i;
        EXPECT_EQ(links[i].second, sites.SubItem(i, 0)) << "text of link " << i;
    }
}

} // namespace
