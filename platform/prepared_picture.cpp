/*
 * Draws into an X pixmap ahead of time with cairo, so that showing it later takes one XCopyArea.
 * prepare makes the pixmap and a graphics context and records the area, ready_for compares that
 * record with the area wanted, and show can copy repeatedly until reset or the next prepare. A
 * nonzero pixmap_ marks that a picture is held.
 */
#include "platform/prepared_picture.h"

// X11 last: its headers define macros such as Status and None.
#include <X11/Xlib.h>
#include <cairo-xlib.h>
#include <gdk/gdkx.h>

namespace velantis {

PreparedPicture::~PreparedPicture() { reset(); }

// Frees through the display noted by prepare, which must still be open. Clearing the fields makes
// a second call do nothing.
void PreparedPicture::reset() {
    auto* display = static_cast<Display*>(display_);
    if (display != nullptr) {
        if (pixmap_ != 0) XFreePixmap(display, pixmap_);
        if (gc_ != nullptr) XFreeGC(display, static_cast<GC>(gc_));
    }
    display_ = nullptr;
    window_ = 0;
    pixmap_ = 0;
    gc_ = nullptr;
    width_ = height_ = 0;
}

bool PreparedPicture::prepare(Gtk::Window& window, int x, int y, int width, int height,
                              const std::function<void(cairo_t*)>& draw) {
    reset();
    auto gdk_window = window.get_window();
    // X refuses a pixmap without area, and the unsigned casts below would turn a negative size
    // into a huge one.
    if (!gdk_window || width <= 0 || height <= 0 || !GDK_IS_X11_WINDOW(gdk_window->gobj())) return false;
    if (!gdk_window->is_viewable()) return false;
    GdkWindow* native = gdk_window->gobj();
    Display* display = GDK_WINDOW_XDISPLAY(native);
    const Window xid = GDK_WINDOW_XID(native);
    GdkVisual* visual = gdk_window_get_visual(native);
    // XCopyArea needs equal depths on both sides, so the pixmap takes the window's.
    const int depth = gdk_visual_get_depth(visual);
    const Pixmap pixmap = XCreatePixmap(display, xid, static_cast<unsigned>(width), static_cast<unsigned>(height),
                                        static_cast<unsigned>(depth));
    cairo_surface_t* surface =
        cairo_xlib_surface_create(display, pixmap, gdk_x11_visual_get_xvisual(visual), width, height);
    cairo_t* cr = cairo_create(surface);
    // Moves the area's corner to the pixmap's origin: with x 40 and y 30, a point drawn at (50,
    // 30) lands at (10, 0).
    cairo_translate(cr, -x, -y);
    draw(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    XFlush(display);
    display_ = display;
    window_ = xid;
    pixmap_ = pixmap;
    gc_ = XCreateGC(display, xid, 0, nullptr);
    x_ = x;
    y_ = y;
    width_ = width;
    height_ = height;
    return true;
}

bool PreparedPicture::ready_for(int x, int y, int width, int height) const {
    return pixmap_ != 0 && x == x_ && y == y_ && width == width_ && height == height_;
}

std::optional<std::int64_t> PreparedPicture::show() {
    if (pixmap_ == 0) return std::nullopt;
    auto* display = static_cast<Display*>(display_);
    // Taken before the request leaves: the screen cannot change earlier, so a
    // time counted from here is never shorter than the truth, even when this
    // process is held up between sending and reading the clock.
    const std::int64_t sent = g_get_monotonic_time();
    XCopyArea(display, pixmap_, window_, static_cast<GC>(gc_), 0, 0, static_cast<unsigned>(width_),
              static_cast<unsigned>(height_), x_, y_);
    // Xlib buffers requests; without this the copy could wait until something else flushes them.
    XFlush(display);
    return sent;
}

}  // namespace velantis
