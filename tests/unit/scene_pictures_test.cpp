/*
 * Checks the cairo pictures of the scene, the shape drawing under them and the sizes of the
 * buttons, mostly by reading single pixels back. Pictures with transparency go through pixel_at,
 * whose own tests stand at the end; a failure there puts the other results in doubt. The stimulus
 * frame has no alpha channel, so its test decodes the pixels itself. Shapes are compared with an
 * ideal capsule rather than stored images, which leaves the antialiased rim free to differ a
 * little.
 */
#include "app/experiment/scene_pictures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/surface_pixel.h"

namespace velantis {
namespace {

constexpr ColorValue kRed = make_color(255, 0, 0);
constexpr ColorValue kGreen = make_color(0, 255, 0);
constexpr ColorValue kBlue = make_color(0, 0, 255);

std::string describe(const Rgba& p) {
    return "(" + std::to_string(p.r) + ", " + std::to_string(p.g) + ", " + std::to_string(p.b) + ", " +
           std::to_string(p.a) + ")";
}

// Both surfaces must use four bytes a pixel, as the pictures here do; the format itself is not
// compared.
bool same_pixels(const Cairo::RefPtr<Cairo::ImageSurface>& a, const Cairo::RefPtr<Cairo::ImageSurface>& b) {
    if (a->get_width() != b->get_width() || a->get_height() != b->get_height()) return false;
    // Cairo may still hold back drawing, so both surfaces are flushed before their memory is read
    // directly.
    a->flush();
    b->flush();
    for (int y = 0; y < a->get_height(); ++y) {
        // Only the pixels of a row are compared. The stride may be larger than the row, and
        // padding bytes say nothing about the picture.
        if (std::memcmp(a->get_data() + y * a->get_stride(), b->get_data() + y * b->get_stride(),
                        static_cast<std::size_t>(a->get_width()) * 4) != 0) {
            return false;
        }
    }
    return true;
}

// A capsule (or, when the two centres coincide, a disc): every point within `radius` of the segment
// between the centres. Pixels wholly inside the fill (half a pixel inside the edge) must be opaque,
// pixels wholly outside the edge must be untouched. The rim in between belongs to the antialiasing:
// a rim pixel that fill and outline cover only together is blended from two partial coverages and
// is not quite opaque.
struct Capsule {
    double cx;
    // Must not lie below bottom_cy, as std::clamp needs its bounds in order. Equal values make a
    // disc.
    double top_cy;
    double bottom_cy;
    double radius;
};

double distance_to_segment(const Capsule& c, double x, double y) {
    // The segment is vertical, so its nearest point shares the y of the given point where it can.
    // For centres at 33 and 87, y = 60 stays 60 and only the sideways distance counts, while y =
    // 10 is held at 33 and the distance is that to the upper cap's centre.
    const double nearest_y = std::clamp(y, c.top_cy, c.bottom_cy);
    return std::hypot(x - c.cx, y - nearest_y);
}

void expect_capsule_geometry(const Cairo::RefPtr<Cairo::ImageSurface>& s, const Capsule& c) {
    constexpr double kInsideFill = 0.5 + 0.1;  // the fill's edge, with room for the curve's flattening
    // A pixel whose distance falls between the two margins is not judged: for a radius of 100,
    // inside means up to 99.4 and outside means from 100.25.
    constexpr double kOutsideEdge = 0.25;
    int inside = 0;
    int outside = 0;
    for (int y = 0; y < s->get_height(); ++y) {
        for (int x = 0; x < s->get_width(); ++x) {
            // The distance to a segment is convex, so its largest value on a pixel is at a corner.
            double farthest = 0.0;
            for (int dy = 0; dy <= 1; ++dy)
                for (int dx = 0; dx <= 1; ++dx)
                    farthest = std::max(farthest, distance_to_segment(c, x + dx, y + dy));
            // A lower bound, not the exact distance: no point of a pixel is farther from its
            // middle than half the diagonal, about 0.707. A pixel may go unjudged because of it,
            // but none that touches the shape is taken for outside.
            const double nearest = distance_to_segment(c, x + 0.5, y + 0.5) - std::sqrt(0.5);
            const Rgba p = pixel_at(s, x, y);
            if (farthest <= c.radius - kInsideFill) {
                ++inside;
                // A failed ASSERT leaves only this helper, so the calling test still goes on to
                // its next picture.
                ASSERT_EQ(p.a, 255) << "pixel (" << x << ", " << y << ") lies inside the shape";
            } else if (nearest >= c.radius + kOutsideEdge) {
                ++outside;
                ASSERT_EQ(p.a, 0) << "pixel (" << x << ", " << y << ") lies outside the shape";
            }
        }
    }
    // Without these counts, a shape with wrong numbers could leave no pixel to judge and the check
    // would pass on nothing.
    EXPECT_GT(inside, 0);
    EXPECT_GT(outside, 0);
}

TEST(ButtonSizes, EnlargedWidthRoundsUpAndHeightRoundsDown) {
    struct Case {
        int width;
        int height;
        double ratio;
        ButtonSizes expected;
    };
    // The expected sizes list the normal width and height, then the increased ones. The 1.1 case
    // needs a long double wider than double: where the two are the same type, the product rounds
    // to 11 and the width doesn't reach 12.
    const std::vector<Case> cases = {
        {66, 120, 1.3, {66, 120, 86, 156}},  // 85.8 up to 86; 120 x 1.3 lands a hair above 156
        {10, 10, 1.25, {10, 10, 13, 12}},    // an exact .5 goes up for the width, down for the height
        {7, 9, 1.0, {7, 9, 7, 9}},           // exact products stay as they are
        {100, 50, 0.5, {100, 50, 50, 25}},   // a shrinking ratio follows the same rules
        {3, 3, 0.1, {3, 3, 1, 0}},           // 0.30000000000000004: up to 1, down to 0
        // The product is taken in long double: 1.1 is a little more than 1.1, so 10 x 1.1 is a
        // little more than 11 and goes up to 12 (a product rounded to double would give 11).
        {10, 10, 1.1, {10, 10, 12, 11}},
    };
    for (const Case& c : cases) {
        const ButtonSizes got = button_sizes(c.width, c.height, c.ratio);
        EXPECT_EQ(got.width, c.expected.width);
        EXPECT_EQ(got.height, c.expected.height);
        EXPECT_EQ(got.increased_width, c.expected.increased_width) << c.width << " x " << c.ratio;
        EXPECT_EQ(got.increased_height, c.expected.increased_height) << c.height << " x " << c.ratio;
    }
}

TEST(ButtonSizes, RejectsSizesAndRatiosThatMakeNoButton) {
    struct Case {
        int width;
        int height;
        double ratio;
    };
    // NaN compares false with everything, so a plain test for a ratio of zero or less would let it
    // through. 1e300 is finite and positive, but 66 x 1e300 fits no int, and converting such a
    // value is undefined; it has to be refused before the conversion.
    const std::vector<Case> cases = {
        {0, 120, 1.3},
        {66, -1, 1.3},
        {66, 120, 0.0},
        {66, 120, -1.3},
        {66, 120, std::numeric_limits<double>::quiet_NaN()},
        {66, 120, std::numeric_limits<double>::infinity()},
        {66, 120, 1e300},
    };
    for (const Case& c : cases) {
        EXPECT_THROW(button_sizes(c.width, c.height, c.ratio), std::invalid_argument)
            << c.width << " x " << c.height << " ratio " << c.ratio;
    }
}

TEST(ScenePictures, HaveTheirSizesAndTransparentCorners) {
    struct Case {
        std::string name;
        Cairo::RefPtr<Cairo::ImageSurface> picture;
        int width;
        int height;
    };
    const std::vector<Case> cases = {
        {"disc", make_disc_picture(kWhite), 200, 200},
        {"fixation point", make_fixation_point_picture(), 10, 10},
        {"button", make_virtual_button_picture(66, 120), 66, 120},
        {"enlarged button", make_virtual_button_picture(86, 156), 86, 156},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The size is asserted first because the corners below are computed from it, and pixel_at
        // throws for a pixel outside the surface.
        ASSERT_EQ(c.picture->get_width(), c.width);
        ASSERT_EQ(c.picture->get_height(), c.height);
        EXPECT_EQ(c.picture->get_format(), Cairo::FORMAT_ARGB32);
        for (const auto& [x, y] : std::vector<std::pair<int, int>>{
                 {0, 0}, {c.width - 1, 0}, {0, c.height - 1}, {c.width - 1, c.height - 1}}) {
            const Rgba p = pixel_at(c.picture, x, y);
            EXPECT_EQ(p.a, 0) << "corner (" << x << ", " << y << ") is " << describe(p);
            // Colour left in a fully transparent pixel counts as a failure too.
            EXPECT_EQ(p.r + p.g + p.b, 0) << "corner (" << x << ", " << y << ") is " << describe(p);
        }
    }
}

TEST(ScenePictures, FollowTheGeometryOfDiscsAndCapsules) {
    struct Case {
        std::string name;
        Cairo::RefPtr<Cairo::ImageSurface> picture;
        Capsule shape;
    };
    // A button's radius is half its width, and its cap centres lie one radius from the top and
    // bottom: 66 x 120 gives radius 33 and centres at 33 and 120 - 33 = 87; 86 x 156 gives 43, 43
    // and 113.
    const std::vector<Case> cases = {
        {"disc", make_disc_picture(kWhite), {100, 100, 100, 100}},
        {"fixation point", make_fixation_point_picture(), {5, 5, 5, 5}},
        {"button", make_virtual_button_picture(66, 120), {33, 33, 87, 33}},
        {"enlarged button", make_virtual_button_picture(86, 156), {43, 43, 113, 43}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_capsule_geometry(c.picture, c.shape);
    }
}

TEST(ScenePictures, ButtonsAreOpaqueWhiteAcrossTheirMiddleRows) {
    struct Case {
        int width;
        int height;
        int first_row;
        int last_row;
    };
    // The straight part of the 66 x 120 button covers rows 33 to 86, and one row is left out at
    // each end, next to the caps. Along these rows even the first and last columns must be opaque,
    // which the capsule check leaves open because they belong to the rim.
    const std::vector<Case> cases = {{66, 120, 34, 85}, {86, 156, 44, 111}};
    for (const Case& c : cases) {
        const auto button = make_virtual_button_picture(c.width, c.height);
        for (int y = c.first_row; y <= c.last_row; ++y) {
            for (int x = 0; x < c.width; ++x) {
                const Rgba p = pixel_at(button, x, y);
                ASSERT_TRUE(p.r == 255 && p.g == 255 && p.b == 255 && p.a == 255)
                    << c.width << " x " << c.height << " pixel (" << x << ", " << y << ") is " << describe(p);
            }
        }
    }
}

TEST(ScenePictures, FixationPointMiddleIsOpaqueWhite) {
    const auto point = make_fixation_point_picture();
    // A picture 10 pixels wide has no single middle pixel, so the four around the point (5, 5) are
    // read. The geometry check looks at alpha only; this one adds the colour.
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{4, 4}, {5, 4}, {4, 5}, {5, 5}}) {
        const Rgba p = pixel_at(point, x, y);
        EXPECT_TRUE(p.r == 255 && p.g == 255 && p.b == 255 && p.a == 255)
            << "(" << x << ", " << y << ") is " << describe(p);
    }
}

TEST(DiscPicture, IsDrawnInTheColourAndTouchesAllFourEdges) {
    // The last colour has three different channels, so a mix-up of any two of them shows.
    const std::vector<ColorValue> colours = {kWhite, kRed, kBlue, make_color(12, 200, 77)};
    for (const ColorValue colour : colours) {
        SCOPED_TRACE("colour " + std::to_string(colour));
        const auto disc = make_disc_picture(colour);
        const Rgba centre = pixel_at(disc, 100, 100);
        EXPECT_EQ(centre.r, red_of(colour));
        EXPECT_EQ(centre.g, green_of(colour));
        EXPECT_EQ(centre.b, blue_of(colour));
        EXPECT_EQ(centre.a, 255);
        for (const auto& [x, y] :
             std::vector<std::pair<int, int>>{{100, 0}, {0, 100}, {199, 100}, {100, 199}}) {
            // Rim pixels are only partly covered, so any alpha above zero will do. The geometry
            // check skips them and would not notice a disc that stops just short of the picture's
            // edge.
            EXPECT_GT(pixel_at(disc, x, y).a, 0) << "edge pixel (" << x << ", " << y << ")";
        }
    }
}

// The square shown at the stimulus's onset: black around the disc, the disc
// in its colour, the fixation point on top where it stands.
TEST(StimulusFrame, IsBlackWithTheDiscAndTheFixationPointOnTop) {
    // FORMAT_RGB24 keeps each pixel in a 32-bit word of native byte order with red in bits 16 to
    // 23, so copying the whole word works on either byte order. The top byte is unused and masked
    // away: a word ending in 0CC84D gives 12, 200 and 77.
    const auto rgb = [](const Cairo::RefPtr<Cairo::ImageSurface>& frame, int x, int y) {
        std::uint32_t pixel = 0;
        std::memcpy(&pixel, frame->get_data() + y * frame->get_stride() + x * 4, sizeof pixel);
        return make_color(static_cast<int>((pixel >> 16) & 0xFF), static_cast<int>((pixel >> 8) & 0xFF),
                          static_cast<int>(pixel & 0xFF));
    };
    const ColorValue colour = make_color(12, 200, 77);
    const auto disc = make_disc_picture(colour);
    const auto fixation = make_fixation_point_picture();
    // (200 - 10) / 2 = 95 centres the fixation point on the disc. It covers pixels 95 to 104 both
    // ways, so (100, 100) lies on it and (100, 60) on the bare disc.
    const auto with_point = make_stimulus_frame(disc, fixation, 95, 95);
    EXPECT_EQ(with_point->get_format(), Cairo::FORMAT_RGB24);
    EXPECT_EQ(with_point->get_width(), kDiscPictureSize);
    EXPECT_EQ(with_point->get_height(), kDiscPictureSize);
    EXPECT_EQ(rgb(with_point, 0, 0), make_color(0, 0, 0));
    EXPECT_EQ(rgb(with_point, 199, 199), make_color(0, 0, 0));
    EXPECT_EQ(rgb(with_point, 100, 100), kWhite);  // the fixation point's middle
    EXPECT_EQ(rgb(with_point, 100, 60), colour);
    // An empty pointer leaves that picture out, so the disc's own colour shows at the centre.
    const auto without_point = make_stimulus_frame(disc, {}, 0, 0);
    EXPECT_EQ(rgb(without_point, 100, 100), colour);
    // Before the stimulus: black, and the fixation point where it stands.
    const auto before = make_stimulus_frame({}, fixation, 95, 95);
    // The same pixel showed the disc's colour in the frame above.
    EXPECT_EQ(rgb(before, 100, 60), make_color(0, 0, 0));
    EXPECT_EQ(rgb(before, 100, 100), kWhite);
}

TEST(DiscPicture, ColourChangeLeavesNoTraceOfEarlierColours) {
    // Each sequence starts from a fresh disc in its first colour and changes through the rest.
    const std::vector<std::vector<ColorValue>> sequences = {
        {kRed, kBlue},
        {kRed, kGreen, kBlue},
        {kWhite, kBlue, kBlue},  // picking the same colour again must not thicken the rim
    };
    for (const auto& sequence : sequences) {
        const auto disc = make_disc_picture(sequence.front());
        // Starts at 1 because the first colour was drawn when the disc was made.
        for (std::size_t i = 1; i < sequence.size(); ++i) {
            redraw_disc_picture(disc, sequence[i]);
        }
        const ColorValue last = sequence.back();
        SCOPED_TRACE("ending in colour " + std::to_string(last) + " after " +
                     std::to_string(sequence.size()) + " drawings");
        const Rgba centre = pixel_at(disc, 100, 100);
        EXPECT_TRUE(centre.r == red_of(last) && centre.g == green_of(last) && centre.b == blue_of(last) &&
                    centre.a == 255)
            << describe(centre);
        for (int y = 0; y < disc->get_height(); ++y) {
            for (int x = 0; x < disc->get_width(); ++x) {
                const Rgba p = pixel_at(disc, x, y);
                if (p.a > 0) {
                    // Old colour would survive in the half-transparent rim, so every visible pixel
                    // is checked, not just the middle. Exact equality works because the final
                    // colour's channels are 0 or 255; a channel of 200 at alpha 3 is stored as 2
                    // and would read back as 170.
                    ASSERT_TRUE(p.r == red_of(last) && p.g == green_of(last) && p.b == blue_of(last))
                        << "pixel (" << x << ", " << y << ") is " << describe(p);
                }
            }
        }
        // Catches what the colour check can't: drawing blue over blue without clearing keeps the
        // colour but raises a rim alpha of 128 to about 192.
        EXPECT_TRUE(same_pixels(disc, make_disc_picture(last)))
            << "the redrawn disc differs from a disc drawn once in its colour";
    }
}

TEST(DrawFilledRectangle, CoversItsBoxWithRoundedCornerPixels) {
    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, 16, 12);
    auto cr = Cairo::Context::create(surface);
    cr->set_line_join(Cairo::LINE_JOIN_MITER);  // the caller's own join must not matter
    draw_filled_rectangle(cr, kWhite, 2, 3, 12, 8);
    // The right and bottom edges of the box are exclusive: 2, 3, 12, 8 covers columns 2 to 11 and
    // rows 3 to 7.
    const auto is_corner = [](int x, int y) { return (x == 2 || x == 11) && (y == 3 || y == 7); };
    for (int y = 0; y < 12; ++y) {
        for (int x = 0; x < 16; ++x) {
            const bool in_box = x >= 2 && x < 12 && y >= 3 && y < 8;
            const Rgba p = pixel_at(surface, x, y);
            if (!in_box) {
                EXPECT_EQ(p.a, 0) << "(" << x << ", " << y << ") lies outside the box";
            } else if (is_corner(x, y)) {
                EXPECT_GT(p.a, 200) << "corner (" << x << ", " << y << ")";
                // A mitred join would fill the corner pixel completely, so the upper bound shows
                // whether the caller's join got into the drawing.
                EXPECT_LT(p.a, 255) << "corner (" << x << ", " << y << ") should be rounded off";
            } else {
                EXPECT_EQ(p.a, 255) << "(" << x << ", " << y << ") lies inside the box";
            }
        }
    }
}

