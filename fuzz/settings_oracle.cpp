// The fuzz target's own reading of a settings file; see settings_oracle.h.
#include "fuzz/settings_oracle.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "app/settings/settings_keys.h"
#include "fuzz/fuzz_check.h"
#include "platform/color/color_value.h"
#include "platform/color/named_colors.h"

namespace velantis::settings_oracle {
namespace {

// Reads the text of a settings file a second time, apart from the document class under test, so
// that the fuzz target has something to compare it with. Text is cut into lines, each line is
// classified as a header, a key or something else, and the layout and the line lookup are both
// built from that. The integer, switch and colour readers take one value each and give nullopt
// when it stands for nothing. Lines, names and values are handed around as views, so the text
// passed in must outlive the kept lines and the line value that come from it.
constexpr std::array<std::string_view, 9> kProgramKeys = {
    kKeyTrialCount,         kKeyDelayStart,        kKeyDelayEnd,
    kKeyShowInstructions,   kKeyShowFixationPoint, kKeyAutoViewDataTable,
    kKeyShowVirtualButtons, kKeyStimulusColor,     kKeyDataFolder,
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Folds ASCII letters only, whatever the locale; bytes of 0x80 and above pass through, so names
// that differ in accented letters stay different.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
}

enum class LineKind { Other, Section, Key };

// `name` and `value` point into the classified line. A header has no value, and a line of kind
// Other leaves both empty.
struct LineInfo {
    LineKind kind = LineKind::Other;
    std::string_view name;
    std::string_view value;
};

LineInfo classify(std::string_view line) {
    const std::string_view text = trim(line);
    LineInfo info;
    if (text.empty() || text.front() == ';' || text.front() == '#') {
        return info;
    }
    // A line that begins with "[" is never a key: "[a=b" without a closing bracket counts as
    // Other. Text after the first "]" is ignored, so "[a] x" is the section "a".
    if (text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close != std::string_view::npos) {
            info.kind = LineKind::Section;
            info.name = trim(text.substr(1, close - 1));
        }
        return info;
    }
    // The first "=" divides the line, so "a=b=c" is the key "a" with the value "b=c", and "=x" has
    // no name and is Other. Quotes stay in the value here.
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos || trim(text.substr(0, equals)).empty()) {
        return info;
    }
    info.kind = LineKind::Key;
    info.name = trim(text.substr(0, equals));
    info.value = trim(text.substr(equals + 1));
    return info;
}

// The lines of a text as IniDocument::text() gives it: every line followed by a line feed, one
// carriage return before it belonging to the line's end, and a UTF-8 byte-order mark at the very
// start belonging to the text, not to its first line.
std::vector<std::string_view> lines_of(std::string_view text) {
    constexpr std::string_view kMark = "\xEF\xBB\xBF";
    std::size_t start = text.substr(0, kMark.size()) == kMark ? kMark.size() : 0;
    // A file of nothing but the mark keeps it, with no line after it.
    fuzz_require(text.size() == start || text.back() == '\n', "text() ends each line with a line feed");
    std::vector<std::string_view> lines;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        // `end` is always found, because the check above ensures a final line feed. Only one
        // carriage return is dropped: "a\r\r\n" gives "a\r". Comparing `end` with `start` first
        // keeps an empty line from looking at a byte before its own start.
        const std::size_t length = end - start - (end > start && text[end - 1] == '\r' ? 1 : 0);
        lines.push_back(text.substr(start, length));
        start = end + 1;
    }
    return lines;
}

std::string_view unquoted(std::string_view value) {
    // Two characters are needed so that a lone quote is not taken as both the opening and the
    // closing one. Only one matching pair comes off.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Needs at least one digit, which callers check first. All zeros shrink to a single "0" rather
// than to nothing.
std::string_view without_leading_zeros(std::string_view digits) {
    const std::size_t first = digits.find_first_not_of('0');
    return first == std::string_view::npos ? digits.substr(digits.size() - 1) : digits.substr(first);
}

}  // namespace

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

bool is_program_key(std::string_view name) {
    return std::any_of(kProgramKeys.begin(), kProgramKeys.end(),
                       [name](std::string_view key) { return same_name(key, name); });
}

bool is_settings_section(std::string_view name) { return same_name(name, kSettingsSection); }

Layout layout_of(std::string_view text) {
    Layout layout;
    // Keys are listed once, ignoring case, in the spelling of their first appearance: "x" under
    // "[A]" and a later "X" under "[a]" give one entry.
    std::set<std::pair<std::string, std::string>> seen;
    // Unset until the first header, which differs from the empty name that "[]" gives. A key line
    // before any header is kept as a line but not listed as a key.
    std::optional<std::string_view> section;
    for (const std::string_view line : lines_of(text)) {
        const LineInfo info = classify(line);
        if (info.kind == LineKind::Section) {
            section = info.name;
            layout.has_settings_section = layout.has_settings_section || is_settings_section(info.name);
        } else if (info.kind == LineKind::Key && section) {
            if (seen.emplace(lowered(*section), lowered(info.name)).second) {
                layout.keys.push_back({std::string(*section), std::string(info.name)});
            }
            // Stands outside the duplicate test, so repeated lines of a program key are left out
            // of the kept lines too.
            if (is_settings_section(*section) && is_program_key(info.name)) {
                continue;
            }
        }
        layout.kept_lines.push_back(line);
    }
    return layout;
}

