// Arbitrary text and numbers through the three numeric edits of the Options page, and arbitrary keys
// through their key rule.
//
// The input is read as cells, each ended by a backslash and one other character ("\\" is a
// backslash inside a cell): the edit text, the other delay in force, the saved copy, then the rest
// as keys (one virtual key per byte, so "0".."9" are the digit keys, "a".."i" keypad 1..9, "\b"
// Backspace, "\t" Tab, "\r" Enter, "%" and "'" the arrows, "." Delete). A number cell that is not a
// decimal 32-bit number stands for a number made from its bytes.
//
// What must hold for every input:
// - convert_edit_text agrees with a strict reference: [+-]digits, read with std::from_chars.
// - An accepted value lies in the page's range, keeps the order of the delays, is the converted
//   text and comes with no message; a rejected result carries the saved copy and exactly the
//   message its rule gives (one of the four texts of the page).
// - integer_text writes every number so that it converts back to itself.
// - The key rule gives its verdict for every key and length, and typing through it never makes an
//   edit longer than it lets it be; Enter runs the check, which leaves the value in force or puts
//   the saved copy back.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

#include "app/options/edit_checks.h"
#include "app/options/key_filter.h"
#include "fuzz/fuzz_check.h"

namespace velantis {
namespace {

constexpr std::string_view kOrderMessage = "'from' time must be less than 'to' time";
constexpr std::string_view kStartRangeMessage = "Please enter value from 1 to 100000";
constexpr std::string_view kEndRangeMessage = "Please enter value from 1 to 1000000";
constexpr std::string_view kTrialsRangeMessage = "Please enter value from 1 to 1000";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// [+-]digits and nothing else, read by std::from_chars once the '+' is dropped.
std::int32_t reference_convert(std::string_view text, std::int32_t fallback) {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        digits.remove_prefix(1);
    }
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), is_digit)) {
        return fallback;
    }
    const std::string_view number = text.front() == '-' ? text : digits;
    std::int64_t wide = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), wide);
    if (error == std::errc::result_out_of_range) {
        return fallback;
    }
    fuzz_require(error == std::errc() && end == number.data() + number.size(), "reference reads the pattern");
    if (wide < std::numeric_limits<std::int32_t>::min() || wide > std::numeric_limits<std::int32_t>::max()) {
        return fallback;
    }
    return static_cast<std::int32_t>(wide);
}

std::int32_t number_from(std::string_view cell) {
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(cell.data(), cell.data() + cell.size(), value);
    if (!cell.empty() && error == std::errc() && end == cell.data() + cell.size()) {
        return value;
    }
    std::uint32_t hash = 2166136261u;
    for (const char c : cell) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    }
    return static_cast<std::int32_t>(hash);
}

void check_convert(std::string_view text, std::int32_t fallback) {
    const std::int32_t got = convert_edit_text(text, fallback);
    const std::int32_t expected = reference_convert(text, fallback);
    if (got != expected) {
        fuzz_fail(
            "convert_edit_text agrees with the reference",
            fuzz_quoted(text) + ": got " + std::to_string(got) + ", expected " + std::to_string(expected));
    }
}

enum class Edit { Start, End, Trials };

struct Rule {
    std::int32_t fallback;
    std::int32_t min;
    std::int32_t max;
    std::string_view range_message;
};

Rule rule_of(Edit edit) {
    switch (edit) {
        case Edit::Start:
            return {kDelayFromDefault, kEditDelayFromMin, kEditDelayFromMax, kStartRangeMessage};
        case Edit::End:
            return {kDelayToDefault, kEditDelayToMin, kEditDelayToMax, kEndRangeMessage};
        case Edit::Trials:
            break;
    }
    return {kTrialCountDefault, kEditTrialCountMin, kEditTrialCountMax,
            kTrialsRangeMessage};
}

// Whether the value keeps the order of the delays: start < end, the other one being in force.
bool keeps_order(Edit edit, std::int32_t value, std::int32_t other_in_force) {
    switch (edit) {
        case Edit::Start:
            return value < other_in_force;
        case Edit::End:
            return other_in_force < value;
        case Edit::Trials:
            break;
    }
    return true;
}

CheckResult run_check(Edit edit, std::string_view text, std::int32_t other_in_force, std::int32_t saved) {
    switch (edit) {
        case Edit::Start:
            return check_delay_from(text, other_in_force, saved);
        case Edit::End:
            return check_delay_to(text, other_in_force, saved);
        case Edit::Trials:
            break;
    }
    return check_trial_count(text, saved);
}

