/*
 * Converts between packed colours and whole-number hue, saturation and luminance marks, steps and
 * words those marks, and maps them to pixels of the picker's two areas. Marks are rounded, so a
 * colour does not always survive the trip to a mark and back, and callers that need the exact
 * value keep it beside the mark. color_of() throws on a mark out of range, while the pixel lookups
 * and percent steps clamp, so marks made by them can be passed straight on.
 */
#include "platform/color/hsl.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

namespace velantis {

namespace {

int rounded(double v) { return static_cast<int>(std::lround(v)); }

// Value 0..max_value of pixel offset i on an axis of n pixels, rounded to the
// nearest value (halves up), in integers so that the round trips hold exactly.
int value_of_offset(int i, int n, int max_value) {
    // A single pixel has no span to divide by; it stands for 0.
    if (n <= 1) return 0;
    const long long span = n - 1;
    const long long off = std::clamp(i, 0, n - 1);
    // Adding half the divisor rounds to nearest. On 153 pixels, offset 76 is (2 * 76 * 255 + 152)
    // / 304 = 128, the exact 127.5 taken upwards.
    return static_cast<int>((2 * off * max_value + span) / (2 * span));
}

// The pixel offset 0..n-1 of a value 0..max_value, rounded to the nearest pixel.
int offset_of_value(int v, int n, int max_value) {
    if (n <= 1) return 0;
    const long long span = n - 1;
    const long long val = std::clamp(v, 0, max_value);
    // Value 128 on 153 pixels goes back to offset 76, but so does 127: with fewer pixels than
    // values, only the trip from pixel to value and back is exact.
    return static_cast<int>((2 * val * span + max_value) / (2 * static_cast<long long>(max_value)));
}

// Both ends are allowed.
void check_range(const char* what, int value, int low, int high) {
    if (value < low || value > high) {
        throw std::runtime_error(std::string("HSL colour: ") + what + " " + std::to_string(value) +
                                 " is outside " + std::to_string(low) + ".." + std::to_string(high));
    }
}

}  // namespace

// For #1F5FBF: the sum is 222 and the chroma 160, so luminance is 111, saturation 255 * 160 / 222
// = 184 and hue (3.6 sectors of 60 degrees) 216.
Hsl hsl_of(ColorValue color) {
    const int r = red_of(color);
    const int g = green_of(color);
    const int b = blue_of(color);
    const int mx = std::max({r, g, b});
    const int mn = std::min({r, g, b});
    const int sum = mx + mn;  // twice the luminance, on the 0..255 scale
    Hsl hsl;
    hsl.luminance = (sum + 1) / 2;  // 127.5 goes up to 128
    if (mx == mn) return hsl;       // a grey: no hue, no saturation

    const int chroma = mx - mn;
    // The largest chroma possible at this luminance, which caps saturation at 255. It cannot be 0:
    // sums of 0 and 510 are black and white, which returned above.
    const int divisor = sum <= 255 ? sum : 510 - sum;
    hsl.saturation = rounded(255.0 * chroma / divisor);

    double hue = 0.0;
    if (mx == r) {
        hue = static_cast<double>(g - b) / chroma;
        // More blue than green puts the hue just below a full turn instead of below zero.
        if (hue < 0) hue += 6.0;
    } else if (mx == g) {
        hue = static_cast<double>(b - r) / chroma + 2.0;
    } else {
        hue = static_cast<double>(r - g) / chroma + 4.0;
    }
    // The remainder catches rounding up to a full turn: red 255, green 0, blue 1 gives 359.76,
    // which rounds to 360 and must become 0.
    hsl.hue = rounded(hue * 60.0) % kHueCount;
    return hsl;
}

ColorValue color_of(const Hsl& hsl) {
    // These checks also keep the sector in the switch within 0..5.
    check_range("hue", hsl.hue, 0, kHueCount - 1);
    check_range("saturation", hsl.saturation, 0, kMaxSaturation);
    check_range("luminance", hsl.luminance, 0, kMaxLuminance);

    const double s = hsl.saturation / static_cast<double>(kMaxSaturation);
    const double l = hsl.luminance / static_cast<double>(kMaxLuminance);
    const double chroma = (1.0 - std::fabs(2.0 * l - 1.0)) * s;
    const double sector = hsl.hue / 60.0;
    // The middle channel: it rises through even sectors and falls through odd ones.
    const double x = chroma * (1.0 - std::fabs(std::fmod(sector, 2.0) - 1.0));
    // Added to all three channels, so that the highest and lowest lie evenly around the luminance.
    const double m = l - chroma / 2.0;

    std::array<double, 3> rgb{};
    // Each sector fixes which channel is highest, middle and lowest. Hue 216 is sector 3: red
    // lowest, green middle, blue highest.
    switch (hsl.hue / 60) {
        case 0:
            rgb = {chroma, x, 0};
            break;
        case 1:
            rgb = {x, chroma, 0};
            break;
        case 2:
            rgb = {0, chroma, x};
            break;
        case 3:
            rgb = {0, x, chroma};
            break;
        case 4:
            rgb = {x, 0, chroma};
            break;
        default:
            rgb = {chroma, 0, x};
            break;
    }
    auto channel = [m](double v) {
        // The clamp keeps a rounding overshoot from wrapping in the cast to a byte.
        return static_cast<std::uint8_t>(std::clamp(rounded((v + m) * 255.0), 0, 255));
    };
    return make_color(channel(rgb[0]), channel(rgb[1]), channel(rgb[2]));
}

bool is_grey(ColorValue color) {
    return red_of(color) == green_of(color) && green_of(color) == blue_of(color);
}

std::string hex_text(ColorValue color) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text = "#";
    for (std::uint8_t channel : {red_of(color), green_of(color), blue_of(color)}) {
        text += kDigits[channel >> 4];
        text += kDigits[channel & 0x0F];
    }
    return text;
}

