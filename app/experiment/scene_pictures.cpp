/*
 * Draws the field's ellipses and rectangles with Cairo and builds the pictures from them. The two
 * shape functions check their box, save the context, set colour and blending through
 * set_shape_state, fill and outline one path, then restore the context. The functions that make a
 * picture create a surface, draw on it through a temporary context and flush it before returning
 * it, while make_stimulus_frame layers finished pictures on black. Nothing is remembered between
 * calls; the caller holds the surfaces and passes the disc back in to have it recoloured.
 * button_sizes is plain arithmetic and touches no surface.
 */
#include "app/experiment/scene_pictures.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>

namespace velantis {

namespace {

void set_opaque_colour(const Cairo::RefPtr<Cairo::Context>& cr, ColorValue color) {
    // Cairo takes components from 0 to 1, so 255 becomes 1.0. Alpha is fixed at 1.0, which leaves
    // partial transparency to the antialiased edges.
    cr->set_source_rgba(red_of(color) / 255.0, green_of(color) / 255.0, blue_of(color) / 255.0, 1.0);
}

// Every shape is drawn the same way: antialiased, source-over, one-pixel outline.
void set_shape_state(const Cairo::RefPtr<Cairo::Context>& cr, ColorValue color) {
    set_opaque_colour(cr, color);
    cr->set_antialias(Cairo::ANTIALIAS_GRAY);
    cr->set_operator(Cairo::OPERATOR_OVER);
    cr->set_line_width(1.0);
}

std::string box_text(int x1, int y1, int x2, int y2) {
    return "(" + std::to_string(x1) + ", " + std::to_string(y1) + ", " + std::to_string(x2) + ", " +
           std::to_string(y2) + ")";
}

Cairo::RefPtr<Cairo::ImageSurface> make_transparent_surface(int width, int height) {
    // A new image surface starts with every pixel 0, 0, 0, 0.
    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, width, height);
    // A size other than the requested one means there is no usable surface, so the failure is
    // raised here instead of showing up later as an empty picture.
    if (surface->get_width() != width || surface->get_height() != height) {
        throw std::runtime_error("could not create a " + std::to_string(width) + " x " +
                                 std::to_string(height) + " picture");
    }
    return surface;
}

}  // namespace

void draw_ellipse(const Cairo::RefPtr<Cairo::Context>& cr, ColorValue color, int x1, int y1, int x2, int y2) {
    // A box one pixel wide would give a radius of 0, and scaling by 0 leaves Cairo with a matrix
    // it cannot invert. The smallest accepted box, 2 x 2, gives radii of 0.5.
    if (x2 - x1 < 2 || y2 - y1 < 2) {
        throw std::invalid_argument("cannot draw an ellipse in the box " + box_text(x1, y1, x2, y2) +
                                    ": it must be at least 2 x 2 pixels");
    }
    const double cx = (x1 + x2) / 2.0;
    const double cy = (y1 + y2) / 2.0;
    // For the box (0, 0, 200, 200) the centre is 100 and the radius 99.5; the outline adds half a
    // pixel and reaches exactly 100 from the centre.
    const double rx = (x2 - x1) / 2.0 - 0.5;
    const double ry = (y2 - y1) / 2.0 - 0.5;

    cr->save();
    set_shape_state(cr, color);
    cr->begin_new_path();
    // The path is built under a scaled matrix and stroked under the original one, so that the
    // outline stays one pixel wide all round.
    cr->save();
    // Cairo applies the later call to the points first, so the unit circle is scaled and then
    // moved. In the reverse order the centre would be scaled too, 100 becoming 9950 for the disc.
    cr->translate(cx, cy);
    cr->scale(rx, ry);
    cr->arc(0.0, 0.0, 1.0, 0.0, 2.0 * std::numbers::pi);
    cr->close_path();
    cr->restore();
    // A plain fill would discard the path and leave the stroke below with nothing to draw.
    cr->fill_preserve();
    cr->stroke();
    cr->restore();
}

void draw_filled_rectangle(const Cairo::RefPtr<Cairo::Context>& cr, ColorValue color, int x1, int y1, int x2,
                           int y2) {
    if (x2 <= x1 || y2 <= y1) {
        throw std::invalid_argument("cannot draw a rectangle in the empty box " + box_text(x1, y1, x2, y2));
    }
    cr->save();
    set_shape_state(cr, color);
    cr->set_line_join(Cairo::LINE_JOIN_ROUND);
    cr->begin_new_path();
    // The box (0, 33, 66, 87) gives a path from (0.5, 33.5), 65 wide and 53 high; the half-pixel
    // outline brings it back out to the full box.
    cr->rectangle(x1 + 0.5, y1 + 0.5, (x2 - x1) - 1.0, (y2 - y1) - 1.0);
    cr->fill_preserve();
    cr->stroke();
    cr->restore();
}

