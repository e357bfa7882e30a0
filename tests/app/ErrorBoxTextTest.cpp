// The error box's "." rule and the fatal box's text.
#include "platform/Exceptions.h"
#include "app/ReportError.h"

#include <gtest/gtest.h>

// A last character whose code is above '.' (0x2E) gains a period; '.' itself, lower ones such as
// ')' (0x29) or '-' (0x2D), and an empty message stay unchanged.
TEST(ErrorBoxText, APeriodFollowsCharactersAboveTheFullStop)
{
    struct {
        const char* message;
        const char* shown;
    } cases[] = {
        {"Stream read error", "Stream read error."},      // letter
        {"Error 42", "Error 42."},                        // digit
        {"Are you sure?", "Are you sure?."},              // '?' is above '.'
        {"List index out of bounds (0)", "List index out of bounds (0)"}, // ')'
        {"Done.", "Done."},
        {"trailing blank ", "trailing blank "},
        {"wow!", "wow!"},
        {"dash-", "dash-"},
        {"", ""},
        {"Caf\xC3\xA9", "Caf\xC3\xA9."},                  // UTF-8: its first byte counts
    };
    // The quotes around the message make a trailing blank or an empty case visible in a failure.
    for (const auto& c : cases)
        EXPECT_EQ(ErrorBoxText(c.message), c.shown) << '"' << c.message << '"';
}

TEST(ErrorBoxText, TheFatalBoxNamesTheClass)
{
    EXPECT_EQ(FatalErrorText(EFCreateError("Cannot create file \"x\". Is a directory")),
              "Exception EFCreateError: Cannot create file \"x\". Is a directory.");
    // A standard exception appears under a Delphi-style class name, followed by its what() text
    // and the same closing period.
    EXPECT_EQ(FatalErrorText(std::bad_alloc()), "Exception EOutOfMemory: std::bad_alloc.");
}
