/*
 * Pins down how text typed into three number fields is read, judged and written back. The reading
 * test covers bare text to an optional 32-bit number. The table-driven check test sends each row
 * through a dispatcher to one of three check functions and compares the verdict, the resulting
 * value and the exact message. The last test formats numbers and feeds the text back to the
 * reader, tying the two conversions together. The tables are local constants, so no test depends
 * on another having run.
 */
#include "app/options/edit_checks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace velantis {
namespace {

// The comparison is strict: a start of 10000 against an end of 10000 gets this message, while 9999
// passes.
constexpr const char* kOrder = "'from' time must be less than 'to' time";
// The messages are compared character for character, so a change of wording or of a limit in the
// checks must be repeated here.
constexpr const char* kStartRange = "Please enter value from 1 to 100000";
constexpr const char* kEndRange = "Please enter value from 1 to 1000000";
constexpr const char* kTrialsRange = "Please enter value from 1 to 1000";

TEST(ReadEditNumber, ReadsSignedDecimalOrNothing) {
    struct Case {
        std::string text;
        // Optional because 0 is a valid reading: "0" and "-0" must give 0, while "" must give no
        // value.
        std::optional<std::int32_t> expected;
    };
    constexpr std::nullopt_t kFallback = std::nullopt;
    // Length alone does not decide: forty characters of zeros and "50" read as 50, but 2147483648
    // is one past the 32-bit maximum and gives nothing. A single leading sign is allowed; spaces,
    // a newline or grouping reject the whole text instead of yielding the digits before them. The
    // row with an embedded NUL passes its length, 2, since building the string from the bare
    // literal would stop at the NUL and test plain "5".
    const std::vector<Case> cases = {
        {"0", 0},
        {"7", 7},
        {"050", 50},
        {"0000000000000000000000000000000000000050", 50},
        {"-5", -5},
        {"+7", 7},
        {"-0", 0},
        {"2147483647", std::numeric_limits<std::int32_t>::max()},
        {"-2147483648", std::numeric_limits<std::int32_t>::min()},
        {"+2147483647", std::numeric_limits<std::int32_t>::max()},
        {"2147483648", kFallback},
        {"-2147483649", kFallback},
        {"123456789012", kFallback},
        {std::string(70, '9'), kFallback},
        {"", kFallback},
        {"+", kFallback},
        {"-", kFallback},
        {"+-5", kFallback},
        {"--5", kFallback},
        {"5-", kFallback},
        {" 5", kFallback},
        {"5 ", kFallback},
        {"abc", kFallback},
        {"12a", kFallback},
        {"a12", kFallback},
        {"1e3", kFallback},
        {"0x10", kFallback},
        {"$10", kFallback},
        {"1.5", kFallback},
        {"1,000", kFallback},
        {"5\n", kFallback},
        {std::string("5\0", 2), kFallback},
        {"\xEF\xBC\x95", kFallback},  // a full-width digit five
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read_edit_number(c.text), c.expected) << "text \"" << c.text << "\"";
    }
}

enum class Edit { Start, End, Trials };

// Rows fill this by position, so the field order must match the tables. The two neighbouring
// numbers share a type, and swapping them would still compile.
struct CheckCase {
    std::string name;
    Edit edit;
    std::string text;
    std::int32_t other_in_force;  // the other delay's value in force; unused for the number of trials
    // What a rejected edit falls back to; every rejected row expects this same number as its
    // value.
    std::int32_t saved;
    bool accepted;
    std::int32_t value;
    // Empty for an accepted edit.
    std::string message;
};

CheckResult run(const CheckCase& c) {
    switch (c.edit) {
        case Edit::Start:
            return check_delay_from(c.text, c.other_in_force, c.saved);
        case Edit::End:
            return check_delay_to(c.text, c.other_in_force, c.saved);
        case Edit::Trials:
            return check_trial_count(c.text, c.saved);
    }
    // This records a failure without leaving the function, so a value must still be returned
    // below.
    ADD_FAILURE() << "unknown edit";
    return {};
}

