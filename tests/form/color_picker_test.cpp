// The colour picker in a real window on a real X server, driven by real X
// input through the XTest extension (tests/support/x_input.h).
#include "platform/color/color_picker.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/x_input.h"

// Only the XK_ key names: the input itself goes through XInput.
#include <X11/keysym.h>

namespace velantis {

namespace testing {
// Where the picker's marks are: the hue, saturation and luminance of the
// selected colour as the picker shows it.
class ColorPickerTestView {
  public:
    explicit ColorPickerTestView(const ColorPicker& picker) : picker_(picker) {}
    [[nodiscard]] Hsl mark() const { return picker_.mark_; }

  private:
    const ColorPicker& picker_;
};
}  // namespace testing

namespace {

// One GTK start-up and one X input connection for the whole test program.
struct Session {
    // Stays null when the X input could not be opened, because session() returns before creating
    // it.
    Glib::RefPtr<Gtk::Application> app;
    std::unique_ptr<testing::XInput> input;
    // Empty means the session started. The fixture's SetUp asserts on this before it touches
    // anything else.
    std::string problem;  // why the session could not start, if it could not
};

Session& session() {
    // The lambda runs once, on the first call. A failed start is kept as well, so each later test
    // reports the same problem instead of trying again.
    static Session s = [] {
        Session result;
        try {
            // The X input comes first because its failure arrives as an exception that can be
            // turned into a readable message. GTK's own start-up ends the process when it cannot
            // open the display.
            result.input = std::make_unique<testing::XInput>();
        } catch (const std::runtime_error& error) {
            result.problem =
                std::string(error.what()) + " (the form tests need an X server: run them under Xvfb)";
            return result;
        }
        // NON_UNIQUE keeps the application from looking for another instance under the same id, so
        // test programs running side by side do not hand over to each other.
        result.app = Gtk::Application::create("org.velantis.tests.colorpicker", Gio::APPLICATION_NON_UNIQUE);
        result.app->register_application();  // starts GTK on $DISPLAY
        return result;
    }();
    return s;
}

// Runs the main loop until the condition holds or a generous deadline has
// passed (the deadline only keeps a broken build from hanging).
bool pump_until(const std::function<bool()>& done) {
    // The condition is tested before the first iteration, so one that already holds returns at
    // once without handling a single event. Use pump_pending when queued events have to be
    // dispatched anyway.
    auto context = Glib::MainContext::get_default();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // iteration(false) does not block and tells whether it dispatched anything. The sleep is
        // taken only when the loop was idle, so a backlog is worked off at full speed and waiting
        // for the X server does not spin.
        if (!context->iteration(false)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Dispatches what is ready now and does not wait for events still on their way from the X server.
// An expected outcome therefore needs pump_until.
void pump_pending() {
    auto context = Glib::MainContext::get_default();
    while (context->pending()) context->iteration(false);
}

// Colours are compared as text so that a failed EXPECT_EQ prints them in the #RRGGBB form instead
// of as a bare number.
std::string rgb_text(ColorValue c) { return hex_text(c); }

// The largest difference in any one channel. (250, 255, 247) against white gives max(5, 0, 8) = 8,
// which just passes the limit used for the ring below.
int channel_distance(ColorValue a, ColorValue b) {
    return std::max({std::abs(red_of(a) - red_of(b)), std::abs(green_of(a) - green_of(b)),
                     std::abs(blue_of(a) - blue_of(b))});
}

std::string hsl_text(const Hsl& h) {
    return "{" + std::to_string(h.hue) + ", " + std::to_string(h.saturation) + ", " +
           std::to_string(h.luminance) + "}";
}

class ColorPickerOnScreen : public ::testing::Test {
  protected:
    void SetUp() override {
        Session& s = session();
        // A fatal failure here skips the test body, but TearDown still runs. It must therefore
        // cope with a null input_ and with widgets that were never made.
        ASSERT_TRUE(s.problem.empty()) << s.problem;
        input_ = s.input.get();

        window_ = std::make_unique<Gtk::Window>();
        window_->set_title("Colour picker test");
        window_->set_border_width(12);
        window_->move(40, 40);
        picker_ = std::make_unique<ColorPicker>();
        // A focusable neighbour on the left, where an unhandled Left arrow
        // would send the focus.
        box_ = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
        neighbour_ = std::make_unique<Gtk::Button>("Before");
        box_->pack_start(*neighbour_, Gtk::PACK_SHRINK);
        box_->pack_start(*picker_, Gtk::PACK_SHRINK);
        window_->add(*box_);
        // The false after the lambda connects this handler ahead of the picker's own drawing, and
        // the false it returns lets that drawing go on. The flag thus records a draw without
        // replacing it.
        picker_->signal_draw().connect(
            [this](const Cairo::RefPtr<Cairo::Context>&) {
                drawn_ = true;
                return false;
            },
            false);
        // Counts every emission, whatever caused it, so tests can also prove that something
        // emitted nothing.
        changes_ = picker_->signal_color_changed().connect([this] { ++change_count_; });
        window_->show_all();
        // From here on the picker has a GDK window and an allocated size, which the origin and
        // geometry helpers below depend on.
        ASSERT_TRUE(pump_until([this] { return drawn_ && picker_->get_mapped(); }))
            << "the picker was never drawn on screen";
        // Park the pointer on the window's border, away from the picker.
        move_pointer_to_root(window_origin_x() + 2, window_origin_y() + 2);
        pump_pending();
    }

    void TearDown() override {
        if (input_ != nullptr) {
            // A test that failed between press and release would leave the button held down in the
            // X server, and the next test would start in the middle of a drag.
            input_->release(1);
            input_->sync();
        }
        pump_pending();
        // The widgets belong to these pointers, not to Gtk::manage, and are destroyed from the
        // window inwards. This happens while the fixture is still alive, so the handlers that
        // captured `this` cannot run after its members are gone.
        window_.reset();
        box_.reset();
        neighbour_.reset();
        picker_.reset();
        pump_pending();
    }

    // The origin is asked from GDK instead of assumed to be the (40, 40) given to move(), because
    // a window manager may place the window elsewhere. It needs a realised window, so call it only
    // after show_all.
    int window_origin_x() const {
        int x = 0, y = 0;
        window_->get_window()->get_origin(x, y);
        return x;
    }
    int window_origin_y() const {
        int x = 0, y = 0;
        window_->get_window()->get_origin(x, y);
        return y;
    }

    // Worked out from the size the picker has at the time of the call. Tests take both the points
    // they click and the values they expect from it, so they hold for any allocated size, but a
    // copy goes stale if the picker is resized.
    PickerGeometry geometry() const {
        return PickerGeometry::for_size(picker_->get_allocated_width(), picker_->get_allocated_height());
    }

    void move_pointer_to_root(int x, int y) { input_->move_pointer(x, y); }

    // Moves the pointer to a point of the picker, in the picker's own pixels.
    void move_pointer(int x, int y) {
        // With the picker's origin at (60, 50) on the root window, its point (3, 4) becomes (63,
        // 54). Points outside the picker work too, which the drag test uses.
        int ox = 0, oy = 0;
        picker_->get_window()->get_origin(ox, oy);
        move_pointer_to_root(ox + x, oy + y);
    }

    void button(bool down) {
        if (down) {
            input_->press(1);
        } else {
            input_->release(1);
        }
        input_->sync();
    }

    void click(int x, int y) {
        // The button events carry no position of their own, so the pointer has to be in place
        // first. When click returns, the picker has not reacted yet: the caller must run the main
        // loop before checking anything.
        move_pointer(x, y);
        button(true);
        button(false);
    }

    // Throws when the keyboard map has no key for the keysym.
    void key(unsigned long sym, unsigned long modifier = 0) {
        input_->tap_key(sym, modifier);
        input_->sync();
    }

    // Gives the picker the keyboard focus, with the pointer resting over the
    // window so that the X server sends it the keys.
    void focus_picker() {
        move_pointer(1, 1);
        window_->present();
        picker_->grab_focus();
        // A fatal assertion in a helper only leaves the helper. Callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well.
        ASSERT_TRUE(pump_until([this] { return picker_->has_focus(); })) << "the picker never got the focus";
    }

    // Waits until the selected colour is no longer `before`.
    ::testing::AssertionResult wait_for_change_from(ColorValue before) {
        // Returns at the first difference, so the awaited colour must differ from `before`, or
        // this runs into the deadline. Several tests check that with ASSERT_NE first.
        if (pump_until([&] { return picker_->get_selected_color() != before; })) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "the colour stayed " << rgb_text(before);
    }

    // Borrowed from the session, which outlives every fixture; null if SetUp stopped early.
    testing::XInput* input_ = nullptr;
    std::unique_ptr<Gtk::Window> window_;
    std::unique_ptr<Gtk::Box> box_;
    std::unique_ptr<Gtk::Button> neighbour_;
    std::unique_ptr<ColorPicker> picker_;
    sigc::connection changes_;
    int change_count_ = 0;
    bool drawn_ = false;
};

// ---- Colours set by program --------------------------------------------------------

TEST_F(ColorPickerOnScreen, ColoursSetByProgramReadBackExactlyWithoutTheSignal) {
    struct ColorCase {
        std::string name;
        ColorValue color;
    };
    const std::vector<ColorCase> cases = {
        {"black", kBlack},
        {"white", kWhite},
        {"red", make_color(255, 0, 0)},
        {"green", make_color(0, 255, 0)},
        {"blue", make_color(0, 0, 255)},
        {"grey", make_color(128, 128, 128)},
        {"near black", make_color(1, 0, 0)},
        {"near white", make_color(255, 255, 254)},
        // Taken through HSL and back this one comes out 3 steps off in green.
        {"odd", make_color(255, 11, 0)},
        {"dull blue", make_color(18, 52, 86)},
    };
    for (const auto& c : cases) {
        picker_->set_selected_color(c.color);
        pump_pending();  // the redraw must not count as a pick
        EXPECT_EQ(rgb_text(picker_->get_selected_color()), rgb_text(c.color)) << c.name;
        EXPECT_EQ(picker_->get_accessible()->get_description(), color_description(c.color)) << c.name;
        if (!is_grey(c.color)) {
            EXPECT_EQ(hsl_text(testing::ColorPickerTestView(*picker_).mark()), hsl_text(hsl_of(c.color)))
                << c.name;
        }
    }
    EXPECT_EQ(change_count_, 0);
}

TEST_F(ColorPickerOnScreen, AGreyKeepsTheHueShownBefore) {
    picker_->set_selected_color(make_color(0, 255, 0));
    picker_->set_selected_color(make_color(77, 77, 77));
    EXPECT_EQ(hsl_text(testing::ColorPickerTestView(*picker_).mark()), hsl_text({120, 0, 77}));
    EXPECT_EQ(picker_->get_selected_color(), make_color(77, 77, 77));
}

TEST_F(ColorPickerOnScreen, RefusesAValueThatIsNotAPlainColour) {
    picker_->set_selected_color(make_color(1, 2, 3));
    EXPECT_THROW(picker_->set_selected_color(0x80000005u), std::runtime_error);
    // The refused value must leave the earlier colour in place, not a half-applied one.
    EXPECT_EQ(picker_->get_selected_color(), make_color(1, 2, 3));
}

TEST_F(ColorPickerOnScreen, IsAsLargeAsTheOptionsPageLeavesItAndNamedForScreenReaders) {
    EXPECT_GE(picker_->get_allocated_width(), 185);
    EXPECT_GE(picker_->get_allocated_height(), 163);
    EXPECT_TRUE(picker_->get_can_focus());
    picker_->set_accessible_name("Stimulus color");
    EXPECT_EQ(picker_->get_accessible()->get_name(), "Stimulus color");
    EXPECT_EQ(picker_->get_accessible()->get_role(), Atk::ROLE_COLOR_CHOOSER);
}

// ---- What it draws ---------------------------------------------------------------------

TEST_F(ColorPickerOnScreen, DrawsTheSquareOfTheMarkedHueTheHueBarAndTheMarks) {
    const int width = picker_->get_allocated_width();
    const int height = picker_->get_allocated_height();
    const auto g = geometry();
    // The mark in the middle of the square, away from the corners read below.
    const Hsl mark{200, 128, 128};
    picker_->set_selected_color(color_of(mark));
    const Hsl shown = testing::ColorPickerTestView(*picker_).mark();

    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_RGB24, width, height);
    auto cr = Cairo::Context::create(surface);
    const ColorValue kBackground = make_color(0, 0, 255);
    cr->set_source_rgb(0, 0, 1);
    cr->paint();
    gtk_widget_draw(GTK_WIDGET(picker_->gobj()), cr->cobj());
    surface->flush();
    auto pixel = [&](int x, int y) {
        const auto* row =
            reinterpret_cast<const std::uint32_t*>(surface->get_data() + y * surface->get_stride());
        const std::uint32_t p = row[x];
        return make_color(static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8),
                          static_cast<std::uint8_t>(p));
    };

    const int left = g.sl_area.x;
    const int right = g.sl_area.x + g.sl_area.width - 1;
    const int top = g.sl_area.y;
    const int bottom = g.sl_area.y + g.sl_area.height - 1;
    const int mid_row = g.y_of_luminance(128);
    struct PixelCase {
        std::string where;
        int x;
        int y;
        ColorValue expected;
    };
    const std::vector<PixelCase> cases = {
        {"top left of the square", left, top, kWhite},
        {"top right of the square", right, top, kWhite},
        {"bottom of the square", right, bottom, kBlack},
        {"vivid end of the middle row", right, mid_row, color_of({shown.hue, 255, g.luminance_at(mid_row)})},
        {"grey end of the middle row", left, mid_row, color_of({shown.hue, 0, g.luminance_at(mid_row)})},
        {"top of the hue bar", g.hue_bar.x + g.hue_bar.width / 2, top + 4,
         color_of({g.hue_at(top + 4), 255, 128})},
        {"middle of the hue bar", g.hue_bar.x + g.hue_bar.width / 2, g.y_of_hue(120),
         color_of({g.hue_at(g.y_of_hue(120)), 255, 128})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rgb_text(pixel(c.x, c.y)), rgb_text(c.expected)) << c.where;
    }
    // The ring: a white line with black on both sides, five pixels from the
    // marked pixel, which shows through in the middle.
    const int mx = g.x_of_saturation(shown.saturation);
    const int my = g.y_of_luminance(shown.luminance);
    EXPECT_EQ(rgb_text(pixel(mx, my)),
              rgb_text(color_of({shown.hue, g.saturation_at(mx), g.luminance_at(my)})));
    for (const auto& [dx, dy] : std::vector<std::pair<int, int>>{{5, 0}, {-5, 0}, {0, 5}, {0, -5}}) {
        EXPECT_LE(channel_distance(pixel(mx + dx, my + dy), kWhite), 8) << dx << ", " << dy;
        EXPECT_LE(channel_distance(pixel(mx + dx + dx / 5, my + dy + dy / 5), kBlack), 8) << dx << ", " << dy;
        EXPECT_LE(channel_distance(pixel(mx + dx - dx / 5, my + dy - dy / 5), kBlack), 8) << dx << ", " << dy;
    }
    // The bracket on the hue bar stands out to its left at the marked hue only.
    EXPECT_EQ(rgb_text(pixel(g.hue_bar.x - 2, g.y_of_hue(shown.hue))), rgb_text(kBlack));
    EXPECT_EQ(rgb_text(pixel(g.hue_bar.x - 2, g.y_of_hue(shown.hue) + 12)), rgb_text(kBackground));
}

// ---- Mouse --------------------------------------------------------------------------

TEST_F(ColorPickerOnScreen, AClickInTheSquareSetsSaturationAndLuminanceAndEmitsOnce) {
    const ColorValue start = make_color(18, 52, 86);
    picker_->set_selected_color(start);
    const Hsl before = testing::ColorPickerTestView(*picker_).mark();
    const auto g = geometry();

    const int x = g.sl_area.x + 3 * g.sl_area.width / 4;
    const int y = g.sl_area.y + g.sl_area.height / 4;
    const ColorValue expected = color_of({before.hue, g.saturation_at(x), g.luminance_at(y)});
    ASSERT_NE(expected, start);

    click(x, y);
    ASSERT_TRUE(wait_for_change_from(start));
    EXPECT_EQ(rgb_text(picker_->get_selected_color()), rgb_text(expected));
    EXPECT_EQ(hsl_text(testing::ColorPickerTestView(*picker_).mark()),
              hsl_text({before.hue, g.saturation_at(x), g.luminance_at(y)}));
    EXPECT_EQ(picker_->get_accessible()->get_description(), color_description(expected));
    EXPECT_TRUE(picker_->has_focus()) << "a click gives the picker the focus";

    // A second click on the same spot picks nothing new; a third elsewhere
    // does. Events arrive in order, so once the third has landed the count
    // says how many of the three emitted.
    click(x, y);
    const int x3 = g.sl_area.x + g.sl_area.width / 3;
    const int y3 = g.sl_area.y + 2 * g.sl_area.height / 3;
    const ColorValue third = color_of({before.hue, g.saturation_at(x3), g.luminance_at(y3)});
    click(x3, y3);
    ASSERT_TRUE(wait_for_change_from(expected));
    EXPECT_EQ(rgb_text(picker_->get_selected_color()), rgb_text(third));
    EXPECT_EQ(change_count_, 2);
}

TEST_F(ColorPickerOnScreen, AClickOnTheHueBarChangesOnlyTheHue) {
    const ColorValue start = make_color(255, 0, 0);
    picker_->set_selected_color(start);
    const auto g = geometry();
    const int x = g.hue_bar.x + g.hue_bar.width / 2;
    const int y = g.y_of_hue(240);
    const Hsl expected_mark{g.hue_at(y), 255, 128};

    click(x, y);
    ASSERT_TRUE(wait_for_change_from(start));
    EXPECT_EQ(hsl_text(testing::ColorPickerTestView(*picker_).mark()), hsl_text(expected_mark));
    EXPECT_EQ(rgb_text(picker_->get_selected_color()), rgb_text(color_of(expected_mark)));
    EXPECT_EQ(change_count_, 1);
}

TEST_F(ColorPickerOnScreen, ADragFollowsThePointerPastTheEdgeAndEndsOnRelease) {
    const ColorValue start = make_color(212, 79, 38);
    picker_->set_selected_color(start);
    const Hsl before = testing::ColorPickerTestView(*picker_).mark();
    const auto g = geometry();

    // Press in the square, drag right out of the widget: saturation runs to its end.
    const int x1 = g.sl_area.x + g.sl_area.width / 4;
    const int y1 = g.sl_area.y + g.sl_area.height / 2;
    const int y2 = g.sl_area.y + g.sl_area.height / 3;
    move_pointer(x1, y1);
    button(true);
    move_pointer(g.sl_area.x + g.sl_area.width / 2, y1);
    move_pointer(picker_->get_allocated_width() + 30, y2);
    const Hsl dragged{before.hue, 255, g.luminance_at(y2)};
    ASSERT_TRUE(pump_until([&] { return testing::ColorPickerTestView(*picker_).mark() == dragged; }))
        << "mark " << hsl_text(testing::ColorPickerTestView(*picker_).mark()) << ", wanted "
        << hsl_text(dragged);
    button(false);
    EXPECT_GE(change_count_, 2) << "the press and the drag both pick";

    // After the release a moving pointer picks nothing; the next click on the
    // hue bar shows that the square's values stayed where the drag left them.
    move_pointer(x1, y1);
    const int hue_y = g.y_of_hue(90);
    const Hsl after_hue{g.hue_at(hue_y), 255, g.luminance_at(y2)};
    const ColorValue dragged_color = picker_->get_selected_color();
    click(g.hue_bar.x + 1, hue_y);
    ASSERT_TRUE(wait_for_change_from(dragged_color));
    EXPECT_EQ(hsl_text(testing::ColorPickerTestView(*picker_).mark()), hsl_text(after_hue));
    EXPECT_EQ(rgb_text(picker_->get_selected_color()), rgb_text(color_of(after_hue)));
}

TEST_F(ColorPickerOnScreen, ABlockedConnectionHearsNothingUntilUnblocked) {
    int blocked_count = 0;
    sigc::connection blocked = picker_->signal_color_changed().connect([&] { ++blocked_count; });
    // The handler stays connected but is passed over until unblock().
    blocked.block();
    const auto g = geometry();
    picker_->set_selected_color(make_color(18, 52, 86));

    const ColorValue before = picker_->get_selected_color();
    click(g.sl_area.x + 5, g.sl_area.y + 5);
    ASSERT_TRUE(wait_for_change_from(before));
    EXPECT_EQ(blocked_count, 0);
    EXPECT_EQ(change_count_, 1) << "the other connection still hears the pick";

    blocked.unblock();
    // Read only after the first pick has landed, so that the second wait starts from the right
    // colour.
    const ColorValue middle = picker_->get_selected_color();
    click(g.sl_area.x + g.sl_area.width / 2, g.sl_area.y + g.sl_area.height / 2);
    ASSERT_TRUE(wait_for_change_from(middle));
    EXPECT_EQ(blocked_count, 1);
    EXPECT_EQ(change_count_, 2);
    blocked.disconnect();
}

// ---- Keyboard ---------------------------------------------------------------------------

// Arrows step saturation and lightness by a whole percent (Shift: ten),
// Page Up and Page Down the hue by 15 degrees (Shift: one).
TEST_F(ColorPickerOnScreen, KeysStepInWholePercentsAndDegreesAndEachChangeEmitsOnce) {
    // A start where every one of these steps changes the colour value; its
    // saturation (69.4 %) and lightness (49.0 %) lie between whole percents.
    const Hsl start_mark{14, 177, 125};
    const ColorValue start = make_color(212, 79, 38);
    struct KeyCase {
        std::string name;
        unsigned long key;
        unsigned long modifier;
        Hsl expected;
    };
    const std::vector<KeyCase> cases = {
        {"Right", XK_Right, 0, {14, 179, 125}},
        {"Left", XK_Left, 0, {14, 173, 125}},
        {"Up", XK_Up, 0, {14, 177, 128}},
        {"Down", XK_Down, 0, {14, 177, 122}},
        {"Page Down", XK_Page_Down, 0, {29, 177, 125}},
        {"Page Up", XK_Page_Up, 0, {359, 177, 125}},
        {"Shift+Right", XK_Right, XK_Shift_L, {14, 201, 125}},
        {"Shift+Down", XK_Down, XK_Shift_L, {14, 177, 99}},
        {"Shift+Page Down", XK_Page_Down, XK_Shift_L, {15, 177, 125}},
        {"Shift+Page Up", XK_Page_Up, XK_Shift_L, {13, 177, 125}},
    };
    ASSERT_NO_FATAL_FAILURE(focus_picker());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        picker_->set_selected_color(start);
        ASSERT_EQ(hsl_text(testing::ColorPickerTestView(*picker_).mark()), hsl_text(start_mark));
        ASSERT_NE(color_of(c.expected), start) << "this step must change the colour";
        change_count_ = 0;
        key(c.key, c.modifier);
        ASSERT_TRUE(wait_for_change_from(start));
        EXPECT_EQ(hsl_text(testing::ColorPickerTestView(*picker_).mark()), hsl_text(c.expected));
        EXPECT_EQ(rgb_text(picker_->get_selected_color()), rgb_text(color_of(c.expected)));
        EXPECT_EQ(picker_->value_text(), hsl_value_text(color_of(c.expected), c.expected));
        EXPECT_EQ(change_count_, 1);
    }
}

// Ctrl+Page Up and Ctrl+Page Down switch the window's pages, and Alt with a
// letter is an access key: the picker leaves them to the window.
TEST_F(ColorPickerOnScreen, KeysWithCtrlOrAltAreLeftToTheWindow) {
    int window_keys = 0;
    auto seen = window_->signal_key_press_event().connect(
        [&](GdkEventKey* event) {
            if ((event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) != 0 &&
                (event->keyval == GDK_KEY_Page_Down || event->keyval == GDK_KEY_Left))
                ++window_keys;
            return false;
        },
        true);  // after the focus widget has had the key
    ASSERT_NO_FATAL_FAILURE(focus_picker());
    const ColorValue start = make_color(212, 79, 38);
    picker_->set_selected_color(start);
    key(XK_Page_Down, XK_Control_L);
    key(XK_Left, XK_Alt_L);
    key(XK_Right);  // lands after the two above: then the marks tell what they did
    ASSERT_TRUE(wait_for_change_from(start));
    EXPECT_EQ(hsl_text(testing::ColorPickerTestView(*picker_).mark()), hsl_text({14, 179, 125}));
    EXPECT_EQ(change_count_, 1);
    EXPECT_EQ(window_keys, 2);
    seen.disconnect();
}

TEST_F(ColorPickerOnScreen, KeysStopAtTheEdgesAndTheHueWrapsAround) {
    ASSERT_NO_FATAL_FAILURE(focus_picker());
    // A grey has saturation 0: Left can go no further and emits nothing, the
    // Up after it lands, and then the count tells.
    picker_->set_selected_color(make_color(128, 128, 128));
    key(XK_Left);
    key(XK_Up);
    ASSERT_TRUE(wait_for_change_from(make_color(128, 128, 128)));
    EXPECT_EQ(hsl_text(testing::ColorPickerTestView(*picker_).mark()), hsl_text({0, 0, 130}));
    EXPECT_EQ(change_count_, 1);
    EXPECT_TRUE(picker_->has_focus()) << "an arrow at the edge must not move the focus away";

    // Hue 0 moved up the bar goes round to 345.
    const ColorValue red = make_color(255, 0, 0);
    picker_->set_selected_color(red);
    key(XK_Page_Up);
    ASSERT_TRUE(wait_for_change_from(red));
    EXPECT_EQ(hsl_text(testing::ColorPickerTestView(*picker_).mark()), hsl_text({345, 255, 128}));
}

// What a screen reader reads and sets: the value interface of the picker's
// accessible, through ATK as the bridge to the screen reader calls it.
TEST_F(ColorPickerOnScreen, ScreenReadersReadTheColourAsAValueAndSetIt) {
    AtkObject* accessible = picker_->get_accessible()->gobj();
    ASSERT_TRUE(ATK_IS_VALUE(accessible)) << "the picker's accessible has no value interface";
    AtkValue* value = ATK_VALUE(accessible);
    picker_->set_selected_color(make_color(0x1F, 0x5F, 0xBF));
    double current = -1;
    gchar* text = nullptr;
    atk_value_get_value_and_text(value, &current, &text);
    EXPECT_EQ(current, 0x1F5FBF);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "hue 216\u00B0, saturation 72 %, lightness 44 %, #1F5FBF");
    g_free(text);
    AtkRange* range = atk_value_get_range(value);
    ASSERT_NE(range, nullptr);
    EXPECT_EQ(atk_range_get_lower_limit(range), 0.0);
    EXPECT_EQ(atk_range_get_upper_limit(range), static_cast<double>(0xFFFFFF));
    atk_range_free(range);
    EXPECT_EQ(atk_value_get_increment(value), 1.0);
    EXPECT_EQ(change_count_, 0);

