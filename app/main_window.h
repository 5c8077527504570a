// The one window of the program: it composes the four page controllers over
// one run, loads the settings at start and saves them at close, and wires the
// notebook and the close. Everything else is done by the pages.
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <memory>
#include <string>

#include "app/about/about_page.h"
#include "app/data/data_page.h"
#include "app/experiment/experiment_page.h"
#include "app/options/options_page.h"
#include "app/page_host.h"
#include "app/run/run.h"
#include "app/settings/settings_file.h"

namespace velantis {

namespace testing {
class WindowTestView;
}

class MainWindow : public Gtk::Window, private PageHost {
  public:
    // Builds the window from the compiled-in layout; `timing` decides how
    // trial times are taken, `seed` seeds the run's random delays, and the
    // options come from the settings file at `settings_path` and, for every
    // option it does not set, from the lab's file at `lab_path` (see
    // SettingsFile).
    static std::unique_ptr<MainWindow> create(std::unique_ptr<TrialTiming> timing, std::uint64_t seed,
                                              const std::string& settings_path,
                                              const std::string& lab_path = {});
    // The same with the settings files where the program keeps them
    // (settings_location.h).
    static std::unique_ptr<MainWindow> create(std::unique_ptr<TrialTiming> timing, std::uint64_t seed);

    MainWindow(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder,
               std::unique_ptr<TrialTiming> timing, std::uint64_t seed, const std::string& settings_path,
               const std::string& lab_path);
    ~MainWindow() override;

    // Shows an error that escaped a handler; a trial in progress ends first.
    void report_error(const std::string& text);
    // The session ends (a logout, a closed terminal, kill): nobody is there
    // to answer a question, so the window closes at once and in order. The
    // run's trials are in its data file already; the options are saved.
    void end_session();
    // The display went away (a logout that ended the X server, a crash):
    // nothing can be shown or asked, and nothing may call on the display any
    // more. As at end_session, the options are saved and the run's data file
    // is finished; the caller then ends the program.
    void end_without_display();

  private:
    friend class testing::WindowTestView;

    void end_unattended();
    void show_page(Page page) override;
    Gtk::Window& window() override { return *this; }

    void on_shown();
    void on_mapped();
    bool on_configure(GdkEventConfigure* event);
    void on_page_switched(Gtk::Widget* page);
    bool on_key(GdkEventKey* event);
    void on_window_state(GdkWindowState state);
    // Returns true when the window may close.
    bool on_close_request();
    // Saves the options in force; says what went wrong, in a message box when
    // one can be shown.
    void save_settings(bool ask);
    // Whether a clipboard manager keeps what was copied once the program ends.
    bool clipboard_outlives_program();

    Glib::RefPtr<Gtk::Builder> builder_;
    SettingsFile settings_;
    Run run_;
    Gtk::Notebook& pages_;
    ExperimentPage experiment_;
    DataPage data_;
    OptionsPage options_;
    AboutPage about_;
    std::vector<sigc::connection> connections_;
    sigc::connection notices_idle_;
    bool timing_checked_ = false;
    bool full_screen_ = false;
};

}  // namespace velantis
