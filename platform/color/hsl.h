// Hue, saturation and luminance of a colour value, and the geometry of the
// colour picker's two parts. Nothing here needs a display.
//
// Scales: hue in degrees, 0..359 (0 red, 120 green, 240 blue); saturation and
// luminance 0..255. Luminance 0 is black and 255 is white for every hue and
// saturation; the pure hues sit half way, at luminance 128 (127.5 rounded up).
//
// The conversions round to these integer scales, so a colour taken through
// hsl_of() and back through color_of() can come back a step or two off in a
// channel. The picker therefore keeps the exact colour value it was given and
// uses the HSL triple only to place its marks.
#pragma once

#include <string>

#include "platform/color/color_value.h"

namespace velantis {

constexpr int kHueCount = 360;       // hues 0..359
constexpr int kMaxSaturation = 255;  // saturation 0..255
constexpr int kMaxLuminance = 255;   // luminance 0..255

struct Hsl {
    int hue = 0;         // 0..359
    int saturation = 0;  // 0..255
    int luminance = 0;   // 0..255
    bool operator==(const Hsl&) const = default;
};

// The HSL triple of a colour. A grey (red = green = blue) has no hue of its
// own; it reports hue 0 and saturation 0. Bits above the 24 colour bits are
// not looked at.
Hsl hsl_of(ColorValue color);

// The colour of an HSL triple. Throws std::runtime_error if a component is
// outside its scale.
ColorValue color_of(const Hsl& hsl);

// True if the colour is a grey (black and white included), whose hue and
// saturation say nothing.
bool is_grey(ColorValue color);

// "#RRGGBB": a number sign, then red, green and blue as two upper-case
// hexadecimal digits each, red first (the HTML form).
std::string hex_text(ColorValue color);

// The colour in words, for screen readers:
// "Red 255, green 128, blue 0 (#FF8000)".
std::string color_description(ColorValue color);

// The scales people read and type: hue in whole degrees, saturation and
// luminance ("lightness") in whole percent of their 0..255 scales. Each
// percent has a level of its own: percent_of_level(level_of_percent(p)) is p.
int percent_of_level(int level);    // 0..255 onto 0..100, rounded
int level_of_percent(int percent);  // 0..100 onto 0..255, rounded

enum class HslPart { Hue, Saturation, Luminance };

// The mark moved by `amount` degrees (hue) or percent (saturation,
// luminance), negative for down. The hue goes round from 359 to 0 and back;
// saturation and luminance stop at 0 % and 100 %. A saturation or luminance
// between two whole percents is first read as its nearest whole percent, so a
// step lands on a whole percent. The other parts stay as they were.
Hsl stepped(const Hsl& mark, HslPart part, int amount);

// The colour as a screen reader reads it from the picker, in the readable
// scales of the mark: "hue 210°, saturation 80 %, lightness 50 %, #1F5FBF".
std::string hsl_value_text(ColorValue color, const Hsl& mark);

// A rectangle of whole pixels: columns x .. x + width - 1, rows y .. y + height - 1.
struct PixelArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const PixelArea&) const = default;
};

// Where the saturation-luminance area and the hue bar lie in a picker of a
// given size, and how pixels map to values and back.
//
// The saturation-luminance area is on the left: saturation grows from 0 in
// its left column to 255 in its right column, luminance from 0 in its bottom
// row to 255 in its top row. The hue bar is a vertical strip on the right:
// hue 0 in its top row, 359 in its bottom row. Both mappings spread the scale
// evenly over the pixels and round to the nearest value or pixel; positions
// outside an area are taken as its nearest edge.
//
// Round trips: if an axis has at most as many pixels as its scale has values,
// every pixel maps to a value that maps back to the same pixel; if it has at
// least as many, every value maps to a pixel that maps back to the same value.
struct PickerGeometry {
    PixelArea sl_area;
    PixelArea hue_bar;

    // The layout for a widget of this size in pixels (sizes below 1 are taken
    // as 1). Both areas are at least one pixel wide and high; in a widget too
    // small for them they reach past its edge.
    static PickerGeometry for_size(int width, int height);

    int saturation_at(int x) const;
    int luminance_at(int y) const;
    int hue_at(int y) const;

    int x_of_saturation(int saturation) const;
    int y_of_luminance(int luminance) const;
    int y_of_hue(int hue) const;

    // Whether a point of the widget belongs to the hue bar rather than the
    // saturation-luminance area: everything right of the middle of the gap
    // between them does. Every point belongs to one of the two.
    bool in_hue_half(int x) const;
};

}  // namespace velantis
