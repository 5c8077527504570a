/*
 * Reads pixels from the root window of an X display as 8-bit colour values. A Screen keeps one
 * connection open for its whole life; grab() fetches a rectangle and passes every pixel through
 * channel() once per colour, row by row from the top left. pixel() is a grab of one by one, so for
 * many points a single grab() saves round trips to the server.
 */
#include "tests/support/screen.h"

#include <cstdlib>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>

#include "tests/support/x_connection.h"

// X11 last: its headers define macros such as None, Status and Bool.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace velantis::testing {

namespace {

// Scales one colour field to 0..255. Mask 0xf800 gives shift 11 and maximum 31, so a field value
// of 16 becomes 16 * 255 / 31 = 131; an 8-bit field comes out unchanged.
std::uint8_t channel(unsigned long pixel, unsigned long mask) {
    // Without a set bit the loop below would find no place to stop.
    if (mask == 0) return 0;
    int shift = 0;
    while (((mask >> shift) & 1u) == 0) ++shift;
    const unsigned long value = (pixel & mask) >> shift;
    const unsigned long maximum = mask >> shift;
    return static_cast<std::uint8_t>(value * 255u / maximum);
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const Rgb& colour) {
    // The int{} makes the channels print as numbers; a std::uint8_t would be streamed as a
    // character.
    return out << "rgb(" << int{colour.red} << ", " << int{colour.green} << ", " << int{colour.blue} << ")";
}

Screen::Screen() : display_(open_x_connection(nullptr)) {
    // Throwing here means the destructor does not run, so XCloseDisplay never gets a null display.
    if (display_ == nullptr) {
        const char* name = std::getenv("DISPLAY");
        throw std::runtime_error(name == nullptr
                                     ? std::string("DISPLAY is not set: the screen cannot be read")
                                     : std::string("Cannot open the X display ") + name);
    }
}

Screen::~Screen() { XCloseDisplay(display_); }

Image Screen::grab(const ScreenRect& area) const {
    XImage* raw =
        XGetImage(display_, DefaultRootWindow(display_), area.x, area.y, static_cast<unsigned>(area.width),
                  static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
    if (raw == nullptr) {
        throw std::runtime_error("Cannot read the screen at " + std::to_string(area.x) + "," +
                                 std::to_string(area.y) + " (" + std::to_string(area.width) + "x" +
                                 std::to_string(area.height) + ")");
    }
    // XDestroyImage is a macro, so it is wrapped to serve as the deleter.
    const auto destroy = [](XImage* image) { XDestroyImage(image); };
    // Owns the image from here on, so it is freed even when growing the result throws.
    const std::unique_ptr<XImage, decltype(destroy)> image(raw, destroy);
    Image result;
    result.width = area.width;
    result.height = area.height;
    result.pixels.reserve(static_cast<std::size_t>(area.width * area.height));
    for (int row = 0; row < area.height; ++row) {
        for (int column = 0; column < area.width; ++column) {
            const unsigned long p = XGetPixel(image.get(), column, row);
            result.pixels.push_back(Rgb{channel(p, image->red_mask), channel(p, image->green_mask),
                                        channel(p, image->blue_mask)});
        }
    }
    return result;
}

Rgb Screen::pixel(ScreenPoint point) const { return grab(ScreenRect{point.x, point.y, 1, 1}).at(0, 0); }

}  // namespace velantis::testing
