// A colour as the settings file and the picker hand it around: 0x00BBGGRR,
// red in the lowest byte. White is 0x00FFFFFF (16777215).
#pragma once

#include <cstdint>

namespace velantis {

using ColorValue = std::uint32_t;

constexpr ColorValue kWhite = 0x00FFFFFFu;
constexpr ColorValue kBlack = 0x00000000u;

constexpr ColorValue make_color(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    return static_cast<ColorValue>(red) | (static_cast<ColorValue>(green) << 8) |
           (static_cast<ColorValue>(blue) << 16);
}
constexpr std::uint8_t red_of(ColorValue c) { return static_cast<std::uint8_t>(c & 0xFFu); }
constexpr std::uint8_t green_of(ColorValue c) { return static_cast<std::uint8_t>((c >> 8) & 0xFFu); }
constexpr std::uint8_t blue_of(ColorValue c) { return static_cast<std::uint8_t>((c >> 16) & 0xFFu); }

}  // namespace velantis
