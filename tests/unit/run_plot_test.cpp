#include "app/data/run_plot.h"

#include <gtest/gtest.h>

#include <cstring>

namespace velantis {
namespace {

Trial trial_of(int number, double visual_ms, double second_ms) {
    Trial trial;
    trial.number = number;
    trial.onset_at = 1'000'000;
    trial.released_at = trial.onset_at + static_cast<MonoTime>(visual_ms * 1000);
    trial.second_at = trial.released_at + static_cast<MonoTime>(second_ms * 1000);
    return trial;
}

ColorValue pixel(const Cairo::RefPtr<Cairo::ImageSurface>& surface, double x, double y) {
    surface->flush();
    std::uint32_t value = 0;
    std::memcpy(&value,
                surface->get_data() + static_cast<int>(y) * surface->get_stride() + static_cast<int>(x) * 4,
                sizeof value);
    return make_color(static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
                      static_cast<std::uint8_t>(value));
}

Cairo::RefPtr<Cairo::ImageSurface> plot_of(const std::vector<Trial>& trials) {
    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_RGB24, 520, 170);
    draw_run_plot(Cairo::Context::create(surface), 520, 170, trials);
    return surface;
}

// Each time is a point of its series' colour where the scale puts it, inside
// the plot; the first and last trials sit at the ends of the axis.
TEST(RunPlot, PutsEveryTimeWhereTheScaleSays) {
    const std::vector<Trial> trials = {trial_of(1, 250, 180), trial_of(2, 310.5, 140), trial_of(3, 205, 420)};
    const PlotScale scale = plot_scale(520, 170, trials);
    EXPECT_DOUBLE_EQ(scale.x_of(1), scale.left);
    EXPECT_DOUBLE_EQ(scale.x_of(3), scale.right);
    EXPECT_LT(scale.low_ms, 140);
    EXPECT_GT(scale.high_ms, 420);
    EXPECT_GT(scale.y_of(140), scale.y_of(420));  // longer times higher up
    const auto surface = plot_of(trials);
    for (const Trial& trial : trials) {
        SCOPED_TRACE(trial.number);
        EXPECT_EQ(pixel(surface, scale.x_of(trial.number), scale.y_of(trial.visual_ms())),
                  kVisualSeriesColor);
        EXPECT_EQ(pixel(surface, scale.x_of(trial.number), scale.y_of(trial.second_ms())),
                  kSecondSeriesColor);
    }
    // Away from points and lines the ground is white.
    EXPECT_EQ(pixel(surface, scale.x_of(2) + 40, scale.y_of(380)), make_color(255, 255, 255));
    // The legend above the plot shows both marks.
    bool visual_mark = false;
    bool second_mark = false;
    for (int y = 0; y < static_cast<int>(scale.top); ++y) {
        for (int x = 0; x < 520; ++x) {
            visual_mark = visual_mark || pixel(surface, x, y) == kVisualSeriesColor;
            second_mark = second_mark || pixel(surface, x, y) == kSecondSeriesColor;
        }
    }
    EXPECT_TRUE(visual_mark && second_mark);
}

// One trial, equal times, or none: the plot still has a range and draws.
TEST(RunPlot, DrawsRunsWithOneTrialOrNone) {
    const std::vector<Trial> one = {trial_of(1, 200, 200)};
    const PlotScale scale = plot_scale(520, 170, one);
    EXPECT_GE(scale.high_ms - scale.low_ms, 1.0);
    EXPECT_EQ(pixel(plot_of(one), scale.x_of(1), scale.y_of(200)), kVisualSeriesColor);
    const auto empty = plot_of({});
    EXPECT_EQ(pixel(empty, 500, 20), make_color(255, 255, 255));
}

// Times close to 0 ms: the axis starts at 0 ms, never below, and every time
// is still inside the plot.
TEST(RunPlot, TheTimeAxisNeverGoesBelowZero) {
    for (const std::vector<Trial>& trials : {std::vector<Trial>{trial_of(1, 0.2, 3)},
                                             std::vector<Trial>{trial_of(1, 0, 0), trial_of(2, 40, 1)}}) {
        const PlotScale scale = plot_scale(520, 170, trials);
        EXPECT_EQ(scale.low_ms, 0.0);
        EXPECT_GE(scale.high_ms - scale.low_ms, 1.0);
        for (const Trial& trial : trials) {
            for (const double ms : {trial.visual_ms(), trial.second_ms()}) {
                EXPECT_LE(scale.y_of(ms), scale.bottom) << ms;
                EXPECT_GE(scale.y_of(ms), scale.top) << ms;
            }
        }
    }
}

// The trial numbers under the axis are read whole at any run length: the last
// one, centred on the axis's end, is moved in where it would reach past the
// plot's edge (at 2,000 trials and more it would otherwise be cut).
TEST(RunPlot, TheLastTrialNumberIsReadWhole) {
    for (const int count : {9, 2000, 100000}) {
        SCOPED_TRACE(count);
        std::vector<Trial> trials;
        for (int number = 1; number <= count; ++number) trials.push_back(trial_of(number, 250, 180));
        const PlotScale scale = plot_scale(520, 170, trials);
        const auto surface = plot_of(trials);
        // The band of the trial numbers, below the axis.
        int rightmost_ink = -1;
        for (int y = static_cast<int>(scale.bottom) + 3; y < 170; ++y) {
            for (int x = 0; x < 520; ++x) {
                if (pixel(surface, x, y) != make_color(255, 255, 255))
                    rightmost_ink = std::max(rightmost_ink, x);
            }
        }
        EXPECT_GT(rightmost_ink, static_cast<int>(scale.right) - 40) << "no trial number at the axis's end";
        EXPECT_LT(rightmost_ink, 520 - 1) << "the last trial number reaches the plot's edge";
    }
}

}  // namespace
}  // namespace velantis
