// The fuzz target's own reading of a settings file, written apart from platform/ini_document and
// app/settings so that the target can compare the two: which lines and keys a text holds, and what
// an integer, a switch and a colour read as. Small and plain on purpose; it shares no code with
// what it checks.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/color/color_value.h"

namespace velantis::settings_oracle {

// The colour names the table must hold, spelt as the save writes them.
inline constexpr std::array<std::string_view, 20> kColorNames = {
    "clBlack", "clMaroon", "clGreen",      "clOlive",   "clNavy",   "clPurple",  "clTeal",
    "clGray",  "clSilver", "clRed",        "clLime",    "clYellow", "clBlue",    "clFuchsia",
    "clAqua",  "clWhite",  "clMoneyGreen", "clSkyBlue", "clCream",  "clMedGray",
};

// `text` without the spaces and tabs around it.
std::string_view trim(std::string_view text);

// Whether two names are the same when ASCII letters are compared without their case.
bool same_name(std::string_view a, std::string_view b);

// Whether `name` is one of the keys the program reads and writes in its settings section.
bool is_program_key(std::string_view name);

// Whether `name` names the program's settings section.
bool is_settings_section(std::string_view name);

// ---- A reading of the dialect of our own, to know which keys and lines a document holds. ----

struct KeyName {
    std::string section;
    std::string key;
};

struct Layout {
    std::vector<KeyName> keys;  // every key under a header, one entry per (section, key) pair
    bool has_settings_section = false;
    // The lines a save of the options does not own: all but the key lines of the program's keys
    // in the settings section.
    std::vector<std::string_view> kept_lines;
};

// The keys and lines of a text as IniDocument::text() gives it; the kept lines point into `text`.
Layout layout_of(std::string_view text);

// The value of the first key line of `key` in `section`, as the line says it (trimmed, quotes kept).
std::optional<std::string_view> line_value_of(std::string_view text, std::string_view section,
                                              std::string_view key);

// ---- Independent readers of values. ----

// The switch a value stands for: a leading 1 or 0 after any blanks, or one of the words true,
// yes, on, false, no, off in any case with blanks around it; nothing else.
std::optional<bool> reference_switch(std::string_view value);

// Whether a value reads back as itself from a plain "key=value" line: no blanks around it, and no
// pair of enclosing quotes that the reader would take off.
bool reads_back_plain(std::string_view value);

// The settings file's integers: [+-]digits in the 32-bit signed range, or "$" and up to eight
// significant hexadecimal digits taken as a 32-bit pattern.
std::optional<std::int32_t> reference_integer(std::string_view text);

// Whether a colour value is a plain colour: red, green and blue, nothing in the top byte.
bool is_plain_color(std::uint32_t value);

// The colour a text stands for: a name of the table in any case, "#" and six hexadecimal digits,
// or an integer (see reference_integer) that is a plain colour.
std::optional<ColorValue> reference_color(std::string_view text);

}  // namespace velantis::settings_oracle
