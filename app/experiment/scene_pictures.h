// The pictures of the experiment field: the stimulus disc, the fixation point and the virtual mouse
// button capsule (normal and enlarged). They are drawn once into ARGB32 image surfaces; the disc is
// drawn again whenever the stimulus colour changes. Nothing here needs a display.
#pragma once

#include <cairomm/context.h>
#include <cairomm/surface.h>

#include <cstdint>

#include "platform/color/color_value.h"

namespace velantis {

constexpr int kDiscPictureSize = 200;
constexpr int kFixationPointPictureSize = 10;

// The ellipse inscribed in the box from (x1, y1) to (x2, y2), in one opaque colour: a fill whose
// semi-axes are half a pixel shorter than the box's, plus a one-pixel outline centred on that
// boundary, so that together they reach the box's edges. Antialiased, blended source-over; the
// context's own state is left as it was. Throws std::invalid_argument for a box narrower or lower
// than 2 pixels (there is no inner ellipse to fill).
void draw_ellipse(const Cairo::RefPtr<Cairo::Context>& cr, ColorValue color, int x1, int y1, int x2, int y2);

// The rectangle covering columns x1 .. x2 - 1 and rows y1 .. y2 - 1, in one opaque colour: a fill
// between the centres of its outermost pixels plus a one-pixel outline with round joins centred on
// that boundary (the four corner pixels end up slightly less than fully covered). Antialiased,
// source-over. Throws std::invalid_argument for an empty box.
void draw_filled_rectangle(const Cairo::RefPtr<Cairo::Context>& cr, ColorValue color, int x1, int y1, int x2,
                           int y2);

// The stimulus disc: 200 x 200, transparent, with the ellipse in the box (0, 0, 200, 200).
Cairo::RefPtr<Cairo::ImageSurface> make_disc_picture(ColorValue color);

// Clears the disc picture to transparent and draws the ellipse filling the whole surface again in
// the new colour. Clearing first keeps the rim free of earlier colours and its alpha the same as
// after a single drawing.
void redraw_disc_picture(const Cairo::RefPtr<Cairo::ImageSurface>& disc, ColorValue color);

// What the disc's square of the field shows, as one opaque RGB24 picture of the disc's size:
// black, the disc when one is given (the stimulus is up), and the fixation point on top at
// (fixation_left, fixation_top) of the square when one is given (it may reach past the edges).
Cairo::RefPtr<Cairo::ImageSurface> make_stimulus_frame(
    const Cairo::RefPtr<Cairo::ImageSurface>& disc, const Cairo::RefPtr<Cairo::ImageSurface>& fixation_point,
    int fixation_left, int fixation_top);

// The white fixation point: 10 x 10, the ellipse in the box (0, 0, 10, 10).
Cairo::RefPtr<Cairo::ImageSurface> make_fixation_point_picture();

// The white capsule of a virtual mouse button, width x height: the ellipses in the boxes
// (0, 0, W, W) and (0, H - W, W, H) joined by the rectangle (0, W / 2, W, H - W / 2), halves rounded
// toward zero. Throws std::invalid_argument unless width >= 2 and height > width.
Cairo::RefPtr<Cairo::ImageSurface> make_virtual_button_picture(int width, int height);

struct ButtonSizes {
    int width;
    int height;
    int increased_width;
    int increased_height;
};

// The normal and the enlarged button size: the enlarged width is width x ratio rounded up, the
// enlarged height is height x ratio rounded down (66, 120, 1.3 gives 86 x 156). Throws
// std::invalid_argument for a size that is not positive, a ratio that is not a positive finite number,
// or an enlarged size that does not fit in an int.
ButtonSizes button_sizes(int width, int height, double ratio);

}  // namespace velantis
