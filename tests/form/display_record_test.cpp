// What the run says about the display it ran on: the numbers of the About
// page and of the data file under a locale that writes a decimal comma, and
// the field the toolkit draws again once the disc's picture is up. The real
// window under the tests' X server, real input, the run's real data file.
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <locale>
#include <optional>
#include <regex>
#include <sstream>
#include <string_view>
#include <vector>

#include "app/data/data_file.h"
#include "app/experiment/scene_layout.h"
#include "app/run/instructions.h"
#include "app/settings/settings_keys.h"
#include "tests/form/form_fixture.h"
#include "tests/support/display_timing_test_view.h"

namespace velantis::testing {
namespace {

namespace fs = std::filesystem;

// A number written with a point, read the same whatever the process's locale:
// the whole text or nothing.
std::optional<double> number_with_point(std::string_view text) {
    if (text.empty()) return std::nullopt;
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end) return std::nullopt;
    return value;
}

// A digit, a comma, a digit: a number written with a decimal comma.
bool has_decimal_comma(const std::string& text) {
    static const std::regex comma_number("[0-9],[0-9]");
    return std::regex_search(text, comma_number);
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) parts.push_back(part);
    if (!text.empty() && text.back() == separator) parts.emplace_back();
    return parts;
}

std::vector<std::string> lines_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> lines = split(text, '\n');
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

// The value of the "# key: value" line, none without such a line.
std::optional<std::string> header_value(const std::vector<std::string>& lines, const std::string& key) {
    const std::string start = "# " + key + ": ";
    for (const std::string& line : lines) {
        if (line.rfind(start, 0) == 0) return line.substr(start.size());
    }
    return std::nullopt;
}

// A widget's allocation in its window's coordinates.
Gdk::Rectangle in_window(Gtk::Widget& widget) {
    int x = 0;
    int y = 0;
    widget.translate_coordinates(*widget.get_toplevel(), 0, 0, x, y);
    return Gdk::Rectangle(x, y, widget.get_allocated_width(), widget.get_allocated_height());
}

// The screen's pixels where the window is, read back from the X server.
Glib::RefPtr<Gdk::Pixbuf> window_picture(Gtk::Window& window) {
    auto gdk_window = window.get_window();
    int x = 0;
    int y = 0;
    gdk_window->get_origin(x, y);
    return Gdk::Pixbuf::create(Gdk::Window::get_default_root_window(), x, y, gdk_window->get_width(),
                               gdk_window->get_height());
}

Pixel pixel_of(const Glib::RefPtr<Gdk::Pixbuf>& picture, int x, int y) {
    const guint8* p = picture->get_pixels() + y * picture->get_rowstride() + x * picture->get_n_channels();
    return Pixel{p[0], p[1], p[2]};
}

bool bright(Pixel p) { return p.r + p.g + p.b >= 3 * 128; }
bool same(Pixel a, Pixel b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

// The program started on a desktop whose language writes a decimal comma: the
// C library's locale and C++'s global one are German while the window is made
// and used.
class DecimalCommaLocale : public FormTest {
  protected:
    void SetUp() override {
        previous_c_locale_ = std::setlocale(LC_ALL, nullptr);
        previous_locale_ = std::locale();
        ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr)
            << "the locale de_DE.UTF-8 is not installed (the test scripts install it)";
        std::locale::global(std::locale("de_DE.UTF-8"));
        ASSERT_STREQ(std::localeconv()->decimal_point, ",");
        FormTest::SetUp();
    }
    void TearDown() override {
        FormTest::TearDown();
        std::locale::global(previous_locale_);
        std::setlocale(LC_ALL, previous_c_locale_.c_str());
    }
    void prepare_settings() override {
        folder_ = test_home() + "/decimal comma runs";
        fs::remove_all(folder_);
        write_settings(
            "[Velantis]\nnumber_of_measurements=5\ndelay_for_stimulus_showup_start=300\n"
            "delay_for_stimulus_showup_end=301\ndata_folder=" +
            folder_ + "\n");
    }
    std::string label(const char* id) { return view().widget<Gtk::Label>(id).get_text(); }
    std::vector<fs::path> files() const {
        std::vector<fs::path> found;
        if (!fs::exists(folder_)) return found;
        for (const auto& entry : fs::directory_iterator(folder_)) found.push_back(entry.path());
        return found;
    }

    std::string folder_;
    std::string previous_c_locale_;
    std::locale previous_locale_;
};