CheckResult check_edit(Edit edit, std::string_view text, std::int32_t other_in_force, std::int32_t saved) {
    const CheckResult result = run_check(edit, text, other_in_force, saved);
    const Rule rule = rule_of(edit);
    const std::int32_t value = convert_edit_text(text, rule.fallback);
    const std::string context = fuzz_quoted(text) + " other " + std::to_string(other_in_force) + " saved " +
                                std::to_string(saved) + ": " + (result.accepted ? "accepted " : "rejected ") +
                                std::to_string(result.value) + " " + fuzz_quoted(result.message);

    if (result.accepted) {
        if (!result.message.empty() || result.value < rule.min || result.value > rule.max ||
            !keeps_order(edit, result.value, other_in_force) || result.value != value || text.empty()) {
            fuzz_fail("an accepted value is the converted text, in range and in order, without a message",
                      context);
        }
        return result;
    }
    const std::array<std::string_view, 4> messages = {kOrderMessage, kStartRangeMessage, kEndRangeMessage,
                                                      kTrialsRangeMessage};
    if (result.value != saved ||
        std::find(messages.begin(), messages.end(), result.message) == messages.end()) {
        fuzz_fail("a rejected result carries the saved copy and one of the four messages", context);
    }
    // The order test comes first, then the range test, for which an empty text is out of range.
    const bool in_order = keeps_order(edit, value, other_in_force);
    const bool in_range = !text.empty() && value >= rule.min && value <= rule.max;
    const std::string_view expected = !in_order ? kOrderMessage : rule.range_message;
    if (in_order && in_range) {
        fuzz_fail("a text in range and in order is accepted", context);
    }
    if (result.message != expected) {
        fuzz_fail("a rejected result names the rule that failed", context);
    }
    return result;
}

KeyVerdict expected_verdict(std::uint16_t key, std::size_t text_bytes) {
    if (key == kVkDelete || key == kVkBack || key == kVkLeft || key == kVkRight || key == kVkTab) {
        return KeyVerdict::Pass;
    }
    if (key == kVkReturn) {
        return KeyVerdict::Confirm;
    }
    if (text_bytes >= kEditFullBytes) {
        return KeyVerdict::Discard;
    }
    const bool digit = (key >= kVk0 && key <= kVk9) || (key >= kVkNumpad0 && key <= kVkNumpad9);
    return digit ? KeyVerdict::Pass : KeyVerdict::Discard;
}

KeyVerdict check_key(std::uint16_t key, std::size_t text_bytes) {
    const KeyVerdict verdict = filter_key(key, text_bytes);
    if (verdict != expected_verdict(key, text_bytes)) {
        fuzz_fail("filter_key gives the rule's verdict",
                  "key " + std::to_string(key) + " with " + std::to_string(text_bytes) + " bytes");
    }
    return verdict;
}

// Types `keys` into the number-of-trials edit (the caret at the end), as the window would.
void type_into_trials_edit(std::string text, std::string_view keys, std::int32_t saved) {
    const std::size_t longest = std::max(text.size(), kEditFullBytes);
    for (const char byte : keys) {
        const auto key = static_cast<std::uint16_t>(static_cast<unsigned char>(byte));
        const KeyVerdict verdict = check_key(key, text.size());
        if (verdict == KeyVerdict::Confirm) {
            const CheckResult result = check_edit(Edit::Trials, text, 0, saved);
            if (result.accepted) {
                saved = result.value;
            } else {
                text = integer_text(saved);
            }
        } else if (verdict == KeyVerdict::Pass) {
            if (key >= kVk0 && key <= kVk9) {
                text += static_cast<char>('0' + (key - kVk0));
            } else if (key >= kVkNumpad0 && key <= kVkNumpad9) {
                text += static_cast<char>('0' + (key - kVkNumpad0));
            } else if (key == kVkBack && !text.empty()) {
                text.pop_back();
            }
        }
        fuzz_require(text.size() <= longest,
                     "typing never makes an edit longer than the key rule lets it be");
    }
}

void check_integer_text(std::int32_t value) {
    const std::string text = integer_text(value);
    fuzz_require(!text.empty() && (is_digit(text.front()) || text.front() == '-'),
                 "integer_text is plain decimal");
    fuzz_require(text.size() == 1 || text[text.front() == '-' ? 1 : 0] != '0',
                 "integer_text has no leading zero");
    fuzz_require(convert_edit_text(text, value == 0 ? 1 : 0) == value,
                 "integer_text converts back to its value");
}

}  // namespace
}  // namespace velantis

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    using namespace velantis;
    FuzzedDataProvider data(bytes, size);
    const std::string text = data.ConsumeRandomLengthString();
    const std::int32_t other_in_force = number_from(data.ConsumeRandomLengthString(24));
    const std::int32_t saved = number_from(data.ConsumeRandomLengthString(24));
    const std::string keys = data.ConsumeRemainingBytesAsString();

    for (const std::int32_t fallback : {kDelayFromDefault, kDelayToDefault, saved}) {
        check_convert(text, fallback);
    }
    check_edit(Edit::Start, text, other_in_force, saved);
    check_edit(Edit::End, text, other_in_force, saved);
    check_edit(Edit::Trials, text, other_in_force, saved);
    check_integer_text(other_in_force);
    check_integer_text(saved);

    // Every key number (two bytes each) against every length around the limit of the edit.
    for (std::size_t i = 0; i + 1 < keys.size(); i += 2) {
        const auto key =
            static_cast<std::uint16_t>(static_cast<unsigned char>(keys[i]) |
                                       (static_cast<unsigned>(static_cast<unsigned char>(keys[i + 1])) << 8));
        for (const std::size_t length : {std::size_t{0}, kEditFullBytes - 1, kEditFullBytes, text.size()}) {
            check_key(key, length);
        }
    }
    type_into_trials_edit(text, keys, saved);
    return 0;
}
