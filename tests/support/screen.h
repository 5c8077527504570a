// The screen as the X server holds it, read back pixel by pixel on an X
// connection of its own.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <vector>

// Xlib's display type, without Xlib's macros.
struct _XDisplay;

namespace velantis::testing {

struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;

    bool operator==(const Rgb&) const = default;
    bool is_black() const { return red == 0 && green == 0 && blue == 0; }
};
std::ostream& operator<<(std::ostream& out, const Rgb& colour);

// A point on the root window.
struct ScreenPoint {
    int x = 0;
    int y = 0;
};

// A rectangle on the root window.
struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool operator==(const ScreenRect&) const = default;
};

// A rectangle of the screen as read at one moment.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<Rgb> pixels;  // row by row

    Rgb at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
    bool operator==(const Image&) const = default;
};

class Screen {
  public:
    // Opens the display named by $DISPLAY; throws std::runtime_error when it cannot.
    Screen();
    ~Screen();
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    // The rectangle in one request. Throws std::runtime_error when it does not lie on the screen.
    Image grab(const ScreenRect& area) const;
    Rgb pixel(ScreenPoint point) const;

  private:
    _XDisplay* display_;
};

}  // namespace velantis::testing
