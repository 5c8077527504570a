#include "app/main_window.h"

#include <algorithm>
#include <iostream>

#include "app/about/timing_line.h"
#include "app/settings/settings_location.h"
#include "build_settings.h"
#include "platform/gtk_util.h"
#include "platform/text/text_file.h"

// The compiled-in resources; referring to them keeps them in the program.
extern "C" GResource* velantis_get_resource(void);

namespace velantis {

std::unique_ptr<MainWindow> MainWindow::create(std::unique_ptr<TrialTiming> timing, std::uint64_t seed,
                                               const std::string& settings_path,
                                               const std::string& lab_path) {
    if (velantis_get_resource() == nullptr) throw std::runtime_error("The program carries no window layout");
    auto builder = Gtk::Builder::create_from_resource(std::string(build::kResourcePrefix) + "main_window.ui");
    MainWindow* window = nullptr;
    builder->get_widget_derived("main_window", window, std::move(timing), seed, settings_path, lab_path);
    if (window == nullptr) throw std::runtime_error("The window layout has no main window");
    return std::unique_ptr<MainWindow>(window);
}

std::unique_ptr<MainWindow> MainWindow::create(std::unique_ptr<TrialTiming> timing, std::uint64_t seed) {
    const auto variable = [](const char* name) {
        const char* value = g_getenv(name);
        return std::string(value != nullptr ? value : "");
    };
    const SettingsFiles files = settings_files(program_file_path(), variable("XDG_CONFIG_HOME"),
                                               variable("XDG_CONFIG_DIRS"), g_get_home_dir());
    return create(std::move(timing), seed, files.own, files.lab);
}

// The settings file is read before the run opens, so the run starts with the
// options it holds.
MainWindow::MainWindow(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder,
                       std::unique_ptr<TrialTiming> timing, std::uint64_t seed,
                       const std::string& settings_path, const std::string& lab_path)
    : Gtk::Window(object),
      builder_(builder),
      settings_(settings_path, lab_path),
      run_(seed, settings_.load()),
      pages_(widget_from<Gtk::Notebook>(builder, "pages")),
      experiment_(builder, run_, *this, std::move(timing)),
      data_(builder, run_, *this),
      options_(builder, run_, *this),
      about_(builder) {
    // The layout's design pixels are at 96 dpi; on a denser screen the pages
    // grow with the type. (The scene's pictures keep their pixel sizes.)
    const double density = get_screen() ? get_screen()->get_resolution() / 96.0 : 1.0;
    if (density > 1.05) {
        data_.scale(density);
        options_.scale(density);
    }
    show_page(Page::Experiment);

    connections_.push_back(
        signal_delete_event().connect([this](GdkEventAny*) { return !on_close_request(); }));
    connections_.push_back(signal_show().connect([this] { on_shown(); }));
    connections_.push_back(signal_map_event().connect([this](GdkEventAny*) {
        on_mapped();
        return false;
    }));
    connections_.push_back(
        signal_configure_event().connect(sigc::mem_fun(*this, &MainWindow::on_configure), false));
    connections_.push_back(
        signal_key_press_event().connect(sigc::mem_fun(*this, &MainWindow::on_key), false));
    connections_.push_back(signal_window_state_event().connect([this](GdkEventWindowState* event) {
        on_window_state(event->new_window_state);
        return false;
    }));
    connections_.push_back(
        pages_.signal_switch_page().connect([this](Gtk::Widget* page, guint) { on_page_switched(page); }));

    // A version record that cannot be read leaves the About page empty; the
    // window still opens, and says why.
    try {
        about_.fill(settings_.shown_path(), settings_.lab_path().empty() ? "" : settings_.shown_lab_path());
    } catch (const std::exception& error) {
        std::cerr << "velantis: " << error.what() << '\n';
        show_message(*this, error.what(), Gtk::MESSAGE_ERROR);
    }
}

MainWindow::~MainWindow() {
    // The widgets go away after this body; none of their signals may reach a
    // handler of a window that is being destroyed.
    notices_idle_.disconnect();
    for (auto& connection : connections_) connection.disconnect();
}

void MainWindow::report_error(const std::string& text) {
    run_.end_trial();
    show_message(*this, text, Gtk::MESSAGE_ERROR);
}

// Full screen belongs to the Experiment page: any other page leaves it.
void MainWindow::show_page(Page page) {
    if (page != Page::Experiment && full_screen_) unfullscreen();
    pages_.set_current_page(static_cast<int>(page));
}

// Centred on the monitor, then maximised.
void MainWindow::on_shown() {
    int width = 0;
    int height = 0;
    get_size(width, height);
    auto display = get_display();
    auto monitor = display ? display->get_primary_monitor() : Glib::RefPtr<Gdk::Monitor>();
    if (!monitor && display && display->get_n_monitors() > 0) monitor = display->get_monitor(0);
    if (monitor) {
        Gdk::Rectangle area;
        monitor->get_geometry(area);
        move(area.get_x() + (area.get_width() - width) / 2, area.get_y() + (area.get_height() - height) / 2);
    }
    maximize();
}

// Once the window is on screen: where the times come from, and what the
// settings file's load found wrong, said once.
void MainWindow::on_mapped() {
    if (!timing_checked_) {
        // The timing's facts in words, for the About page and the data file.
        // The data file's line leaves out what the last stimulus's report
        // said, which each row's presentation column holds: a display whose
        // reports' flags vary from frame to frame would otherwise have the
        // file written again whole at every trial.
        const auto show_timing = [this](const TimingFacts& facts) {
            about_.set_timing_line(timing_line(facts));
            TimingFacts for_the_file = facts;
            for_the_file.last_presentation.clear();
            data_.set_timing_line(timing_line(for_the_file));
        };
        experiment_.on_timing_facts_changed(show_timing);
        data_.set_display_source([this] { return experiment_.display_facts(); });
        data_.set_button_times_source([this] { return experiment_.button_time_facts(); });
        show_timing(experiment_.timing_facts_on(*this));
    }
    timing_checked_ = true;
    if (settings_.load_notices().empty() || notices_idle_.connected()) return;
    notices_idle_ = Glib::signal_idle().connect([this] {
        std::string text;
        for (const std::string& notice : settings_.load_notices())
            text += (text.empty() ? "" : "\n\n") + notice;
        show_message(*this, text, Gtk::MESSAGE_WARNING);
        return false;
    });
}

bool MainWindow::on_configure(GdkEventConfigure* event) {
    experiment_.lay_out(event->width, event->height);
    return false;
}

// Leaving the Experiment page ends a trial in progress, so no row ever counts
// time spent elsewhere.
void MainWindow::on_page_switched(Gtk::Widget* page) {
    if (page != &experiment_.page()) run_.end_trial();
    if (page == &options_.page()) options_.fill();
}

// On the participant's page keys never switch pages under a trial (Ctrl+Q,
// which closes the window, aside); F11 puts
// the page on the whole screen (where compositors hand the screen to the
// window) and Escape or F11 brings it back. A trial in progress ends first.
bool MainWindow::on_key(GdkEventKey* event) {
    // Ctrl+Q closes the window from any page, as the window manager's close
    // would (the same questions come first): a desk without a window manager
    // has no other way to quit.
    const GdkModifierType modifiers =
        static_cast<GdkModifierType>(event->state & gtk_accelerator_get_default_mod_mask());
    if (modifiers == GDK_CONTROL_MASK && (event->keyval == GDK_KEY_q || event->keyval == GDK_KEY_Q)) {
        close();
        return true;
    }
    if (pages_.get_current_page() != static_cast<int>(Page::Experiment)) return false;
    if (event->keyval == GDK_KEY_F11 || (event->keyval == GDK_KEY_Escape && full_screen_)) {
        run_.end_trial();
        if (full_screen_) {
            unfullscreen();
        } else {
            fullscreen();
        }
    }
    return true;
}

// Full screen shows the field alone: no tabs to click by mistake.
void MainWindow::on_window_state(GdkWindowState state) {
    full_screen_ = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    pages_.set_show_tabs(!full_screen_);
}

bool MainWindow::on_close_request() {
    // A trial does not go on under a question.
    run_.end_trial();
    // A value typed but not yet confirmed is checked as leaving its edit would.
    if (!options_.confirm_focused_edit()) return false;
    switch (data_.confirm_discard_uncopied()) {
        case DataPage::DiscardAnswer::Cancel:
            return false;
        case DataPage::DiscardAnswer::Copied:
            // Without a clipboard manager the copy ends with the program: the
            // window stays open until the rows have been pasted, unless the
            // run's data file holds them all.
            if (!clipboard_outlives_program() &&
                !data_.run_is_in_its_file(DataPage::WriterWait::UpToTheDisk)) {
                show_message(*this,
                             "The data are on the clipboard. Paste them where you keep them, then close "
                             "Velantis again.");
                return false;
            }
            break;
        case DataPage::DiscardAnswer::Discard:
            // Trials copied earlier go with the program too (a copy that
            // something else replaced since counts as not copied: asked above).
            if (!clipboard_outlives_program() && !data_.confirm_close_losing_copy()) return false;
            break;
    }
    save_settings(true);
    run_.close();
    return true;
}

bool MainWindow::clipboard_outlives_program() {
    return gdk_display_supports_clipboard_persistence(get_display()->gobj()) != FALSE;
}

void MainWindow::save_settings(bool ask) {
    try {
        Options in_force = run_.options();
        settings_.save(in_force);
        run_.set_options(in_force);
    } catch (const std::exception& error) {
        std::cerr << "velantis: " << error.what() << "\nThe options of this session were not saved.\n";
        if (ask) {
            show_message(*this, std::string(error.what()) + "\n\nThe options of this session were not saved.",
                         Gtk::MESSAGE_ERROR);
        }
    }
}

void MainWindow::end_session() {
    // A question or message open now goes unanswered, as Cancel: its loop
    // ends once this returns, and nothing waits for a person any more.
    for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
        if (auto* dialog = dynamic_cast<Gtk::Dialog*>(window); dialog != nullptr && dialog->get_visible()) {
            dialog->response(Gtk::RESPONSE_DELETE_EVENT);
        }
    }
    run_.end_trial();
    end_unattended();
    run_.close();
    hide();
}

void MainWindow::end_without_display() {
    std::cerr << "velantis: the display went away; the session ends in order.\n";
    end_unattended();
}

// What every end with nobody to ask does: a typed value counts as at a
// close, the options are saved, and the data file's writer is given a
// moment to finish; what is in no file and was not copied is said.
void MainWindow::end_unattended() {
    options_.take_focused_edit();
    save_settings(false);
    // Both the file and the copy hold the run from its first trial on: the
    // trials that are in neither are the last of those in no file and of
    // those not copied.
    const int unsaved = std::min(data_.trials_in_no_file(DataPage::WriterWait::Brief), run_.uncopied());
    if (unsaved > 0) {
        std::cerr << "velantis: the session ended with " << unsaved
                  << " recorded trial(s) that are in no data file and were not copied.\n";
    }
}

}  // namespace velantis
