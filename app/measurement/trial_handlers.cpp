// The trial handlers: read the event, let the trial rules decide, apply the
// outcome to the widgets.
#include "app/main_form.h"
#include "app/scene/scene_layout.h"
#include "platform/event_clock.h"
#include "platform/gtk_util.h"

namespace velantis {

namespace {

constexpr unsigned kTimer1IntervalMs = 20;
// How long before a stimulus deadline the loop is woken, to absorb the
// lateness of timeouts.
constexpr MonoTime kOnsetWakeAheadUs = 2000;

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
    timer1_enabled_ = enabled;
    if (!enabled) {
        timer1_.disconnect();
        onset_timer_.disconnect();
        return;
    }
    if (timing_mode_ == TimingMode::Poll && !timer1_.connected()) {
        timer1_ = Glib::signal_timeout().connect(sigc::mem_fun(*this, &TMainForm::Timer1Timer),
                                                 kTimer1IntervalMs, Glib::PRIORITY_HIGH);
    }
}

// Asks the X server for its time once the window is on screen. When the
// server counts on this computer's monotonic clock, events carry the moment
// the button moved; otherwise (a remote display) the handling time is used.
void TMainForm::check_clock_source() {
    if (timing_mode_ == TimingMode::Poll) {
        event_times_ = false;
        TimingSourceLabel.set_text("Timing: 20 ms polling and handler times (comparison build).");
        return;
    }
    const MonoTime before = monotonic_now();
    const std::optional<std::uint32_t> server = x_server_time(*this);
    const MonoTime after = monotonic_now();
    event_times_ = server && server_clock_agrees(before, *server, after);
    TimingSourceLabel.set_text(
        event_times_ ? "Timing: button times from the X server's event stamps; "
                       "the stimulus is timed from the frame that shows it."
                     : "Timing: button times taken when each event is handled (the display's clock "
                       "is not this computer's); the stimulus is timed from the frame that shows it.");
}

MonoTime TMainForm::time_of(const GdkEventButton& event) const {
    const MonoTime now = monotonic_now();
    return uses_event_times() ? event_time_on_program_clock(event.time, now) : now;
}

void TMainForm::apply(const TrialOutcome& outcome) {
    if (outcome.row) write_data_row(*outcome.row);
    if (outcome.caption) InstructionsLabel.set_text(*outcome.caption);
    if (outcome.disc_visible) {
        const bool shown = *outcome.disc_visible;
        if (shown && timing_mode_ == TimingMode::EventTimes) {
            if (const std::optional<MonoTime> onset = draw_disc_now()) stimulus_onset(shared(), *onset);
        }
        CircleImageBox.set_visible(shown);
        CircleImage.set_visible(shown);
    }
    if (outcome.close_run) set_timer1_enabled(false);
    if (outcome.show_data_page) PageControl1.set_current_page(PageControl1.page_num(TabItemData));
}

void TMainForm::FormMouseDown(Gtk::Widget&, MouseButton button, const GdkEventButton& event) {
    SharedState& s = shared();
    const MonoTime now = time_of(event);
    apply(mouse_down(s, run_context(), button, now));
    if (timing_mode_ == TimingMode::EventTimes && stimulus_pending(s))
        arm_onset_timer(stimulus_due_at(s, now));
}

void TMainForm::FormMouseUp(Gtk::Widget&, MouseButton button, const GdkEventButton& event) {
    apply(mouse_up(shared(), run_context(), button, time_of(event)));
}

bool TMainForm::Timer1Timer() {
    apply(timer_tick(shared(), monotonic_now()));
    return true;
}

// The stimulus deadline: a one-shot timeout at high priority wakes the loop
// shortly before it, and a short precise wait finishes the way.
void TMainForm::arm_onset_timer(MonoTime due) {
    onset_timer_.disconnect();
    onset_due_ = due;
    const MonoTime early = due - kOnsetWakeAheadUs - monotonic_now();
    const unsigned wait_ms = early > 0 ? static_cast<unsigned>(early / 1000) : 0;
    onset_timer_ = Glib::signal_timeout().connect(sigc::mem_fun(*this, &TMainForm::on_onset_timer), wait_ms,
                                                  Glib::PRIORITY_HIGH);
}

bool TMainForm::on_onset_timer() {
    SharedState& s = shared();
    if (!timer1_enabled() || !stimulus_pending(s)) return false;
    MonoTime now = monotonic_now();
    if (onset_due_ - now > kOnsetWakeAheadUs) {
        arm_onset_timer(onset_due_);
        return false;
    }
    while ((now = monotonic_now()) < onset_due_) {
        if (onset_due_ - now > 300) g_usleep(100);
    }
    apply(timer_tick(s, now));
    return false;
}

// Where the disc goes, in the window's coordinates.
Gdk::Rectangle TMainForm::stimulus_area() {
    const SharedState& s = shared();
    int x = 0;
    int y = 0;
    BackgroundBlackFixed.translate_coordinates(*this, BackgroundBlackFixed.child_property_x(CircleImageBox),
                                               BackgroundBlackFixed.child_property_y(CircleImageBox), x, y);
    return Gdk::Rectangle(x, y, s.CIRCLEBITMAP ? s.CIRCLEBITMAP->get_width() : 0,
                          s.CIRCLEBITMAP ? s.CIRCLEBITMAP->get_height() : 0);
}

// What the field shows once the disc is up: black, the disc, the fixation
// point on top when it is shown.
void TMainForm::draw_stimulus_frame(cairo_t* cr, const Gdk::Rectangle& area) {
    const SharedState& s = shared();
    cairo_rectangle(cr, area.get_x(), area.get_y(), area.get_width(), area.get_height());
    cairo_clip(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    cairo_set_source_surface(cr, s.CIRCLEBITMAP->cobj(), area.get_x(), area.get_y());
    cairo_paint(cr);
    if (FixationPointImage.get_visible() && s.FIXATIONPOINTBITMAP) {
        int x = 0;
        int y = 0;
        BackgroundBlackFixed.translate_coordinates(*this, BackgroundBlackFixed.child_property_x(FixationPointImageBox),
                                                   BackgroundBlackFixed.child_property_y(FixationPointImageBox), x, y);
        cairo_set_source_surface(cr, s.FIXATIONPOINTBITMAP->cobj(), x, y);
        cairo_paint(cr);
    }
}

// Readies the stimulus frame on the X server while the trial waits, so that
// showing it at the deadline is one copy.
void TMainForm::prepare_stimulus_frame() {
    if (!shared().CIRCLEBITMAP) return;
    const Gdk::Rectangle area = stimulus_area();
    stimulus_frame_.prepare(*this, area.get_x(), area.get_y(), area.get_width(), area.get_height(),
                            [this, area](cairo_t* cr) { draw_stimulus_frame(cr, area); });
}

// Puts the disc on the screen at once, outside GTK's frame cycle (which waits
// for its next frame, up to a refresh interval later); GTK paints the same
// picture again at its next frame. Returns the moment just before the drawing
// was handed to the X server: the screen changes after it, so the visual time
// is never shorter than the truth. None when the field is not on screen.
std::optional<MonoTime> TMainForm::draw_disc_now() {
    if (!shared().CIRCLEBITMAP) return std::nullopt;
    const Gdk::Rectangle area = stimulus_area();
    if (stimulus_frame_.ready_for(area.get_x(), area.get_y(), area.get_width(), area.get_height())) {
        return stimulus_frame_.show();
    }
    auto window = get_window();
    if (!window || !window->is_viewable()) return std::nullopt;
    const cairo_rectangle_int_t rectangle{area.get_x(), area.get_y(), area.get_width(), area.get_height()};
    cairo_region_t* region = cairo_region_create_rectangle(&rectangle);
    GdkDrawingContext* context = gdk_window_begin_draw_frame(window->gobj(), region);
    draw_stimulus_frame(gdk_drawing_context_get_cairo_context(context), area);
    const MonoTime sent = monotonic_now();  // the frame's requests leave from here on
    gdk_window_end_draw_frame(window->gobj(), context);
    cairo_region_destroy(region);
    gdk_display_flush(window->get_display()->gobj());
    return sent;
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
    const auto& picture =
        enlarged ? s.INCREASEDVIRTUALMOUSEBUTTONROUNDBITMAP : s.VIRTUALMOUSEBUTTONROUNDBITMAP;
    if (picture) image.set(picture);
}

void TMainForm::LeftButtonRoundImageMouseDown(const GdkEventButton& event) {
    FormMouseDown(LeftButtonRoundImage, MouseButton::Left, event);
    resize_virtual_button(LeftButtonRoundImage, LeftButtonRoundImageBox, true,
                          shared().LEFT_BUTTON_RECTANGLE_CENTER_X, shared().LEFT_BUTTON_RECTANGLE_CENTER_Y);
}
void TMainForm::LeftButtonRoundImageMouseUp(const GdkEventButton& event) {
    FormMouseUp(LeftButtonRoundImage, MouseButton::Left, event);
    resize_virtual_button(LeftButtonRoundImage, LeftButtonRoundImageBox, false,
                          shared().LEFT_BUTTON_RECTANGLE_CENTER_X, shared().LEFT_BUTTON_RECTANGLE_CENTER_Y);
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