TEST(DrawEllipse, BlendsSourceOverWhateverTheCallersOperator) {
    // Over an opaque black ground every pixel stays opaque; the rim mixes the colour with the black
    // and the pixels outside the ellipse keep the black. The caller's CLEAR operator and wide line
    // must not leak into the drawing, and the caller gets its own state back.
    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, 20, 20);
    auto cr = Cairo::Context::create(surface);
    cr->set_source_rgb(0, 0, 0);
    cr->paint();
    // If this operator were used for the ellipse, it would erase the ground, and the alpha check
    // below would find transparent pixels.
    cr->set_operator(Cairo::OPERATOR_CLEAR);
    cr->set_line_width(7.0);
    draw_ellipse(cr, kRed, 0, 0, 20, 20);
    EXPECT_EQ(cr->get_operator(), Cairo::OPERATOR_CLEAR);
    EXPECT_EQ(cr->get_line_width(), 7.0);

    int mixed = 0;
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 20; ++x) {
            const Rgba p = pixel_at(surface, x, y);
            ASSERT_EQ(p.a, 255) << "(" << x << ", " << y << ")";
            // Red mixed with black can change only the red channel.
            EXPECT_EQ(p.g + p.b, 0) << "(" << x << ", " << y << ")";
            if (p.r > 0 && p.r < 255) ++mixed;
        }
    }
    EXPECT_EQ(pixel_at(surface, 0, 0).r, 0);
    EXPECT_EQ(pixel_at(surface, 10, 10).r, 255);
    EXPECT_GT(mixed, 0) << "the rim should be antialiased";
}