    // Set from outside it is a pick: the colour and the signal, and numbers
    // past the ends are the ends.
    struct SetCase {
        double number;
        ColorValue expected;
    };
    const std::vector<SetCase> cases = {
        {0xFF8000, make_color(0xFF, 0x80, 0x00)},
        {1e9, kWhite},
        {-5, kBlack},
        {0x123456 + 0.4, make_color(0x12, 0x34, 0x56)},
    };
    int expected_changes = 0;
    for (const SetCase& c : cases) {
        atk_value_set_value(value, c.number);
        ++expected_changes;
        EXPECT_EQ(rgb_text(picker_->get_selected_color()), rgb_text(c.expected)) << c.number;
        EXPECT_EQ(change_count_, expected_changes) << c.number;
    }
}

// ---- Tooltips ------------------------------------------------------------------------------

TEST_F(ColorPickerOnScreen, TooltipTextsGiveTheValuesUnderThePoint) {
    picker_->set_selected_color(make_color(0, 0, 255));  // hue 240
    const auto g = geometry();
    struct TipCase {
        int x;
        int y;
        std::string expected;
    };
    const int right = g.sl_area.x + g.sl_area.width - 1;
    const int top = g.sl_area.y;
    const int bottom = g.sl_area.y + g.sl_area.height - 1;
    const int mid = g.y_of_luminance(128);
    // Only the vivid end of the middle row depends on hue 240; white, black and grey come out the
    // same for every hue. The last hue is asked back from its row to allow for rounding.
    const std::vector<TipCase> cases = {
        {g.sl_area.x, top, "S: 0 L: 255\nHex: #FFFFFF"},
        {right, bottom, "S: 255 L: 0\nHex: #000000"},
        {right, mid, "S: 255 L: 128\nHex: " + hex_text(color_of({240, 255, 128}))},
        {g.sl_area.x, mid, "S: 0 L: 128\nHex: #808080"},
        {g.hue_bar.x, top, "Hue: 0"},
        {g.hue_bar.x + g.hue_bar.width - 1, bottom, "Hue: 359"},
        {g.hue_bar.x, g.y_of_hue(120), "Hue: " + std::to_string(g.hue_at(g.y_of_hue(120)))},
    };
    for (const auto& c : cases) {
        // Asks for the text directly, without pointer or tooltip window. The next test covers what
        // appears on screen.
        EXPECT_EQ(picker_->tooltip_text_at(c.x, c.y), c.expected) << c.x << ", " << c.y;
    }
}

