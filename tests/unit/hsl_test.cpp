/*
 * Checks the conversion between packed colours and whole-number HSL, the texts made from them, the
 * key steps in degrees and percents, and the geometry that maps picker pixels to HSL values.
 * Tables give worked colours, while loops over whole scales check properties such as range, order
 * and round trip. Hue runs from 0 to 359, saturation and luminance from 0 to 255. The geometry
 * tests repeat over several sizes, because what survives a round trip depends on whether an axis
 * has more pixels or more values.
 */
#include "platform/color/hsl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace velantis {
namespace {

// Gives the channels in decimal, so a mismatch reads as (255, 1, 1) and not as one packed number.
std::string rgb_text(ColorValue c) {
    return "(" + std::to_string(red_of(c)) + ", " + std::to_string(green_of(c)) + ", " +
           std::to_string(blue_of(c)) + ")";
}

// Comparing these texts checks all three parts at once and needs neither an equality nor a print
// operator for Hsl.
std::string hsl_text(const Hsl& h) {
    return "{" + std::to_string(h.hue) + ", " + std::to_string(h.saturation) + ", " +
           std::to_string(h.luminance) + "}";
}

// The largest difference in a single channel, not the sum: (10, 20, 30) against (12, 20, 27) gives
// max(2, 0, 3) = 3.
int channel_distance(ColorValue a, ColorValue b) {
    return std::max({std::abs(red_of(a) - red_of(b)), std::abs(green_of(a) - green_of(b)),
                     std::abs(blue_of(a) - blue_of(b))});
}

// Takes the shorter way round the circle: 359 and 1 are min(358, 360 - 358) = 2 apart. Both hues
// must lie on the scale, or the second distance could turn negative.
int hue_distance(int a, int b) {
    const int d = std::abs(a - b);
    return std::min(d, kHueCount - d);
}

// ---- Colour to HSL ------------------------------------------------------------

struct HslCase {
    std::string name;
    ColorValue color;
    Hsl expected;
};

TEST(HslOf, GivesTheTextbookValuesOnTheIntegerScales) {
    // Dull blue (18, 52, 86) traced: the largest and smallest channels add up to 104, so luminance
    // is 52. Their difference is 68, and 68 / 104 * 255 = 166.7 gives saturation 167. Blue is
    // largest, so the hue is 240 + 60 * (18 - 52) / 68 = 210. Halves round up: pure red has
    // luminance 127.5 and is expected as 128.
    const std::vector<HslCase> cases = {
        {"black", kBlack, {0, 0, 0}},
        {"white", kWhite, {0, 0, 255}},
        {"mid grey", make_color(128, 128, 128), {0, 0, 128}},
        {"dark grey", make_color(1, 1, 1), {0, 0, 1}},
        {"red", make_color(255, 0, 0), {0, 255, 128}},
        {"yellow", make_color(255, 255, 0), {60, 255, 128}},
        {"green", make_color(0, 255, 0), {120, 255, 128}},
        {"cyan", make_color(0, 255, 255), {180, 255, 128}},
        {"blue", make_color(0, 0, 255), {240, 255, 128}},
        {"magenta", make_color(255, 0, 255), {300, 255, 128}},
        {"orange", make_color(255, 128, 0), {30, 255, 128}},
        {"dark red", make_color(128, 0, 0), {0, 255, 64}},
        {"pink, light half", make_color(255, 128, 128), {0, 255, 192}},
        {"dull blue", make_color(18, 52, 86), {210, 167, 52}},
        // Hue 359.77 rounds up to 360, which is red again.
        {"hue just below 360", make_color(255, 0, 1), {0, 255, 128}},
        // Bits above the 24 colour bits are not looked at.
        {"high byte ignored", 0xFF0000FFu, {0, 255, 128}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hsl_text(hsl_of(c.color)), hsl_text(c.expected)) << c.name;
    }
}

// With all channels equal a hue is undefined and the spread is zero, so both parts are fixed at 0
// and the luminance is the channel value itself.
TEST(HslOf, GreysHaveNeitherHueNorSaturation) {
    for (int v = 0; v <= 255; ++v) {
        const auto grey = static_cast<std::uint8_t>(v);
        const ColorValue c = make_color(grey, grey, grey);
        EXPECT_TRUE(is_grey(c)) << v;
        EXPECT_EQ(hsl_text(hsl_of(c)), hsl_text({0, 0, v})) << v;
    }
    // One step in one channel ends greyness. The two colours differ at opposite ends, so a test
    // that compared only red with green, or only green with blue, would fail on one of them.
    EXPECT_FALSE(is_grey(make_color(10, 10, 11)));
    EXPECT_FALSE(is_grey(make_color(11, 10, 10)));
}

// ---- HSL to colour ------------------------------------------------------------

TEST(ColorOf, EndsOfTheLuminanceScaleAreBlackAndWhiteForEveryHueAndSaturation) {
    // The coarse steps thin out the grid. 17 divides 255, so full saturation is among the values
    // tried; the last hue is 357.
    for (int hue = 0; hue < kHueCount; hue += 7) {
        for (int s = 0; s <= 255; s += 17) {
            EXPECT_EQ(color_of({hue, s, 0}), kBlack) << hue << " " << s;
            EXPECT_EQ(color_of({hue, s, 255}), kWhite) << hue << " " << s;
        }
    }
}

TEST(ColorOf, NoSaturationGivesTheGreyOfThatLuminance) {
    for (int l = 0; l <= 255; ++l) {
        const auto v = static_cast<std::uint8_t>(l);
        // The hue of 200 must leave no trace once the saturation is 0.
        EXPECT_EQ(rgb_text(color_of({200, 0, l})), rgb_text(make_color(v, v, v))) << l;
    }
}

TEST(ColorOf, FullSaturationAtHalfLuminanceIsThePureHue) {
    // Half luminance is 127.5 on the scale; 128 is the nearest step, one
    // 255th lighter, which lifts the zero channels to 1.
    const std::vector<std::pair<int, ColorValue>> hues = {
        {0, make_color(255, 1, 1)},     {60, make_color(255, 255, 1)},  {120, make_color(1, 255, 1)},
        {180, make_color(1, 255, 255)}, {240, make_color(1, 1, 255)},   {300, make_color(255, 1, 255)},
        {30, make_color(255, 128, 1)},  {270, make_color(128, 1, 255)},
    };
    for (const auto& [hue, expected] : hues) {
        // At luminance 128 and full saturation the channels spread over 255 - |2 * 128 - 255| =
        // 254, from 1 to 255. Hue 30 lies halfway between red and yellow, so green is 1 + 127 =
        // 128.
        EXPECT_EQ(rgb_text(color_of({hue, 255, 128})), rgb_text(expected)) << "hue " << hue;
    }
}

TEST(ColorOf, RejectsComponentsOutsideTheirScales) {
    // Each row puts one component a single step outside its scale. Such values are refused, not
    // clamped, and a hue of 360 is not folded to 0, so a caller must do that first.
    const std::vector<Hsl> bad = {{-1, 0, 0}, {360, 0, 0}, {0, -1, 0}, {0, 256, 0}, {0, 0, -1}, {0, 0, 256}};
    for (const auto& hsl : bad) {
        EXPECT_THROW(color_of(hsl), std::runtime_error) << hsl_text(hsl);
    }
    // The upper limits themselves, 359 and 255, are still accepted.
    EXPECT_NO_THROW(color_of({359, 255, 255}));
}

// ---- Round trips --------------------------------------------------------------

// Whole degrees move a channel by up to 255 * 0.5 / 60 (about 2.1); the
// rounding of saturation and luminance can add one more. The picker never
// relies on this round trip for the selected value; it only places the marks.
TEST(HslRoundTrip, ColourToHslAndBackIsWithinThreeStepsPerChannel) {
    int worst = 0;
    ColorValue worst_color = 0;
    // Steps of 3 reach both 0 and 255 and give 86 values per channel, 636,056 colours in all.
    for (int r = 0; r <= 255; r += 3) {
        for (int g = 0; g <= 255; g += 3) {
            for (int b = 0; b <= 255; b += 3) {
                const ColorValue c = make_color(static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                                                static_cast<std::uint8_t>(b));
                const int d = channel_distance(c, color_of(hsl_of(c)));
                // Only the worst case is kept and checked once after the loops, so a failure names
                // one colour instead of flooding the output.
                if (d > worst) {
                    worst = d;
                    worst_color = c;
                }
            }
        }
    }
    EXPECT_LE(worst, 3) << "worst colour " << rgb_text(worst_color);
}

TEST(HslRoundTrip, LuminanceSurvivesExactlyAndAVividColourKeepsItsMark) {
    for (int hue = 0; hue < kHueCount; hue += 3) {
        for (int s = 0; s <= 255; s += 5) {
            for (int l = 0; l <= 255; l += 5) {
                // Near black or white few channel steps are left to carry a hue: at luminance 5
                // the channels spread over 10 steps at most. That is why luminance is checked for
                // each combination, but hue and saturation only in the middle of the scale.
                const Hsl back = hsl_of(color_of({hue, s, l}));
                ASSERT_EQ(back.luminance, l) << hsl_text({hue, s, l});
                // Away from black, white and grey the hue is well defined, and a
                // picked colour read back puts the marks within a step or two.
                if (s >= 128 && l >= 64 && l <= 191) {
                    // Measured round the circle, so that hue 0 coming back as 359 counts as one
                    // step.
                    ASSERT_LE(hue_distance(back.hue, hue), 1) << hsl_text({hue, s, l});
                    ASSERT_LE(std::abs(back.saturation - s), 2) << hsl_text({hue, s, l});
                }
            }
        }
    }
}

// ---- Texts ----------------------------------------------------------------------

TEST(ColorTexts, HexIsRedGreenBlueInUpperCaseAndTheDescriptionSaysTheSame) {
    struct TextCase {
        ColorValue color;
        std::string hex;
        std::string description;
    };
    // The rows also fix the packing: red sits in the lowest byte and blue in the third, the
    // reverse of the order in the text. So 0x000000FF is red and prints as #FF0000, and the top
    // byte of 0xFF0A0B0C leaves no mark in #0C0B0A.
    const std::vector<TextCase> cases = {
        {kBlack, "#000000", "Red 0, green 0, blue 0 (#000000)"},
        {kWhite, "#FFFFFF", "Red 255, green 255, blue 255 (#FFFFFF)"},
        {0x000000FFu, "#FF0000", "Red 255, green 0, blue 0 (#FF0000)"},
        {0x0000FF00u, "#00FF00", "Red 0, green 255, blue 0 (#00FF00)"},
        {0x00FF0000u, "#0000FF", "Red 0, green 0, blue 255 (#0000FF)"},
        {make_color(0x12, 0xAB, 0x0C), "#12AB0C", "Red 18, green 171, blue 12 (#12AB0C)"},
        {0xFF0A0B0Cu, "#0C0B0A", "Red 12, green 11, blue 10 (#0C0B0A)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex_text(c.color), c.hex);
        EXPECT_EQ(color_description(c.color), c.description);
    }
}

// ---- Key steps on the readable scales -------------------------------------------------

TEST(ReadableScales, EveryPercentHasALevelThatReadsBackAsIt) {
    for (int percent = 0; percent <= 100; ++percent) {
        // Percents lie 2.55 levels apart, so rounding to a whole level shifts one by about 0.2 %
        // at most, too little to read back as its neighbour.
        EXPECT_EQ(percent_of_level(level_of_percent(percent)), percent) << percent;
    }
    // Levels in between read as their nearest percent; the ends are the ends.
    struct LevelCase {
        int level;
        int percent;
    };
    // Level 1 is 0.39 % and reads as 0, level 2 is 0.78 % and reads as 1, and level 254 is 99.6 %
    // and reads as 100. A reading of 0 or 100 therefore does not prove that the level is at its
    // end.
    for (const LevelCase& c : std::vector<LevelCase>{
             {0, 0}, {1, 0}, {2, 1}, {128, 50}, {127, 50}, {177, 69}, {253, 99}, {254, 100}, {255, 100}}) {
        EXPECT_EQ(percent_of_level(c.level), c.percent) << c.level;
    }
}

TEST(ReadableScales, StepsLandOnWholeDegreesAndPercentsStopAtTheEndsAndTheHueGoesRound) {
    struct StepCase {
        std::string name;
        Hsl from;
        // Names the one component to move; the other two must come out unchanged.
        HslPart part;
        // Counts degrees for the hue and percents for the other two; negative goes down.
        int amount;
        Hsl expected;
    };
    // The level is first read as a whole percent, then moved, then turned back into a level: 128
    // reads as 50 %, ten less is 40 %, and that is level 102. At the ends percents stop, so 250
    // (98 %) plus ten gives 255, while the hue wraps: 14 - 15 = -1 becomes 359.
    const std::vector<StepCase> cases = {
        {"hue up a degree", {14, 177, 125}, HslPart::Hue, 1, {15, 177, 125}},
        {"hue down fifteen", {14, 177, 125}, HslPart::Hue, -15, {359, 177, 125}},
        {"hue round past 359", {350, 10, 20}, HslPart::Hue, 15, {5, 10, 20}},
        // 177 is 69.4 %: one percent up is 70 % (level 179), down is 68 % (173).
        {"saturation up a percent", {14, 177, 125}, HslPart::Saturation, 1, {14, 179, 125}},
        {"saturation down a percent", {14, 177, 125}, HslPart::Saturation, -1, {14, 173, 125}},
        {"saturation up ten to the end", {14, 250, 125}, HslPart::Saturation, 10, {14, 255, 125}},
        {"lightness down ten", {14, 177, 128}, HslPart::Luminance, -10, {14, 177, 102}},
        {"lightness down ten at black", {14, 177, 3}, HslPart::Luminance, -10, {14, 177, 0}},
        {"lightness up a percent at white", {14, 177, 255}, HslPart::Luminance, 1, {14, 177, 255}},
    };
    for (const StepCase& c : cases) {
        EXPECT_EQ(hsl_text(stepped(c.from, c.part, c.amount)), hsl_text(c.expected)) << c.name;
    }
    // A percent step always moves a level that is not at the end.
    for (int level = 0; level < kMaxLuminance; ++level) {
        // The tight spots are next to the ends: level 254 already reads as 100 %, yet a step up
        // must reach 255, and level 1 reads as 0 %, yet a step down must reach 0.
        EXPECT_GT(stepped({0, level, 0}, HslPart::Saturation, 1).saturation, level) << level;
        EXPECT_LT(stepped({0, 0, level + 1}, HslPart::Luminance, -1).luminance, level + 1) << level;
    }
}

TEST(ReadableScales, TheValueTextGivesTheMarkInDegreesAndPercentAndTheHex) {
    EXPECT_EQ(hsl_value_text(make_color(0x1F, 0x5F, 0xBF), {216, 184, 111}),
              "hue 216\u00B0, saturation 72 %, lightness 44 %, #1F5FBF");
    EXPECT_EQ(hsl_value_text(kWhite, {0, 0, 255}), "hue 0\u00B0, saturation 0 %, lightness 100 %, #FFFFFF");
}

// ---- Picker geometry -------------------------------------------------------------

struct SizeCase {
    int width;
    int height;
};

// Goes into SCOPED_TRACE, which adds the size to each failure reported inside its scope.
std::string size_text(const SizeCase& s) {
    return std::to_string(s.width) + " x " + std::to_string(s.height);
}

const std::vector<SizeCase> kSizes = {
    {185, 163},  // the design size
    {60, 40},    // small
    {400, 300},  // larger, still fewer pixels than values on every axis
    {300, 264},  // exactly 256 rows: one row per luminance step
    {900, 700},  // more pixels than values on every axis
};

TEST(PickerGeometry, AreasSitSideBySideInsideTheWidget) {
    for (const auto& size : kSizes) {
        const auto g = PickerGeometry::for_size(size.width, size.height);
        SCOPED_TRACE(size_text(size));
        EXPECT_GE(g.sl_area.x, 1);
        EXPECT_GE(g.sl_area.y, 1);
        // x + width is the first column past the square, so the strict comparison leaves at least
        // one free column before the hue bar.
        EXPECT_LT(g.sl_area.x + g.sl_area.width, g.hue_bar.x);
        EXPECT_LE(g.hue_bar.x + g.hue_bar.width, size.width - 1);
        EXPECT_LE(g.sl_area.y + g.sl_area.height, size.height - 1);
        // Square and bar share their rows, which lets the edge test use one top and one bottom for
        // both.
        EXPECT_EQ(g.hue_bar.y, g.sl_area.y);
        EXPECT_EQ(g.hue_bar.height, g.sl_area.height);
        EXPECT_GT(g.sl_area.width, 2 * g.hue_bar.width);
    }
    // At the design size the square is nearly square.
    const auto g = PickerGeometry::for_size(185, 163);
    EXPECT_LE(std::abs(g.sl_area.width - g.sl_area.height), 4);
}

TEST(PickerGeometry, EdgesOfTheAreasAreTheEndsOfTheScales) {
    for (const auto& size : kSizes) {
        const auto g = PickerGeometry::for_size(size.width, size.height);
        SCOPED_TRACE(size_text(size));
        const int left = g.sl_area.x;
        // The last pixel inside the area; x + width would already be outside. The scale ends
        // exactly on this pixel.
        const int right = g.sl_area.x + g.sl_area.width - 1;
        const int top = g.sl_area.y;
        const int bottom = g.sl_area.y + g.sl_area.height - 1;
        EXPECT_EQ(g.saturation_at(left), 0);
        EXPECT_EQ(g.saturation_at(right), 255);
        // Rows count downwards while luminance grows upwards, so the top row holds 255. The hue
        // runs the other way, from 0 at the top.
        EXPECT_EQ(g.luminance_at(top), 255);
        EXPECT_EQ(g.luminance_at(bottom), 0);
        EXPECT_EQ(g.hue_at(g.hue_bar.y), 0);
        // The bar ends at 359 and not at 360, which would be the red of hue 0 again.
        EXPECT_EQ(g.hue_at(bottom), 359);
        // Beyond the edges, as in a drag that leaves the widget.
        EXPECT_EQ(g.saturation_at(left - 50), 0);
        EXPECT_EQ(g.saturation_at(right + 50), 255);
        EXPECT_EQ(g.luminance_at(top - 50), 255);
        EXPECT_EQ(g.luminance_at(bottom + 50), 0);
        // Past the ends of the bar the hue stops, unlike the key steps, which go round.
        EXPECT_EQ(g.hue_at(-50), 0);
        EXPECT_EQ(g.hue_at(bottom + 50), 359);
        EXPECT_EQ(g.x_of_saturation(0), left);
        EXPECT_EQ(g.x_of_saturation(255), right);
        EXPECT_EQ(g.y_of_luminance(255), top);
        EXPECT_EQ(g.y_of_luminance(0), bottom);
        EXPECT_EQ(g.y_of_hue(0), top);
        EXPECT_EQ(g.y_of_hue(359), bottom);
    }
}

TEST(PickerGeometry, PixelsAndValuesRoundTripInTheDirectionTheResolutionAllows) {
    for (const auto& size : kSizes) {
        const auto g = PickerGeometry::for_size(size.width, size.height);
        SCOPED_TRACE(size_text(size));
        const int columns = g.sl_area.width;
        const int rows = g.sl_area.height;

        // A pixel can come back from its value only if there are at least as many values as
        // pixels; with more pixels, some share a value.
        if (columns <= 256) {
            for (int x = g.sl_area.x; x < g.sl_area.x + columns; ++x) {
                ASSERT_EQ(g.x_of_saturation(g.saturation_at(x)), x);
            }
        }
        // The opposite direction needs at least as many pixels as values. At exactly 256 both
        // blocks run, and the mapping must be one to one.
        if (columns >= 256) {
            for (int s = 0; s <= 255; ++s) ASSERT_EQ(g.saturation_at(g.x_of_saturation(s)), s);
        }
        if (rows <= 256) {
            for (int y = g.sl_area.y; y < g.sl_area.y + rows; ++y) {
                ASSERT_EQ(g.y_of_luminance(g.luminance_at(y)), y);
            }
        }
        if (rows >= 256) {
            for (int l = 0; l <= 255; ++l) ASSERT_EQ(g.luminance_at(g.y_of_luminance(l)), l);
        }
        // The hue has its own limit, because the bar spreads 360 values over the same rows on
        // which the square spreads 256.
        if (rows <= kHueCount) {
            for (int y = g.hue_bar.y; y < g.hue_bar.y + rows; ++y) ASSERT_EQ(g.y_of_hue(g.hue_at(y)), y);
        }
        if (rows >= kHueCount) {
            for (int h = 0; h < kHueCount; ++h) ASSERT_EQ(g.hue_at(g.y_of_hue(h)), h);
        }
        // Either way the mapping never runs backwards.
        for (int x = g.sl_area.x; x + 1 < g.sl_area.x + columns; ++x) {
            // Equal neighbours are allowed, since with more pixels than values some must share
            // one.
            ASSERT_LE(g.saturation_at(x), g.saturation_at(x + 1));
        }
        for (int y = g.sl_area.y; y + 1 < g.sl_area.y + rows; ++y) {
            ASSERT_GE(g.luminance_at(y), g.luminance_at(y + 1));
            ASSERT_LE(g.hue_at(y), g.hue_at(y + 1));
        }
    }
}

TEST(PickerGeometry, ValuesMapToTheNearestPixelAtTheDesignSize) {
    const auto g = PickerGeometry::for_size(185, 163);
    // A colour put into the picker is marked at the pixel nearest its value,
    // never further than half a pixel's worth of the scale.
    const double sat_per_px = 255.0 / (g.sl_area.width - 1);
    // The divisor is height - 1 because both ends of the scale sit on pixels: n pixels have n - 1
    // gaps between them.
    const double lum_per_px = 255.0 / (g.sl_area.height - 1);
    const double hue_per_px = 359.0 / (g.hue_bar.height - 1);
    for (int v = 0; v <= 255; ++v) {
        // The pixel is turned back into a scale value and may be off by half a pixel's worth. The
        // 1e-9 keeps a value midway between two pixels from failing through floating-point
        // rounding.
        EXPECT_LE(std::abs((g.x_of_saturation(v) - g.sl_area.x) * sat_per_px - v), sat_per_px / 2 + 1e-9)
            << v;
        // Counted from the bottom row, where the luminance is 0.
        const int rows_up = g.sl_area.y + g.sl_area.height - 1 - g.y_of_luminance(v);
        EXPECT_LE(std::abs(rows_up * lum_per_px - v), lum_per_px / 2 + 1e-9) << v;
    }
    for (int h = 0; h < kHueCount; ++h) {
        EXPECT_LE(std::abs((g.y_of_hue(h) - g.hue_bar.y) * hue_per_px - h), hue_per_px / 2 + 1e-9) << h;
    }
}

TEST(PickerGeometry, EveryPointBelongsToTheSideItIsNearest) {
    const auto g = PickerGeometry::for_size(185, 163);
    EXPECT_FALSE(g.in_hue_half(0));
    EXPECT_FALSE(g.in_hue_half(g.sl_area.x + g.sl_area.width - 1));
    EXPECT_TRUE(g.in_hue_half(g.hue_bar.x));
    EXPECT_TRUE(g.in_hue_half(184));
    int switches = 0;
    // Counts the changes between neighbouring columns. One change means a single boundary with no
    // stray columns on either side, without fixing where it lies.
    for (int x = 0; x + 1 < 185; ++x) switches += g.in_hue_half(x) != g.in_hue_half(x + 1);
    EXPECT_EQ(switches, 1);
}

TEST(PickerGeometry, DegenerateSizesGiveOnePixelAreasWithoutDividingByZero) {
    // Zero, negative and merely small sizes must all end in areas of one pixel. There width - 1
    // and height - 1 are 0, and a plain scaling formula would divide by them.
    for (const SizeCase& size : std::vector<SizeCase>{{0, 0}, {1, 1}, {-5, -5}, {20, 9}}) {
        const auto g = PickerGeometry::for_size(size.width, size.height);
        SCOPED_TRACE(size_text(size));
        ASSERT_EQ(g.sl_area.width, 1);
        ASSERT_EQ(g.sl_area.height, 1);
        ASSERT_EQ(g.hue_bar.height, 1);
        for (int v : {0, 100, 255}) {
            EXPECT_EQ(g.x_of_saturation(v), g.sl_area.x);
            EXPECT_EQ(g.y_of_luminance(v), g.sl_area.y);
            EXPECT_EQ(g.y_of_hue(v), g.hue_bar.y);
        }
        for (int p : {-10, 0, 10}) {
            // color_of throws on a component outside its scale, so this also proves that one-pixel
            // areas still give values in range, even for points outside them.
            EXPECT_NO_THROW(color_of({g.hue_at(p), g.saturation_at(p), g.luminance_at(p)}));
        }
    }
}

}  // namespace
}  // namespace velantis
