// What the driver reads on the program's window: the black field, the tab
// strip and its marked tab, the pages, and pixels watched until they change.
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <vector>

#include "tests/support/program_driver.h"

namespace velantis::testing {

namespace {

// Pause between two reads of a watched pixel: short enough to time the disc to a millisecond,
// long enough to leave the X server and the program the processor.
constexpr std::chrono::microseconds kPixelPollPause(1000);
// A watched area is larger; it is read less often.
constexpr milliseconds kAreaPollPause(5);
// The tab labels are separated by the tabs' padding; letters of one label are closer.
constexpr int kTabLabelGap = 12;
// The first line of the instructions, in the field's coordinates: the label's text starts at
// (17, 25) and its lines are more than 32 pixels apart at the program's font size.
constexpr ScreenRect kInstructionsLine{10, 25, 640, 32};

// Text of the tab labels: dark and grey.
bool is_label_ink(Rgb c) {
    const int brightest = std::max({c.red, c.green, c.blue});
    const int darkest = std::min({c.red, c.green, c.blue});
    return brightest < 120 && brightest - darkest < 40;
}

// The mark under the current tab: a colour, far from grey.
bool is_tab_mark(Rgb c) {
    const int brightest = std::max({c.red, c.green, c.blue});
    const int darkest = std::min({c.red, c.green, c.blue});
    return brightest - darkest >= 80;
}

// A border line stands out from what lies above and below it by at least this much, the three
// channels' differences added up; the shading of a button's face changes far less from row to row.
constexpr int kBorderContrast = 48;
// The smallest button looked for: narrower or lower boxes are text or an edit's corner.
constexpr int kMinButtonWidth = 40;
constexpr int kMinButtonHeight = 12;

int contrast(Rgb a, Rgb b) {
    return std::abs(a.red - b.red) + std::abs(a.green - b.green) + std::abs(a.blue - b.blue);
}

// Whether (x, y) lies on a horizontal line one or two pixels thick that starts at row y: it stands
// out from the pixel above, and the line ends below it there or one row further down.
bool on_horizontal_line(const Image& image, int x, int y) {
    if (y < 1 || y + 1 >= image.height) return false;
    const auto edge_above = [&](int row) {
        return contrast(image.at(x, row), image.at(x, row - 1)) >= kBorderContrast;
    };
    return edge_above(y) && (edge_above(y + 1) || (y + 2 < image.height && edge_above(y + 2)));
}

// Columns first to last of one unbroken stretch of a line in a row.
struct LineRun {
    int first = 0;
    int last = 0;
    int length() const { return last - first + 1; }
};

// The stretches of line in row `y` at least `min_length` long, left to right. A button's top and
// bottom borders are such stretches; a line of text, a dotted focus mark and the sides of a box
// are broken into short pieces.
std::vector<LineRun> line_runs(const Image& image, int y, int min_length) {
    std::vector<LineRun> runs;
    int first = -1;
    for (int x = 0; x <= image.width; ++x) {
        const bool line = x < image.width && on_horizontal_line(image, x, y);
        if (line && first < 0) first = x;
        if (!line && first >= 0) {
            if (x - first >= min_length) runs.push_back(LineRun{first, x - 1});
            first = -1;
        }
    }
    return runs;
}

// The row below `top_row` where the box whose top border is `top` closes: the first line that
// spans that top border, short of a rounded corner's few pixels at either end; none when the box
// does not close.
std::optional<int> bottom_border_row(const Image& image, int top_row, const LineRun& top) {
    const int corner = std::max(top.length() / 20, 2);
    for (int y = top_row + kMinButtonHeight; y < image.height; ++y) {
        for (const LineRun& run : line_runs(image, y, top.length() - 2 * corner)) {
            if (run.first <= top.first + corner && run.last >= top.last - corner) return y;
        }
    }
    return std::nullopt;
}

}  // namespace

// --- Geometry --------------------------------------------------------------------------------

ScreenPoint ProgramDriver::disc_sample() const {
    const ScreenPoint centre = disc_centre();
    return ScreenPoint{centre.x + 40, centre.y + 40};
}

ScreenRect ProgramDriver::instructions_area() const {
    const ScreenPoint top_left = field_point(kInstructionsLine.x, kInstructionsLine.y);
    return ScreenRect{top_left.x, top_left.y,
                      std::min(kInstructionsLine.width, width() - 2 * kInstructionsLine.x),
                      kInstructionsLine.height};
}

bool ProgramDriver::locate_field() {
    // Down a column at three quarters of the width: the tab strip is light, the field black.
    const Image column = screen_.grab(
        ScreenRect{window_area_.x + window_area_.width * 3 / 4, window_area_.y, 1, window_area_.height});
    int top = -1;
    for (int y = 0; y < column.height && top < 0; ++y) {
        if (column.at(0, y).is_black()) top = y;
    }
    if (top < 0) return false;
    // Along a row just below its top edge, above the instructions, from the window's left.
    const Image row =
        screen_.grab(ScreenRect{window_area_.x, window_area_.y + top + 2, window_area_.width / 4, 1});
    int left = -1;
    for (int x = 0; x < row.width && left < 0; ++x) {
        if (row.at(x, 0).is_black()) left = x;
    }
    if (left < 0) return false;
    field_ = ScreenPoint{window_area_.x + left, window_area_.y + top};
    return true;
}

void ProgramDriver::wait_until_painted(Micros deadline) {
    // Painted at its final size: the tab strip shows its four tabs with the Experiment tab marked,
    // and below it the black field runs to the window's bottom right corner. (A window that is
    // still being drawn may show black where the tab strip will be.)
    const ScreenPoint corner{window_area_.x + window_area_.width - 3,
                             window_area_.y + window_area_.height - 3};
    const auto painted = poll_until(
        [&] {
            if (!running()) process_.fail_with_log("The program ended before its window was painted");
            if (!locate_field() || field_.y <= window_area_.y) return false;
            return screen_.pixel(corner).is_black() && experiment_page_in_front() &&
                   page_in_front() == Page::Experiment;
        },
        std::chrono::microseconds(std::max<Micros>(deadline - now_us(), 0)), std::chrono::milliseconds(10));
    if (!painted) process_.fail_with_log("The Experiment page with its black field was not shown");
}

// --- The screen ------------------------------------------------------------------------------

std::chrono::nanoseconds ProgramDriver::pixel_read_time(int samples) const {
    const ScreenPoint point = disc_centre();
    const Micros begin = now_us();
    for (int i = 0; i < samples; ++i) pixel(point);
    return std::chrono::microseconds(now_us() - begin) / std::max(samples, 1);
}

std::optional<Micros> ProgramDriver::wait_for_pixel(ScreenPoint point,
                                                    const std::function<bool(Rgb)>& condition,
                                                    milliseconds timeout) const {
    return poll_until([&] { return condition(pixel(point)); }, timeout, kPixelPollPause);
}

bool ProgramDriver::pixel_stays(ScreenPoint point, const std::function<bool(Rgb)>& condition,
                                milliseconds duration) const {
    return !poll_until([&] { return !condition(pixel(point)); }, duration, kPixelPollPause);
}

std::optional<Micros> ProgramDriver::wait_for_change(const ScreenRect& area, const Image& before,
                                                     milliseconds timeout) const {
    return poll_until([&] { return !(screen_.grab(area) == before); }, timeout, kAreaPollPause);
}

ProgramDriver::TabStrip ProgramDriver::read_tab_strip() const {
    // The tab strip lies between the window's top and the page area.
    const int strip_height = field_.y - window_area_.y;
    if (strip_height <= 0) throw std::runtime_error("No tab strip above the page area");
    const Image strip =
        screen_.grab(ScreenRect{window_area_.x, window_area_.y, window_area_.width, strip_height});
    struct Column {
        long ink_row_sum = 0;
        int ink = 0;
        int mark = 0;
    };
    std::vector<Column> columns(static_cast<std::size_t>(strip.width));
    for (int x = 0; x < strip.width; ++x) {
        Column& column = columns[static_cast<std::size_t>(x)];
        for (int y = 0; y < strip.height; ++y) {
            const Rgb c = strip.at(x, y);
            if (is_label_ink(c)) {
                column.ink_row_sum += y;
                ++column.ink;
            } else if (is_tab_mark(c)) {
                ++column.mark;
            }
        }
    }
    TabStrip result;
    std::vector<long> row_sums;
    std::vector<int> inks;
    for (int x = 0; x < strip.width; ++x) {
        const Column& column = columns[static_cast<std::size_t>(x)];
        if (column.ink == 0) continue;
        if (result.labels.empty() || x - result.labels.back().right > kTabLabelGap) {
            result.labels.push_back(TabLabel{x, x, 0});
            row_sums.push_back(0);
            inks.push_back(0);
        }
        result.labels.back().right = x;
        row_sums.back() += column.ink_row_sum;
        inks.back() += column.ink;
    }
    for (std::size_t i = 0; i < result.labels.size(); ++i) {
        result.labels[i].middle_row = static_cast<int>(row_sums[i] / inks[i]);
    }
    if (result.labels.size() != 4) return result;
    // The marked tab: the label with the mark beneath it; the mark may be wider than the label by
    // the tab's padding, never by as much as the gap to the next label.
    int most = 0;
    for (std::size_t i = 0; i < result.labels.size(); ++i) {
        const int from = std::max(result.labels[i].left - kTabLabelGap, 0);
        const int to = std::min(result.labels[i].right + kTabLabelGap, strip.width - 1);
        int marks = 0;
        for (int x = from; x <= to; ++x) marks += columns[static_cast<std::size_t>(x)].mark;
        if (marks > most) {
            most = marks;
            result.marked = static_cast<Page>(i);
        }
    }
    return result;
}

std::optional<Page> ProgramDriver::page_in_front() const { return read_tab_strip().marked; }

bool ProgramDriver::data_page_in_front() const {
    // The buttons' row of the Data page is light grey; on the Experiment page this is black.
    return !pixel(page_mark()).is_black() && !pixel(field_point(4, 4)).is_black();
}

std::vector<ScreenRect> ProgramDriver::data_page_buttons() const {
    if (!data_page_in_front()) throw std::runtime_error("The Data page is not in front: no buttons to find");
    // The upper half of the page area holds the top row at any resolution the page fits the window.
    const int page_width = window_area_.x + window_area_.width - field_.x;
    const int page_height = window_area_.y + window_area_.height - field_.y;
    const Image page = screen_.grab(ScreenRect{field_.x, field_.y, page_width, page_height / 2});
    // Down from the page's top edge to the first row with the top border of a box that closes
    // below: the row of the buttons' top borders, on which all of them start.
    for (int y = 1; y < page.height; ++y) {
        std::vector<ScreenRect> buttons;
        for (const LineRun& top : line_runs(page, y, kMinButtonWidth)) {
            const std::optional<int> bottom = bottom_border_row(page, y, top);
            if (!bottom) continue;
            buttons.push_back(ScreenRect{field_.x + top.first, field_.y + y, top.length(), *bottom - y + 1});
        }
        if (!buttons.empty()) return buttons;
    }
    return {};
}

bool ProgramDriver::experiment_page_in_front() const {
    return pixel(page_mark()).is_black() && pixel(field_point(4, 4)).is_black();
}

bool ProgramDriver::wait_for_page(Page page, milliseconds timeout) const {
    return poll_until(
               [&] {
                   if (page_in_front() != page) return false;
                   if (page == Page::Experiment) return experiment_page_in_front();
                   if (page == Page::Data) return data_page_in_front();
                   return true;
               },
               timeout, kAreaPollPause)
        .has_value();
}

}  // namespace velantis::testing