TEST(EditChecks, AcceptOrRejectWithTheExactMessage) {
    // The rows also fix which message wins. Start 200000 against end 10000 breaks both the order
    // and the upper bound, and the order message is expected; 100001 against 200000 breaks only
    // the bound and gets the range message. Unreadable text gets the range message whatever the
    // other delay is: "abc" as an end with start 20000 must not be treated as a 0 that fails the
    // order. The end row for 0 uses a start of -1 so that the order holds and only the range can
    // reject it.
    const std::vector<CheckCase> cases = {
        // Start of the delay range.
        {"start accepted", Edit::Start, "2500", 10000, 1000, true, 2500, ""},
        {"start at its lower bound", Edit::Start, "1", 10000, 1000, true, 1, ""},
        {"start at its upper bound", Edit::Start, "100000", 200000, 1000, true, 100000, ""},
        {"start one past its upper bound", Edit::Start, "100001", 200000, 1000, false, 1000, kStartRange},
        {"start one below the end", Edit::Start, "9999", 10000, 1000, true, 9999, ""},
        {"start emptied", Edit::Start, "", 10000, 1500, false, 1500, kStartRange},
        {"start equal to the end", Edit::Start, "10000", 10000, 1000, false, 1000, kOrder},
        {"start 0", Edit::Start, "0", 10000, 1000, false, 1000, kStartRange},
        {"start negative", Edit::Start, "-5", 10000, 1000, false, 1000, kStartRange},
        {"start with a plus sign", Edit::Start, "+7", 10000, 1000, true, 7, ""},
        {"start 200000 fails only the order test", Edit::Start, "200000", 10000, 1000, false, 1000, kOrder},
        {"start pasted letters", Edit::Start, "abc", 10000, 500, false, 500, kStartRange},
        {"start 70 digits", Edit::Start, std::string(70, '7'), 10000, 500, false, 500, kStartRange},
        {"start emptied with the end below the default", Edit::Start, "", 500, 100, false, 100, kStartRange},
        {"start pasted 2,000 with grouping", Edit::Start, "2,000", 10000, 500, false, 500, kStartRange},
        {"start pasted with spaces", Edit::Start, " 50 ", 10000, 500, false, 500, kStartRange},

        // End of the delay range.
        {"end 1000000 accepted", Edit::End, "1000000", 1000, 10000, true, 1000000, ""},
        {"end 1000001", Edit::End, "1000001", 1000, 10000, false, 10000, kEndRange},
        {"end lowered to the start", Edit::End, "1000", 1000, 10000, false, 10000, kOrder},
        {"end lowered below the start", Edit::End, "999", 1000, 10000, false, 10000, kOrder},
        {"end one above the start", Edit::End, "1001", 1000, 10000, true, 1001, ""},
        {"end emptied", Edit::End, "", 1000, 8000, false, 8000, kEndRange},
        {"end 0 with the start below it", Edit::End, "0", -1, 8000, false, 8000, kEndRange},
        {"end letters with start 20000", Edit::End, "abc", 20000, 30000, false, 30000, kEndRange},
        {"end letters with start 1000", Edit::End, "abc", 1000, 30000, false, 30000, kEndRange},
        {"end twelve digits", Edit::End, "123456789012", 1000, 30000, false, 30000, kEndRange},
        {"end pasted 1,500 with grouping", Edit::End, "1,500", 1000, 30000, false, 30000, kEndRange},

        // Number of trials.
        {"trials 1000 accepted", Edit::Trials, "1000", 0, 30, true, 1000, ""},
        {"trials 1 accepted", Edit::Trials, "1", 0, 30, true, 1, ""},
        {"trials 1001", Edit::Trials, "1001", 0, 40, false, 40, kTrialsRange},
        {"trials 0", Edit::Trials, "0", 0, 40, false, 40, kTrialsRange},
        {"trials -5", Edit::Trials, "-5", 0, 40, false, 40, kTrialsRange},
        {"trials +7", Edit::Trials, "+7", 0, 40, true, 7, ""},
        {"trials emptied", Edit::Trials, "", 0, 40, false, 40, kTrialsRange},
        {"trials twelve digits", Edit::Trials, "123456789012", 0, 40, false, 40, kTrialsRange},
        {"trials 70 digits", Edit::Trials, std::string(70, '9'), 0, 40, false, 40, kTrialsRange},
        {"trials leading zeros", Edit::Trials, "050", 0, 40, true, 50, ""},
        {"trials pasted letters", Edit::Trials, "ten", 0, 40, false, 40, kTrialsRange},
        {"trials pasted minus sign alone", Edit::Trials, "-", 0, 40, false, 40, kTrialsRange},
        {"trials pasted 1,000 with grouping", Edit::Trials, "1,000", 0, 40, false, 40, kTrialsRange},
        {"trials pasted across two lines", Edit::Trials, "5\n6", 0, 40, false, 40, kTrialsRange},
        {"trials pasted emoji", Edit::Trials, "\xF0\x9F\x99\x82", 0, 40, false, 40, kTrialsRange},
    };
    for (const CheckCase& c : cases) {
        const CheckResult r = run(c);
        // These expectations do not stop the test, so one run reports every failing row, and the
        // name tells which row it was.
        EXPECT_EQ(r.accepted, c.accepted) << c.name;
        EXPECT_EQ(r.value, c.value) << c.name;
        EXPECT_EQ(r.message, c.message) << c.name;
    }
}

TEST(IntegerText, PlainDecimal) {
    struct Case {
        std::int32_t value;
        std::string expected;
    };
    // The minimum matters because its magnitude, 2147483648, does not fit in the signed 32-bit
    // type, so simply negating it first would overflow.
    const std::vector<Case> cases = {
        {0, "0"},
        {50, "50"},
        {-5, "-5"},
        {1000000, "1000000"},
        {std::numeric_limits<std::int32_t>::max(), "2147483647"},
        {std::numeric_limits<std::int32_t>::min(), "-2147483648"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(integer_text(c.value), c.expected);
        // Holds only if the reader returns a number and it equals the original; an empty result
        // fails too.
        EXPECT_EQ(read_edit_number(integer_text(c.value)), c.value) << "round trip of " << c.value;
    }
}

}  // namespace
}  // namespace velantis