TEST(DrawingShapes, RejectBoxesWithNothingToDraw) {
    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, 10, 10);
    auto cr = Cairo::Context::create(surface);
    // A box one pixel wide is already too narrow for an ellipse. The next two have no width, and a
    // bottom above the top.
    EXPECT_THROW(draw_ellipse(cr, kWhite, 0, 0, 1, 10), std::invalid_argument);
    EXPECT_THROW(draw_ellipse(cr, kWhite, 5, 5, 5, 9), std::invalid_argument);
    EXPECT_THROW(draw_ellipse(cr, kWhite, 5, 5, 9, 2), std::invalid_argument);
    EXPECT_THROW(draw_filled_rectangle(cr, kWhite, 3, 3, 3, 8), std::invalid_argument);
    EXPECT_THROW(draw_filled_rectangle(cr, kWhite, 3, 8, 6, 2), std::invalid_argument);
    EXPECT_THROW(make_virtual_button_picture(1, 120), std::invalid_argument);
    // A button must be taller than it is wide: 66 x 120 leaves 54 rows between the cap centres, 66
    // x 66 leaves none.
    EXPECT_THROW(make_virtual_button_picture(66, 66), std::invalid_argument);
    EXPECT_THROW(make_virtual_button_picture(66, 0), std::invalid_argument);

    // Nothing was drawn by the rejected calls.
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) ASSERT_EQ(pixel_at(surface, x, y).a, 0);
}

