#include "app/experiment/experiment_page.h"

#include <algorithm>
#include <string>
#include <vector>

#include "app/run/instructions.h"
#include "platform/display/mono_time.h"
#include "platform/gtk_util.h"

// The toolkit's backend last.
#include <gdk/gdkwayland.h>

namespace velantis {

namespace {

// The virtual mouse buttons: their size, and how much they grow while pressed.
constexpr int kButtonWidth = 66;
constexpr int kButtonHeight = 120;
constexpr double kButtonGrowth = 1.3;

// The instructions' type: this size wherever the field has room for it, and
// smaller where it has not, down to the size of ordinary desktop text. The
// disc never moves for the text: its place is part of the measurement.
constexpr int kInstructionsPoints = 24;
constexpr int kSmallestInstructionsPoints = 10;

// Every text the field shows, the reaction times with their widest figures:
// one type size fits them all, so the type does not change from one caption
// to the next.
const std::vector<std::string>& field_texts() {
    static const std::vector<std::string> texts = {
        kOpeningInstructions,      kNewRunInstructions,    kHoldInstructions,
        kEarlyReleaseInstructions, kCompletedInstructions, reaction_times_caption(99999.999, 99999.999)};
    return texts;
}

Pango::AttrList type_size(int points) {
    Pango::AttrList attributes;
    Pango::Attribute size = Pango::Attribute::create_attr_size(points * PANGO_SCALE);
    attributes.insert(size);
    return attributes;
}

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

Size size_of(const Gtk::Widget& widget) {
    int width = 0;
    int height = 0;
    widget.get_size_request(width, height);
    return Size{width, height};
}

}  // namespace

ExperimentPage::ExperimentPage(const Glib::RefPtr<Gtk::Builder>& builder, Run& run, PageHost& host,
                               std::unique_ptr<TrialTiming> timing)
    : run_(run),
      host_(host),
      timing_(std::move(timing)),
      field_(widget_from<Gtk::EventBox>(builder, "experiment_field")),
      field_overlay_(widget_from<Gtk::Overlay>(builder, "experiment_field_overlay")),
      field_layout_(widget_from<Gtk::Fixed>(builder, "experiment_field_layout")),
      instructions_(widget_from<Gtk::Label>(builder, "instructions_label")),
      instructions_box_(widget_from<Gtk::EventBox>(builder, "instructions_box")),
      disc_(widget_from<Gtk::Image>(builder, "disc_image")),
      disc_box_(widget_from<Gtk::EventBox>(builder, "disc_box")),
      fixation_point_(widget_from<Gtk::Image>(builder, "fixation_point_image")),
      fixation_point_box_(widget_from<Gtk::EventBox>(builder, "fixation_point_box")),
      left_button_(widget_from<Gtk::Image>(builder, "left_button_image")),
      left_button_box_(widget_from<Gtk::EventBox>(builder, "left_button_box")),
      right_button_(widget_from<Gtk::Image>(builder, "right_button_image")),
      right_button_box_(widget_from<Gtk::EventBox>(builder, "right_button_box")),
      button_sizes_(button_sizes(kButtonWidth, kButtonHeight, kButtonGrowth)) {
    add_widget_css(field_, "* { background-color: black; }");
    add_widget_css(instructions_,
                   "* { color: white; font-size: " + std::to_string(kInstructionsPoints) + "pt; }");
    // Names for screen readers: the pictures carry no text of their own.
    const std::pair<Gtk::Image*, const char*> names[] = {{&disc_, "Stimulus"},
                                                         {&fixation_point_, "Fixation point"},
                                                         {&left_button_, "Left mouse button"},
                                                         {&right_button_, "Right mouse button"}};
    for (const auto& [image, name] : names) image->get_accessible()->set_name(name);
    const double density = field_.get_screen() ? field_.get_screen()->get_resolution() / 96.0 : 1.0;
    if (density > 1.05) {
        instructions_origin_ = Place{static_cast<int>(kInstructionsOrigin.left * density),
                                     static_cast<int>(kInstructionsOrigin.top * density)};
    }

    // The pictures of the scene.
    disc_color_ = run_.options().stimulus_color;
    disc_picture_ = make_disc_picture(disc_color_);
    disc_.set_size_request(disc_picture_->get_width(), disc_picture_->get_height());
    disc_.set(disc_picture_);
    fixation_point_picture_ = make_fixation_point_picture();
    fixation_point_.set_size_request(fixation_point_picture_->get_width(),
                                     fixation_point_picture_->get_height());
    fixation_point_.set(fixation_point_picture_);
    button_picture_ = make_virtual_button_picture(button_sizes_.width, button_sizes_.height);
    enlarged_button_picture_ =
        make_virtual_button_picture(button_sizes_.increased_width, button_sizes_.increased_height);
    for (Gtk::Image* button : {&right_button_, &left_button_}) {
        button->set_size_request(button_sizes_.width, button_sizes_.height);
        button->set(button_picture_);
    }
    set_control_shown(disc_, disc_box_, false);
    instructions_.set_text(kOpeningInstructions);
    apply_options();
    // Until the window's first size is known, the scene stands where the
    // layout file puts it.
    const auto place_of = [this](Gtk::Widget& holder) {
        return Place{field_layout_.child_property_x(holder), field_layout_.child_property_y(holder)};
    };
    scene_.fixation_point = place_of(fixation_point_box_);
    scene_.disc = place_of(disc_box_);
    scene_.left_button = place_of(left_button_box_);
    scene_.right_button = place_of(right_button_box_);
    connections_.push_back(field_overlay_.signal_get_child_position().connect(
        sigc::mem_fun(*this, &ExperimentPage::place_over_field), false));

    connect_press_target(field_, std::nullopt);
    connect_press_target(instructions_box_, std::nullopt);
    connect_press_target(disc_box_, std::nullopt);
    connect_press_target(fixation_point_box_, std::nullopt);
    connect_press_target(left_button_box_, MouseButton::Left);
    connect_press_target(right_button_box_, MouseButton::Right);
    timing_->on_deadline([this](MonoTime now) { on_deadline(now); });
    timing_->on_shown([this](const std::optional<StimulusShown>& shown) { on_shown(shown); });
    timing_->on_withdrawn_shown([this] { run_.early_release_seen_after_all(); });
    timing_->on_stray_picture([this] {
        if (auto* window = field_.get_toplevel()) window->queue_draw();
    });
    connections_.push_back(run_.signal_options_changed().connect([this] { apply_options(); }));
    connections_.push_back(run_.signal_trial_ended().connect([this] { reset_field(kOpeningInstructions); }));
    connections_.push_back(run_.signal_run_started().connect([this] {
        timing_->start_button_time_facts();
        reset_field(kNewRunInstructions);
    }));
}

ExperimentPage::~ExperimentPage() {
    replay_idle_.disconnect();
    timing_->cancel();
    for (auto& connection : connections_) connection.disconnect();
}

// A child of the field takes single presses and releases only (a double click
// also delivers its two single presses), and the event stops there. A virtual
// mouse button stands for its own button whichever button is used on it.
void ExperimentPage::connect_press_target(Gtk::EventBox& box, std::optional<MouseButton> stands_for) {
    box.add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK);
    connections_.push_back(box.signal_button_press_event().connect([this, stands_for](GdkEventButton* event) {
        if (event->type == GDK_BUTTON_PRESS) on_press(*event, stands_for);
        return true;
    }));
    connections_.push_back(
        box.signal_button_release_event().connect([this, stands_for](GdkEventButton* event) {
            on_release(*event, stands_for);
            return true;
        }));
}

