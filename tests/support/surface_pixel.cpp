/*
 * Reads one pixel straight from the memory of a Cairo image surface and turns its premultiplied
 * colour back into plain colour, after checking the surface, its format and the point in that
 * order.
 */
#include "tests/support/surface_pixel.h"

#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>

namespace velantis {

Rgba pixel_at(const Cairo::RefPtr<Cairo::ImageSurface>& s, int x, int y) {
    if (!s) {
        throw std::invalid_argument("cannot read a pixel: there is no surface");
    }
    if (s->get_format() != Cairo::FORMAT_ARGB32) {
        throw std::invalid_argument("cannot read a pixel: the surface is not ARGB32");
    }
    if (x < 0 || y < 0 || x >= s->get_width() || y >= s->get_height()) {
        throw std::out_of_range("pixel (" + std::to_string(x) + ", " + std::to_string(y) +
                                ") lies outside the " + std::to_string(s->get_width()) + " x " +
                                std::to_string(s->get_height()) + " surface");
    }
    // Cairo may still hold drawing back; the memory is complete for direct reading only after the
    // flush.
    s->flush();
    std::uint32_t word = 0;
    // Rows lie get_stride() bytes apart, which can be more than width * 4.
    std::memcpy(&word, s->get_data() + static_cast<std::ptrdiff_t>(y) * s->get_stride() + x * 4, sizeof word);
    const std::uint32_t alpha = word >> 24;
    if (alpha == 0) {
        return Rgba{0, 0, 0, 0};
    }
    const auto unpremultiply = [alpha](std::uint32_t channel) {
        // Half of alpha rounds to nearest: channel 64 at alpha 128 gives (16320 + 64) / 128 = 128.
        const std::uint32_t value = (channel * 255 + alpha / 2) / alpha;
        return static_cast<std::uint8_t>(value > 255 ? 255 : value);
    };
    return Rgba{unpremultiply((word >> 16) & 0xFFu), unpremultiply((word >> 8) & 0xFFu),
                unpremultiply(word & 0xFFu), static_cast<std::uint8_t>(alpha)};
}

}  // namespace velantis
