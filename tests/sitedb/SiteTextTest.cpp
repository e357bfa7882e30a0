// The texts of a site: stored bytes as the screen shows them, and typed text
// as it is stored.
#include "sitedb/SiteText.h"
#include "tests/sitedb/ListFixtures.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// One row of the display table. The name becomes part of the test's name, so it may hold only
// letters, digits and underscores and must be unique in the table.
struct DisplayCase {
    const char* name;
    std::string bytes;
    QString shown;
};

class DisplayTexts : public ::testing::TestWithParam<DisplayCase> {};

// Bytes that are valid UTF-8 are read as such, and otherwise the whole text is read as
// Windows-1252. C3 28 shows the switch: C3 opens a two-byte character but 28 cannot continue it,
// so the two bytes show as "Ã" and "(". The unassigned bytes 81 and 8D show as the code points of
// the same number, so they are not lost.
INSTANTIATE_TEST_SUITE_P(
    Texts, DisplayTexts,
    ::testing::Values(
        DisplayCase{"ascii", "http://example.com/?a=1&b=2", QStringLiteral("http://example.com/?a=1&b=2")},
        DisplayCase{"utf8", "Caf\xC3\xA9 \xE2\x82\xAC", QString::fromUtf8("Caf\xC3\xA9 \xE2\x82\xAC")},
        DisplayCase{"cp1252_letters", "Caf\xE9", QString::fromUtf8("Caf\xC3\xA9")},
        DisplayCase{"cp1252_high_range", "\x80\x85\x99\x9F", QString::fromUtf8("\xE2\x82\xAC\xE2\x80\xA6\xE2\x84\xA2\xC5\xB8")},
        DisplayCase{"cp1252_unassigned", "\x81\x8D", QString(QChar(0x81)) + QChar(0x8D)},
        DisplayCase{"broken_utf8_is_cp1252", "\xC3\x28", QString::fromUtf8("\xC3\x83(")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(DisplayTexts, DecodeForTheScreen) { EXPECT_EQ(DisplayText(GetParam().bytes), GetParam().shown); }

// The limit counts bytes, not characters: 300 letters "a" are cut to 255, but 200 letters "é" to
// 127. A zero character ends the text, so "cd" after it is dropped.
TEST(StoredTexts, TypedTextIsUtf8CutTo255BytesOnACharacterBoundary)
{
    struct {
        QString typed;
        std::string stored;
    } cases[] = {
        {QStringLiteral("plain"), "plain"},
        {QString(300, QChar('a')), std::string(255, 'a')},
        // 2-byte characters: 127 of them fit (254 bytes); the 128th would split.
        {QString(200, QChar(0xE9)), [] {
             std::string s;
             for (int i = 0; i < 127; ++i)
                 s += "\xC3\xA9";
             return s;
         }()},
        // 'a' then 3-byte characters: 1 + 3*84 = 253 bytes.
        {QStringLiteral("a") + QString(100, QChar(0x20AC)), [] {
             // An 85th character would make 256 bytes, one over the limit, so the text stops two
             // bytes short of it.
             std::string s = "a";
             for (int i = 0; i < 84; ++i)
                 s += "\xE2\x82\xAC";
             return s;
         }()},
        {QStringLiteral("ab") + QChar(0) + QStringLiteral("cd"), "ab"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StoredText(c.typed), c.stored) << c.typed.toStdString();
        // The bound is checked apart from the expected text, so a wrong entry in the table cannot
        // hide a text that is too long.
        EXPECT_LE(StoredText(c.typed).size(), 255u);
    }
}

std::string Repeat(const std::string& piece, int times)
{
    std::string s;
    for (int i = 0; i < times; ++i)
        s += piece;
    return s;
}

// One case uses this name as the filled bytes and as the expected result, with its DisplayText as
// both the filled and the typed text.
const std::string kLegacyName = LongWindows1252Name();

// One row of the storing table: what was typed, what the field was filled with if anything, the
// bytes the entry holds now, and the bytes that must come out.
struct StoreCase {
    const char* name;
    QString typed;
    std::optional<FilledText> filled;
    std::string current; // the receiving entry's bytes
    std::string stored;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// StoreCase. Failures then print the case's name instead of the raw object.
void PrintTo(const StoreCase& c, std::ostream* os) { *os << c.name; }

class TextsToStore : public ::testing::TestWithParam<StoreCase> {};

// Without a filled text, the entry's current bytes choose the encoding. For a typed "Zoë", an
// entry holding UTF-8 "Café" or plain ASCII gives C3 AB for the last letter, while one holding Caf
// E9 gives single bytes. Windows-1252 is given up for UTF-8 when a character has no byte there, or
// when the resulting bytes would read back as UTF-8: "Ã©" would become C3 A9, which shows as "é".
INSTANTIATE_TEST_SUITE_P(
    Texts, TextsToStore,
    ::testing::Values(
        // The field still shows what it was filled with, whatever the receiving entry holds.
        StoreCase{"unchanged_keeps_the_bytes", DisplayText(kLegacyName),
                  FilledText{kLegacyName, DisplayText(kLegacyName)}, "http://other/", kLegacyName},
        StoreCase{"changed_after_filling", QString::fromUtf8("Caf\xC3\xA9!"),
                  FilledText{"Caf\xE9", QString::fromUtf8("Caf\xC3\xA9")}, "Caf\xE9", "Caf\xE9!"},
        StoreCase{"windows1252_entry_text_that_fits", QString::fromUtf8("Zo\xC3\xAB \xE2\x80\x93 \xE2\x80\x9Cx\xE2\x80\x9D \xE2\x82\xAC"),
                  std::nullopt, "Caf\xE9", "Zo\xEB \x96 \x93x\x94 \x80"},
        StoreCase{"windows1252_entry_cjk_is_utf8", QString::fromUtf8("Caf\xC3\xA9 \xE4\xB8\xAD"), std::nullopt,
                  "Caf\xE9", "Caf\xC3\xA9 \xE4\xB8\xAD"},
        StoreCase{"windows1252_entry_emoji_is_utf8", QString::fromUtf8("\xC3\xA9\xF0\x9F\x98\x80"), std::nullopt,
                  "Caf\xE9", "\xC3\xA9\xF0\x9F\x98\x80"},
        // U+0080 is no Windows-1252 character: 0x80 reads as the euro sign.
        StoreCase{"windows1252_entry_c1_without_a_byte_is_utf8", QString(QChar(0x80)), std::nullopt, "Caf\xE9",
                  "\xC2\x80"},
        // These bytes would be valid UTF-8 and read back as one other character.
        StoreCase{"windows1252_bytes_that_read_as_utf8_are_utf8", QString::fromUtf8("\xC3\x83\xC2\xA9"),
                  std::nullopt, "Caf\xE9", "\xC3\x83\xC2\xA9"},
        StoreCase{"utf8_entry_stays_utf8", QString::fromUtf8("Zo\xC3\xAB"), std::nullopt, "Caf\xC3\xA9",
                  "Zo\xC3\xAB"},
        StoreCase{"ascii_entry_is_utf8", QString::fromUtf8("Zo\xC3\xAB"), std::nullopt, "plain", "Zo\xC3\xAB"},
        StoreCase{"windows1252_cut_at_255", QString(300, QChar(0xE9)), std::nullopt, "Caf\xE9",
                  std::string(255, '\xE9')},
        // 'a' then 3-byte characters: 1 + 3*84 = 253 bytes.
        StoreCase{"utf8_cut_on_a_character_boundary", QStringLiteral("a") + QString(100, QChar(0x4E2D)),
                  std::nullopt, "Caf\xE9", "a" + Repeat("\xE4\xB8\xAD", 84)},
        StoreCase{"utf8_entry_cut_on_a_character_boundary", QString(200, QChar(0xE9)), std::nullopt,
                  "Caf\xC3\xA9", Repeat("\xC3\xA9", 127)},
        StoreCase{"windows1252_nul_ends_the_text", QString::fromUtf8("\xC3\xA9") + QChar(0) + QString(QChar(0x4E2D)),
                  std::nullopt, "Caf\xE9", "\xE9"},
        StoreCase{"utf8_nul_ends_the_text", QString::fromUtf8("\xC3\xA9") + QChar(0) + QStringLiteral("x"),
                  std::nullopt, "Caf\xC3\xA9", "\xC3\xA9"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(TextsToStore, FromTypedTextAndTheEntry)
{
    const StoreCase& c = GetParam();
    // An empty optional is passed as a null pointer, meaning that no field was filled. Otherwise
    // the pointer refers into the test parameter, which outlives the call.
    EXPECT_EQ(TextToStore(c.typed, c.filled ? &*c.filled : nullptr, c.current), c.stored);
}

TEST(StoredTexts, EveryByteComesBackThroughTheScreen)
{
    std::string all;
    // Counting starts at 1 because a zero character would end the stored text. The counter is an
    // int, since an 8-bit one could never pass 0xFF and the loop would not end.
    for (int b = 1; b <= 0xFF; ++b)
        all += static_cast<char>(b);
    // Exactly 255 bytes fill the limit without a cut, so a difference below comes from the
    // conversion and not from the length.
    ASSERT_EQ(all.size(), 255u);
    // Shown as Windows-1252 (0x80 alone is no UTF-8), then stored as typed text.
    EXPECT_EQ(TextToStore(DisplayText(all), nullptr, all), all);
}

} // namespace
