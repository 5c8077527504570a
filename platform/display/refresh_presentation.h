// What the stimulus timing needs of a display system: a picture shown on a
// chosen refresh, and reports of when refreshes happened. Each completion
// reports the refresh it happened on (its count, MSC) and when (UST, µs on the
// monotonic clock). X Present is the implementation on X11
// (x_present_refresh.h), the compositor's presentation reports on Wayland
// (wayland_present_refresh.h); the unit tests script one, so that every
// decision above it runs without a display.
#pragma once

#include <cairomm/surface.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/display/mono_time.h"
#include "platform/display/refresh_clock.h"

namespace velantis {

struct PresentCompletion {
    std::uint32_t serial = 0;
    bool of_picture = false;  // a shown picture; otherwise a refresh asked to be told of
    bool skipped = false;     // the picture was dropped, never shown
    RefreshReport refresh;
    // How a shown picture reached the screen, in the words of the data file's
    // "presentation" column: the way it went ("x_present"), and "composited"
    // when a compositing manager stood between the window and the screen,
    // joined with "+".
    std::string how;
};

class RefreshPresentation {
  public:
    virtual ~RefreshPresentation() = default;

    // Readable when reports arrived (watched by the main loop).
    [[nodiscard]] virtual int fd() const = 0;

    // Asks to be told of refresh `msc`, or at once of the current one when
    // that has passed; returns the serial its completion will carry.
    virtual std::uint32_t notify_at(std::uint64_t msc) = 0;
    // Asks to be told of the next refresh, whichever it is.
    virtual std::uint32_t notify_next() = 0;
    // Pictures are kept by the display in a few places, so that one can be
    // loaded while another waits for its refresh.
    static constexpr int kPlaces = 2;
    // Loads a picture (RGB24 or ARGB32; shown opaque) into place 0 .. kPlaces - 1.
    virtual void load(int place, const Cairo::RefPtr<Cairo::ImageSurface>& picture) = 0;
    // Shows the picture of `place` with its top left at (x, y) of the window
    // on refresh `msc`, or on the next one when that has passed, and never
    // before `not_before` (the moment the picture is due, for a display that
    // has no fixed refreshes); returns its serial. A later presentation for
    // the same refresh, asked for while the display can still take it,
    // replaces the first (which then completes as skipped).
    virtual std::uint32_t present_at(int place, int x, int y, std::uint64_t msc, MonoTime not_before) = 0;
    // Sends what was asked; returns false when the connection broke.
    virtual bool flush() = 0;
    // Whether the connection broke (the display went away, or closed it).
    [[nodiscard]] virtual bool broken() const = 0;

    // The completions that arrived, without waiting.
    virtual std::vector<PresentCompletion> take_completions() = 0;

    // The moment the display takes the picture meant for the refresh
    // expected at `expected_at`, due at `not_before`: a replacement asked
    // for later comes too late for it. An X server takes it up to a whole
    // refresh ahead: one that flips queues the flip on the refresh before,
    // and Xvfb's simulated refresh counts a refresh as current from half an
    // interval before it.
    [[nodiscard]] virtual MonoTime taken_at(MonoTime expected_at, MonoTime /*not_before*/,
                                            double interval_us) const {
        return expected_at - static_cast<MonoTime>(interval_us);
    }

    // How long before taken_at() a replacement must leave the program to
    // take the picture's place. An X server holds a queued picture from a
    // little before it takes it, and the replacement must also make its way
    // there: 2 ms covers both. A display whose pictures wait in the program
    // until its own commit can take one back up to that commit.
    [[nodiscard]] virtual MonoTime take_back_margin() const { return 2000; }
};

}  // namespace velantis
