// One pixel of a picture drawn into a Cairo image surface, as the tests read it back.
#pragma once

#include <cairomm/surface.h>

#include <cstdint>

namespace velantis {

struct Rgba {
    std::uint8_t r;
    std::uint8_t g;
    std::uint8_t b;
    std::uint8_t a;
};

// The pixel (x, y) of an ARGB32 surface, with the premultiplied colour undone (a pixel with alpha 0
// reads as 0, 0, 0, 0). Throws std::out_of_range for a pixel outside the surface and
// std::invalid_argument for a surface of another format.
Rgba pixel_at(const Cairo::RefPtr<Cairo::ImageSurface>& s, int x, int y);

}  // namespace velantis
