// The run's data file and its folder as the Data page shows them: where the
// run is kept, the wait for the writer before a question or a close, and the
// folder opened in the desktop's file manager.
#include <gtkmm.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>

#include "app/data/data_page.h"
#include "app/run/data_folder_option.h"
#include "platform/gtk_util.h"
#include "platform/text/text_file.h"
#include "platform/text/utf8_repair.h"

namespace velantis {

void DataPage::open_run_file() {
    recorder_.open_run(std::time(nullptr), run_.options());
    show_file_state();
}

void DataPage::follow_options() {
    const Options& options = run_.options();
    recorder_.set_options(options);
    recorder_.set_folder(data_folder_in_force(options));
    show_file_state();
}

// Where the run is kept, or plainly that it is not and why (said here, once,
// not at every trial), as far as the writer has gone.
void DataPage::show_file_state() {
    const BackgroundRecorder::State state = recorder_.state();
    if (!state.failure.empty()) {
        data_file_label_.set_text(utf8_repaired("This run is not being saved to a file. " + state.failure +
                                                " The trials are in the table: copy them before you close."));
    } else if (state.file_path) {
        // Where the run went when it could not go where it was meant to.
        data_file_label_.set_text(
            utf8_repaired(state.notice.empty() ? "Data file: " + *state.file_path : state.notice));
    } else {
        data_file_label_.set_text("The run's data file is made in " + utf8_repaired(recorder_.folder()) +
                                  " at its first trial.");
    }
}

bool DataPage::run_is_in_its_file(WriterWait wait) {
    recorder_.check_file();
    const bool caught_up = catch_up(wait);
    show_file_state();
    const BackgroundRecorder::State state = recorder_.state();
    return caught_up && state.file_path && state.failure.empty() &&
           state.trials_in_file == recorder_.trials_recorded();
}

int DataPage::trials_in_no_file(WriterWait wait) {
    if (run_is_in_its_file(wait)) return 0;
    const BackgroundRecorder::State state = recorder_.state();
    const int in_file = state.file_path ? state.trials_in_file : 0;
    return std::max(0, recorder_.trials_recorded() - in_file);
}

bool DataPage::catch_up(WriterWait wait) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point asked = Clock::now();
    if (recorder_.wait_until_caught_up(asked + (wait == WriterWait::Brief ? kBriefWait : kQuietWait))) {
        return true;
    }
    if (wait == WriterWait::Brief) return false;
    // A slow disk (a network home, a USB stick): the wait is said, and ends
    // when the writer's news says it has caught up, or at the bound.
    const Clock::time_point until = asked + kDiskWait;
    Gtk::MessageDialog dialog(host_.window(), "Writing the run's last trials to the data file…", false,
                              Gtk::MESSAGE_INFO, Gtk::BUTTONS_NONE, true);
    dialog.set_title("Velantis");
    dialog.set_secondary_text(Glib::ustring::compose(
        "The disk is slow to take them. This message goes when they are written, or after %1 seconds.",
        std::chrono::duration_cast<std::chrono::seconds>(kDiskWait).count()));
    const auto close_when_caught_up = [this, &dialog] {
        if (recorder_.caught_up()) dialog.response(Gtk::RESPONSE_OK);
    };
    sigc::connection news = recorder_changed_.connect(close_when_caught_up);
    // The writer may have caught up since the brief wait, its news already told.
    sigc::connection first_look = Glib::signal_idle().connect([close_when_caught_up] {
        close_when_caught_up();
        return false;
    });
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    sigc::connection bound = Glib::signal_timeout().connect(
        [&dialog] {
            dialog.response(Gtk::RESPONSE_OK);
            return false;
        },
        static_cast<unsigned>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
    dialog.run();
    bound.disconnect();
    first_look.disconnect();
    news.disconnect();
    return recorder_.caught_up();
}

// Shows the data folder in the desktop's file manager; the folder is made
// first when no run has made it yet, as a run would make it.
void DataPage::open_data_folder() {
    const std::string& folder = recorder_.folder();
    if (const int error = make_private_folder(folder)) {
        show_message(
            host_.window(),
            "The data folder " + utf8_repaired(folder) + " cannot be made: " + std::strerror(error) + ".",
            Gtk::MESSAGE_ERROR);
        return;
    }
    GError* error = nullptr;
    const std::string uri = Glib::filename_to_uri(folder);
    GdkAppLaunchContext* context = gdk_display_get_app_launch_context(host_.window().get_display()->gobj());
    const gboolean opened =
        g_app_info_launch_default_for_uri(uri.c_str(), G_APP_LAUNCH_CONTEXT(context), &error);
    g_object_unref(context);
    if (!opened) {
        const std::string why = error != nullptr ? error->message : "no program opens folders";
        g_clear_error(&error);
        show_message(host_.window(),
                     "The data folder " + utf8_repaired(folder) + " could not be opened: " + why + ".",
                     Gtk::MESSAGE_ERROR);
    }
}

}  // namespace velantis