void ExperimentPage::on_press(const GdkEventButton& event, std::optional<MouseButton> stands_for) {
    const ButtonEvent pressed{true, stands_for.value_or(button_of(event)), timing_->time_of(event)};
    handle(pressed);
    if (stands_for) enlarge_virtual_button(pressed.button, true);
}

void ExperimentPage::on_release(const GdkEventButton& event, std::optional<MouseButton> stands_for) {
    const ButtonEvent released{false, stands_for.value_or(button_of(event)), timing_->time_of(event)};
    handle(released);
    if (stands_for) enlarge_virtual_button(released.button, false);
}

// Behind a held event every event waits its turn (see HeldEvents).
void ExperimentPage::handle(const ButtonEvent& event) {
    if (!held_events_.hold(event, [this] { return timing_->before_timing_event(); })) apply_event(event);
}

void ExperimentPage::apply_event(const ButtonEvent& event) {
    if (!event.press) {
        apply(run_.release(event.button, event.at));
        return;
    }
    apply(run_.press(event.button, event.at));
    if (const std::optional<MonoTime> due = run_.stimulus_due_at()) timing_->wait_for(*due);
}

void ExperimentPage::replay_held_events() {
    replay_idle_.disconnect();
    held_events_.replay([this] { return timing_->before_timing_event(); },
                        [this](const ButtonEvent& event) { apply_event(event); });
}

