/*
 * Checks the verdict filter_key gives for a key code and the number of bytes already in an edit.
 * Editing keys, Tab and Enter get the same verdict at each length tried, digits pass only while
 * the text is below 62 bytes, and the other codes sampled are discarded. Rows of KeyCase drive the
 * first and last tests, while the digit test builds its keys from ranges of constants.
 */
#include "app/options/key_filter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace velantis {
namespace {

struct KeyCase {
    std::string name;
    std::uint16_t key;
    // Length before the key takes effect: 0 is an empty edit and 62 a full one.
    std::size_t text_bytes;
    KeyVerdict expected;
};

// Turns a verdict into a word, so that a failed comparison prints Pass or Discard rather than a
// raw enum value.
std::string verdict_name(KeyVerdict v) {
    switch (v) {
        case KeyVerdict::Pass:
            return "Pass";
        case KeyVerdict::Discard:
            return "Discard";
        case KeyVerdict::Confirm:
            return "Confirm";
    }
    // Reached only by a value outside the three enumerators; two such values would compare as
    // equal here.
    return "unknown";
}

TEST(KeyFilter, EditingAndConfirmKeys) {
    const std::vector<KeyCase> cases = {
        {"Backspace, empty edit", kVkBack, 0, KeyVerdict::Pass},
        {"Backspace, full edit", kVkBack, 62, KeyVerdict::Pass},
        {"Delete, full edit", kVkDelete, 62, KeyVerdict::Pass},
        {"Left, full edit", kVkLeft, 62, KeyVerdict::Pass},
        {"Right, full edit", kVkRight, 62, KeyVerdict::Pass},
        {"Delete, far beyond full", kVkDelete, 5000, KeyVerdict::Pass},
        {"Enter, empty edit", kVkReturn, 0, KeyVerdict::Confirm},
        {"Enter, full edit", kVkReturn, 62, KeyVerdict::Confirm},
        {"Tab, short text", kVkTab, 3, KeyVerdict::Pass},
        {"Tab, full edit", kVkTab, 62, KeyVerdict::Pass},
    };
    for (const KeyCase& c : cases) {
        EXPECT_EQ(verdict_name(filter_key(c.key, c.text_bytes)), verdict_name(c.expected)) << c.name;
    }
}

TEST(KeyFilter, DigitsOfBothBlocksPassUntilTheEditIsFull) {
    std::vector<std::uint16_t> digits;
    for (std::uint16_t k = kVk0; k <= kVk9; ++k) digits.push_back(k);
    for (std::uint16_t k = kVkNumpad0; k <= kVkNumpad9; ++k) digits.push_back(k);
    // Stops the test if the constants do not span ten codes per block; with an empty list the loop
    // below would pass without checking anything.
    ASSERT_EQ(digits.size(), 20u);
    for (std::uint16_t key : digits) {
        EXPECT_EQ(filter_key(key, 0), KeyVerdict::Pass) << "key " << key << ", empty";
        EXPECT_EQ(filter_key(key, 61), KeyVerdict::Pass) << "key " << key << ", 61 bytes";
        // The limit lies between 61 and 62: a digit typed at 61 bytes fills the edit, the next is
        // refused. 63 shows that the limit is a threshold, not a match on exactly 62.
        EXPECT_EQ(filter_key(key, 62), KeyVerdict::Discard) << "key " << key << ", 62 bytes";
        EXPECT_EQ(filter_key(key, 63), KeyVerdict::Discard) << "key " << key << ", 63 bytes";
    }
}

TEST(KeyFilter, EverythingElseIsDiscarded) {
    // Rows other than the last use an empty edit, so the discard must come from the key and not
    // from the length. Codes 47 and 58 bracket the main digits 48 to 57, and 95 and 106 bracket
    // the keypad digits 96 to 105.
    const std::vector<KeyCase> cases = {
        {"letter A", 65, 0, KeyVerdict::Discard},
        {"letter Z", 90, 0, KeyVerdict::Discard},
        {"space", 32, 0, KeyVerdict::Discard},
        {"Home", 36, 0, KeyVerdict::Discard},
        {"End", 35, 0, KeyVerdict::Discard},
        {"Up", 38, 0, KeyVerdict::Discard},
        {"Down", 40, 0, KeyVerdict::Discard},
        {"Escape", 27, 0, KeyVerdict::Discard},
        {"keypad +", 107, 0, KeyVerdict::Discard},
        {"keypad -", 109, 0, KeyVerdict::Discard},
        {"keypad decimal point", 110, 0, KeyVerdict::Discard},
        {"main block minus", 189, 0, KeyVerdict::Discard},
        {"main block plus", 187, 0, KeyVerdict::Discard},
        {"main block period", 190, 0, KeyVerdict::Discard},
        {"key code 0", 0, 0, KeyVerdict::Discard},
        {"just below the main digits", 47, 0, KeyVerdict::Discard},
        {"just above the main digits", 58, 0, KeyVerdict::Discard},
        {"just below the keypad digits", 95, 0, KeyVerdict::Discard},
        {"just above the keypad digits", 106, 0, KeyVerdict::Discard},
        {"letter, full edit", 65, 62, KeyVerdict::Discard},
    };
    for (const KeyCase& c : cases) {
        EXPECT_EQ(verdict_name(filter_key(c.key, c.text_bytes)), verdict_name(c.expected)) << c.name;
    }
}

}  // namespace
}  // namespace velantis
