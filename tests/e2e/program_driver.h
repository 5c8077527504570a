// Drives the built velantis program from outside, as a participant and an
// experimenter would: a copy of the program in a folder of its own, real X
// input through XTest, the screen read back pixel by pixel, the clipboard read
// by another X client, and the window closed the way a window manager does.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velantis::e2e {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;

    bool operator==(const Rgb&) const = default;
    bool is_black() const { return red == 0 && green == 0 && blue == 0; }
};
std::ostream& operator<<(std::ostream& out, const Rgb& colour);

// A point on the root window.
struct ScreenPoint {
    int x = 0;
    int y = 0;
};

enum class Button : unsigned { Left = 1, Middle = 2, Right = 3 };

// The buttons of the question asked when recorded trials were not copied.
enum class DialogAnswer {
    DefaultButton,  // the Return key
    Cancel,
    Discard,
    CopyFirst,
};

class ProgramDriver {
  public:
    // Copies `program`, as a file named "velantis", into a folder of its own (named `subfolder`,
    // or "program" when none is given) inside a fresh temporary folder, which also takes the
    // program's output. Opens an X connection of its own (DISPLAY must name a server with
    // the XTest extension).
    explicit ProgramDriver(const std::filesystem::path& program, const std::string& subfolder = {});
    // Kills the program if it still runs and removes the temporary folder.
    ~ProgramDriver();
    ProgramDriver(const ProgramDriver&) = delete;
    ProgramDriver& operator=(const ProgramDriver&) = delete;

    // --- The program's folder -------------------------------------------------------------
    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path program_path() const { return folder_ / "velantis"; }
    std::filesystem::path settings_path() const { return folder_ / "velantis.ini"; }
    void write_settings(std::string_view content) const;
    // The settings file's bytes; nullopt when there is no such file.
    std::optional<std::string> read_settings() const;
    // What the program wrote to its standard output and error.
    std::string log() const;

    // --- Running --------------------------------------------------------------------------
    // Launches the program and waits until its window is mapped, maximised, of a stable size
    // and painted, and the black field has been found. Throws when that does not happen in time
    // or the program ends first.
    void start(milliseconds timeout = milliseconds(10000));
    bool running();
    // Sends WM_DELETE_WINDOW to the main window, as a window manager's close button does.
    void request_close();
    // Waits for the program to end and returns its exit status. When it does not end in time it
    // is killed and std::runtime_error is thrown.
    int wait_for_exit(milliseconds timeout = milliseconds(5000));
    // request_close, then wait_for_exit.
    int close(milliseconds timeout = milliseconds(5000));

    // A modal dialog of the program (a window of its own that is transient for another).
    bool dialog_open();
    bool wait_for_dialog(milliseconds timeout);
    bool wait_for_no_dialog(milliseconds timeout);
    // Gives the dialog the keyboard focus and presses the key of the answer.
    void answer_dialog(DialogAnswer answer);

    // --- Geometry (valid after start) ------------------------------------------------------
    // The window's client size W x H, from which the program places its scene.
    int width() const { return width_; }
    int height() const { return height_; }
    // A point given in the coordinates of the black field (and of the page area, whose top left
    // corner is the field's).
    ScreenPoint field_point(int x, int y) const;
    // The centre of the fixation point and of the disc: field (W / 2, H / 2).
    ScreenPoint disc_centre() const { return field_point(width_ / 2, height_ / 2); }

    // --- The screen ------------------------------------------------------------------------
    Rgb pixel(ScreenPoint point) const;
    // The mean time of one pixel read, over `samples` reads.
    std::chrono::nanoseconds pixel_read_time(int samples) const;
    // Reads the pixel until the condition holds; returns when it was seen, nullopt on timeout.
    std::optional<Clock::time_point> wait_for_pixel(ScreenPoint point,
                                                    const std::function<bool(Rgb)>& condition,
                                                    milliseconds timeout) const;
    // Whether the condition held at every read of the pixel for the whole duration.
    bool pixel_stays(ScreenPoint point, const std::function<bool(Rgb)>& condition,
                     milliseconds duration) const;
    // The Experiment page is black up to its top right corner; every other page is light there.
    bool data_page_in_front() const;
    bool experiment_page_in_front() const;

    // --- Input -----------------------------------------------------------------------------
    void move_pointer(ScreenPoint point);
    // Each returns the moment just before the event was handed to the X server.
    Clock::time_point press(Button button);
    Clock::time_point release(Button button);
    void click(ScreenPoint point, Button button = Button::Left);
    // Clicks the tab of a page: 0 Experiment, 1 Data, 2 Options, 3 About. The tab labels are
    // found on screen, so the theme's font and padding do not matter.
    void show_page(int index);

    // --- Data page and clipboard -----------------------------------------------------------
    // Clicks "Copy data to clipboard" (the Data page must be in front) and waits until the
    // clipboard has an owner.
    void click_copy_button();
    // The text on the CLIPBOARD selection, read by xclip.
    std::string clipboard_text() const;

  private:
    struct XConnection;
    struct Image {
        int width = 0;
        int height = 0;
        std::vector<Rgb> pixels;
        Rgb at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
    };

    Image grab(int x, int y, int width, int height) const;
    std::vector<unsigned long> find_program_windows(bool transient) const;
    bool is_maximised(unsigned long window) const;
    void locate_field();
    void send_key(unsigned long keysym, unsigned long modifier_keysym);
    void fail_with_log(const std::string& what);

    std::filesystem::path root_;    // the temporary folder, removed at the end
    std::filesystem::path folder_;  // where the program copy lies, inside root_
    std::unique_ptr<XConnection> x_;
    pid_t pid_ = -1;
    std::optional<int> exit_status_;
    unsigned long window_ = 0;
    int window_x_ = 0;
    int window_y_ = 0;
    int width_ = 0;
    int height_ = 0;
    int field_x_ = 0;
    int field_y_ = 0;
};

}  // namespace velantis::e2e