std::string color_description(ColorValue color) {
    return "Red " + std::to_string(red_of(color)) + ", green " + std::to_string(green_of(color)) + ", blue " +
           std::to_string(blue_of(color)) + " (" + hex_text(color) + ")";
}

// Rounds to the nearest percent: level 184 reads as 72.
int percent_of_level(int level) {
    return (std::clamp(level, 0, kMaxLuminance) * 100 + kMaxLuminance / 2) / kMaxLuminance;
}

// Clamps, so steps past 0 or 100 stop at the end. Levels lie closer together than percents, so
// each whole percent survives the trip to a level and back.
int level_of_percent(int percent) { return (std::clamp(percent, 0, 100) * kMaxLuminance + 50) / 100; }

Hsl stepped(const Hsl& mark, HslPart part, int amount) {
    Hsl result = mark;
    switch (part) {
        case HslPart::Hue:
            // % keeps the sign in C++, hence the second turn: hue 5 less 15 is -10, which becomes
            // 350.
            result.hue = (((mark.hue + amount) % kHueCount) + kHueCount) % kHueCount;
            break;
        case HslPart::Saturation:
            // Steps in the percent people read, not in levels: 184 is 72 %, one more is 73 %,
            // stored as 186.
            result.saturation = level_of_percent(percent_of_level(mark.saturation) + amount);
            break;
        case HslPart::Luminance:
            result.luminance = level_of_percent(percent_of_level(mark.luminance) + amount);
            break;
    }
    return result;
}

// The hex text comes from the colour, not the mark, so it stays exact where the mark is rounded.
std::string hsl_value_text(ColorValue color, const Hsl& mark) {
    return "hue " + std::to_string(mark.hue) + "\u00B0, saturation " +
           std::to_string(percent_of_level(mark.saturation)) + " %, lightness " +
           std::to_string(percent_of_level(mark.luminance)) + " %, " + hex_text(color);
}

// For 185 x 163: the bar is 18 wide, the square 153 wide from x = 4, the bar starts at 163, and
// both are 155 high.
PickerGeometry PickerGeometry::for_size(int width, int height) {
    width = std::max(width, 1);
    height = std::max(height, 1);
    // Room around the areas for the marks, which stand out a little, and for
    // the focus ring.
    constexpr int kMargin = 4;
    constexpr int kGap = 6;
    const int bar_width = std::clamp(width / 10, 8, 24);

    PickerGeometry g;
    const int area_height = std::max(height - 2 * kMargin, 1);
    // At least 1, however small the widget; the areas may then reach past its edge.
    g.sl_area = {kMargin, kMargin, std::max(width - 2 * kMargin - kGap - bar_width, 1), area_height};
    g.hue_bar = {g.sl_area.x + g.sl_area.width + kGap, kMargin, bar_width, area_height};
    return g;
}

int PickerGeometry::saturation_at(int x) const {
    return value_of_offset(x - sl_area.x, sl_area.width, kMaxSaturation);
}

int PickerGeometry::luminance_at(int y) const {
    // Top row is white: count rows from the bottom.
    const int from_bottom = sl_area.y + sl_area.height - 1 - y;
    return value_of_offset(from_bottom, sl_area.height, kMaxLuminance);
}

int PickerGeometry::hue_at(int y) const {
    // Hue 0 is the top row. On 155 rows neighbours lie over two degrees apart, so a press cannot
    // reach every hue.
    return value_of_offset(y - hue_bar.y, hue_bar.height, kHueCount - 1);
}

int PickerGeometry::x_of_saturation(int saturation) const {
    return sl_area.x + offset_of_value(saturation, sl_area.width, kMaxSaturation);
}

int PickerGeometry::y_of_luminance(int luminance) const {
    // Counted from the bottom row, the reverse of luminance_at().
    return sl_area.y + sl_area.height - 1 - offset_of_value(luminance, sl_area.height, kMaxLuminance);
}

int PickerGeometry::y_of_hue(int hue) const {
    return hue_bar.y + offset_of_value(hue, hue_bar.height, kHueCount - 1);
}

bool PickerGeometry::in_hue_half(int x) const {
    const int sl_end = sl_area.x + sl_area.width;
    // Splits the gap in the middle, doubled to avoid a fraction: with the square ending at 157 and
    // the bar at 163, x = 160 is the first hue column. Every point thus belongs to one part.
    return 2 * x >= sl_end + hue_bar.x;
}

}  // namespace velantis
