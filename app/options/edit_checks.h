// How the three numeric edits of the Options page turn their text into a value and decide whether it
// stands. Display-free: the caller shows the message and puts the saved copy back into the edit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velantis {

// The options' defaults.
constexpr std::int32_t kDelayFromDefault = 1000;
constexpr std::int32_t kDelayToDefault = 10000;
constexpr std::int32_t kTrialCountDefault = 30;

// Ranges accepted on the Options page (the settings file has its own, wider tests).
constexpr std::int32_t kEditDelayFromMin = 1;
constexpr std::int32_t kEditDelayFromMax = 100000;
constexpr std::int32_t kEditDelayToMin = 1;
constexpr std::int32_t kEditDelayToMax = 1000000;
constexpr std::int32_t kEditTrialCountMin = 1;
constexpr std::int32_t kEditTrialCountMax = 1000;

// Reads `text` as a 32-bit signed decimal integer: an optional leading '+' or '-' followed by one or more
// ASCII digits and nothing else. Any other text (empty, spaces, grouping commas, letters, line feeds, beyond
// the 32-bit range) is no number.
std::optional<std::int32_t> read_edit_number(std::string_view text);

struct CheckResult {
    bool accepted;
    // Accepted: the new value in force. Rejected: the saved copy to put back.
    std::int32_t value;
    // Rejected: the exact text of the message to show. Accepted: empty.
    std::string message;
};

// Each check rejects a text that is no number (typed or pasted) with its range message, like a number
// out of its range.
//
// "from" edit of the delay range. The order test (against the end in force) comes before the range test
// 1..100000.
CheckResult check_delay_from(std::string_view text, std::int32_t end_in_force, std::int32_t saved);

// "to" edit of the delay range: the start in force must be less than the new end; range 1..1000000.
CheckResult check_delay_to(std::string_view text, std::int32_t start_in_force, std::int32_t saved);

// Number of trials per run: no order test; range 1..1000.
CheckResult check_trial_count(std::string_view text, std::int32_t saved);

// Plain decimal text of `v`: no leading zeros, no grouping, a '-' for negative values.
std::string integer_text(std::int32_t v);

}  // namespace velantis
