// The trial handlers: read the event, let the trial rules decide, apply the
// outcome to the widgets.
#include "app/main_form.h"
#include "app/scene/scene_layout.h"
#include "platform/gtk_util.h"

namespace velantis {

namespace {

constexpr unsigned kTimer1IntervalMs = 20;

MouseButton button_of(const GdkEventButton& event) {
    switch (event.button) {
        case 1:
            return MouseButton::Left;
        case 2:
            return MouseButton::Middle;
        case 3:
            return MouseButton::Right;
        default:
            return MouseButton::Other;
    }
}

}  // namespace

RunContext TMainForm::run_context() const {
    return RunContext{timer1_enabled(), AutoViewDataTableCheckBox.get_active()};
}

void TMainForm::set_timer1_enabled(bool enabled) {
    if (enabled == timer1_enabled()) return;
    if (enabled) {
        timer1_ = Glib::signal_timeout().connect(sigc::mem_fun(*this, &TMainForm::Timer1Timer), kTimer1IntervalMs,
                                                 Glib::PRIORITY_HIGH);
    } else {
        timer1_.disconnect();
    }
}

void TMainForm::apply(const TrialOutcome& outcome) {
    if (outcome.row) write_data_row(*outcome.row);
    if (outcome.caption) InstructionsLabel.set_text(*outcome.caption);
    if (outcome.disc_visible) {
        CircleImageBox.set_visible(*outcome.disc_visible);
        CircleImage.set_visible(*outcome.disc_visible);
    }
    if (outcome.close_run) set_timer1_enabled(false);
    if (outcome.show_data_page) PageControl1.set_current_page(PageControl1.page_num(TabItemData));
}

void TMainForm::FormMouseDown(Gtk::Widget&, MouseButton button, const GdkEventButton&) {
    apply(mouse_down(shared(), run_context(), button, monotonic_now()));
}

void TMainForm::FormMouseUp(Gtk::Widget&, MouseButton button, const GdkEventButton&) {
    apply(mouse_up(shared(), run_context(), button, monotonic_now()));
}

bool TMainForm::Timer1Timer() {
    apply(timer_tick(shared(), monotonic_now()));
    return true;
}

void TMainForm::BackgroundBlackPanelMouseDown(const GdkEventButton& event) {
    FormMouseDown(BackgroundBlackPanel, button_of(event), event);
}
void TMainForm::BackgroundBlackPanelMouseUp(const GdkEventButton& event) {
    FormMouseUp(BackgroundBlackPanel, button_of(event), event);
}
void TMainForm::InstructionsLabelMouseDown(const GdkEventButton& event) {
    FormMouseDown(InstructionsLabel, button_of(event), event);
}
void TMainForm::InstructionsLabelMouseUp(const GdkEventButton& event) {
    FormMouseUp(InstructionsLabel, button_of(event), event);
}
void TMainForm::CircleImageMouseDown(const GdkEventButton& event) {
    FormMouseDown(CircleImage, button_of(event), event);
}
void TMainForm::CircleImageMouseUp(const GdkEventButton& event) {
    FormMouseUp(CircleImage, button_of(event), event);
}
void TMainForm::FixationPointImageMouseDown(const GdkEventButton& event) {
    FormMouseDown(FixationPointImage, button_of(event), event);
}
void TMainForm::FixationPointImageMouseUp(const GdkEventButton& event) {
    FormMouseUp(FixationPointImage, button_of(event), event);
}

// The virtual mouse buttons act as the left or the right button whichever
// button is used on them, and grow while pressed around their recorded centre.
void TMainForm::resize_virtual_button(Gtk::Image& image, Gtk::EventBox& box, bool enlarged, int centre_x,
                                      int centre_y) {
    const SharedState& s = shared();
    const Size size = enlarged ? Size{s.INCREASED_BUTTON_WIDTH, s.INCREASED_BUTTON_HEIGHT}
                               : Size{s.BUTTON_WIDTH, s.BUTTON_HEIGHT};
    const Place place = place_around_centre(Point{centre_x, centre_y}, size);
    image.set_size_request(size.width, size.height);
    BackgroundBlackFixed.move(box, place.left, place.top);
    const auto& picture = enlarged ? s.INCREASEDVIRTUALMOUSEBUTTONROUNDBITMAP : s.VIRTUALMOUSEBUTTONROUNDBITMAP;
    if (picture) image.set(picture);
}

void TMainForm::LeftButtonRoundImageMouseDown(const GdkEventButton& event) {
    FormMouseDown(LeftButtonRoundImage, MouseButton::Left, event);
    resize_virtual_button(LeftButtonRoundImage, LeftButtonRoundImageBox, true, shared().LEFT_BUTTON_RECTANGLE_CENTER_X,
                          shared().LEFT_BUTTON_RECTANGLE_CENTER_Y);
}
void TMainForm::LeftButtonRoundImageMouseUp(const GdkEventButton& event) {
    FormMouseUp(LeftButtonRoundImage, MouseButton::Left, event);
    resize_virtual_button(LeftButtonRoundImage, LeftButtonRoundImageBox, false, shared().LEFT_BUTTON_RECTANGLE_CENTER_X,
                          shared().LEFT_BUTTON_RECTANGLE_CENTER_Y);
}
void TMainForm::RightButtonRoundImageMouseDown(const GdkEventButton& event) {
    FormMouseDown(RightButtonRoundImage, MouseButton::Right, event);
    resize_virtual_button(RightButtonRoundImage, RightButtonRoundImageBox, true,
                          shared().RIGHT_BUTTON_RECTANGLE_CENTER_X, shared().RIGHT_BUTTON_RECTANGLE_CENTER_Y);
}
void TMainForm::RightButtonRoundImageMouseUp(const GdkEventButton& event) {
    FormMouseUp(RightButtonRoundImage, MouseButton::Right, event);
    resize_virtual_button(RightButtonRoundImage, RightButtonRoundImageBox, false,
                          shared().RIGHT_BUTTON_RECTANGLE_CENTER_X, shared().RIGHT_BUTTON_RECTANGLE_CENTER_Y);
}

}  // namespace velantis
