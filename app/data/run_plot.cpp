/*
 * Turns the run's trials into pixel positions and paints them. Each drawing starts with
 * plot_scale, which fixes the area inside the axes and the range of times; axis numbers, medians
 * and points are then placed through that one PlotScale, so they agree with each other. Nothing is
 * kept from one drawing to the next. The helpers leave their colour on the context, so each step
 * sets its own before it draws, and later marks cover earlier ones.
 */
#include "app/data/run_plot.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "app/data/run_summary.h"

namespace velantis {

namespace {

constexpr double kLeftMargin = 64;  // room for the time labels
constexpr double kOtherMargin = 10;
constexpr double kTopMargin = 24;     // room for the legend
constexpr double kBottomMargin = 22;  // room for the trial numbers
constexpr double kPointRadius = 3;

void set_color(const Cairo::RefPtr<Cairo::Context>& cr, ColorValue color) {
    cr->set_source_rgb(red_of(color) / 255.0, green_of(color) / 255.0, blue_of(color) / 255.0);
}

// Room kept between a text and the plot's edges.
constexpr double kEdgeRoom = 2;

// A text ending at `x` (`right`) or centred on it, moved in where it would
// reach past the plot's left or right edge (a long trial number at the end of
// the axis), so that it is always read whole.
void draw_text(const Cairo::RefPtr<Cairo::Context>& cr, const std::string& text, double x, double y,
               bool right, double width) {
    Cairo::TextExtents extents;
    cr->get_text_extents(text, extents);
    // x is the text's end or its middle, while Cairo starts a text at its left end, so the
    // advance, or half of it, is taken off.
    const double start = right ? x - extents.x_advance : x - extents.x_advance / 2;
    // With a width of 520, a text 30 wide centred on 510 would start at 495 and end past the edge;
    // it starts at 488 instead. The left edge is applied last, so a text wider than the plot keeps
    // its beginning.
    cr->move_to(std::max(kEdgeRoom, std::min(start, width - kEdgeRoom - extents.x_advance)), y);
    cr->show_text(text);
}

void draw_visual_point(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y) {
    set_color(cr, kVisualSeriesColor);
    cr->arc(x, y, kPointRadius + 0.5, 0, 2 * M_PI);
    cr->fill();
}

void draw_second_point(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y) {
    set_color(cr, kSecondSeriesColor);
    cr->rectangle(x - kPointRadius, y - kPointRadius, 2 * kPointRadius, 2 * kPointRadius);
    cr->fill();
}

// A median's dashed line across [x0, x1] at height y.
void draw_median_line(const Cairo::RefPtr<Cairo::Context>& cr, double x0, double x1, double y) {
    cr->set_dash(std::vector<double>{4, 3}, 0);
    // A line one unit wide covers a whole row of pixels only when centred on a half: 100.3 becomes
    // 100.5 and fills the row from 100 to 101, where a whole number would blur over two rows.
    cr->move_to(x0, std::round(y) + 0.5);
    cr->line_to(x1, std::round(y) + 0.5);
    cr->stroke();
    // Dashes stay on the context until unset, and would break up any line stroked later.
    cr->unset_dash();
}

// What the marks mean, in a line that ends at `right`, its text on `baseline`.
void draw_legend(const Cairo::RefPtr<Cairo::Context>& cr, double right, double baseline) {
    constexpr double kMarkWidth = 14;
    constexpr double kGap = 16;
    const double mark_y = baseline - 4;
    struct Item {
        const char* text;
        std::function<void(double mark_x)> draw_mark;
        double width = 0;
    };
    Item items[] = {
        {"Visual stimulus", [&](double mark_x) { draw_visual_point(cr, mark_x, mark_y); }},
        {"Second button", [&](double mark_x) { draw_second_point(cr, mark_x, mark_y); }},
        {"median",
         [&](double mark_x) {
             cr->set_source_rgb(0.3, 0.3, 0.3);
             draw_median_line(cr, mark_x - 7, mark_x + 5, mark_y);
         }},
    };
    // Each width ends with a gap, the last one too, so the start is set one gap beyond the right
    // end. Widths of 110, 105 and 70 with right at 510 start the line at 241, and the last text
    // ends at 510.
    double x = right + kGap;
    for (Item& item : items) {
        Cairo::TextExtents extents;
        cr->get_text_extents(item.text, extents);
        item.width = kMarkWidth + extents.x_advance + kGap;
        x -= item.width;
    }
    for (const Item& item : items) {
        item.draw_mark(x + kMarkWidth / 2 - 2);
        cr->set_source_rgb(0.2, 0.2, 0.2);
        cr->move_to(x + kMarkWidth, baseline);
        cr->show_text(item.text);
        x += item.width;
    }
}

std::string whole_ms(double ms) { return std::to_string(std::lround(ms)) + " ms"; }

}  // namespace

double PlotScale::x_of(int trial) const {
    // One trial has no span to share out, and the division below would be by zero; its points go
    // in the middle.
    if (trials <= 1) return (left + right) / 2;
    return left + (right - left) * (trial - 1) / (trials - 1);
}

double PlotScale::y_of(double ms) const {
    // Cairo's y grows downwards, so a longer time gets a smaller y. With top 24, bottom 148 and
    // 200 to 300 ms, 225 ms lies at 117. This needs high_ms above low_ms, which plot_scale sees
    // to.
    return bottom - (bottom - top) * (ms - low_ms) / (high_ms - low_ms);
}

PlotScale plot_scale(int width, int height, const std::vector<Trial>& trials) {
    PlotScale scale;
    scale.left = kLeftMargin;
    scale.top = kTopMargin;
    // A window smaller than the margins still leaves an area one unit wide and high, never one
    // turned inside out.
    scale.right = std::max(scale.left + 1, width - kOtherMargin);
    scale.bottom = std::max(scale.top + 1, height - kBottomMargin);
    scale.trials = std::max(1, static_cast<int>(trials.size()));
    // Without trials the default range of 0 to 1 ms stands, and front() below must not be reached.
    if (trials.empty()) return scale;
    double low = trials.front().visual_ms();
    double high = low;
    for (const Trial& trial : trials) {
        for (const double ms : {trial.visual_ms(), trial.second_ms()}) {
            low = std::min(low, ms);
            high = std::max(high, ms);
        }
    }
    // Times from 200 to 300 ms get 8 ms on either side; a run whose times are all 250 ms gets
    // 249.5 to 250.5.
    const double margin = std::max((high - low) * 0.08, 0.5);
    // No time is below 0 ms, and neither is the axis.
    scale.low_ms = std::max(0.0, low - margin);
    // The extra 1 ms counts when the lower end was held at 0: times that are all 0 give 0 to 1 ms,
    // not 0 to 0.5.
    scale.high_ms = std::max(high + margin, scale.low_ms + 1);
    return scale;
}

void draw_run_plot(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height,
                   const std::vector<Trial>& trials) {
    cr->save();
    cr->set_source_rgb(1, 1, 1);
    cr->paint();
    const PlotScale scale = plot_scale(width, height, trials);
    cr->set_source_rgb(0.3, 0.3, 0.3);
    cr->set_line_width(1);
    cr->move_to(scale.left - 0.5, scale.top);
    cr->line_to(scale.left - 0.5, scale.bottom + 0.5);
    cr->line_to(scale.right, scale.bottom + 0.5);
    cr->stroke();
    // Set before any text is measured, since the extents that place the texts depend on it.
    cr->set_font_size(11);
    if (trials.empty()) {
        draw_text(cr, "No trials yet", (scale.left + scale.right) / 2, (scale.top + scale.bottom) / 2, false,
                  width);
        cr->restore();
        return;
    }
    draw_text(cr, whole_ms(scale.high_ms), scale.left - 6, scale.top + 9, true, width);
    draw_text(cr, whole_ms(scale.low_ms), scale.left - 6, scale.bottom, true, width);
    draw_text(cr, "1", scale.x_of(1), scale.bottom + 16, false, width);
    if (scale.trials > 1)
        draw_text(cr, std::to_string(scale.trials), scale.x_of(scale.trials), scale.bottom + 16, false,
                  width);

    draw_legend(cr, scale.right, kTopMargin - 10);

    const RunSummary summary = summarize_run(trials);
    for (const auto& [series, color] :
         {std::pair{summary.visual, kVisualSeriesColor}, std::pair{summary.second, kSecondSeriesColor}}) {
        if (!series) continue;
        set_color(cr, color);
        draw_median_line(cr, scale.left, scale.right, scale.y_of(series->median));
    }
    // Points go over the median lines, and a visual point over a second-button point at the same
    // place. Trials are placed by their number, so numbers must run from 1 to the count the scale
    // was made with.
    for (const Trial& trial : trials) {
        const double x = scale.x_of(trial.number);
        draw_second_point(cr, x, scale.y_of(trial.second_ms()));
        draw_visual_point(cr, x, scale.y_of(trial.visual_ms()));
    }
    cr->restore();
}

}  // namespace velantis
