/*
 * Turns a settings document into options and back, decides which of two files supplies a value,
 * and merges one session's changes onto a file that may have changed meanwhile. The load replaces
 * unusable values with defaults, and usable_text applies matching acceptance rules to raw text so
 * that layering agrees with it; a change to one has to be made in the other. The merge runs
 * save_options on two copies of the starting document, one with the loaded options and one with
 * those in force, and compares the resulting texts key by key.
 */
#include "app/settings/settings_rules.h"

#include <optional>

#include "platform/color/named_colors.h"

namespace velantis {

namespace {

// Load and save must share these defaults: the save skips a missing number or switch whose value
// equals the default, counting on the next load to supply the same one.
const Options kDefaults{};

// An out-of-range number is replaced, not clamped: with a maximum of 10000, a stored 10001 loads
// as the fallback, while 0 and 10000 are taken.
std::int32_t load_number(const IniDocument& doc, const char* key, std::int32_t fallback, std::int32_t max) {
    const std::int32_t value = doc.read_integer(kSettingsSection, key, fallback);
    return (value < 0 || value > max) ? fallback : value;
}

void save_number(IniDocument& doc, const char* key, std::int32_t& in_force, std::int32_t fallback,
                 std::int32_t max) {
    if (in_force < 0 || in_force > max) {
        in_force = fallback;
    }
    // Compares with the stored number before any range check, so a stored 10001 that loaded as the
    // default differs here and is overwritten.
    if (doc.read_integer(kSettingsSection, key, fallback) != in_force) {
        doc.write_integer(kSettingsSection, key, in_force);
    }
}

void save_switch(IniDocument& doc, const char* key, bool in_force, bool fallback) {
    if (doc.read_switch(kSettingsSection, key, fallback) != in_force) {
        doc.write_switch(kSettingsSection, key, in_force);
    }
}

}  // namespace

Options load_options(const IniDocument& doc) {
    Options loaded;
    loaded.trial_count = load_number(doc, kKeyTrialCount, kDefaults.trial_count, kTrialCountMax);
    loaded.delay_from_ms = load_number(doc, kKeyDelayStart, kDefaults.delay_from_ms, kDelayStartMax);
    loaded.delay_to_ms = load_number(doc, kKeyDelayEnd, kDefaults.delay_to_ms, kDelayEndMax);
    loaded.show_instructions =
        doc.read_switch(kSettingsSection, kKeyShowInstructions, kDefaults.show_instructions);
    loaded.show_fixation_point =
        doc.read_switch(kSettingsSection, kKeyShowFixationPoint, kDefaults.show_fixation_point);
    loaded.auto_view_data_table =
        doc.read_switch(kSettingsSection, kKeyAutoViewDataTable, kDefaults.auto_view_data_table);
    loaded.show_virtual_buttons =
        doc.read_switch(kSettingsSection, kKeyShowVirtualButtons, kDefaults.show_virtual_buttons);
    const std::optional<std::string> color_text = doc.read_string(kSettingsSection, kKeyStimulusColor);
    loaded.stimulus_color = color_text ? parse_color_text(*color_text).value_or(kWhite) : kWhite;
    loaded.data_folder = doc.read_string(kSettingsSection, kKeyDataFolder).value_or("");
    return loaded;
}

bool save_options(IniDocument& doc, Options& in_force) {
    save_number(doc, kKeyTrialCount, in_force.trial_count, kDefaults.trial_count, kTrialCountMax);
    save_number(doc, kKeyDelayStart, in_force.delay_from_ms, kDefaults.delay_from_ms, kDelayStartMax);
    save_number(doc, kKeyDelayEnd, in_force.delay_to_ms, kDefaults.delay_to_ms, kDelayEndMax);
    save_switch(doc, kKeyShowInstructions, in_force.show_instructions, kDefaults.show_instructions);
    save_switch(doc, kKeyShowFixationPoint, in_force.show_fixation_point, kDefaults.show_fixation_point);
    save_switch(doc, kKeyAutoViewDataTable, in_force.auto_view_data_table, kDefaults.auto_view_data_table);
    save_switch(doc, kKeyShowVirtualButtons, in_force.show_virtual_buttons, kDefaults.show_virtual_buttons);

    const std::optional<std::string> stored = doc.read_string(kSettingsSection, kKeyStimulusColor);
    const std::optional<ColorValue> stored_color = stored ? parse_color_text(*stored) : std::nullopt;
    // A stored colour keeps its own spelling while it still means the colour in force. A missing
    // text never counts as kept, so the colour is then written even when it is white.
    const bool kept = stored && (stored_color ? *stored_color == in_force.stimulus_color
                                              : in_force.stimulus_color == kWhite);
    if (!kept) {
        // Written as the signed 32-bit number the reader takes back; for a plain colour that is
        // its plain decimal value.
        doc.write_integer(kSettingsSection, kKeyStimulusColor,
                          static_cast<std::int32_t>(in_force.stimulus_color));
    }
    // A missing key counts as the empty folder, so leaving the folder unset adds no line, while
    // clearing a stored one writes an empty value.
    if (doc.read_string(kSettingsSection, kKeyDataFolder).value_or("") != in_force.data_folder) {
        doc.write_string(kSettingsSection, kKeyDataFolder, in_force.data_folder);
    }
    return doc.modified();
}

namespace {

// Whether the load takes a stored text of the key as it is, rather than a default for it.
bool usable_text(const char* key, const std::string& text) {
    const std::string_view name(key);
    if (name == kKeyTrialCount || name == kKeyDelayStart || name == kKeyDelayEnd) {
        const std::int32_t max = name == kKeyTrialCount   ? kTrialCountMax
                                 : name == kKeyDelayStart ? kDelayStartMax
                                                          : kDelayEndMax;
        const std::optional<std::int32_t> value = parse_ini_integer(text);
        return value && *value >= 0 && *value <= max;
    }
    if (name == kKeyStimulusColor) return parse_color_text(text).has_value();
    // Even an empty text is usable here, so an empty folder in the own file overrides the lab's
    // folder.
    if (name == kKeyDataFolder) return true;
    // Whatever key is left is taken for a switch, so a new key of another kind in kKeys needs its
    // own case above.
    return switch_value(text).has_value();
}

bool usable_in(const IniDocument& doc, const char* key) {
    const std::optional<std::string> text = doc.read_string(kSettingsSection, key);
    return text && usable_text(key, *text);
}

}  // namespace

// With a trial count of 20000 in the own file, a lab value of 50 wins. Without a usable lab value
// the 20000 is copied, loads as the default and can be put right at the save.
IniDocument layered_settings(const IniDocument& lab, const IniDocument& own) {
    IniDocument layered = lab;
    for (const char* key : kKeys) {
        const std::optional<std::string> value = own.read_string(kSettingsSection, key);
        // A value the load would not take gives way to a lab's value it would.
        if (value && (usable_text(key, *value) || !usable_in(lab, key))) {
            layered.write_string(kSettingsSection, key, *value);
        }
    }
    return layered;
}

bool merge_session_changes(IniDocument& now, const IniDocument& at_start, const IniDocument& own_at_start,
                           const Options& loaded, Options& in_force) {
    // Saving both sets of options over the same start cancels out what the save writes without any
    // change, such as the colour for a missing key: both copies then hold the same text. The
    // loaded options are copied because save_options may correct its argument.
    IniDocument as_loaded = at_start;
    Options loaded_copy = loaded;
    save_options(as_loaded, loaded_copy);
    IniDocument as_in_force = at_start;
    save_options(as_in_force, in_force);
    for (const char* key : kKeys) {
        const std::optional<std::string> ours = as_in_force.read_string(kSettingsSection, key);
        const std::optional<std::string> before = own_at_start.read_string(kSettingsSection, key);
        const std::optional<std::string> current = now.read_string(kSettingsSection, key);
        const bool changed_here = ours != as_loaded.read_string(kSettingsSection, key);
        // Only a value of the session's own file that was in force is put right: one that gave
        // way to the lab's stays as written.
        const bool own_in_force = before && before == at_start.read_string(kSettingsSection, key);
        // If the own file's 20000 was in force, the save turns it into the default. The key is put
        // right while the file still says 20000, but a 50 written by another session since then
        // stays.
        const bool put_right_here = own_in_force && ours != before && current == before;
        if (ours && ours != current && (changed_here || put_right_here)) {
            now.write_string(kSettingsSection, key, *ours);
        }
    }
    return now.modified();
}

std::vector<UnreadableSwitch> unreadable_switches(const IniDocument& doc) {
    const std::pair<const char*, bool> switches[] = {
        {kKeyShowInstructions, kDefaults.show_instructions},
        {kKeyShowFixationPoint, kDefaults.show_fixation_point},
        {kKeyAutoViewDataTable, kDefaults.auto_view_data_table},
        {kKeyShowVirtualButtons, kDefaults.show_virtual_buttons},
    };
    std::vector<UnreadableSwitch> found;
    for (const auto& [key, fallback] : switches) {
        const std::optional<std::string> text = doc.read_string(kSettingsSection, key);
        // Missing and empty texts take the default without being reported.
        if (text && !text->empty() && !switch_value(*text)) found.push_back({key, *text, fallback});
    }
    return found;
}

std::optional<std::string> unreadable_color_text(const IniDocument& doc) {
    const std::optional<std::string> text = doc.read_string(kSettingsSection, kKeyStimulusColor);
    if (!text || text->empty() || parse_color_text(*text)) return std::nullopt;
    return text;
}

std::string settings_file_path(std::string_view program_path) {
    const std::size_t slash = program_path.rfind('/');
    const std::size_t name_start = slash == std::string_view::npos ? 0 : slash + 1;
    const std::size_t dot = program_path.rfind('.');
    std::string result(program_path);
    // The dot must lie past the first character of the name. In "/opt/v1.2/app" it is at 7 and the
    // name starts at 10, so nothing is cut; in "/x/.hidden" both are 3, so the name stays whole.
    if (dot != std::string_view::npos && dot > name_start) {
        result.erase(dot);
    }
    result += ".ini";
    return result;
}

}  // namespace velantis
