/*
 * Checks three ways of turning text into a colour, from strictest to loosest input: the bare name
 * lookup, the parser for names and numbers, and the parser for typed entries. One shared table of
 * names and colours drives the lookup tests, and its names are used again without their prefix for
 * typed entries. The other tests walk local lists of texts, where an empty optional means the text
 * must be refused.
 */
#include "platform/color/named_colors.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velantis {
namespace {

struct NamedCase {
    const char* name;
    ColorValue color;
};

// The list is built on the first call and lives until the program ends, so callers may keep
// references into it. Both tests that loop over it pick up a new row by themselves.
const std::vector<NamedCase>& table_names() {
    static const std::vector<NamedCase> cases = {
        {"clBlack", make_color(0, 0, 0)},
        {"clMaroon", make_color(128, 0, 0)},
        {"clGreen", make_color(0, 128, 0)},
        {"clOlive", make_color(128, 128, 0)},
        {"clNavy", make_color(0, 0, 128)},
        {"clPurple", make_color(128, 0, 128)},
        {"clTeal", make_color(0, 128, 128)},
        {"clGray", make_color(128, 128, 128)},
        {"clSilver", make_color(192, 192, 192)},
        {"clRed", make_color(255, 0, 0)},
        {"clLime", make_color(0, 255, 0)},
        {"clYellow", make_color(255, 255, 0)},
        {"clBlue", make_color(0, 0, 255)},
        {"clFuchsia", make_color(255, 0, 255)},
        {"clAqua", make_color(0, 255, 255)},
        {"clWhite", make_color(255, 255, 255)},
        {"clMoneyGreen", make_color(0xC0, 0xDC, 0xC0)},
        {"clSkyBlue", make_color(0xA6, 0xCA, 0xF0)},
        {"clCream", make_color(0xFF, 0xFB, 0xF0)},
        {"clMedGray", make_color(0xA0, 0xA0, 0xA4)},
    };
    return cases;
}

// Changes ASCII letters only, by their offset in the alphabet, so the result does not depend on
// the locale: "clSkyBlue" becomes "CLSKYBLUE" or "clskyblue".
std::string with_case(const char* name, bool upper) {
    std::string result(name);
    for (char& c : result) {
        if (upper && c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        } else if (!upper && c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return result;
}

TEST(NamedColors, EveryNameGivesItsColourInAnyLetterCase) {
    for (const NamedCase& c : table_names()) {
        // An empty optional never equals a colour, so a name that is not found fails here just as
        // a wrong colour does.
        EXPECT_EQ(color_from_name(c.name), c.color) << c.name;
        EXPECT_EQ(color_from_name(with_case(c.name, true)), c.color) << c.name;
        EXPECT_EQ(color_from_name(with_case(c.name, false)), c.color) << c.name;
        EXPECT_EQ(parse_color_text(c.name), c.color) << c.name;
    }
    EXPECT_EQ(color_from_name("clWhite"), kWhite);
    EXPECT_EQ(color_from_name("clBlack"), kBlack);
}

TEST(NamedColors, NamesWithoutAPlainColourAreNotInTheTable) {
    // Apart from letter case the match is exact: a missing prefix, a space at either end or
    // inside, or an extra letter gives no colour.
    for (const char* name : {"clNone", "clDefault", "clBtnFace", "clWindow", "", "cl", "Red", "red", "clRed ",
                             " clRed", "clWhiteX", "cl Red"}) {
        EXPECT_EQ(color_from_name(name), std::nullopt) << '"' << name << '"';
    }
}

struct TextCase {
    const char* text;
    std::optional<ColorValue> expected;
};

TEST(NamedColors, ColourTextIsANameOrAPlainColourNumber) {
    const ColorValue red = make_color(255, 0, 0);
    // Plain numbers hold red in their lowest byte, so 255 is red and 1193046, which is 0x123456,
    // has 0x56 as its red part. The "#" form runs the other way, with 0x12 as red in "#123456".
    // The largest number taken is 16777215 (0xFFFFFF); one more is refused, not cut down to its
    // low bytes.
    const std::vector<TextCase> cases = {
        {"clRed", red},
        {"CLRED", red},
        {"255", red},
        {"+255", red},
        {"$000000FF", red},
        {"$ff", red},
        {"$00FFFFFF", kWhite},
        {"16777215", kWhite},
        {"0", kBlack},
        {"1193046", 0x00123456u},
        {"16777216", std::nullopt},
        {"$01000000", std::nullopt},
        {"$FF000000", std::nullopt},
        {"$80000000", std::nullopt},
        {"$1FFFFFFF", std::nullopt},
        {"-1", std::nullopt},
        {"2147483648", std::nullopt},
        {"4294967295", std::nullopt},
        {"#FFFFFFFF", std::nullopt},
        {"#FF0000", red},  // web notation: red first
        {"#00ff80", make_color(0, 255, 128)},
        {"#123456", make_color(0x12, 0x34, 0x56)},
        {"#FFF", std::nullopt},
        {"#GG0000", std::nullopt},
        {"FF0000", std::nullopt},
        {"# FF0000", std::nullopt},
        {"clNone", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {" 255", std::nullopt},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(parse_color_text(c.text), c.expected) << '"' << c.text << '"';
    }
}

// The colour field of the Options page takes what a person types: the hex
// form and the names, short ones too; nothing of the settings file's numbers.
TEST(ColorEntry, TakesTheHexFormAndTheNamesWithOrWithoutTheirPrefix) {
    struct EntryCase {
        const char* text;
        std::optional<ColorValue> expected;
    };
    // Spaces and tabs around the text are dropped, unlike in the stricter parser, but inner ones
    // still refuse it.
    const std::vector<EntryCase> cases = {
        {"#1F5FBF", make_color(0x1F, 0x5F, 0xBF)},
        {"#1f5fbf", make_color(0x1F, 0x5F, 0xBF)},
        {"  #FF0000\t", make_color(255, 0, 0)},
        {"clSkyBlue", make_color(0xA6, 0xCA, 0xF0)},
        {"skyblue", make_color(0xA6, 0xCA, 0xF0)},
        {"Red", make_color(255, 0, 0)},
        {" navy ", make_color(0, 0, 128)},
        {"CLWHITE", kWhite},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"#FFF", std::nullopt},
        {"#GG0000", std::nullopt},
        {"FF0000", std::nullopt},
        {"#FF0000 x", std::nullopt},
        {"255", std::nullopt},
        {"$0000FF", std::nullopt},
        {"None", std::nullopt},
        {"clNone", std::nullopt},
        {"cl", std::nullopt},
        {"light blue", std::nullopt},
    };
    for (const EntryCase& c : cases) {
        EXPECT_EQ(parse_color_entry(c.text), c.expected) << '"' << c.text << '"';
    }
    for (const NamedCase& c : table_names()) {
        // Skips the two letters "cl", so "clMoneyGreen" is tried as "MoneyGreen". This needs each
        // name in the table to begin with that prefix.
        EXPECT_EQ(parse_color_entry(c.name + 2), c.color) << c.name;
    }
}

}  // namespace
}  // namespace velantis
