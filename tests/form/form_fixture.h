// Test support for the window under a real X server: the main loop, real X
// input through XTest, and a fresh main window per test.
#pragma once

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>

#include "app/experiment/display_timing.h"
#include "app/main_window.h"
#include "app/run/instructions.h"
#include "tests/support/monotonic_clock.h"
#include "tests/support/window_test_view.h"

namespace velantis::testing {

// Runs the main loop for the given time.
void pump(int milliseconds);
// Runs the main loop until the condition holds or the time is up.
bool pump_until(const std::function<bool()>& condition, int timeout_ms = 5000);
// Runs the main loop until this program has handled every event the X server
// made before the call (the real input made so far among them), and every
// callback that handling left for the loop's idle time. False when that did
// not happen in time.
bool settle_events(int timeout_ms = 5000);
// Runs the main loop until the widget is on screen and its window has laid
// out every size change queued before the call. False when that did not
// happen in time.
bool finish_layout(Gtk::Widget& widget, int timeout_ms = 5000);

// The middle of a widget in root-window coordinates.
Gdk::Point screen_centre(Gtk::Widget& widget);

// Real X input through the XTest extension. Moving the pointer, clicking and
// tapping a key return once the program has handled what they made; a press
// or a release alone returns at once, with the moment just before it was
// handed to the X server (the event happened at or after that moment).
void move_pointer(int x, int y);
Micros press_button(unsigned button);
// How many buttons the X server's pointer has.
int pointer_button_count();
Micros release_button(unsigned button);
void click_widget(Gtk::Widget& widget, unsigned button = 1);

// A button the test pressed (press_button), let go again should the test end
// early, so that the X server's pointer is free for the tests after it.
class HeldButton {
  public:
    explicit HeldButton(unsigned button) : button_(button) {}
    ~HeldButton() { release(); }
    HeldButton(const HeldButton&) = delete;
    HeldButton& operator=(const HeldButton&) = delete;
    void release() {
        if (held_) release_button(button_);
        held_ = false;
    }

  private:
    unsigned button_;
    bool held_ = true;
};
void press_key(unsigned keysym);
void release_key(unsigned keysym);
void tap_key(unsigned keysym, unsigned modifier_keysym = 0);
void type_text(const std::string& digits_and_letters);

// What another X client reads from the clipboard (xclip), with the main loop
// running so that this process can answer as the clipboard's owner.
std::string read_clipboard_from_another_client();
// The pixel at a root-window position, read back from the X server.
struct Pixel {
    int r, g, b;
};
Pixel screen_pixel(int x, int y);

// The settings file of the test program.
std::string settings_path();
void write_settings(const std::string& content);
void remove_settings();
// The home folder the tests run with (a temporary one of their own).
std::string& test_home();
// Makes a file manager of the tests' own the home's program for folders: it
// notes each address it is asked to open as a line of HOME/opened.
void install_file_manager(const std::string& home);

// Answers every modal message dialog that shows: records its text and
// responds with `respond_with`.
struct DialogWatch {
    int dialogs_seen = 0;
    std::string last_text;
    std::string last_secondary_text;
    // Gtk::RESPONSE_CANCEL or an answer of app/dialog_answers.h; 0 gives
    // Gtk::RESPONSE_OK, the answer of a message that only informs.
    int respond_with = 0;
    sigc::connection connection;
    void start();
    ~DialogWatch() { connection.disconnect(); }
};

class FormTest : public ::testing::Test {
  protected:
    // Settings file content written before the window is created.
    virtual std::string initial_settings() const { return {}; }
    // Lays the settings file out before the window is created.
    virtual void prepare_settings();
    void SetUp() override;
    void TearDown() override;
    MainWindow& window() { return *window_; }
    WindowTestView& view() { return *view_; }
    // The run's recorded trials so far.
    int recorded() const { return static_cast<int>(view_->run().trials().size()); }
    // A left press on the black field, away from the scene's pictures; the
    // moment just before it was handed to the X server.
    Micros press_on_field();
    // Returns once the window has handled every input event made so far, and
    // what that handling left for the main loop's idle time.
    void settle_input();
    // A whole trial: hold until the disc shows, release after `hold_ms`, then
    // the right button after `second_ms`.
    void run_trial(int hold_ms, int second_ms);
    // The window is maximised, has handled the window manager's last resize,
    // and the scene is placed for that size.
    bool laid_out_maximised();
    // Chooses a folder in the desktop's folder chooser (a file chooser dialog
    // where no portal runs), as a user would with the Options page's Choose
    // button (the page must be in front).
    void choose_folder(const std::string& folder);
    // The window and the X server agree on its size, and the scene is
    // placed for that size.
    bool scene_placed_for_window();
    std::unique_ptr<MainWindow> window_;
    DisplayTiming* timing_ = nullptr;  // the window's timing, which it owns
    std::unique_ptr<WindowTestView> view_;
};

}  // namespace velantis::testing