// The text of the tooltip window on screen, or "" if none is showing.
std::string shown_tooltip_text() {
    std::string text;
    // A std::function can call itself by name, and its address can pass through GTK's C callback
    // as plain data. That address stays valid because gtk_container_forall finishes before `visit`
    // goes out of scope.
    std::function<void(GtkWidget*)> visit = [&](GtkWidget* w) {
        if (GTK_IS_LABEL(w) && gtk_widget_get_visible(w)) text += gtk_label_get_text(GTK_LABEL(w));
        if (GTK_IS_CONTAINER(w)) {
            // Unlike gtk_container_foreach, forall also reaches a container's internal children.
            gtk_container_forall(
                GTK_CONTAINER(w),
                [](GtkWidget* child, gpointer data) {
                    (*static_cast<std::function<void(GtkWidget*)>*>(data))(child);
                },
                &visit);
        }
    };
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* l = toplevels; l != nullptr; l = l->next) {
        GtkWidget* w = GTK_WIDGET(l->data);
        // Tooltips are popup windows, which GTK may hide and keep for later. The mapped check
        // leaves out one that is no longer showing.
        if (gtk_window_get_window_type(GTK_WINDOW(w)) == GTK_WINDOW_POPUP && gtk_widget_get_mapped(w))
            visit(w);
    }
    // The list belongs to the caller, the widgets in it do not, so only the list is freed.
    g_list_free(toplevels);
    return text;
}

