// The facts of the display a run was made on, as the Experiment page finds
// them and the Data page writes them. Display-free.
#pragma once

namespace velantis {

// The display the disc was shown on, as far as its refresh reports and the window tell.
struct DisplayFacts {
    double refresh_hz = 0;  // the refresh rate
    int screen_width = 0;   // the screen's size in its pixels
    int screen_height = 0;
    int disc_centre_row =
        0;  // the disc centre's row counted from the screen's top, in its pixels; -1: not known

    bool operator==(const DisplayFacts&) const = default;
};

}  // namespace velantis