std::optional<bool> reference_switch(std::string_view value) {
    std::string word;
    // Drops leading blanks but keeps those inside, so "o n" does not become "on".
    for (const char c : value) {
        if (c != ' ' && c != '\t')
            word.push_back(c);
        else if (!word.empty())
            word.push_back(c);
    }
    while (!word.empty() && (word.back() == ' ' || word.back() == '\t')) word.pop_back();
    if (word.empty()) return std::nullopt;
    if (word.front() == '1') return true;
    if (word.front() == '0') return false;
    // The cast to unsigned char matters: std::tolower is undefined for negative values other than
    // EOF.
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (word == "true" || word == "yes" || word == "on") return true;
    if (word == "false" || word == "no" || word == "off") return false;
    return std::nullopt;
}

// Plain text survives only if neither trimming nor unquoting would alter it: " a" and "'a'" fail,
// while an empty value and a single quote character pass.
bool reads_back_plain(std::string_view value) { return trim(value) == value && unquoted(value) == value; }

std::optional<std::string_view> line_value_of(std::string_view text, std::string_view section,
                                              std::string_view key) {
    bool in_section = false;
    for (const std::string_view line : lines_of(text)) {
        const LineInfo info = classify(line);
        if (info.kind == LineKind::Section) {
            // Set anew at each header, so a section that appears twice is searched in both places,
            // and the first matching key wins.
            in_section = same_name(info.name, section);
        } else if (info.kind == LineKind::Key && in_section && same_name(info.name, key)) {
            return info.value;
        }
    }
    return std::nullopt;
}

std::optional<std::int32_t> reference_integer(std::string_view text) {
    if (!text.empty() && text.front() == '$') {
        std::string_view digits = text.substr(1);
        if (digits.empty() || !std::all_of(digits.begin(), digits.end(), is_hex_digit)) {
            return std::nullopt;
        }
        digits = without_leading_zeros(digits);
        // Eight hex digits fill 32 bits. Zeros are gone by now, so "$0000000001" is 1 while
        // "$100000000" is refused.
        if (digits.size() > 8) {
            return std::nullopt;
        }
        std::uint32_t pattern = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pattern, 16);
        fuzz_require(error == std::errc() && end == digits.data() + digits.size(), "reference hex reader");
        // The digits are taken as a bit pattern, so "$FFFFFFFF" is -1.
        return static_cast<std::int32_t>(pattern);
    }
    std::string_view digits = text;
    const bool negative = !digits.empty() && digits.front() == '-';
    // Takes off one sign at most; in "+-5" the second one then fails the digit test.
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
        digits.remove_prefix(1);
    }
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), is_digit)) {
        return std::nullopt;
    }
    digits = without_leading_zeros(digits);
    // Ten digits hold every 32-bit value and cannot overflow the 64-bit magnitude. That width also
    // lets "-2147483648" through, whose magnitude is one above the largest positive value.
    if (digits.size() > 10) {
        return std::nullopt;
    }
    std::int64_t magnitude = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    fuzz_require(error == std::errc() && end == digits.data() + digits.size(), "reference decimal reader");
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

bool is_plain_color(std::uint32_t value) { return (value & 0xFF000000u) == 0; }

std::optional<ColorValue> reference_color(std::string_view text) {
    for (const std::string_view name : kColorNames) {
        if (same_name(name, text)) {
            return color_from_name(name);
        }
    }
    if (text.size() == 7 && text.front() == '#' && std::all_of(text.begin() + 1, text.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c));
        })) {
        // The test above leaves exactly six hex digits, so std::stoul cannot throw. For "#FF8000"
        // the shifts and narrowing casts give 0xFF, 0x80 and 0x00.
        const auto rgb = static_cast<std::uint32_t>(std::stoul(std::string(text.substr(1)), nullptr, 16));
        return make_color(static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                          static_cast<std::uint8_t>(rgb));
    }
    const std::optional<std::int32_t> number = reference_integer(text);
    // The number is tested as unsigned, so negatives fail through their high byte: "-1" becomes
    // 0xFFFFFFFF. The largest number accepted is 16777215.
    if (!number || !is_plain_color(static_cast<std::uint32_t>(*number))) {
        return std::nullopt;
    }
    return static_cast<ColorValue>(static_cast<std::uint32_t>(*number));
}

}  // namespace velantis::settings_oracle