TEST(PixelAt, UndoesPremultiplicationAndKeepsChannelsApart) {
    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, 3, 1);
    auto cr = Cairo::Context::create(surface);
    // SOURCE replaces the pixel, alpha included, instead of blending with what is there.
    cr->set_operator(Cairo::OPERATOR_SOURCE);
    cr->rectangle(0, 0, 1, 1);
    cr->set_source_rgba(1.0, 128 / 255.0, 0.0, 1.0);
    cr->fill();
    cr->rectangle(1, 0, 1, 1);
    cr->set_source_rgba(0.0, 0.0, 1.0, 0.5);
    cr->fill();

    const Rgba opaque = pixel_at(surface, 0, 0);
    EXPECT_TRUE(opaque.r == 255 && opaque.g == 128 && opaque.b == 0 && opaque.a == 255) << describe(opaque);
    const Rgba half = pixel_at(surface, 1, 0);
    // Cairo stores colours multiplied by alpha, so blue is kept at about half its value and must
    // be divided back to 255. Half of 255 is 127.5, so either neighbour is accepted for the alpha.
    EXPECT_TRUE(half.r == 0 && half.g == 0 && half.b == 255 && (half.a == 127 || half.a == 128))
        << describe(half);
    // A new ARGB32 surface starts fully transparent. With alpha 0 there is nothing to divide by,
    // and the result must be all zeros.
    const Rgba untouched = pixel_at(surface, 2, 0);
    EXPECT_TRUE(untouched.r == 0 && untouched.g == 0 && untouched.b == 0 && untouched.a == 0);
}

TEST(PixelAt, RejectsPixelsOutsideTheSurfaceAndOtherFormats) {
    const auto point = make_fixation_point_picture();
    // Valid coordinates run from 0 to 9, so each pair is the first one past a different edge.
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{-1, 0}, {0, -1}, {10, 0}, {0, 10}}) {
        EXPECT_THROW(pixel_at(point, x, y), std::out_of_range) << "(" << x << ", " << y << ")";
    }
    // The pixel read lies inside this surface, so only the format can be the cause of the
    // exception.
    const auto rgb = Cairo::ImageSurface::create(Cairo::FORMAT_RGB24, 2, 2);
    EXPECT_THROW(pixel_at(rgb, 0, 0), std::invalid_argument);
}

}  // namespace
}  // namespace velantis
