#include "platform/display/x_present_refresh.h"

#include <poll.h>
#include <time.h>
#include <xcb/composite.h>
#include <xcb/present.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/display/mono_time.h"

namespace velantis {

struct XPresentRefresh::Connection {
    xcb_connection_t* c = nullptr;
    xcb_window_t window = 0;
    std::uint8_t depth = 0;
    std::uint8_t present_opcode = 0;
    xcb_present_event_t event_id = 0;
    struct Place {
        xcb_pixmap_t pixmap = 0;
        int width = 0;
        int height = 0;
    };
    Place places[kPlaces];
    xcb_gcontext_t gc = 0;
    std::uint32_t next_serial = 1;
    std::vector<PresentCompletion> completions;
    std::vector<std::uint32_t> opaque_band;  // a band of a picture on its way to a depth-32 window
    bool composite = false;                  // the server has the Composite extension (0.2 or later)

    ~Connection() {
        if (c == nullptr) return;
        for (const Place& place : places) {
            if (place.pixmap != 0) xcb_free_pixmap(c, place.pixmap);
        }
        if (gc != 0) xcb_free_gc(c, gc);
        xcb_flush(c);
        xcb_disconnect(c);
    }

    // A depth-32 window keeps each pixel's top byte as its alpha, and a
    // compositing manager blends the window into the screen by it. An RGB24
    // picture leaves that byte undefined and an ARGB32 one carries the alpha it
    // was drawn with, so the band goes out as a copy with every alpha 0xFF.
    // Cairo's ARGB32 is premultiplied: keeping the colour bytes as they are and
    // making the pixel opaque is that picture composited over black, which is
    // also what a depth-24 window shows of it (it drops the top byte).
    const std::uint8_t* opaque(const std::uint8_t* band, std::size_t bytes) {
        opaque_band.resize(bytes / sizeof(std::uint32_t));
        std::memcpy(opaque_band.data(), band, opaque_band.size() * sizeof(std::uint32_t));
        for (std::uint32_t& pixel : opaque_band) pixel |= 0xFF000000u;
        return reinterpret_cast<const std::uint8_t*>(opaque_band.data());
    }

    void take(xcb_generic_event_t* event) {
        if ((event->response_type & 0x7f) != XCB_GE_GENERIC) return;
        const auto* generic = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
        if (generic->extension != present_opcode || generic->event_type != XCB_PRESENT_COMPLETE_NOTIFY)
            return;
        const auto* done = reinterpret_cast<const xcb_present_complete_notify_event_t*>(event);
        if (done->event != event_id) return;
        PresentCompletion completion;
        completion.serial = done->serial;
        completion.of_picture = done->kind == XCB_PRESENT_COMPLETE_KIND_PIXMAP;
        completion.skipped = done->mode == XCB_PRESENT_COMPLETE_MODE_SKIP;
        completion.refresh = RefreshReport{done->msc, static_cast<MonoTime>(done->ust)};
        if (completion.of_picture && !completion.skipped) {
            completion.how = redirected() ? "x_present+composited" : "x_present";
        }
        completions.push_back(completion);
    }

    // Whether a compositing manager (or XWayland) draws the window into the
    // screen from storage of its own: the window or one of its ancestors
    // below the root is redirected, which is when the server can name that
    // storage. Full screen, most compositing managers let the window go back
    // to the screen itself.
    bool redirected() {
        if (!composite) return false;
        xcb_window_t at = window;
        for (int depth = 0; depth < 64; ++depth) {
            const xcb_pixmap_t storage = xcb_generate_id(c);
            if (xcb_generic_error_t* error =
                    xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, at, storage))) {
                std::free(error);
            } else {
                xcb_free_pixmap(c, storage);
                return true;
            }
            xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, at), nullptr);
            if (tree == nullptr) return false;
            const bool top = tree->parent == tree->root || tree->parent == XCB_NONE;
            at = tree->parent;
            std::free(tree);
            if (top) return false;
        }
        return false;
    }
};