Cairo::RefPtr<Cairo::ImageSurface> make_disc_picture(ColorValue color) {
    auto disc = make_transparent_surface(kDiscPictureSize, kDiscPictureSize);
    auto cr = Cairo::Context::create(disc);
    draw_ellipse(cr, color, 0, 0, kDiscPictureSize, kDiscPictureSize);
    // Flushing completes any pending drawing, so that code reading the surface's pixels directly
    // finds the finished picture.
    disc->flush();
    return disc;
}

void redraw_disc_picture(const Cairo::RefPtr<Cairo::ImageSurface>& disc, ColorValue color) {
    if (!disc) {
        throw std::invalid_argument("cannot redraw the disc: there is no disc picture");
    }
    auto cr = Cairo::Context::create(disc);
    // CLEAR erases whatever it paints over. It needs no reset here, because set_shape_state
    // selects OVER before the ellipse is drawn.
    cr->set_operator(Cairo::OPERATOR_CLEAR);
    cr->paint();
    // The box comes from the surface itself, so a disc of another size is still filled edge to
    // edge.
    draw_ellipse(cr, color, 0, 0, disc->get_width(), disc->get_height());
    disc->flush();
}

Cairo::RefPtr<Cairo::ImageSurface> make_stimulus_frame(
    const Cairo::RefPtr<Cairo::ImageSurface>& disc, const Cairo::RefPtr<Cairo::ImageSurface>& fixation_point,
    int fixation_left, int fixation_top) {
    auto frame = Cairo::ImageSurface::create(Cairo::FORMAT_RGB24, kDiscPictureSize, kDiscPictureSize);
    auto cr = Cairo::Context::create(frame);
    cr->set_source_rgb(0, 0, 0);
    cr->paint();
    // Order decides what is on top: the disc is blended over the black, then the fixation point
    // over both. Either may be null and is then left out. A 10-pixel point at (95, 95) is centred
    // on the 200-pixel square.
    if (disc) {
        cr->set_source(disc, 0, 0);
        cr->paint();
    }
    if (fixation_point) {
        cr->set_source(fixation_point, fixation_left, fixation_top);
        cr->paint();
    }
    frame->flush();
    return frame;
}

Cairo::RefPtr<Cairo::ImageSurface> make_fixation_point_picture() {
    auto point = make_transparent_surface(kFixationPointPictureSize, kFixationPointPictureSize);
    auto cr = Cairo::Context::create(point);
    draw_ellipse(cr, kWhite, 0, 0, kFixationPointPictureSize, kFixationPointPictureSize);
    point->flush();
    return point;
}

Cairo::RefPtr<Cairo::ImageSurface> make_virtual_button_picture(int width, int height) {
    // These limits also satisfy the shape functions: both end boxes are at least 2 x 2, and a
    // height above the width keeps the joining rectangle from being empty.
    if (width < 2 || height <= width) {
        throw std::invalid_argument("cannot draw a virtual button of " + std::to_string(width) + " x " +
                                    std::to_string(height) +
                                    ": it must be at least 2 pixels wide and higher than wide");
    }
    auto button = make_transparent_surface(width, height);
    auto cr = Cairo::Context::create(button);
    draw_ellipse(cr, kWhite, 0, 0, width, width);
    draw_ellipse(cr, kWhite, 0, height - width, width, height);
    // The rectangle runs between the centres of the two ends. For 66 x 120 the ellipses cover rows
    // 0 to 66 and 54 to 120, and the rectangle covers 33 to 87.
    draw_filled_rectangle(cr, kWhite, 0, width / 2, width, height - width / 2);
    button->flush();
    return button;
}

ButtonSizes button_sizes(int width, int height, double ratio) {
    if (width <= 0 || height <= 0) {
        throw std::invalid_argument("button size " + std::to_string(width) + " x " + std::to_string(height) +
                                    " is not positive");
    }
    // NaN compares false with everything, so the sign test alone would let it through. A ratio
    // below 1 is accepted and shrinks the button.
    if (!std::isfinite(ratio) || ratio <= 0.0) {
        throw std::invalid_argument("button increase ratio " + std::to_string(ratio) +
                                    " is not a positive number");
    }
    // Where long double is wider than double, the ratio's own rounding error survives the product:
    // 1.3 is stored slightly too high, so a width of 10 gives just over 13 and rounds up to 14.
    const long double increased_width = std::ceil(static_cast<long double>(width) * ratio);
    const long double increased_height = std::floor(static_cast<long double>(height) * ratio);
    constexpr auto kMax = static_cast<long double>(std::numeric_limits<int>::max());
    // Checked before the casts below, because converting a floating value outside the range of int
    // is undefined.
    if (increased_width > kMax || increased_height > kMax) {
        throw std::invalid_argument("enlarged button size is too large for a ratio of " +
                                    std::to_string(ratio));
    }
    return ButtonSizes{width, height, static_cast<int>(increased_width), static_cast<int>(increased_height)};
}

}  // namespace velantis
