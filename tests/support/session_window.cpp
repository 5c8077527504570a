/*
 * Writes a settings file, builds the program's main window over it inside the test's own process,
 * and then reads that window through its widget tree. Each lookup by id searches the tree afresh,
 * so no widget pointer is kept between calls. The waits run the main loop until their condition
 * holds or the time is up, and their result tells which.
 */
#include "tests/support/session_window.h"

#include <fstream>
#include <stdexcept>

#include "tests/support/main_loop.h"

namespace velantis::testing {
namespace {

// Depth first, a widget before its children; the id is compared before the container test, so a
// container can be the match itself.
Gtk::Widget* find_named(GtkWidget* widget, const std::string& id) {
    const char* name = gtk_buildable_get_name(GTK_BUILDABLE(widget));
    if (name != nullptr && id == name) return Glib::wrap(widget);
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    struct Search {
        const std::string& id;
        Gtk::Widget* found = nullptr;
    } search{id};
    // Every child, the containers' internal ones too (a notebook's tabs).
    gtk_container_forall(
        GTK_CONTAINER(widget),
        +[](GtkWidget* child, gpointer data) {
            auto* s = static_cast<Search*>(data);
            // gtk_container_forall cannot be stopped early: once a match is found, the remaining
            // children are passed over and the first match stands.
            if (s->found == nullptr) s->found = find_named(child, s->id);
        },
        &search);
    return search.found;
}

void note_paint(GdkFrameClock*, gpointer painted) { *static_cast<bool*>(painted) = true; }

}  // namespace

Gtk::Widget& widget_by_id(Gtk::Widget& root, const std::string& id) {
    Gtk::Widget* widget = find_named(root.gobj(), id);
    if (widget == nullptr) throw std::runtime_error("the window has no control " + id);
    return *widget;
}

bool wait_for_painted_frame(Gtk::Window& window, int wait_ms) {
    GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window.gobj()));
    if (clock == nullptr) return false;
    bool painted = false;
    // Connected before the redraw is queued, so its paint cannot be missed. The handler writes to
    // a local variable, so it must be disconnected before returning, after a timeout too.
    const gulong handler = g_signal_connect(clock, "after-paint", G_CALLBACK(note_paint), &painted);
    window.queue_draw();
    const bool done = run_loop_until([&painted] { return painted; }, wait_ms);
    g_signal_handler_disconnect(clock, handler);
    gdk_display_sync(window.get_display()->gobj());
    return done;
}

SessionWindow::SessionWindow(const std::string& folder, const SessionSettings& settings, std::uint64_t seed,
                             const DisplayChoice& choice, const TimingWrap& wrap) {
    const std::string path = folder + "/velantis.ini";
    // The stream is a temporary, closed at the end of this statement, so the file is written out
    // before the window is given its path.
    std::ofstream(path, std::ios::trunc)
        << "[Velantis]\nnumber_of_measurements=" << settings.trials
        << "\ndelay_for_stimulus_showup_start=" << settings.delay_from_ms
        << "\ndelay_for_stimulus_showup_end=" << settings.delay_to_ms << "\nshow_fixation_point=1\n"
        << settings.more;
    auto timing = std::make_unique<DisplayTiming>(choice);
    // Taken before ownership moves on; the pointer stays good only while the window's timing keeps
    // this object alive.
    timing_ = timing.get();
    std::unique_ptr<TrialTiming> used = wrap ? wrap(std::move(timing)) : std::move(timing);
    window_ = MainWindow::create(std::move(used), seed, path);
    window_->show();
}

SessionWindow::~SessionWindow() {
    if (window_) window_->hide();
}

bool SessionWindow::wait_shown(bool maximised, int wait_ms) {
    return run_loop_until([&] { return window_->get_mapped() && (!maximised || window_->is_maximized()); },
                          wait_ms);
}

bool SessionWindow::wait_timing_line(int wait_ms) {
    return run_loop_until(
        [this] {
            const std::string line = timing_line();
            return !line.empty() && line.find("learning") == std::string::npos;
        },
        wait_ms);
}

std::string SessionWindow::timing_line() const {
    return widget_by_id<Gtk::Label>(*window_, "timing_line").get_text().raw();
}

bool SessionWindow::disc_shown() const {
    return widget_by_id<Gtk::Image>(*window_, "disc_image").is_visible();
}

Gdk::Point SessionWindow::point_on_field() const {
    Gtk::Widget& field = widget_by_id(*window_, "experiment_field");
    int x = 0;
    int y = 0;
    // Up and left of the centre: in a field of 1000 by 700, (300, 200), then converted to the
    // window's coordinates.
    field.translate_coordinates(*window_, field.get_allocated_width() / 2 - 200,
                                field.get_allocated_height() / 2 - 150, x, y);
    return Gdk::Point(x, y);
}

}  // namespace velantis::testing
