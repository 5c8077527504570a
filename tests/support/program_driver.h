// Drives the built velantis program from outside, as a participant and an
// experimenter would: a copy of the program in a folder of its own, real X
// input through XTest, the screen read back pixel by pixel, the clipboard read
// by another X client, and the window closed the way a window manager does.
// Every wait watches something the program shows (a pixel, a window, its
// process) until a deadline.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/monotonic_clock.h"
#include "tests/support/program_process.h"
#include "tests/support/screen.h"
#include "tests/support/x_input.h"
#include "tests/support/x_windows.h"

namespace velantis::testing {

using std::chrono::milliseconds;

enum class Button : unsigned { Left = 1, Middle = 2, Right = 3 };

// The pages of the notebook, in the order of their tabs.
enum class Page { Experiment = 0, Data = 1, Options = 2, About = 3 };

// The buttons of the question asked when recorded trials were not copied.
enum class DialogAnswer {
    DefaultButton,  // the Return key
    Cancel,
    Discard,
    CopyFirst,
};

class ProgramDriver {
  public:
    // A copy of `program` in a folder of its own (see ProgramProcess); opens the X connections the
    // driver reads and types through. DISPLAY must name a server with the XTest extension.
    explicit ProgramDriver(const std::filesystem::path& program, const std::string& subfolder = {});
    ProgramDriver(const ProgramDriver&) = delete;
    ProgramDriver& operator=(const ProgramDriver&) = delete;

    // --- The program's folder -------------------------------------------------------------
    const std::filesystem::path& folder() const { return process_.folder(); }
    std::filesystem::path program_path() const { return process_.program_path(); }
    std::filesystem::path settings_path() const { return process_.settings_path(); }
    void write_settings(std::string_view content) const { process_.write_settings(content); }
    std::optional<std::string> read_settings() const { return process_.read_settings(); }
    std::string log() const { return process_.log(); }
    pid_t pid() const { return process_.pid(); }
    // A variable of the program's environment from its next start on (see ProgramProcess).
    void set_environment(const std::string& name, const std::string& value) {
        process_.set_environment(name, value);
    }

    // --- Running --------------------------------------------------------------------------
    // Launches the program and waits until its window is mapped, maximised, as large as the
    // window manager's work area allows, and painted with the Experiment page in front. Throws
    // with the program's output when that does not happen in time or the program ends first.
    void start(milliseconds timeout = milliseconds(30000));
    bool running() { return process_.running(); }
    // The main window (valid after start).
    WindowId window() const { return window_; }
    // F11 on the Experiment page, which must be in front: waits until the window manager has put
    // the window on the whole screen and the program has drawn its black field over all of it (no
    // tab strip), and takes up the new geometry. Throws with the program's output otherwise.
    void enter_full_screen(milliseconds timeout = milliseconds(5000));
    // After the program has left full screen (it does for any page but the Experiment page): waits
    // until the window is back at its maximised place and takes up that geometry again.
    void wait_for_maximised(milliseconds timeout = milliseconds(5000));
    // Sends WM_DELETE_WINDOW to the main window, as a window manager's close button does.
    void request_close();
    // Waits for the program to end and returns its exit status; when it does not end in time it is
    // killed and std::runtime_error is thrown.
    int wait_for_exit(milliseconds timeout = milliseconds(5000));
    // request_close, then wait_for_exit.
    int close(milliseconds timeout = milliseconds(5000));

    // Gives the main window the keyboard focus and waits until the server has it there.
    void focus_main_window(milliseconds timeout = milliseconds(3000)) {
        give_focus(window_, timeout, "the main window");
    }

    // A modal dialog of the program (a window of its own that is transient for another).
    bool dialog_open();
    bool wait_for_dialog(milliseconds timeout);
    bool wait_for_no_dialog(milliseconds timeout);
    // Gives the dialog the keyboard focus, waits until the server has it there, and presses the
    // key of the answer.
    void answer_dialog(DialogAnswer answer, milliseconds timeout = milliseconds(3000));