void ExperimentPage::on_deadline(MonoTime now) {
    // Nobody could see a disc in a window off the screen: the trial ends
    // without a row.
    if (!field_is_on_screen()) {
        run_.abandon_trial("the window was not on the screen when the disc was due");
        return;
    }
    switch (timing_->stimulus_path()) {
        case StimulusPath::DisplayRefresh:
            // The run learns of the stimulus when the display reports its refresh.
            if (timing_->present(stimulus_frame(true), stimulus_frame(false), disc_area().get_x(),
                                 disc_area().get_y())) {
                return;
            }
            // The display's refreshes are not known just now: the disc is
            // drawn at once when it is due.
            if (const std::optional<MonoTime> due = run_.stimulus_due_at(); due && now < *due) {
                timing_->wait_for(*due);
                return;
            }
            [[fallthrough]];
        case StimulusPath::DrawAtDeadline: {
            const FieldUpdate update = run_.check_deadline(now);
            if (update.disc_visible.value_or(false)) {
                if (const std::optional<MonoTime> onset = draw_disc_now()) run_.stimulus_onset(*onset);
            }
            apply(update);
            return;
        }
    }
}

// The display reported the refresh that showed the disc (the toolkit then
// draws the same picture in its next frame), or never did.
void ExperimentPage::on_shown(const std::optional<StimulusShown>& shown) {
    if (!shown) {
        run_.abandon_trial("the display never reported the disc on the screen");
    } else {
        // Showing (or at once hiding) the disc has the toolkit draw its
        // square again, and with it whatever else lies there (an enlarged
        // virtual button, the caption in a small window) that the presented
        // picture covered.
        apply(run_.stimulus_shown(shown->onset, shown->refresh));
    }
    // The events that waited for the report are judged against it now.
    replay_held_events();
}

bool ExperimentPage::field_is_on_screen() {
    auto window = field_.get_toplevel()->get_window();
    return window && window->is_viewable() && field_.get_is_drawable() &&
           (window->get_state() & Gdk::WINDOW_STATE_ICONIFIED) == 0;
}

void ExperimentPage::apply(const FieldUpdate& update) {
    if (update.caption) instructions_.set_text(*update.caption);
    if (update.disc_visible) set_control_shown(disc_, disc_box_, *update.disc_visible);
    if (!run_.stimulus_due_at()) timing_->cancel();
    if (update.show_data_page) host_.show_page(Page::Data);
}

// A trial that ends without a row, and a new run, leave the field as it was
// before any trial.
void ExperimentPage::reset_field(const char* caption) {
    timing_->cancel();
    // Events held for a presentation that is no longer awaited go on, after
    // the handler that ended the trial.
    if (!held_events_.empty() && !replay_idle_.connected()) {
        replay_idle_ = Glib::signal_idle().connect([this] {
            replay_held_events();
            return false;
        });
    }
    set_control_shown(disc_, disc_box_, false);
    instructions_.set_text(caption);
}

