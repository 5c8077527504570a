// The Experiment page: the black field the participant works on. It turns
// button events into the run's operations, shows what the run says (caption,
// disc), puts the disc up at its deadline, and keeps the scene laid out for
// the window's size.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <optional>

#include "app/experiment/held_events.h"
#include "app/experiment/scene_layout.h"
#include "app/experiment/scene_pictures.h"
#include "app/experiment/trial_timing.h"
#include "app/page_host.h"
#include "app/run/display_facts.h"
#include "app/run/run.h"

namespace velantis {

class ExperimentPage {
  public:
    ExperimentPage(const Glib::RefPtr<Gtk::Builder>& builder, Run& run, PageHost& host,
                   std::unique_ptr<TrialTiming> timing);
    ~ExperimentPage();
    ExperimentPage(const ExperimentPage&) = delete;
    ExperimentPage& operator=(const ExperimentPage&) = delete;

    // The page's top widget, as the notebook holds it.
    [[nodiscard]] Gtk::Widget& page() { return field_; }
    // Examines the display the window is on, once it is on screen: where
    // button times come from and how the stimulus is timed there.
    TimingFacts timing_facts_on(Gtk::Window& window) { return timing_->timing_facts_on(window); }
    // How the stimulus reaches the screen, as the timing found it.
    [[nodiscard]] StimulusPath stimulus_path() const { return timing_->stimulus_path(); }
    // Who hears the timing's facts again when they changed (the refresh was learnt).
    void on_timing_facts_changed(std::function<void(const TimingFacts&)> handler) {
        timing_->on_timing_facts_changed(std::move(handler));
    }
    // The display the disc is timed on, for the data file: none when the disc
    // is not put on a refresh the display reports.
    [[nodiscard]] std::optional<DisplayFacts> display_facts();
    // How the button times were taken so far, for the data file.
    [[nodiscard]] std::optional<ButtonTimeFacts> button_time_facts() const {
        return timing_->button_time_facts();
    }
    // Places the scene for a window of this client size; the instructions
    // follow in the area it leaves them (see instructions_area).
    void lay_out(int window_width, int window_height);

  private:
    void connect_press_target(Gtk::EventBox& box, std::optional<MouseButton> stands_for);
    void on_press(const GdkEventButton& event, std::optional<MouseButton> stands_for);
    void on_release(const GdkEventButton& event, std::optional<MouseButton> stands_for);
    void handle(const ButtonEvent& event);
    void apply_event(const ButtonEvent& event);
    void replay_held_events();
    void on_deadline(MonoTime now);
    void on_shown(const std::optional<StimulusShown>& shown);
    bool field_is_on_screen();
    Cairo::RefPtr<Cairo::ImageSurface> stimulus_frame(bool with_disc);
    void apply(const FieldUpdate& update);
    void reset_field(const char* caption);
    void apply_options();
    void enlarge_virtual_button(MouseButton button, bool enlarged);
    std::optional<MonoTime> draw_disc_now();
    Gdk::Rectangle disc_area();
    // The overlay's place for one of its children: the instructions go into
    // the area the scene leaves them, at a type size that fits it.
    bool place_over_field(Gtk::Widget* child, Gdk::Rectangle& allocation);
    void fit_instructions(const Rect& area);
    // How high the tallest of the texts the field shows is at this type size
    // (in points) when wrapped at `width` pixels.
    int instructions_height(int points, int width);

    Run& run_;
    PageHost& host_;
    std::unique_ptr<TrialTiming> timing_;

    Gtk::EventBox& field_;
    Gtk::Overlay& field_overlay_;
    Gtk::Fixed& field_layout_;
    Gtk::Label& instructions_;
    Gtk::EventBox& instructions_box_;
    Gtk::Image& disc_;
    Gtk::EventBox& disc_box_;
    Gtk::Image& fixation_point_;
    Gtk::EventBox& fixation_point_box_;
    Gtk::Image& left_button_;
    Gtk::EventBox& left_button_box_;
    Gtk::Image& right_button_;
    Gtk::EventBox& right_button_box_;

    Cairo::RefPtr<Cairo::ImageSurface> disc_picture_;
    ColorValue disc_color_ = kWhite;
    Cairo::RefPtr<Cairo::ImageSurface> fixation_point_picture_;
    Cairo::RefPtr<Cairo::ImageSurface> button_picture_;
    Cairo::RefPtr<Cairo::ImageSurface> enlarged_button_picture_;
    ButtonSizes button_sizes_;
    Point left_button_centre_{0, 0};
    Point right_button_centre_{0, 0};
    // The scene as last laid out (the layout file's places until the first
    // lay_out), which the instructions keep clear of.
    SceneLayout scene_{};
    // Where the instructions begin, at the screen's pixel density.
    Place instructions_origin_ = kInstructionsOrigin;
    // The area the instructions' type size was last fitted to, and that size in points.
    Size fitted_area_{-1, -1};
    int instructions_points_ = 0;

    // Events that wait for the display's report of the disc's refresh.
    HeldEvents held_events_;
    sigc::connection replay_idle_;
    std::vector<sigc::connection> connections_;
};

}  // namespace velantis