    // --- Geometry (valid after start) ------------------------------------------------------
    // The window's client size W x H, from which the program places its scene.
    int width() const { return window_area_.width; }
    int height() const { return window_area_.height; }
    // A point given in the coordinates of the black field (and of the page area, whose top left
    // corner is the field's).
    ScreenPoint field_point(int x, int y) const { return ScreenPoint{field_.x + x, field_.y + y}; }
    // The centre of the fixation point and of the disc: field (W / 2, H / 2).
    ScreenPoint disc_centre() const { return field_point(width() / 2, height() / 2); }
    // Inside the disc and outside the fixation point.
    ScreenPoint disc_sample() const;
    // On the black field, clear of the instructions, the fixation point and the disc.
    ScreenPoint press_point() const { return field_point(width() / 4, height() * 3 / 4); }
    // The first line of the instructions, which tells the trial's state: the opening text, the
    // waiting one, a result, an early release.
    ScreenRect instructions_area() const;
    // Black on the Experiment page, light on the others (the Data page's row of buttons).
    ScreenPoint page_mark() const { return field_point(width() - 12, 12); }

    // --- The screen ------------------------------------------------------------------------
    Rgb pixel(ScreenPoint point) const { return screen_.pixel(point); }
    Image picture(const ScreenRect& area) const { return screen_.grab(area); }
    // The mean time of one pixel read, over `samples` reads.
    std::chrono::nanoseconds pixel_read_time(int samples) const;
    // Reads the pixel until the condition holds; returns when it was seen, none on timeout.
    std::optional<Micros> wait_for_pixel(ScreenPoint point, const std::function<bool(Rgb)>& condition,
                                         milliseconds timeout) const;
    // Whether the condition held at every read of the pixel for the whole duration.
    bool pixel_stays(ScreenPoint point, const std::function<bool(Rgb)>& condition,
                     milliseconds duration) const;
    // Reads the area until it differs from `before`; returns when it was seen, none on timeout.
    std::optional<Micros> wait_for_change(const ScreenRect& area, const Image& before,
                                          milliseconds timeout) const;
    // The page whose tab carries the notebook's mark of the current tab; none when the tab strip
    // does not show four tabs with one marked.
    std::optional<Page> page_in_front() const;
    // From the page area alone: the Experiment page is black up to its top right corner, every
    // other page is light there.
    bool data_page_in_front() const;
    bool experiment_page_in_front() const;
    // Until the tab of `page` is marked and, for the Experiment and Data pages, the page is drawn.
    bool wait_for_page(Page page, milliseconds timeout) const;

    // --- Input -----------------------------------------------------------------------------
    XInput& input() { return input_; }
    // Returns once the server has the pointer there.
    void move_pointer(ScreenPoint point) { input_.move_pointer(point.x, point.y); }
    // Each returns the moment just before the event was handed to the X server.
    Micros press(Button button) { return input_.press(static_cast<unsigned>(button)); }
    Micros release(Button button) { return input_.release(static_cast<unsigned>(button)); }
    // Moves there, presses, holds the button as a hand does for a click, releases.
    void click(ScreenPoint point, Button button = Button::Left);
    // Clicks the tab of the page and waits until the page is in front. The tab labels are found on
    // screen, so the theme's font and padding do not matter.
    void show_page(Page page, milliseconds timeout = milliseconds(3000));

    // --- Data page and clipboard -----------------------------------------------------------
    // The buttons of the Data page's top row as drawn, left to right ("Start new measurement",
    // "Copy data to clipboard"): each a rectangle framed by the theme's border, found on screen,
    // so that a window laid out at a higher resolution or another font is read as it is. Empty
    // when the page shows no such row; throws when the Data page is not in front.
    std::vector<ScreenRect> data_page_buttons() const;
    // Clicks "Copy data to clipboard" (the Data page must be in front) in the middle of where it is
    // drawn, and waits until the program has taken the clipboard: the driver takes it first, so
    // that the copy shows as a new owner.
    void click_copy_button(milliseconds timeout = milliseconds(3000));
    // The text on the CLIPBOARD selection, read by xclip.
    std::string clipboard_text() const;

  private:
    struct TabLabel {
        int left = 0;  // columns of the tab strip
        int right = 0;
        int middle_row = 0;
    };
    struct TabStrip {
        std::vector<TabLabel> labels;
        std::optional<Page> marked;
    };

    void find_main_window(Micros deadline);
    void give_focus(WindowId window, milliseconds timeout, const std::string& what);
    void wait_until_painted(Micros deadline);
    bool locate_field();
    TabStrip read_tab_strip() const;
    WindowId find_dialog();

    ProgramProcess process_;
    XInput input_;
    Screen screen_;
    XWindows windows_;
    WindowId window_ = 0;
    ScreenRect window_area_;  // the main window's inside, on the root window
    ScreenPoint field_;       // the page area's top left corner, on the root window
    // The two above while the window was maximised, kept while it is on the whole screen.
    ScreenRect maximised_area_;
    ScreenPoint maximised_field_;
};

}  // namespace velantis::testing