TEST_F(DecimalCommaLocale, TheAboutPageAndTheDataFileWriteEveryNumberWithAPoint) {
    ASSERT_EQ(view().stimulus_path(), StimulusPath::DisplayRefresh) << label("timing_line");
    // The first trial by hand, to see where the disc is on the screen while it is up.
    Gtk::Image& disc = view().widget<Gtk::Image>("disc_image");
    Gdk::Point disc_centre;
    {
        press_on_field();
        HeldButton left(1);
        ASSERT_TRUE(pump_until([this] { return view().disc_shown(); }, 3000)) << "the disc never came";
        ASSERT_TRUE(finish_layout(disc));
        disc_centre = screen_centre(disc);
        pump(150);
        left.release();
        pump(100);
        press_button(3);
        HeldButton right(3);
        ASSERT_TRUE(pump_until([this] { return recorded() == 1; }, 3000)) << "the trial was not recorded";
    }
    run_trial(120, 90);
    ASSERT_EQ(recorded(), 2);

    // The About page's timing line gives the refresh rate to a tenth, with a point.
    view().show_page(Page::About);
    const std::string timing = label("timing_line");
    std::smatch rate_match;
    ASSERT_TRUE(std::regex_search(timing, rate_match, std::regex("([0-9]+\\.[0-9]) Hz"))) << timing;
    const std::string rate_text = rate_match[1].str();
    EXPECT_FALSE(has_decimal_comma(timing)) << timing;
    const std::string about = view().widget<Gtk::TextView>("about_text").get_buffer()->get_text();
    EXPECT_FALSE(has_decimal_comma(about)) << about;
    // And so does the Data page's summary of the run.
    for (const char* id : {"summary_visual_label", "summary_second_label"}) {
        EXPECT_NE(label(id).find("mean "), std::string::npos) << label(id);
        EXPECT_FALSE(has_decimal_comma(label(id))) << label(id);
    }

    // The data file: the display's rate, the screen, and where the disc was on it.
    const std::vector<fs::path> found = files();
    ASSERT_EQ(found.size(), 1u);
    const std::vector<std::string> lines = lines_of(found[0]);
    std::size_t columns_at = 0;
    while (columns_at < lines.size() && lines[columns_at].rfind('#', 0) == 0) {
        EXPECT_FALSE(has_decimal_comma(lines[columns_at])) << lines[columns_at];
        ++columns_at;
    }
    ASSERT_LT(columns_at, lines.size()) << "the data file has no column header";

    // The rate as of the latest trial, to a tenth with a point.
    const std::optional<std::string> rate_in_file = header_value(lines, "refresh_hz");
    ASSERT_TRUE(rate_in_file.has_value());
    EXPECT_TRUE(std::regex_match(*rate_in_file, std::regex("[0-9]+\\.[0-9]"))) << *rate_in_file;
    const std::optional<double> rate = number_with_point(*rate_in_file);
    ASSERT_TRUE(rate.has_value() && *rate > 0) << *rate_in_file;
    // The file's timing line was written from the same fit as its rate.
    const std::optional<std::string> timing_in_file = header_value(lines, "timing");
    ASSERT_TRUE(timing_in_file.has_value());
    std::smatch file_rate_match;
    ASSERT_TRUE(std::regex_search(*timing_in_file, file_rate_match, std::regex("([0-9]+\\.[0-9]) Hz")))
        << *timing_in_file;
    EXPECT_EQ(file_rate_match[1].str(), *rate_in_file) << *timing_in_file;
    // The estimate goes on from the display's reports, and the file follows it
    // to the latest trial; a report handled after that may still move the
    // About page's by a tenth. Both are the display's rate all the same: a
    // number misread or misplaced (a tenth taken for a unit) lies far off.
    EXPECT_NEAR(*rate, number_with_point(rate_text).value_or(0), 0.05 * *rate) << rate_text;

    auto monitor = window().get_display()->get_monitor_at_window(window().get_window());
    ASSERT_TRUE(monitor);
    Gdk::Rectangle screen;
    monitor->get_geometry(screen);
    const int scale = monitor->get_scale_factor();
    const int height = screen.get_height() * scale;
    EXPECT_EQ(header_value(lines, "screen_size_px"),
              std::to_string(screen.get_width() * scale) + "x" + std::to_string(height));
    const int row = (disc_centre.get_y() - screen.get_y()) * scale;
    EXPECT_EQ(header_value(lines, "disc_centre_row_px"), std::to_string(row));

    const std::optional<std::string> scanout_text = header_value(lines, "disc_centre_scanout_ms");
    ASSERT_TRUE(scanout_text.has_value());
    const std::optional<double> scanout = number_with_point(*scanout_text);
    ASSERT_TRUE(scanout.has_value()) << *scanout_text;
    // The rate in the file is rounded to a tenth; the offset was reckoned
    // with the rate itself.
    const double expected = row * 1000.0 / (height * *rate);
    EXPECT_NEAR(*scanout, expected, expected * 0.05 / *rate + 0.0006) << *scanout_text;
    const std::optional<std::string> note = header_value(lines, "onset_note");
    ASSERT_TRUE(note.has_value());
    EXPECT_NE(note->find(" " + *scanout_text + " ms later"), std::string::npos) << *note;

    // The table: the columns, then a row a trial whose every cell is a number with a point.
    EXPECT_EQ(lines[columns_at], kDataFileColumns);
    const std::vector<std::string> columns = split(lines[columns_at], ',');
    // New columns go at the end, so that readers that count columns keep theirs.
    ASSERT_GE(columns.size(), 2u);
    EXPECT_EQ(columns[columns.size() - 2], "presentation");
    EXPECT_EQ(columns.back(), "abandoned_before");
    const std::size_t presentation_at = columns.size() - 2;
    ASSERT_EQ(lines.size() - columns_at - 1, 2u);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE("trial " + std::to_string(i + 1));
        const std::string& line = lines[columns_at + 1 + static_cast<std::size_t>(i)];
        const std::vector<std::string> cells = split(line, ',');
        ASSERT_EQ(cells.size(), columns.size()) << line;
        const Trial& trial = view().run().trials()[static_cast<std::size_t>(i)];
        // One cell says how the display presented the disc; every other is a number.
        ASSERT_TRUE(trial.refresh.has_value());
        EXPECT_EQ(cells[presentation_at], trial.refresh->presentation) << line;
        EXPECT_EQ(cells[presentation_at].rfind("x_present", 0), 0u) << line;
        std::vector<double> values;
        for (std::size_t c = 0; c < cells.size(); ++c) {
            if (c == presentation_at) continue;
            const std::optional<double> value = number_with_point(cells[c]);
            EXPECT_TRUE(value.has_value()) << columns[c] << " is \"" << cells[c] << "\" in " << line;
            values.push_back(value.value_or(NAN));
        }
        EXPECT_EQ(cells[1], view().cell(i + 1, 1));
        EXPECT_EQ(cells[2], view().cell(i + 1, 2));
        EXPECT_NEAR(values[1], trial.visual_ms(), 0.0005) << line;
        EXPECT_NEAR(values[2], trial.second_ms(), 0.0005) << line;
        EXPECT_NEAR(values[4], trial.delay_actual_ms(), 0.0005) << line;
        EXPECT_EQ(values[values.size() - 2], trial.early_releases_seen) << line;
        EXPECT_EQ(values.back(), 0) << line;  // no trial was abandoned
    }
}

