/*
 * Turns colour texts into values by way of one constant table, a hexadecimal reader and, for one
 * caller, an integer reader. parse_color_text and parse_color_entry try the table and
 * parse_hash_color in opposite orders, then part: the first goes on to integers, the second to
 * names without their first two letters. No state is kept between calls.
 */
#include "platform/color/named_colors.h"

#include <array>
#include <cstdint>

#include "platform/text/ini_document.h"

namespace velantis {

namespace {

struct NamedColor {
    // Views a string literal, so nothing is owned or freed. It must have at least two characters,
    // since parse_color_entry cuts two off unchecked.
    std::string_view name;
    ColorValue value;
};

// Values are 0x00BBGGRR: red in the lowest byte.
// clang-format off
constexpr std::array<NamedColor, 20> kNamedColors{{
    {"clBlack", 0x000000u},
    {"clMaroon", 0x000080u},
    {"clGreen", 0x008000u},
    {"clOlive", 0x008080u},
    {"clNavy", 0x800000u},
    {"clPurple", 0x800080u},
    {"clTeal", 0x808000u},
    {"clGray", 0x808080u},
    {"clSilver", 0xC0C0C0u},
    {"clRed", 0x0000FFu},
    {"clLime", 0x00FF00u},
    {"clYellow", 0x00FFFFu},
    {"clBlue", 0xFF0000u},
    {"clFuchsia", 0xFF00FFu},
    {"clAqua", 0xFFFF00u},
    {"clWhite", 0xFFFFFFu},
    {"clMoneyGreen", 0xC0DCC0u},
    {"clSkyBlue", 0xF0CAA6u},
    {"clCream", 0xF0FBFFu},
    {"clMedGray", 0xA4A0A0u},
}};
// clang-format on

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // No digit has a negative value, so callers can test the sign alone.
    return -1;
}

// "#RRGGBB", the notation of the web and of most colour pickers.
std::optional<ColorValue> parse_hash_color(std::string_view text) {
    // The length test comes first: it keeps front() off an empty text and makes positions 1 to 6
    // valid below.
    if (text.size() != 7 || text.front() != '#') return std::nullopt;
    int channels[3] = {};
    for (int i = 0; i < 3; ++i) {
        const int high = hex_digit(text[static_cast<std::size_t>(1 + 2 * i)]);
        const int low = hex_digit(text[static_cast<std::size_t>(2 + 2 * i)]);
        if (high < 0 || low < 0) return std::nullopt;
        // "80" gives 8 * 16 + 0 = 128; the most is 15 * 16 + 15 = 255, so the narrowing below
        // loses nothing.
        channels[i] = high * 16 + low;
    }
    return make_color(static_cast<std::uint8_t>(channels[0]), static_cast<std::uint8_t>(channels[1]),
                      static_cast<std::uint8_t>(channels[2]));
}

}  // namespace

std::optional<ColorValue> color_from_name(std::string_view name) {
    for (const NamedColor& entry : kNamedColors) {
        if (same_name_ignoring_case(entry.name, name)) {
            return entry.value;
        }
    }
    return std::nullopt;
}

std::optional<ColorValue> parse_color_text(std::string_view text) {
    if (const std::optional<ColorValue> named = color_from_name(text)) {
        return named;
    }
    if (const std::optional<ColorValue> hash = parse_hash_color(text)) {
        return hash;
    }
    const std::optional<std::int32_t> number = parse_ini_integer(text);
    if (!number) {
        return std::nullopt;
    }
    // A negative number wraps to a pattern with high bits set, -1 to 0xFFFFFFFF, which the next
    // test refuses.
    const auto value = static_cast<ColorValue>(*number);
    if ((value & 0xFF000000u) != 0) {
        return std::nullopt;
    }
    return value;
}

std::optional<ColorValue> parse_color_entry(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return std::nullopt;
    // For "  red " first is 2 and the last other character is at 4, so 3 characters stay. The
    // check above guarantees that one exists.
    text = text.substr(first, text.find_last_not_of(" \t") - first + 1);
    if (const std::optional<ColorValue> hash = parse_hash_color(text)) return hash;
    if (const std::optional<ColorValue> named = color_from_name(text)) return named;
    // The short name: "red" for clRed. A text that starts with "cl" already
    // was looked up as it is.
    for (const NamedColor& entry : kNamedColors) {
        if (same_name_ignoring_case(entry.name.substr(2), text)) return entry.value;
    }
    return std::nullopt;
}

}  // namespace velantis