void ExperimentPage::apply_options() {
    const Options& options = run_.options();
    set_control_shown(instructions_, instructions_box_, options.show_instructions);
    set_control_shown(fixation_point_, fixation_point_box_, options.show_fixation_point);
    set_control_shown(left_button_, left_button_box_, options.show_virtual_buttons);
    set_control_shown(right_button_, right_button_box_, options.show_virtual_buttons);
    // The disc is cleared and drawn anew in the new colour, so its rim never
    // keeps a trace of the colours picked before.
    if (options.stimulus_color != disc_color_) {
        disc_color_ = options.stimulus_color;
        redraw_disc_picture(disc_picture_, disc_color_);
        disc_.set(disc_picture_);
        disc_.queue_draw();
    }
}

// Runs on the window's configure event, outside GTK's size allocation, so
// moving the scene's controls cannot start a loop of allocations.
void ExperimentPage::lay_out(int window_width, int window_height) {
    const SceneLayout layout =
        lay_out_scene(SceneInput{window_width, window_height, size_of(fixation_point_), size_of(disc_),
                                 size_of(left_button_), size_of(right_button_)});
    field_layout_.move(fixation_point_box_, layout.fixation_point.left, layout.fixation_point.top);
    field_layout_.move(disc_box_, layout.disc.left, layout.disc.top);
    field_layout_.move(left_button_box_, layout.left_button.left, layout.left_button.top);
    field_layout_.move(right_button_box_, layout.right_button.left, layout.right_button.top);
    left_button_centre_ = layout.left_button_centre;
    right_button_centre_ = layout.right_button_centre;
    // The instructions' area follows when the field is next allocated.
    scene_ = layout;
}

// Runs while GTK allocates the field: the overlay's children are placed
// here, and nothing above the field changes size for them.
bool ExperimentPage::place_over_field(Gtk::Widget* child, Gdk::Rectangle& allocation) {
    if (child != &instructions_box_) return false;
    const Rect area =
        instructions_area(Size{field_overlay_.get_allocated_width(), field_overlay_.get_allocated_height()},
                          scene_, instructions_origin_);
    fit_instructions(area);
    // The box is measured as GTK expects before it is given a size; the
    // area, not its wish, decides.
    int minimum = 0;
    int natural = 0;
    instructions_box_.get_preferred_width(minimum, natural);
    instructions_box_.get_preferred_height_for_width(std::max(area.width, 1), minimum, natural);
    allocation = Gdk::Rectangle(area.left, area.top, area.width, area.height);
    return true;
}

// The largest type, up to the field's own, at which every text the field
// shows fits the area; the label's allocation is the area, so a text that
// still does not fit at the smallest type is cut at the area's lower edge
// and never reaches the disc.
void ExperimentPage::fit_instructions(const Rect& area) {
    if (area.width == fitted_area_.width && area.height == fitted_area_.height) return;
    fitted_area_ = Size{area.width, area.height};
    const int points =
        area.is_empty()
            ? kSmallestInstructionsPoints
            : fit_type_size(kInstructionsPoints, kSmallestInstructionsPoints, area.height,
                            [this, &area](int size) { return instructions_height(size, area.width); });
    if (points == instructions_points_) return;
    instructions_points_ = points;
    Pango::AttrList attributes = type_size(points);
    instructions_.set_attributes(attributes);
}

int ExperimentPage::instructions_height(int points, int width) {
    int highest = 0;
    for (const std::string& text : field_texts()) {
        const Glib::RefPtr<Pango::Layout> layout = instructions_.create_pango_layout(text);
        Pango::AttrList attributes = type_size(points);
        layout->set_attributes(attributes);
        layout->set_width(width * PANGO_SCALE);
        layout->set_wrap(Pango::WRAP_WORD_CHAR);
        int text_width = 0;
        int text_height = 0;
        layout->get_pixel_size(text_width, text_height);
        highest = std::max(highest, text_height);
    }
    return highest;
}

// A virtual mouse button grows while pressed, around its recorded centre.
void ExperimentPage::enlarge_virtual_button(MouseButton button, bool enlarged) {
    const bool left = button == MouseButton::Left;
    Gtk::Image& image = left ? left_button_ : right_button_;
    const Size size = enlarged ? Size{button_sizes_.increased_width, button_sizes_.increased_height}
                               : Size{button_sizes_.width, button_sizes_.height};
    const Place place = place_around_centre(left ? left_button_centre_ : right_button_centre_, size);
    image.set_size_request(size.width, size.height);
    field_layout_.move(left ? left_button_box_ : right_button_box_, place.left, place.top);
    image.set(enlarged ? enlarged_button_picture_ : button_picture_);
}

