// Any bytes read as a settings file, loaded, saved and read again.
//
// What must hold for every input:
// - The text of a parsed document parses back to the same document.
// - Loading, saving the loaded values and loading the saved text gives the same values; a second
//   save of them into the saved text changes nothing.
// - Saving arbitrary values (taken from the input's last bytes) and loading the saved text gives
//   what the save left in force: numbers outside their range come back as their defaults, a
//   colour that is not a plain colour as white.
// - A save keeps every line it does not own (comments, blank and unknown lines, headers, keys of
//   other sections and unknown keys) byte for byte and in order, adding only the header of a
//   missing section; every key it does not own reads the same value before and after.
// - A write of any section, key and value is either refused with std::invalid_argument (names
//   that cannot be written), or left out (a value with a line break), both leaving the document
//   as it was, or reads back exactly as written, leaving every other key as it was; the value is
//   in double quotes exactly when it would not read back so without them.
// - Integers, switches and colours read as the small independent readers of settings_oracle.h say.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings/settings_rules.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/settings_oracle.h"
#include "platform/color/color_value.h"
#include "platform/color/named_colors.h"
#include "platform/text/ini_document.h"

namespace velantis {
namespace {

using settings_oracle::is_plain_color;
using settings_oracle::is_program_key;
using settings_oracle::is_settings_section;
using settings_oracle::kColorNames;
using settings_oracle::KeyName;
using settings_oracle::Layout;
using settings_oracle::layout_of;
using settings_oracle::line_value_of;
using settings_oracle::reads_back_plain;
using settings_oracle::reference_color;
using settings_oracle::reference_integer;
using settings_oracle::reference_switch;
using settings_oracle::same_name;
using settings_oracle::trim;

void check_colour_table() {
    for (const std::string_view name : kColorNames) {
        const std::optional<ColorValue> value = color_from_name(name);
        fuzz_require(value.has_value() && is_plain_color(*value),
                     "every name of the table is a plain colour");
    }
}

// The readers of the document agree with the independent ones on every key it holds.
void check_reads(const IniDocument& doc, const Layout& layout) {
    for (const KeyName& entry : layout.keys) {
        const std::optional<std::string> text = doc.read_string(entry.section, entry.key);
        fuzz_require(text.has_value(), "a key under a header is found");
        const std::optional<std::int32_t> number = reference_integer(*text);
        if (number != parse_ini_integer(*text)) {
            fuzz_fail("parse_ini_integer agrees with the reference reader", fuzz_quoted(*text));
        }
        constexpr std::int32_t kFallback = -424242;
        fuzz_require(doc.read_integer(entry.section, entry.key, kFallback) == number.value_or(kFallback),
                     "read_integer gives the number or the fallback");
        fuzz_require(
            doc.read_switch(entry.section, entry.key, true) == reference_switch(*text).value_or(true),
            "read_switch gives the switch a value stands for, or the fallback");
        if (parse_color_text(*text) != reference_color(*text)) {
            fuzz_fail("parse_color_text agrees with the reference reader", fuzz_quoted(*text));
        }
    }
}

// ---- The options. ----

std::string describe(const Options& o) {
    return "trials=" + std::to_string(o.trial_count) + " start=" + std::to_string(o.delay_from_ms) +
           " end=" + std::to_string(o.delay_to_ms) + " switches=" + std::to_string(o.show_instructions) +
           std::to_string(o.show_fixation_point) + std::to_string(o.auto_view_data_table) +
           std::to_string(o.show_virtual_buttons) + " colour=" + std::to_string(o.stimulus_color) +
           " folder=" + fuzz_quoted(o.data_folder);
}

void require_same(const Options& got, const Options& expected, std::string_view property) {
    if (!(got == expected)) {
        fuzz_fail(property, "got      " + describe(got) + "\nexpected " + describe(expected));
    }
}

bool in_range(std::int32_t value, std::int32_t max) { return value >= 0 && value <= max; }

void check_loaded_ranges(const Options& o) {
    fuzz_require(in_range(o.trial_count, kTrialCountMax) && in_range(o.delay_from_ms, kDelayStartMax) &&
                     in_range(o.delay_to_ms, kDelayEndMax) && is_plain_color(o.stimulus_color),
                 "loaded numbers lie in their ranges and the colour is a plain colour");
}

std::int32_t arbitrary_number(FuzzedDataProvider& data, std::int32_t max) {
    switch (data.ConsumeIntegralInRange(0, 3)) {
        case 0:
            return data.ConsumeIntegral<std::int32_t>();
        case 1: {
            const std::array<std::int32_t, 6> edges = {-1,
                                                       0,
                                                       max,
                                                       max + 1,
                                                       std::numeric_limits<std::int32_t>::min(),
                                                       std::numeric_limits<std::int32_t>::max()};
            return data.PickValueInArray(edges);
        }
        default:
            return data.ConsumeIntegralInRange<std::int32_t>(0, max);
    }
}

ColorValue arbitrary_color(FuzzedDataProvider& data) {
    switch (data.ConsumeIntegralInRange(0, 2)) {
        case 0:
            return *color_from_name(data.PickValueInArray(kColorNames));
        case 1:
            return data.ConsumeIntegral<std::uint32_t>() & 0x00FFFFFFu;
        default:
            return data.ConsumeIntegral<std::uint32_t>();
    }
}

Options arbitrary_options(FuzzedDataProvider& data) {
    Options o;
    o.trial_count = arbitrary_number(data, kTrialCountMax);
    o.delay_from_ms = arbitrary_number(data, kDelayStartMax);
    o.delay_to_ms = arbitrary_number(data, kDelayEndMax);
    o.show_instructions = data.ConsumeBool();
    o.show_fixation_point = data.ConsumeBool();
    o.auto_view_data_table = data.ConsumeBool();
    o.show_virtual_buttons = data.ConsumeBool();
    o.stimulus_color = arbitrary_color(data);
    o.data_folder = data.ConsumeRandomLengthString(24);
    return o;
}

// What the save leaves in force: numbers outside their ranges put back to their defaults.
Options corrected(Options o) {
    const Options defaults;
    if (!in_range(o.trial_count, kTrialCountMax)) {
        o.trial_count = defaults.trial_count;
    }
    if (!in_range(o.delay_from_ms, kDelayStartMax)) {
        o.delay_from_ms = defaults.delay_from_ms;
    }
    if (!in_range(o.delay_to_ms, kDelayEndMax)) {
        o.delay_to_ms = defaults.delay_to_ms;
    }
    return o;
}

// Saves `wanted` into a copy of `original` and checks everything a save promises.
void check_save(const IniDocument& original, const std::string& original_text, const Layout& original_layout,
                const Options& wanted) {
    IniDocument doc = original;
    Options in_force = wanted;
    const bool written = save_options(doc, in_force);
    const Options expected_in_force = corrected(wanted);
    require_same(in_force, expected_in_force,
                 "the save leaves in force the values in range, defaults otherwise");
    const std::string saved_text = doc.text();
    fuzz_require(written == (saved_text != original_text), "the save says whether it changed the text");

    // Lines the save does not own stay as they were, in order; a missing section is added at the end.
    const Layout saved_layout = layout_of(saved_text);
    const std::vector<std::string_view>& before = original_layout.kept_lines;
    const std::vector<std::string_view>& after = saved_layout.kept_lines;
    fuzz_require(after.size() >= before.size() && std::equal(before.begin(), before.end(), after.begin()),
                 "the save keeps every line it does not own, in order");
    const std::vector<std::string_view> added(after.begin() + static_cast<std::ptrdiff_t>(before.size()),
                                              after.end());
    const std::string header = std::string("[") + kSettingsSection + "]";
    if (original_layout.has_settings_section) {
        fuzz_require(added.empty(), "the save adds no line of its own outside the settings section");
    } else {
        const bool header_only = added.size() == 1 && added[0] == header;
        const bool blank_and_header = added.size() == 2 && added[0].empty() && added[1] == header;
        fuzz_require(header_only || blank_and_header, "a missing settings section is added at the end");
    }

    // Keys the save does not own read the same, in the saved document and in its text read again.
    const IniDocument reread = IniDocument::parse(saved_text);
    for (const KeyName& entry : original_layout.keys) {
        if (is_settings_section(entry.section) && is_program_key(entry.key)) {
            continue;
        }
        const std::optional<std::string> value = original.read_string(entry.section, entry.key);
        fuzz_require(doc.read_string(entry.section, entry.key) == value,
                     "a key the save does not own keeps its value");
        fuzz_require(reread.read_string(entry.section, entry.key) == value,
                     "a key the save does not own keeps its value in the saved text");
    }

    // The saved text loads as what was in force; a colour that is not plain loads as white, and a
    // folder with a line break, which cannot be written, as the folder the file had.
    Options expected_load = expected_in_force;
    if (!is_plain_color(expected_load.stimulus_color)) {
        expected_load.stimulus_color = kWhite;
    }
    if (expected_load.data_folder.find_first_of("\r\n") != std::string::npos) {
        expected_load.data_folder = load_options(original).data_folder;
    }
    require_same(load_options(reread), expected_load, "the saved text loads as the values in force");

    // Saving the same values again changes nothing.
    IniDocument again = IniDocument::parse(saved_text);
    Options same = expected_in_force;
    fuzz_require(!save_options(again, same) && again.text() == saved_text,
                 "a second save of the same values changes nothing");
}

// Writes an arbitrary entry into a copy of `original` and checks that it reads back.
void check_write(const IniDocument& original, const std::string& original_text, const Layout& layout,
                 FuzzedDataProvider& data) {
    std::string section;
    std::string key;
    const int choice = data.ConsumeIntegralInRange(0, 3);
    if (choice < 2 && !layout.keys.empty()) {
        const KeyName& existing =
            layout.keys[data.ConsumeIntegralInRange<std::size_t>(0, layout.keys.size() - 1)];
        section = existing.section;
        key = choice == 0 ? existing.key : data.ConsumeRandomLengthString(24);
    } else {
        section = choice == 2 ? std::string(kSettingsSection) : data.ConsumeRandomLengthString(24);
        key = data.ConsumeRandomLengthString(24);
    }
    const std::string value = data.ConsumeRandomLengthString(24);

    // What must be refused: a line break in a name, an empty key, "=" in the key, "]" in the section
    // name, spaces around a name. A key that would begin a comment or a header line may be refused
    // too; if it is not, it has to read back like any other. A value with a line break is left out.
    const auto has_break = [](std::string_view s) {
        return s.find_first_of("\r\n") != std::string_view::npos;
    };
    const bool must_refuse = has_break(section) || has_break(key) || key.empty() || trim(key) != key ||
                             key.find('=') != std::string::npos || trim(section) != section ||
                             section.find(']') != std::string::npos;
    const bool may_refuse = must_refuse || key.front() == ';' || key.front() == '#' || key.front() == '[';
    const std::string what =
        "section " + fuzz_quoted(section) + " key " + fuzz_quoted(key) + " value " + fuzz_quoted(value);

    IniDocument doc = original;
    bool written = false;
    try {
        written = doc.write_string(section, key, value);
    } catch (const std::invalid_argument&) {
        if (!may_refuse) {
            fuzz_fail("write_string refuses only what its rules name", what);
        }
        fuzz_require(!doc.modified() && doc.text() == original_text, "a refused write changes nothing");
        return;
    }
    if (must_refuse) {
        fuzz_fail("write_string refuses what cannot be written as one line", what);
    }
    if (has_break(value)) {
        fuzz_require(!written && !doc.modified() && doc.text() == original_text,
                     "a value with a line break is left out and changes nothing");
        return;
    }
    fuzz_require(written, "write_string writes every value without a line break");
    const std::string text = doc.text();
    const IniDocument reread = IniDocument::parse(text);
    if (doc.read_string(section, key) != value || reread.read_string(section, key) != value) {
        fuzz_fail("a written key reads back exactly as written", what);
    }
    const std::string on_the_line = reads_back_plain(value) ? value : "\"" + value + "\"";
    if (line_value_of(text, section, key) != on_the_line) {
        fuzz_fail("a value is quoted exactly when it would not read back without quotes", what);
    }
    for (const KeyName& entry : layout.keys) {
        if (same_name(entry.section, section) && same_name(entry.key, key)) {
            continue;
        }
        const std::optional<std::string> before = original.read_string(entry.section, entry.key);
        if (doc.read_string(entry.section, entry.key) != before ||
            reread.read_string(entry.section, entry.key) != before) {
            fuzz_fail("a write leaves every other key as it was",
                      "wrote section " + fuzz_quoted(section) + " key " + fuzz_quoted(key) + "; changed " +
                          fuzz_quoted(entry.section) + " / " + fuzz_quoted(entry.key));
        }
    }
}

}  // namespace
}  // namespace velantis

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    using namespace velantis;
    static const bool table_checked = (check_colour_table(), true);
    static_cast<void>(table_checked);

    const std::string_view input(reinterpret_cast<const char*>(bytes), size);
    const IniDocument original = IniDocument::parse(input);
    fuzz_require(!original.modified(), "a parsed document is not modified");
    const std::string original_text = original.text();
    if (IniDocument::parse(original_text).text() != original_text) {
        fuzz_fail("the text of a parsed document parses back to the same lines", fuzz_quoted(original_text));
    }
    const Layout layout = layout_of(original_text);
    check_reads(original, layout);

    // Load, save what was loaded, load again.
    const Options loaded = load_options(original);
    check_loaded_ranges(loaded);
    check_save(original, original_text, layout, loaded);

    // Save values taken from the input's last bytes; write an entry taken from its first bytes.
    FuzzedDataProvider data(bytes, size);
    check_save(original, original_text, layout, arbitrary_options(data));
    check_write(original, original_text, layout, data);
    return 0;
}
