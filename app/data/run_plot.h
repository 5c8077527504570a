// The run at a glance: each trial's visual and second-button times as points
// over the trial number, and each series' median as a line. Drawn with Cairo
// into any surface; no display.
#pragma once

#include <cairomm/context.h>

#include <vector>

#include "app/run/trial.h"
#include "platform/color/color_value.h"

namespace velantis {

constexpr ColorValue kVisualSeriesColor =
    make_color(0x1F, 0x5F, 0xBF);  // points and median of the visual times
constexpr ColorValue kSecondSeriesColor = make_color(0xD9, 0x6A, 0x00);  // of the second-button times

// Where a trial and a time go in a plot of the given size.
struct PlotScale {
    double left = 0, top = 0, right = 0, bottom = 0;  // the area inside the axes
    int trials = 1;                                   // trial numbers 1 .. trials across
    double low_ms = 0, high_ms = 1;                   // times from bottom to top

    [[nodiscard]] double x_of(int trial) const;
    [[nodiscard]] double y_of(double ms) const;
};

// The scale for these trials: room for the axis texts, every time inside with
// a margin (none below 0 ms), at least 1 ms of range.
PlotScale plot_scale(int width, int height, const std::vector<Trial>& trials);

// Draws the plot on a white ground: the axes with their lowest and highest
// time, the points (visual: filled circles, second button: squares) and the
// medians (dashed lines).
void draw_run_plot(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height,
                   const std::vector<Trial>& trials);

}  // namespace velantis
