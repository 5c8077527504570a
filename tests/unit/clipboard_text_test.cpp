/*
 * Checks how data rows become clipboard text: tabs between the three cells, then a space and a
 * line feed after the third, in the last row too. The cells are texts already, so the tests look
 * for them unchanged and not for formatted numbers.
 */
#include "app/data/clipboard_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velantis {
namespace {

TEST(ClipboardText, NoRowsGiveTheEmptyText) { EXPECT_EQ(clipboard_text({}), ""); }

TEST(ClipboardText, TwoRowsExactBytes) {
    const std::vector<DataRow> rows = {{"1", "312.5", "201"}, {"2", "287", "199.125"}};
    // The space before the line feed is part of the format and must survive any tidying of line
    // ends.
    const std::string expected = "1\t312.5\t201 \n2\t287\t199.125 \n";
    EXPECT_EQ(clipboard_text(rows), expected);
}

TEST(ClipboardText, CellTextsAreCopiedAsTheyStand) {
    struct Case {
        std::string name;
        DataRow row;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"three decimals", {"1", "0.001", "1234.567"}, "1\t0.001\t1234.567 \n"},
        {"trailing zero kept", {"2", "250.10", "99.900"}, "2\t250.10\t99.900 \n"},
        {"exponent kept", {"3", "1E-5", "1.5e+20"}, "3\t1E-5\t1.5e+20 \n"},
        {"spaces not trimmed", {" 4", "12 ", "  7"}, " 4\t12 \t  7 \n"},
        {"empty cells", {"5", "", ""}, "5\t\t \n"},
        {"comma not turned into a point", {"6", "12,5", "3,25"}, "6\t12,5\t3,25 \n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(clipboard_text({c.row}), c.expected) << c.name;
    }
}

TEST(ClipboardText, FullRunOfThirtyLinesInRowOrder) {
    std::vector<DataRow> rows;
    std::string expected;
    for (int k = 1; k <= 30; ++k) {
        const std::string number = std::to_string(k);
        // Row 1 gives 1, 201.5 and 103; row 30 gives 30, 230.5 and 190.
        const std::string visual = std::to_string(200 + k) + ".5";
        const std::string second = std::to_string(100 + 3 * k);
        rows.push_back({number, visual, second});
        expected += number + "\t" + visual + "\t" + second + " \n";
    }
    const std::string text = clipboard_text(rows);
    EXPECT_EQ(text, expected);
    EXPECT_EQ(text.rfind("1\t", 0), 0u) << "the first line begins with trial number 1";
    // A NUL would cut the text short for a receiver that reads it as a C string.
    EXPECT_EQ(text.find('\0'), std::string::npos);
    std::size_t lines = 0;
    for (char ch : text) lines += ch == '\n' ? 1 : 0;
    // One feed for each row, the last included.
    EXPECT_EQ(lines, 30u);
    EXPECT_EQ(text.substr(text.size() - 2), " \n");
}

}  // namespace
}  // namespace velantis
