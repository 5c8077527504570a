// The scene on screen: the disc's colour, the picker reaching it, the virtual
// mouse buttons, and the layout after resizes.
#include "app/experiment/scene_layout.h"
#include "app/experiment/scene_pictures.h"
#include "platform/color/color_picker.h"
#include "tests/form/form_fixture.h"
#include "tests/support/surface_pixel.h"

namespace velantis::testing {
namespace {

// Drives the experiment page with a real pointer and compares what is drawn and where with the
// options and the layout rules. The settings it starts from give a short delay, the virtual
// buttons and a colour whose three channels differ, so a swapped channel would show. Two tests
// hold a button down and pump events until the disc appears; the others read the disc's picture in
// memory or the positions kept by the field's Gtk::Fixed. Sizes and pixels follow a change only
// after events are handled, so checks of them come after a wait.
class Scene : public FormTest {
  protected:
    // The colour is written blue first: $00FF8000 is blue FF, green 80, red 00, which the disc
    // test reads back from the screen. The end of the delay is 201 because the start, 200, has to
    // be less than it.
    std::string initial_settings() const override {
        return "[Velantis]\ndelay_for_stimulus_showup_start=200\ndelay_for_stimulus_showup_end=201\n"
               "show_virtual_mouse_buttons=1\nshow_fixation_point=0\nstimulus_color=$00FF8000\n";
    }
    // The place of a control inside the field.
    static Gdk::Point place(Gtk::Widget& control, Gtk::Widget& field) {
        // translate_coordinates maps the control's own (0, 0), its top left corner, into the
        // field's coordinates.
        int x = 0;
        int y = 0;
        control.translate_coordinates(field, 0, 0, x, y);
        return Gdk::Point(x, y);
    }
};

TEST_F(Scene, TheDiscShowsInTheStimulusColourAtTheCentre) {
    press_on_field();
    ASSERT_TRUE(pump_until([this] { return view().disc_shown(); }, 3000));
    ASSERT_TRUE(finish_layout(view().widget<Gtk::Image>("disc_image")));
    const Gdk::Point centre = screen_centre(view().widget<Gtk::Image>("disc_image"));
    // The disc has reached the screen: its centre is no longer the black field.
    ASSERT_TRUE(pump_until([&centre] {
        const Pixel p = screen_pixel(centre.get_x(), centre.get_y());
        return p.r + p.g + p.b > 0;
    }));
    const Pixel pixel = screen_pixel(centre.get_x(), centre.get_y());
    EXPECT_EQ(pixel.r, 0x00);
    EXPECT_EQ(pixel.g, 0x80);
    EXPECT_EQ(pixel.b, 0xFF);
    // The corners of the picture show the black field.
    const Gdk::Point corner =
        place(view().widget<Gtk::Image>("disc_image"), view().widget<Gtk::EventBox>("experiment_field"));
    int field_x = 0;
    int field_y = 0;
    // The corner is relative to the field while screen_pixel takes screen positions, so the origin
    // of the field's window is added. Two pixels in from the corner is still off the disc: in a
    // 200 by 200 picture (2, 2) lies about 139 from the centre, and the radius is at most 100.
    view().widget<Gtk::EventBox>("experiment_field").get_window()->get_origin(field_x, field_y);
    const Pixel outside = screen_pixel(field_x + corner.get_x() + 2, field_y + corner.get_y() + 2);
    EXPECT_EQ(outside.r + outside.g + outside.b, 0);
    // The button has been down since the press on the field; letting go and handling the events
    // ends the hold before the fixture is torn down.
    release_button(1);
    settle_input();
}

TEST_F(Scene, APickInThePickerRedrawsTheDisc) {
    view().widget<Gtk::Notebook>("pages").set_current_page(2);
    const ColorValue before = view().color_picker().get_selected_color();
    click_widget(view().color_picker());
    const ColorValue picked = view().color_picker().get_selected_color();
    // Stops if the click left the colour as it was, since the checks below would then pass with a
    // disc that was never redrawn.
    ASSERT_NE(picked, before);
    // Read from the picture itself, not from the screen, as the Options page is in front here.
    const auto centre = pixel_at(view().disc_picture(), 100, 100);
    EXPECT_EQ(centre.r, red_of(picked));
    EXPECT_EQ(centre.g, green_of(picked));
    EXPECT_EQ(centre.b, blue_of(picked));
    // No trace of the old colour stays at the rim.
    const auto rim = pixel_at(view().disc_picture(), 100, 0);
    // A fully transparent pixel has no colour to compare, so the rim is checked only where the
    // disc covers it.
    if (rim.a > 0) {
        EXPECT_EQ(rim.b, blue_of(picked));
    }
}

TEST_F(Scene, AVirtualButtonActsAsItsMouseButtonAndGrowsWhilePressed) {
    ASSERT_TRUE(view().widget<Gtk::Image>("left_button_image").is_visible());
    // Taken before the press, as the reference for the centre of the grown picture.
    const Gdk::Point left = screen_centre(view().widget<Gtk::Image>("left_button_image"));
    move_pointer(left.get_x(), left.get_y());
    press_button(2);  // any button on the left picture is the left button
    settle_input();
    ASSERT_TRUE(finish_layout(view().widget<Gtk::Image>("left_button_image")));
    EXPECT_EQ(view().instructions(), kHoldInstructions);
    // Pressed, the picture is 1.3 times its size at rest: 66 gives 85.8, rounded to 86, and 120
    // gives 156. It grows about its centre, so the centre may move by no more than a pixel of
    // rounding.
    EXPECT_EQ(view().widget<Gtk::Image>("left_button_image").get_allocated_width(), 86);
    EXPECT_EQ(view().widget<Gtk::Image>("left_button_image").get_allocated_height(), 156);
    const Gdk::Point grown = screen_centre(view().widget<Gtk::Image>("left_button_image"));
    EXPECT_NEAR(grown.get_x(), left.get_x(), 1);
    EXPECT_NEAR(grown.get_y(), left.get_y(), 1);
    ASSERT_TRUE(pump_until([this] { return view().disc_shown(); }, 3000));
    pump(100);  // the participant's reaction
    release_button(2);
    settle_input();
    ASSERT_TRUE(finish_layout(view().widget<Gtk::Image>("left_button_image")));
    EXPECT_EQ(view().widget<Gtk::Image>("left_button_image").get_allocated_width(), 66);
    EXPECT_EQ(view().widget<Gtk::Image>("left_button_image").get_allocated_height(), 120);
    const Gdk::Point right = screen_centre(view().widget<Gtk::Image>("right_button_image"));
    move_pointer(right.get_x(), right.get_y());
    press_button(1);  // the right picture is the right button
    // The trial is recorded on the press of the second button; its release comes only afterwards.
    ASSERT_TRUE(pump_until([this] { return recorded() == 1; }));
    release_button(1);
    settle_input();
    EXPECT_EQ(view().cell(1, 0), "1");
}

TEST_F(Scene, TheSceneFollowsTheWindowSize) {
    for (const auto& [width, height] : std::vector<std::pair<int, int>>{{900, 700}, {640, 480}, {150, 100}}) {
        SCOPED_TRACE(width);
        // A maximized window does not take a new size, so it is unmaximized first.
        window().unmaximize();
        window().resize(width, height);
        pump_until([&] {
            int w = 0;
            int h = 0;
            window().get_size(w, h);
            // Holds for any width from the requested one up: a window that stays at 300 when 150
            // is asked for passes, as max(150, 300) is 300.
            return !window().is_maximized() && w == std::max(width, w);
        });
        int w = 0;
        int h = 0;
        window().get_size(w, h);
        // Computed from the size the window really has, not the one requested, with the virtual
        // buttons at their size at rest, 66 by 120.
        const SceneLayout expected =
            lay_out_scene(SceneInput{w, h, {10, 10}, {200, 200}, {66, 120}, {66, 120}});
        // Child properties belong to direct children of the Gtk::Fixed, so the positions are asked
        // of the boxes and not of the images.
        Gtk::Fixed& field = view().widget<Gtk::Fixed>("experiment_field_layout");
        // The scene follows once the window's new size has reached the page.
        EXPECT_TRUE(pump_until([&] {
            return field.child_property_x(view().widget<Gtk::EventBox>("disc_box")).get_value() ==
                   expected.disc.left;
        }));
        // Repeats the awaited comparison so that a failure prints both numbers; the wait alone
        // would report just false.
        EXPECT_EQ(field.child_property_x(view().widget<Gtk::EventBox>("disc_box")).get_value(),
                  expected.disc.left);
        EXPECT_EQ(field.child_property_y(view().widget<Gtk::EventBox>("disc_box")).get_value(),
                  expected.disc.top);
        EXPECT_EQ(field.child_property_x(view().widget<Gtk::EventBox>("right_button_box")).get_value(),
                  expected.right_button.left);
        EXPECT_EQ(field.child_property_y(view().widget<Gtk::EventBox>("left_button_box")).get_value(),
                  expected.left_button.top);
    }
}

}  // namespace
}  // namespace velantis::testing
