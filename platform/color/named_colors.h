// Colour names and the other colour notations the settings file accepts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/color/color_value.h"

namespace velantis {

// The colour of a name of the table, letter case ignored ("CLRED" is red). The table holds the
// sixteen basic colours (clBlack, clMaroon, clGreen, clOlive, clNavy, clPurple, clTeal, clGray,
// clSilver, clRed, clLime, clYellow, clBlue, clFuchsia, clAqua, clWhite) and clMoneyGreen,
// clSkyBlue, clCream and clMedGray. Names that stand for no plain colour (clNone, clDefault, the
// desktop's theme colours) are not in it.
std::optional<ColorValue> color_from_name(std::string_view name);

// A colour name of the table, "#RRGGBB" (six hexadecimal digits, red first, letter case ignored), or
// an integer as the settings file writes them (decimal, or "$" and hexadecimal) taken as a 32-bit
// pattern. nullopt for any other text, and for a number whose top byte is not 0 (not a plain
// 0x00BBGGRR colour, negative numbers included).
std::optional<ColorValue> parse_color_text(std::string_view text);

// What a person types into the colour field of the Options page: "#RRGGBB" (letter case ignored) or a
// name of the table, with or without its "cl" ("clSkyBlue", "skyblue"); spaces and tabs around it are
// ignored. nullopt for anything else, the settings file's integer forms included.
std::optional<ColorValue> parse_color_entry(std::string_view text);

}  // namespace velantis
