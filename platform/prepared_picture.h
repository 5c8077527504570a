// A picture kept ready on the X server and put on a window in one request, so
// that it reaches the screen at a chosen moment without being drawn then.
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <functional>
#include <optional>

namespace velantis {

class PreparedPicture {
public:
    PreparedPicture() = default;
    PreparedPicture(const PreparedPicture&) = delete;
    PreparedPicture& operator=(const PreparedPicture&) = delete;
    ~PreparedPicture();

    // Draws the picture for the area (x, y, width, height) of `window`'s
    // toplevel, in toplevel coordinates. False when the window is not on an
    // X display or not on screen.
    // `draw` gets a context in toplevel coordinates.
    bool prepare(Gtk::Window& window, int x, int y, int width, int height, const std::function<void(cairo_t*)>& draw);
    [[nodiscard]] bool ready_for(int x, int y, int width, int height) const;
    // Copies the picture onto the window and hands the request to the server;
    // returns the monotonic time (µs) just before the request was sent. None
    // when not ready.
    std::optional<std::int64_t> show();
    void reset();

private:
    void* display_ = nullptr;  // Display*
    unsigned long window_ = 0;
    unsigned long pixmap_ = 0;
    void* gc_ = nullptr;  // GC
    int x_ = 0, y_ = 0, width_ = 0, height_ = 0;
};

}  // namespace velantis
