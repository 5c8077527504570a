/*
 * Turns the text of a numeric edit into a verdict: the new value, or the saved one with a message
 * to show. Each check parses the text, tests the order of the two delays where there is one, and
 * leaves the range to range_check. Nothing is stored here, so the caller must put the returned
 * value in force.
 */
#include "app/options/edit_checks.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <stdexcept>
#include <system_error>

namespace velantis {

namespace {

constexpr std::string_view kOrderMessage = "'from' time must be less than 'to' time";

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

CheckResult rejected(std::int32_t saved, std::string_view message) {
    return CheckResult{false, saved, std::string(message)};
}

std::string range_message(std::int32_t min, std::int32_t max) {
    return "Please enter value from " + integer_text(min) + " to " + integer_text(max);
}

// The range part shared by the three checks, run after any order test has passed.
CheckResult range_check(std::int32_t value, std::int32_t min, std::int32_t max, std::int32_t saved) {
    if (value < min || value > max) return rejected(saved, range_message(min, max));
    return CheckResult{true, value, std::string()};
}

}  // namespace

std::optional<std::int32_t> read_edit_number(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        digits.remove_prefix(1);
    }
    // A lone sign leaves nothing and is refused here, as is a second sign such as "+-5". Past this
    // test the text is not empty, which text.front() below relies on.
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), is_ascii_digit)) {
        return std::nullopt;
    }
    // from_chars takes a '-' but not a '+'; with the '+' dropped the rest is digits only.
    const std::string_view number = text.front() == '+' ? digits : text;
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value, 10);
    // Digits alone can still be too large: 2147483648 ends here with an out-of-range error.
    if (error != std::errc() || end != number.data() + number.size()) {
        return std::nullopt;
    }
    return value;
}

CheckResult check_delay_from(std::string_view text, std::int32_t end_in_force, std::int32_t saved) {
    const std::optional<std::int32_t> value = read_edit_number(text);
    if (!value) return rejected(saved, range_message(kEditDelayFromMin, kEditDelayFromMax));
    // Equal times are refused too. With an end of 10000, 200000 gets the order message although it
    // is also out of range; 0 passes this test and gets the range message.
    if (*value >= end_in_force) return rejected(saved, kOrderMessage);
    return range_check(*value, kEditDelayFromMin, kEditDelayFromMax, saved);
}

CheckResult check_delay_to(std::string_view text, std::int32_t start_in_force, std::int32_t saved) {
    const std::optional<std::int32_t> value = read_edit_number(text);
    if (!value) return rejected(saved, range_message(kEditDelayToMin, kEditDelayToMax));
    // With a start of 1000, both 500 and 1000 fail here, while 2000000 goes on and fails the range
    // test.
    if (start_in_force >= *value) return rejected(saved, kOrderMessage);
    return range_check(*value, kEditDelayToMin, kEditDelayToMax, saved);
}

CheckResult check_trial_count(std::string_view text, std::int32_t saved) {
    const std::optional<std::int32_t> value = read_edit_number(text);
    if (!value) return rejected(saved, range_message(kEditTrialCountMin, kEditTrialCountMax));
    return range_check(*value, kEditTrialCountMin, kEditTrialCountMax, saved);
}

std::string integer_text(std::int32_t v) {
    // The longest text, "-2147483648", takes 11 characters.
    std::array<char, 16> buffer{};
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), v);
    if (error != std::errc()) {
        throw std::runtime_error("could not write an integer as decimal text");
    }
    // to_chars writes no terminating zero, so the end pointer sets the length.
    return std::string(buffer.data(), end);
}

}  // namespace velantis
