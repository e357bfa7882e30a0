/*
 * Checks what LaunchBrowser asks of the shell without starting a browser. The fixture installs a
 * recorder that collects the requests, and the tests compare their fields. The parameters are the
 * switch, a blank, the target exactly as given and a closing blank.
 */
#include "export/LaunchBrowser.h"

#include "platform/Shell.h"

#include <gtest/gtest.h>

#include <QWidget>

#include <string>
#include <vector>

namespace {

// Records every shell request instead of starting anything.
class LaunchBrowserRequest : public ::testing::Test {
protected:
    // The callback fills requests, which is constructed later and destroyed earlier than the
    // recorder, so launches belong in the test bodies.
    ScopedShellRecorder recorder{[this](const ShellRequest& r) { requests.push_back(r); }};

    void ExpectOneRequest(const std::string& parameters)
    {
        // Fatal, because the next line reads the first element.
        ASSERT_EQ(requests.size(), 1u);
        const ShellRequest& r = requests[0];
        EXPECT_EQ(r.owner, &mainWindow);
        EXPECT_TRUE(r.hasOperation);
        EXPECT_EQ(r.operation, "open");
        EXPECT_EQ(r.file, "iexplore.exe");
        EXPECT_EQ(r.parameters, parameters);
        EXPECT_FALSE(r.hasDirectory);
        EXPECT_EQ(r.showCommand, SW_SHOWNORMAL);
        EXPECT_EQ(r.showCommand, 1);
    }

    QWidget mainWindow;
    std::vector<ShellRequest> requests;
};

TEST_F(LaunchBrowserRequest, UrlTarget)
{
    LaunchBrowser(&mainWindow, "http://example.com/page?a=1&b=2");
    ExpectOneRequest("-new http://example.com/page?a=1&b=2 ");
}

TEST_F(LaunchBrowserRequest, PathTargetWithBlanksGoesInUnquoted)
{
    LaunchBrowser(&mainWindow, "/home/me/My Sites/sites \"new\".html");
    ExpectOneRequest("-new /home/me/My Sites/sites \"new\".html ");
}

TEST_F(LaunchBrowserRequest, EmptyUrlGivesTheSwitchAndOneMoreBlank)
{
    LaunchBrowser(&mainWindow, "");
    ExpectOneRequest("-new  ");
    // Four characters of "-new", two blanks and nothing between them.
    EXPECT_EQ(requests[0].parameters.size(), 6u);
}

TEST_F(LaunchBrowserRequest, EachLaunchStandsAlone)
{
    LaunchBrowser(&mainWindow, "http://a/");
    LaunchBrowser(&mainWindow, "http://a/");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].parameters, "-new http://a/ ");
    EXPECT_EQ(requests[1].parameters, "-new http://a/ ");
}

} // namespace