// The disc's picture goes on the screen as a whole square, black around the
// disc, over whatever the toolkit had drawn there: in a small window a
// pressed virtual button reaches into that square. Once the disc is up it
// must be drawn again. (The caption never reaches there: its area ends above
// the disc.)
class RedrawAfterPresentation : public FormTest {
  protected:
    std::string initial_settings() const override {
        return std::string(
                   "[Velantis]\nnumber_of_measurements=5\ndelay_for_stimulus_showup_start=800\n"
                   "delay_for_stimulus_showup_end=801\nshow_fixation_point=0\n") +
               kKeyShowVirtualButtons + "=1\n";
    }
    // The window out of maximised at this size, which it and the X server
    // agree on, with the scene placed for it.
    bool laid_out_at(int width, int height) {
        if (!window().get_mapped() || window().is_maximized()) return false;
        int handled_width = 0;
        int handled_height = 0;
        window().get_size(handled_width, handled_height);
        return handled_width == width && handled_height == height && scene_placed_for_window();
    }
};

// The pixels of the square that the disc's circle leaves, within an area.
template <class Visit>
void around_the_circle(const Gdk::Rectangle& square, const Gdk::Rectangle& area, Visit visit) {
    const double centre_x = square.get_x() + square.get_width() / 2.0;
    const double centre_y = square.get_y() + square.get_height() / 2.0;
    // The circle's smoothed rim is a pixel wide; two more keep clear of it.
    const double clear = square.get_width() / 2.0 + 2.0;
    for (int y = area.get_y(); y < area.get_y() + area.get_height(); ++y) {
        for (int x = area.get_x(); x < area.get_x() + area.get_width(); ++x) {
            const double dx = x + 0.5 - centre_x;
            const double dy = y + 0.5 - centre_y;
            if (dx * dx + dy * dy > clear * clear) visit(x, y);
        }
    }
}

