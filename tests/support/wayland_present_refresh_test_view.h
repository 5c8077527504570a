// What the Wayland tests may read of the Wayland presentation beyond its
// interface: the reports that arrived and are not yet taken (reading them
// through take_completions() asks for the frame that takes a picture down),
// and how many pictures the worker committed.
#pragma once

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "platform/display/wayland_present_connection.h"
#include "platform/display/wayland_present_refresh.h"

namespace velantis::testing {

class WaylandPresentRefreshTestView {
  public:
    explicit WaylandPresentRefreshTestView(const WaylandPresentRefresh& display) : display_(display) {}

    // Whether the report of a shown picture arrived and waits to be taken.
    [[nodiscard]] bool picture_report_waiting() const {
        std::lock_guard lock(display_.wl_->mutex);
        const auto& waiting = display_.wl_->completions;
        return std::any_of(waiting.begin(), waiting.end(),
                           [](const PresentCompletion& c) { return c.of_picture && !c.skipped; });
    }
    // How many pictures left the program in a commit of their own.
    [[nodiscard]] std::uint64_t pictures_committed() const {
        std::lock_guard lock(display_.wl_->mutex);
        return display_.wl_->picture_generation;
    }

  private:
    const WaylandPresentRefresh& display_;
};

}  // namespace velantis::testing