std::unique_ptr<XPresentRefresh> XPresentRefresh::connect(const std::string& display_name,
                                                          std::uint32_t window, std::string& why_not) {
    auto x = std::make_unique<Connection>();
    x->c = xcb_connect(display_name.c_str(), nullptr);
    if (xcb_connection_has_error(x->c) != 0) {
        xcb_disconnect(x->c);
        x->c = nullptr;
        why_not = "a second connection to the display was refused";
        return nullptr;
    }
    const xcb_query_extension_reply_t* present = xcb_get_extension_data(x->c, &xcb_present_id);
    if (present == nullptr || present->present == 0) {
        why_not = "the display has no refresh reports (no X Present extension)";
        return nullptr;
    }
    x->present_opcode = present->major_opcode;
    xcb_present_query_version_reply_t* version =
        xcb_present_query_version_reply(x->c, xcb_present_query_version(x->c, 1, 0), nullptr);
    if (version == nullptr) {
        why_not = "the display's X Present extension does not answer";
        return nullptr;
    }
    std::free(version);
    const xcb_query_extension_reply_t* composite = xcb_get_extension_data(x->c, &xcb_composite_id);
    if (composite != nullptr && composite->present != 0) {
        xcb_composite_query_version_reply_t* composite_version =
            xcb_composite_query_version_reply(x->c, xcb_composite_query_version(x->c, 0, 2), nullptr);
        x->composite = composite_version != nullptr &&
                       (composite_version->major_version > 0 || composite_version->minor_version >= 2);
        std::free(composite_version);
    }

    x->window = window;
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(x->c, xcb_get_geometry(x->c, window), nullptr);
    if (geometry == nullptr) {
        why_not = "the window is not known to the display";
        return nullptr;
    }
    x->depth = geometry->depth;
    std::free(geometry);
    // Pictures are loaded as 32-bit pixels in this computer's byte order.
    const xcb_setup_t* setup = xcb_get_setup(x->c);
    bool loadable =
        (x->depth == 24 || x->depth == 32) && setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    bool bits_fit = false;
    for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem > 0;
         xcb_format_next(&formats)) {
        if (formats.data->depth == x->depth) bits_fit = formats.data->bits_per_pixel == 32;
    }
    if (!loadable || !bits_fit) {
        why_not =
            "the window's pixel format (depth " + std::to_string(x->depth) + ") is not one the program draws";
        return nullptr;
    }

    x->event_id = xcb_generate_id(x->c);
    xcb_void_cookie_t selected =
        xcb_present_select_input_checked(x->c, x->event_id, window, XCB_PRESENT_EVENT_MASK_COMPLETE_NOTIFY);
    if (xcb_generic_error_t* error = xcb_request_check(x->c, selected)) {
        std::free(error);
        why_not = "the display refused to report the window's refreshes";
        return nullptr;
    }
    return std::unique_ptr<XPresentRefresh>(new XPresentRefresh(std::move(x)));
}

XPresentRefresh::XPresentRefresh(std::unique_ptr<Connection> connection) : x_(std::move(connection)) {}

XPresentRefresh::~XPresentRefresh() = default;

int XPresentRefresh::fd() const { return xcb_get_file_descriptor(x_->c); }

std::uint32_t XPresentRefresh::notify_at(std::uint64_t msc) {
    const std::uint32_t serial = x_->next_serial++;
    xcb_present_notify_msc(x_->c, x_->window, serial, msc, 0, 0);
    return serial;
}

void XPresentRefresh::load(int place, const Cairo::RefPtr<Cairo::ImageSurface>& picture) {
    picture->flush();
    const int width = picture->get_width();
    const int height = picture->get_height();
    Connection::Place& into = x_->places[place];
    if (into.pixmap == 0 || into.width != width || into.height != height) {
        if (into.pixmap != 0) xcb_free_pixmap(x_->c, into.pixmap);
        into.pixmap = xcb_generate_id(x_->c);
        xcb_create_pixmap(x_->c, x_->depth, into.pixmap, x_->window, static_cast<std::uint16_t>(width),
                          static_cast<std::uint16_t>(height));
        if (x_->gc == 0) {
            x_->gc = xcb_generate_id(x_->c);
            xcb_create_gc(x_->c, x_->gc, into.pixmap, 0, nullptr);
        }
        into.width = width;
        into.height = height;
    }
    // Rows go in bands that stay well below the smallest request size a server takes.
    const int stride = picture->get_stride();
    const int rows_per_band = std::max(1, 60'000 / stride);
    for (int top = 0; top < height; top += rows_per_band) {
        const int rows = std::min(rows_per_band, height - top);
        const auto bytes = static_cast<std::size_t>(rows) * static_cast<std::size_t>(stride);
        const std::uint8_t* band = picture->get_data() + static_cast<std::ptrdiff_t>(top) * stride;
        if (x_->depth == 32) band = x_->opaque(band, bytes);
        xcb_put_image(x_->c, XCB_IMAGE_FORMAT_Z_PIXMAP, into.pixmap, x_->gc,
                      static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(rows), 0,
                      static_cast<std::int16_t>(top), 0, x_->depth, static_cast<std::uint32_t>(bytes), band);
    }
}

std::uint32_t XPresentRefresh::present_at(int place, int x, int y, std::uint64_t msc,
                                          MonoTime /*not_before*/) {
    const std::uint32_t serial = x_->next_serial++;
    xcb_present_pixmap(x_->c, x_->window, x_->places[place].pixmap, serial, XCB_NONE, XCB_NONE,
                       static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), XCB_NONE, XCB_NONE,
                       XCB_NONE, XCB_PRESENT_OPTION_NONE, msc, 0, 0, 0, nullptr);
    return serial;
}

std::uint32_t XPresentRefresh::notify_next() {
    const std::uint32_t serial = x_->next_serial++;
    // Any count is a multiple of 1: the first refresh after the current one.
    xcb_present_notify_msc(x_->c, x_->window, serial, 0, 1, 0);
    return serial;
}

bool XPresentRefresh::flush() { return xcb_flush(x_->c) > 0; }

bool XPresentRefresh::broken() const { return xcb_connection_has_error(x_->c) != 0; }

std::vector<PresentCompletion> XPresentRefresh::take_completions() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(x_->c)) {
        x_->take(event);
        std::free(event);
    }
    return std::exchange(x_->completions, {});
}

}  // namespace velantis