TEST_F(RedrawAfterPresentation, APressedButtonInTheDiscsSquareIsDrawnAgain) {
    ASSERT_EQ(view().stimulus_path(), StimulusPath::DisplayRefresh);
    window().unmaximize();
    ASSERT_TRUE(pump_until([this] { return !window().is_maximized(); })) << "the window stayed maximised";
    ASSERT_TRUE(settle_events());
    // As small as the pages let it be. The field and the Data page's table
    // follow the window's height, and their places set the pages' smallest
    // size: the window shrinks a step at a time, as when its edge is dragged.
    Gtk::Requisition minimum;
    Gtk::Requisition natural;
    for (int step = 0, last_height = -1; step < 40; ++step) {
        window().get_preferred_size(minimum, natural);
        if (minimum.height == last_height) break;
        last_height = minimum.height;
        window().resize(1, 1);
        ASSERT_TRUE(pump_until([&] { return laid_out_at(minimum.width, minimum.height); }))
            << "the window never took its smallest size " << minimum.width << " x " << minimum.height;
        ASSERT_TRUE(finish_layout(window()));
    }

    Gtk::Widget& disc = view().widget<Gtk::Widget>("disc_image");
    Gtk::Widget& left_button = view().widget<Gtk::Widget>("left_button_image");
    Gtk::Widget& right_button = view().widget<Gtk::Widget>("right_button_image");
    const int button_width = left_button.get_allocated_width();

    // The trial begins on the left virtual button, which grows while held.
    const Gdk::Point on_left = screen_centre(left_button);
    move_pointer(on_left.get_x(), on_left.get_y());
    Glib::RefPtr<Gdk::Pixbuf> before;
    Glib::RefPtr<Gdk::Pixbuf> after;
    Gdk::Rectangle square;
    Gdk::Rectangle button_area;
    {
        press_button(1);
        HeldButton left(1);
        settle_input();
        ASSERT_EQ(view().instructions(), kHoldInstructions);
        ASSERT_TRUE(finish_layout(window()));
        ASSERT_GT(left_button.get_allocated_width(), button_width) << "the pressed button did not grow";
        before = window_picture(window());
        ASSERT_TRUE(before) << "the window is not all on the screen";
        // The picture of the field was taken before the disc was handed to the display.
        ASSERT_FALSE(view().disc_shown() || DisplayTimingTestView(*timing_).awaiting_presentation())
            << "the disc was on its way before the field was seen without it";

        ASSERT_TRUE(pump_until([this] { return view().disc_shown(); }, 3000)) << "the disc never came";
        ASSERT_TRUE(settle_events());
        ASSERT_TRUE(finish_layout(window()));
        after = window_picture(window());
        ASSERT_TRUE(after) << "the window is not all on the screen";
        square = in_window(disc);
        button_area = in_window(left_button);
        left.release();
        settle_input();
        const Gdk::Point on_right = screen_centre(right_button);
        move_pointer(on_right.get_x(), on_right.get_y());
        press_button(3);
        HeldButton right(3);
        ASSERT_TRUE(pump_until([this] { return recorded() == 1; }, 3000)) << "the trial was not recorded";
    }
    ASSERT_TRUE(view().run().trials()[0].refresh.has_value()) << "the disc did not go up on a refresh";

    // The pressed button reaches into the square, where the circle leaves room, and shows there.
    ASSERT_EQ(square.get_width(), square.get_height());
    {
        bool overlaps = false;
        const Gdk::Rectangle area = button_area.intersect(square, overlaps);
        ASSERT_TRUE(overlaps) << "it does not reach into the disc's square";
        int drawn = 0;
        int lost = 0;
        around_the_circle(square, area, [&](int x, int y) {
            if (!bright(pixel_of(before, x, y))) return;
            ++drawn;
            if (!bright(pixel_of(after, x, y))) ++lost;
        });
        EXPECT_GE(drawn, 20) << "it shows too little beside the circle to tell";
        EXPECT_EQ(lost, 0) << "of its " << drawn << " bright pixels beside the circle, " << lost
                           << " stayed black after the disc went up";
    }
    // Nothing else in the square beside the circle changed either.
    int changed = 0;
    around_the_circle(square, square, [&](int x, int y) {
        if (!same(pixel_of(before, x, y), pixel_of(after, x, y))) ++changed;
    });
    EXPECT_EQ(changed, 0) << "pixels beside the disc's circle changed when it went up";
}

}  // namespace
}  // namespace velantis::testing
