// The scene on screen: the disc's colour, the picker reaching it, the virtual
// mouse buttons, and the layout after resizes.
#include "app/scene/scene_layout.h"
#include "app/scene/scene_pictures.h"
#include "platform/color_picker.h"
#include "tests/form/form_fixture.h"

namespace velantis::testing {
namespace {

class Scene : public FormTest {
  protected:
    std::string initial_settings() const override {
        return "[Velantis]\ndelay_for_stimulus_showup_start=200\ndelay_for_stimulus_showup_end=201\n"
               "show_virtual_mouse_buttons=1\nshow_fixation_point=0\nstimulus_color=$00FF8000\n";
    }
    // The place of a control inside the field.
    static Gdk::Point place(Gtk::Widget& control, Gtk::Widget& field) {
        int x = 0;
        int y = 0;
        control.translate_coordinates(field, 0, 0, x, y);
        return Gdk::Point(x, y);
    }
};

TEST_F(Scene, TheDiscShowsInTheStimulusColourAtTheCentre) {
    press_on_field();
    ASSERT_TRUE(pump_until([this] { return form().CircleImage.is_visible(); }, 3000));
    pump(150);
    const Gdk::Point centre = screen_centre(form().CircleImage);
    const Pixel pixel = screen_pixel(centre.get_x(), centre.get_y());
    EXPECT_EQ(pixel.r, 0x00);
    EXPECT_EQ(pixel.g, 0x80);
    EXPECT_EQ(pixel.b, 0xFF);
    // The corners of the picture show the black field.
    const Gdk::Point corner = place(form().CircleImage, form().BackgroundBlackPanel);
    int field_x = 0;
    int field_y = 0;
    form().BackgroundBlackPanel.get_window()->get_origin(field_x, field_y);
    const Pixel outside = screen_pixel(field_x + corner.get_x() + 2, field_y + corner.get_y() + 2);
    EXPECT_EQ(outside.r + outside.g + outside.b, 0);
    release_button(1);
    pump(100);
}

TEST_F(Scene, APickInThePickerRedrawsTheDisc) {
    form().PageControl1.set_current_page(2);
    pump(200);
    const ColorValue before = form().StimulurSLHColorPicker->get_selected_color();
    click_widget(*form().StimulurSLHColorPicker);
    pump(100);
    const ColorValue picked = form().StimulurSLHColorPicker->get_selected_color();
    ASSERT_NE(picked, before);
    const auto centre = pixel_at(shared().CIRCLEBITMAP, 100, 100);
    EXPECT_EQ(centre.r, red_of(picked));
    EXPECT_EQ(centre.g, green_of(picked));
    EXPECT_EQ(centre.b, blue_of(picked));
    // No trace of the old colour stays at the rim.
    const auto rim = pixel_at(shared().CIRCLEBITMAP, 100, 0);
    if (rim.a > 0) {
        EXPECT_EQ(rim.b, blue_of(picked));
    }
}

TEST_F(Scene, AVirtualButtonActsAsItsMouseButtonAndGrowsWhilePressed) {
    ASSERT_TRUE(form().LeftButtonRoundImage.is_visible());
    const Gdk::Point left = screen_centre(form().LeftButtonRoundImage);
    move_pointer(left.get_x(), left.get_y());
    press_button(2);  // any button on the left picture is the left button
    pump(100);
    EXPECT_EQ(form().InstructionsLabel.get_text(), kHoldInstructions);
    EXPECT_EQ(form().LeftButtonRoundImage.get_allocated_width(), 86);
    EXPECT_EQ(form().LeftButtonRoundImage.get_allocated_height(), 156);
    const Gdk::Point grown = screen_centre(form().LeftButtonRoundImage);
    EXPECT_NEAR(grown.get_x(), left.get_x(), 1);
    EXPECT_NEAR(grown.get_y(), left.get_y(), 1);
    ASSERT_TRUE(pump_until([this] { return form().CircleImage.is_visible(); }, 3000));
    pump(100);
    release_button(2);
    pump(100);
    EXPECT_EQ(form().LeftButtonRoundImage.get_allocated_width(), 66);
    EXPECT_EQ(form().LeftButtonRoundImage.get_allocated_height(), 120);
    const Gdk::Point right = screen_centre(form().RightButtonRoundImage);
    move_pointer(right.get_x(), right.get_y());
    press_button(1);  // the right picture is the right button
    pump(50);
    release_button(1);
    pump(100);
    EXPECT_EQ(form().data_cell(1, 0), "1");
}

TEST_F(Scene, TheSceneFollowsTheWindowSize) {
    for (const auto& [width, height] : std::vector<std::pair<int, int>>{{900, 700}, {640, 480}, {150, 100}}) {
        SCOPED_TRACE(width);
        form().unmaximize();
        form().resize(width, height);
        pump_until([&] {
            int w = 0;
            int h = 0;
            form().get_size(w, h);
            return !form().is_maximized() && w == std::max(width, w) && shared().MAIN_FORM_WIDTH == w &&
                   shared().MAIN_FORM_HEIGHT == h;
        });
        pump(200);
        const SharedState& s = shared();
        const SceneLayout expected = lay_out_scene(SceneInput{
            s.MAIN_FORM_WIDTH, s.MAIN_FORM_HEIGHT, {10, 10}, {200, 200}, {66, 120}, {66, 120}, 56});
        EXPECT_EQ(s.LEFT_BUTTON_RECTANGLE_CENTER_X, expected.left_button_centre.x);
        EXPECT_EQ(s.RIGHT_BUTTON_RECTANGLE_CENTER_Y, expected.right_button_centre.y);
        Gtk::Fixed& field = form().BackgroundBlackFixed;
        EXPECT_EQ(field.child_property_x(form().CircleImageBox).get_value(), expected.disc.left);
        EXPECT_EQ(field.child_property_y(form().CircleImageBox).get_value(), expected.disc.top);
        EXPECT_EQ(field.child_property_x(form().RightButtonRoundImageBox).get_value(),
                  expected.right_button.left);
        EXPECT_EQ(field.child_property_y(form().LeftButtonRoundImageBox).get_value(),
                  expected.left_button.top);
    }
}

}  // namespace
}  // namespace velantis::testing