std::optional<DisplayFacts> ExperimentPage::display_facts() {
    const double rate = timing_->refresh_rate_hz();
    auto window = field_.get_toplevel()->get_window();
    if (rate <= 0 || !window) return std::nullopt;
    const auto monitor = field_.get_display()->get_monitor_at_window(window);
    if (!monitor) return std::nullopt;
    Gdk::Rectangle screen;
    monitor->get_geometry(screen);
    int window_x = 0;
    int window_y = 0;
    window->get_origin(window_x, window_y);
    const Gdk::Rectangle disc = disc_area();
    // The toolkit counts in logical pixels; the screen scans its own.
    const int scale = monitor->get_scale_factor();
    const int centre_row = window_y + disc.get_y() + disc.get_height() / 2 - screen.get_y();
    // A Wayland client is not told where its window is, unless it covers the
    // screen: the row is then not known.
    const bool placed = !GDK_IS_WAYLAND_DISPLAY(field_.get_display()->gobj()) ||
                        (window->get_state() & Gdk::WINDOW_STATE_FULLSCREEN) != 0;
    return DisplayFacts{rate, screen.get_width() * scale, screen.get_height() * scale,
                        placed ? centre_row * scale : -1};
}

// Where the disc goes, in the window's coordinates.
Gdk::Rectangle ExperimentPage::disc_area() {
    int x = 0;
    int y = 0;
    field_layout_.translate_coordinates(*field_.get_toplevel(), field_layout_.child_property_x(disc_box_),
                                        field_layout_.child_property_y(disc_box_), x, y);
    return Gdk::Rectangle(x, y, disc_picture_->get_width(), disc_picture_->get_height());
}

// The disc's square as it looks while the stimulus is up, or before.
Cairo::RefPtr<Cairo::ImageSurface> ExperimentPage::stimulus_frame(bool with_disc) {
    const Cairo::RefPtr<Cairo::ImageSurface> disc =
        with_disc ? disc_picture_ : Cairo::RefPtr<Cairo::ImageSurface>();
    if (!fixation_point_.get_visible()) return make_stimulus_frame(disc, {}, 0, 0);
    return make_stimulus_frame(
        disc, fixation_point_picture_,
        field_layout_.child_property_x(fixation_point_box_) - field_layout_.child_property_x(disc_box_),
        field_layout_.child_property_y(fixation_point_box_) - field_layout_.child_property_y(disc_box_));
}

// Puts the disc on the screen at once, outside GTK's frame cycle (which waits
// for its next frame, up to a refresh interval later). GTK paints the same
// picture again at its next frame. Returns the moment just before the drawing
// was handed to the X server: the screen changes after it, so the visual time
// is never shorter than the truth. None when the field is not on screen.
std::optional<MonoTime> ExperimentPage::draw_disc_now() {
    if (!field_is_on_screen()) return std::nullopt;
    auto window = field_.get_toplevel()->get_window();
    const Gdk::Rectangle area = disc_area();
    const Cairo::RefPtr<Cairo::ImageSurface> frame = stimulus_frame(true);
    const cairo_rectangle_int_t rectangle{area.get_x(), area.get_y(), area.get_width(), area.get_height()};
    cairo_region_t* region = cairo_region_create_rectangle(&rectangle);
    GdkDrawingContext* context = gdk_window_begin_draw_frame(window->gobj(), region);
    cairo_t* cr = gdk_drawing_context_get_cairo_context(context);
    cairo_set_source_surface(cr, frame->cobj(), area.get_x(), area.get_y());
    cairo_rectangle(cr, area.get_x(), area.get_y(), area.get_width(), area.get_height());
    cairo_fill(cr);
    const MonoTime sent = monotonic_now();  // the frame's requests leave from here on
    gdk_window_end_draw_frame(window->gobj(), context);
    cairo_region_destroy(region);
    gdk_display_flush(window->get_display()->gobj());
    return sent;
}

}  // namespace velantis
