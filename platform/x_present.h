// The display's refresh through the X Present extension, on a connection of
// the program's own to the X server, so that its events never queue behind
// the toolkit's. It asks to be told of refreshes, puts a picture into a pixmap
// on the server, and shows that pixmap in a window on a chosen refresh. Each
// completion reports the refresh it happened on (MSC) and when (UST, µs on the
// server's monotonic clock).
#pragma once

#include <cairomm/surface.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/mono_time.h"
#include "platform/refresh_clock.h"

namespace velantis {

struct PresentCompletion {
    std::uint32_t serial = 0;
    bool of_picture = false;  // a shown picture; otherwise a refresh asked to be told of
    bool skipped = false;     // the picture was dropped, never shown
    RefreshReport refresh;
};

class XPresent {
  public:
    // Connects to `display_name` for `window`; none when the server cannot be
    // reached or has no Present extension, or its pictures cannot be loaded
    // (an unusual depth or byte order). `why_not` then says which.
    static std::unique_ptr<XPresent> connect(const std::string& display_name, std::uint32_t window,
                                             std::string& why_not);
    ~XPresent();
    XPresent(const XPresent&) = delete;
    XPresent& operator=(const XPresent&) = delete;

    // The connection's file descriptor, readable when events arrived.
    [[nodiscard]] int fd() const;

    // Asks to be told of refresh `msc`, or at once of the current one when
    // that has passed; returns the serial its completion will carry.
    std::uint32_t notify_at(std::uint64_t msc);
    // Asks to be told of the next refresh, whichever it is.
    std::uint32_t notify_next();
    // Pictures are kept on the server in a few places, so that one can be
    // loaded while another waits for its refresh.
    static constexpr int kPlaces = 2;
    // Loads a picture (RGB24 or ARGB32) into place 0 .. kPlaces - 1.
    void load(int place, const Cairo::RefPtr<Cairo::ImageSurface>& picture);
    // Shows the picture of `place` with its top left at (x, y) of the window
    // on refresh `msc`, or on the next one when that has passed; returns its
    // serial. A later presentation for the same refresh replaces it (it then
    // completes as skipped).
    std::uint32_t present_at(int place, int x, int y, std::uint64_t msc);
    // Sends what was asked; returns false when the connection broke.
    bool flush();
    // Whether the connection broke (the display went away, or closed it).
    [[nodiscard]] bool broken() const;

    // The completions that arrived, without waiting.
    std::vector<PresentCompletion> take_completions();
    // Waits until an event arrives or `until` (monotonic µs) passes; true when
    // one arrived.
    bool wait_for_event(MonoTime until);

  private:
    struct Connection;
    explicit XPresent(std::unique_ptr<Connection> connection);
    std::unique_ptr<Connection> x_;
};

}  // namespace velantis