TEST_F(ColorPickerOnScreen, TheTooltipFollowsThePointer) {
    picker_->set_selected_color(make_color(0, 0, 255));
    const auto g = geometry();
    const int x = g.sl_area.x + g.sl_area.width / 2;
    const int y = g.sl_area.y + g.sl_area.height / 3;
    const std::string over_square =
        "S: " + std::to_string(g.saturation_at(x)) + " L: " + std::to_string(g.luminance_at(y)) +
        "\nHex: " + hex_text(color_of({240, g.saturation_at(x), g.luminance_at(y)}));
    // The last of these moves ends on (x, y), the point for which the expected text was worked
    // out.
    move_pointer(x, y);
    move_pointer(x + 1, y);
    move_pointer(x, y);
    // GTK shows a tooltip only after a delay, so the main loop must keep running until the timer
    // has fired.
    ASSERT_TRUE(pump_until([&] { return shown_tooltip_text() == over_square; }))
        << "tooltip shows \"" << shown_tooltip_text() << "\", wanted \"" << over_square << "\"";

    const int bar_y = g.y_of_hue(60);
    const std::string over_bar = "Hue: " + std::to_string(g.hue_at(bar_y));
    // Both moves stay on row bar_y, and the hue depends on the row alone, so either gives the same
    // text. The comparison is exact, so the square's text must have gone by then.
    move_pointer(g.hue_bar.x + 2, bar_y);
    move_pointer(g.hue_bar.x + 3, bar_y);
    ASSERT_TRUE(pump_until([&] { return shown_tooltip_text() == over_bar; }))
        << "tooltip shows \"" << shown_tooltip_text() << "\", wanted \"" << over_bar << "\"";
}

}  // namespace
}  // namespace velantis
