// Add and Update refuse a URL that a site cannot hold whole: a cut URL is a
// broken link. A name is still cut to fit.
#include "tests/sitedb/SiteDatabaseFixture.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// The refusal test compares this notice word for word, the limit of 255 included, so a change to
// the command's text or limit has to be made here too.
const QString kTooLong = QStringLiteral(
    "This URL is too long for a site: a site holds at most 255 bytes of its URL. Nothing was stored.");

// Counts copies of the piece, not bytes: 123 copies of a two-byte letter are 123 characters but
// 246 bytes in UTF-8. A count of zero gives an empty text.
QString Repeat(const QString& piece, int times)
{
    QString text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

// Builds the expected bytes directly, so the expectation does not pass through the text conversion
// under test.
std::string RepeatBytes(const std::string& piece, int times)
{
    std::string bytes;
    for (int i = 0; i < times; ++i)
        bytes += piece;
    return bytes;
}

enum class Command { Add, Update };

TEST_F(SiteDatabaseTest, AUrlThatASiteCannotHoldWholeIsRefused)
{
    const QString http = QStringLiteral("http://x/");             // 9 bytes
    const QString e = QString::fromUtf8("\xC3\xA9");               // two bytes in UTF-8, one in Windows-1252
    // The lone E9 byte is not valid UTF-8. An Update keeps this entry's encoding, so the same
    // letter costs one byte there and two in an added entry.
    const std::string windowsEntryUrl = "http://caf\xE9/";         // shown as Windows-1252
    // The lengths sit on both sides of the limit. In UTF-8, 9 + 123 * 2 = 255 bytes fit, while one
    // more "a" makes 256 bytes in only 133 characters. In Windows-1252, 9 + 241 = 250 bytes fit,
    // though UTF-8 would need 491.
    const struct {
        const char* name;
        Command command;
        QString caption;
        QString url;
        std::optional<std::string> stored; // nothing: refused
        std::string storedCaption;
    } cases[] = {
        {"add, 255 bytes", Command::Add, "n", http + Repeat("a", 246), "http://x/" + RepeatBytes("a", 246), "n"},
        {"add, 256 bytes", Command::Add, "n", http + Repeat("a", 247), std::nullopt, ""},
        {"add, 255 bytes of UTF-8", Command::Add, "n", http + Repeat(e, 123),
         "http://x/" + RepeatBytes("\xC3\xA9", 123), "n"},
        {"add, 256 bytes of UTF-8, fewer characters", Command::Add, "n", http + "a" + Repeat(e, 123), std::nullopt, ""},
        {"add, a NUL ends the URL before the limit", Command::Add, "n", http + QChar(0) + Repeat("a", 400),
         "http://x/", "n"},
        {"add, a long name is still cut", Command::Add, Repeat("N", 300), http, "http://x/", RepeatBytes("N", 255)},
        {"update, 256 bytes", Command::Update, "n", http + Repeat("a", 247), std::nullopt, ""},
        {"update, 255 bytes", Command::Update, "n", http + Repeat("a", 246), "http://x/" + RepeatBytes("a", 246), "n"},
        // Kept as Windows-1252, one byte a character: 250 characters fit.
        {"update of a Windows-1252 entry, 250 characters", Command::Update, "n", http + Repeat(e, 241),
         "http://x/" + RepeatBytes("\xE9", 241), "n"},
        {"update of a Windows-1252 entry, 256 characters", Command::Update, "n", http + Repeat(e, 247), std::nullopt,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The second sub-item shows whether an Update touches more than the URL.
        const PlainList before = {{"Entry", {windowsEntryUrl, "more"}}};
        Seed(before);
        main.selected = 0;
        // Taken after Seed has written the file, so a difference later can only come from the
        // command.
        const FileSnapshot file = SnapshotOf(db);
        FakeEntryWindow entry(&log, db);
        entry.fields[1] = c.caption;
        entry.fields[2] = c.url;
        if (c.command == Command::Add)
            database.AddSite(entry);
        else
            database.UpdateSite(entry);

        // A refusal comes after both fields are read and before anything is cleared, stored or
        // closed, so the user can shorten the URL and try again.
        if (!c.stored) {
            EXPECT_EQ(log.Joined(), "read 1;read 2;notice " + kTooLong.toStdString() + ";");
            EXPECT_EQ(ModelList(), before) << "nothing stored";
            EXPECT_EQ(SnapshotOf(db), file) << "nothing saved";
            EXPECT_FALSE(entry.closed);
            EXPECT_EQ(entry.fields[1], c.caption) << "the window keeps its texts";
            EXPECT_EQ(entry.fields[2], c.url);
            continue;
        }
        EXPECT_TRUE(entry.closed);
        // Add appends a row with a single sub-item; Update rewrites row 0 and leaves "more" in
        // place.
        PlainList expected = before;
        if (c.command == Command::Add)
            expected.push_back({c.storedCaption, {*c.stored}});
        else
            expected[0] = {c.storedCaption, {*c.stored, "more"}};
        EXPECT_EQ(ModelList(), expected);
        EXPECT_EQ(FileList(), expected);
    }
}

} // namespace
