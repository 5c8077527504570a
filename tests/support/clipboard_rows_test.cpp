// The one reader of the copied table: what the end-to-end tests, the
// benchmark and the soak conclude about the program's rows rests on it.
#include "tests/support/clipboard_rows.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace velantis::testing {
namespace {

TEST(ClipboardRows, ReadsEveryWellFormedLineWithItsNumberTimesAndTexts) {
    struct Case {
        std::string line;
        int number;
        double visual_ms;
        double second_ms;
    };
    const std::vector<Case> cases = {
        {"1\t253\t180.5 \n", 1, 253.0, 180.5},
        {"1\t0.001\t0 \n", 1, 0.001, 0.0},              // a lone 0 below 1 ms
        {"1\t1234.567\t99.25 \n", 1, 1234.567, 99.25},  // one to three decimals
        {"1\t-0.5\t-12 \n", 1, -0.5, -12.0},            // a minus before a value other than zero
        {"10000\t0.2\t30 \n", 10000, 0.2, 30.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(visible_text(c.line));
        const ClipboardTable table = parse_clipboard_rows(c.line);
        ASSERT_TRUE(table.well_formed()) << table.first_malformed->describe();
        ASSERT_EQ(table.rows.size(), 1u);
        const ClipboardRow& row = table.rows.front();
        EXPECT_EQ(row.number, c.number);
        EXPECT_DOUBLE_EQ(row.visual_ms, c.visual_ms);
        EXPECT_DOUBLE_EQ(row.second_ms, c.second_ms);
        // The texts exactly as they stood between the tabs.
        const std::size_t first_tab = c.line.find('\t');
        const std::size_t second_tab = c.line.find('\t', first_tab + 1);
        EXPECT_EQ(row.visual_text, c.line.substr(first_tab + 1, second_tab - first_tab - 1));
        EXPECT_EQ(row.second_text, c.line.substr(second_tab + 1, c.line.size() - second_tab - 3));
    }
    EXPECT_EQ(parse_clipboard_rows("").lines, 0u);
    EXPECT_TRUE(read_clipboard_rows("").empty());
}

TEST(ClipboardRows, NamesTheFirstMalformedLineAndWhyAndReadsOnAfterIt) {
    struct Case {
        std::string tail;  // what follows a good first line
        std::size_t bad_line;
        std::string reason;  // a part of the reason given
    };
    const std::vector<Case> cases = {
        {"2\t253\t180 ", 2, "line feed"},
        {"2\t253\t180\n", 2, "space"},
        {"2\t253\t180  \n", 2, "second-button time"},
        {"2\t253 \n", 2, "three tab-separated"},
        {"2\t253\t180\t7 \n", 2, "three tab-separated"},
        {"\n", 2, "space"},
        {"x\t253\t180 \n", 2, "trial number"},
        {"\t253\t180 \n", 2, "trial number"},
        {"02\t253\t180 \n", 2, "trial number"},
        {"1234567890\t253\t180 \n", 2, "trial number"},
        {"2\t\t180 \n", 2, "visual time"},
        {"2\t250,5\t180 \n", 2, "visual time"},
        {"2\t0253\t180 \n", 2, "visual time"},
        {"2\t00\t180 \n", 2, "visual time"},
        {"2\t1.500\t180 \n", 2, "visual time"},   // a trailing zero
        {"2\t1.2345\t180 \n", 2, "visual time"},  // four decimals
        {"2\t-0\t180 \n", 2, "visual time"},      // a minus before zero
        {"2\t1e3\t180 \n", 2, "visual time"},
        {"2\t253 ms\t180 \n", 2, "visual time"},
        {"2\t253\t.5 \n", 2, "second-button time"},
        {"2\t253\t5. \n", 2, "second-button time"},
        {"2\t253\t+5 \n", 2, "second-button time"},
        {"2\t253\t-0.0 \n", 2, "second-button time"},
        // Nothing may follow the last line, not even NUL characters.
        {"2\t253\t180 \n" + std::string(3, '\0'), 3, "line feed"},
    };
    for (const Case& c : cases) {
        const std::string text = "1\t300\t200 \n" + c.tail;
        SCOPED_TRACE(visible_text(text));
        const ClipboardTable table = parse_clipboard_rows(text);
        EXPECT_EQ(table.malformed, 1u);
        ASSERT_TRUE(table.first_malformed.has_value());
        EXPECT_EQ(table.first_malformed->line, c.bad_line);
        EXPECT_NE(table.first_malformed->reason.find(c.reason), std::string::npos)
            << table.first_malformed->reason;
        EXPECT_EQ(table.rows.size(), c.bad_line - 1);
        try {
            read_clipboard_rows(text);
            ADD_FAILURE() << "read without complaint";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find("line " + std::to_string(c.bad_line)), std::string::npos)
                << error.what();
        }
    }

    // Reading goes on after a malformed line, and the first one is the one reported.
    const ClipboardTable table = parse_clipboard_rows("1\t1\t1 \nbad\n3\t3\t3 \n4\t4\t4\n");
    EXPECT_EQ(table.lines, 4u);
    EXPECT_EQ(table.malformed, 2u);
    ASSERT_EQ(table.rows.size(), 2u);
    EXPECT_EQ(table.rows[1].number, 3);
    EXPECT_EQ(table.first_malformed->line, 2u);
    EXPECT_EQ(table.first_malformed->describe(),
              "line 2 (\"bad\"): it does not end with a space before the line feed");
}

TEST(ClipboardRows, CountsLinesNotNumberedByTheirPlace) {
    struct Case {
        std::string text;
        std::size_t misnumbered;
    };
    const std::vector<Case> cases = {
        {"1\t1\t1 \n2\t2\t2 \n3\t3\t3 \n", 0},
        {"1\t1\t1 \n3\t3\t3 \n", 1},            // a row lost
        {"1\t1\t1 \n2\t2\t2 \n2\t2\t2 \n", 1},  // a row written twice
        {"2\t2\t2 \n1\t1\t1 \n", 2},            // two rows swapped
    };
    for (const Case& c : cases) {
        const ClipboardTable table = parse_clipboard_rows(c.text);
        EXPECT_TRUE(table.well_formed()) << visible_text(c.text);
        EXPECT_EQ(table.misnumbered, c.misnumbered) << visible_text(c.text);
        EXPECT_EQ(table.in_order(), c.misnumbered == 0) << visible_text(c.text);
    }
}

}  // namespace
}  // namespace velantis::testing
