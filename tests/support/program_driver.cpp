// The program's process, its windows, dialogs, input and the clipboard copy.
// What the driver reads on the page area lies in program_pages.cpp.
#include "tests/support/program_driver.h"

#include <X11/keysym.h>

#include <stdexcept>
#include <thread>

#include "tests/support/clipboard_reader.h"

namespace velantis::testing {

namespace {

// Between two looks at the window list or the window's state.
constexpr milliseconds kWindowPollPause(10);
// How long a click holds the button down, as a hand does.
constexpr milliseconds kClickHold(30);

// Turns an allowance into a fixed moment, so that waits in a row share it: of the 30000 ms given
// to start, a window found after 4000 leaves 26000 for the painting.
Micros deadline_after(milliseconds timeout) { return now_us() + timeout.count() * 1000; }

// Never negative: past the deadline it is 0, and poll_until then still asks its condition once.
std::chrono::microseconds left_until(Micros deadline) {
    return std::chrono::microseconds(std::max<Micros>(deadline - now_us(), 0));
}

}  // namespace

ProgramDriver::ProgramDriver(const std::filesystem::path& program, const std::string& subfolder)
    : process_(program, subfolder) {}

// --- Running ---------------------------------------------------------------------------------

void ProgramDriver::start(milliseconds timeout) {
    const Micros deadline = deadline_after(timeout);
    // find_main_window polls until this is no longer 0; an id left from an earlier run would end
    // that wait at once.
    window_ = 0;
    process_.start();
    find_main_window(deadline);
    wait_until_painted(deadline);
}

void ProgramDriver::find_main_window(Micros deadline) {
    // The main window: mapped and maximised. Dialogs carry the program's name too; the main window
    // is the one that is not transient for another.
    const auto found = poll_until(
        [this] {
            if (!running()) process_.fail_with_log("The program ended before its window was shown");
            // The loop does not stop at the first match: should several windows be maximised, the
            // last one listed is kept.
            for (const WindowId window : windows_.windows_of(pid(), false, "Velantis")) {
                if (windows_.is_maximised(window)) window_ = window;
            }
            return window_ != 0;
        },
        left_until(deadline), kWindowPollPause);
    if (!found) process_.fail_with_log("No maximised window titled \"Velantis\" appeared");

    // The window manager has given it the whole work area. The frame around it changes as it is
    // maximised, so the wanted place is worked out again at every look.
    ScreenRect wanted;
    // Declared outside the lambda so that the failure message can tell the last place seen. The
    // poll asks at least once and gives up on a missing area, so it holds a value after the wait.
    std::optional<ScreenRect> area;
    const auto placed = poll_until(
        [&] {
            wanted = windows_.maximised_client_area(window_);
            area = windows_.client_area(window_);
            if (!area) process_.fail_with_log("The program's window went away while it was being shown");
            return area->x == wanted.x && area->y == wanted.y && area->width == wanted.width &&
                   area->height == wanted.height;
        },
        left_until(deadline), kWindowPollPause);
    if (!placed) {
        process_.fail_with_log("The program's window stayed at " + std::to_string(area->width) + "x" +
                               std::to_string(area->height) + "+" + std::to_string(area->x) + "+" +
                               std::to_string(area->y) + ", not the maximised " +
                               std::to_string(wanted.width) + "x" + std::to_string(wanted.height) + "+" +
                               std::to_string(wanted.x) + "+" + std::to_string(wanted.y));
    }
    // Stored only once the window has settled: wait_until_painted, the tab clicks and the page
    // marks all work out their screen positions from it.
    window_area_ = *area;
}

void ProgramDriver::enter_full_screen(milliseconds timeout) {
    const Micros deadline = deadline_after(timeout);
    if (!experiment_page_in_front())
        throw std::runtime_error("Full screen needs the Experiment page in front");
    // F11 goes to whichever window has the keyboard focus, so this comes before the key. The
    // deadline above is already running, and time spent here shortens the waits that follow.
    give_focus(window_, timeout, "the main window");
    // Saved before the key is sent, because wait_for_maximised compares against these two and puts
    // them back instead of measuring anew.
    maximised_area_ = window_area_;
    maximised_field_ = field_;
    input_.tap_key(XK_F11);
    input_.sync();

    const ScreenRect whole = windows_.screen_area();
    std::optional<ScreenRect> area;
    const auto covers = poll_until(
        [&] {
            area = windows_.client_area(window_);
            if (!area) process_.fail_with_log("The program's window went away on its way to full screen");
            return windows_.is_full_screen(window_) && *area == whole;
        },
        left_until(deadline), kWindowPollPause);
    if (!covers) {
        process_.fail_with_log(
            "After F11 the window is " + std::string(windows_.is_full_screen(window_) ? "" : "not ") +
            "in the full-screen state and covers " + std::to_string(area->width) + "x" +
            std::to_string(area->height) + "+" + std::to_string(area->x) + "+" + std::to_string(area->y) +
            " of the " + std::to_string(whole.width) + "x" + std::to_string(whole.height) + " screen");
    }
    // Must be set before the next wait: locate_field and page_mark take the window's place and
    // size from it.
    window_area_ = whole;
    // Drawn at the new size: the field from the window's top edge, where the tab strip was, to its
    // bottom right corner.
    const int strip_height = maximised_field_.y - maximised_area_.y;
    // Three pixels in from the far edges: on a 1920x1080 screen at (0, 0) this is (1917, 1077).
    const ScreenPoint corner{whole.x + whole.width - 3, whole.y + whole.height - 3};
    const auto painted = poll_until(
        [&] {
            // locate_field comes first because it renews `field_`, which the other checks use.
            // With the maximised window at y 30 and its field at 70 the strip was 40 high, so the
            // field must now begin less than 40 rows below the screen's top.
            return locate_field() && field_.y - whole.y < strip_height && pixel(corner).is_black() &&
                   experiment_page_in_front();
        },
        left_until(deadline), kWindowPollPause);
    if (!painted) process_.fail_with_log("The full-screen window did not show the black field all over");
}

// Needs an earlier enter_full_screen, which saved the place compared here. Only the window's state
// and geometry are watched, not what is drawn in it; show_page or wait_for_page tells when a page
// is up.
void ProgramDriver::wait_for_maximised(milliseconds timeout) {
    const auto back = poll_until(
        [&] {
            const std::optional<ScreenRect> area = windows_.client_area(window_);
            if (!area)
                process_.fail_with_log("The program's window went away on its way back from full screen");
            return !windows_.is_full_screen(window_) && *area == maximised_area_;
        },
        timeout, kWindowPollPause);
    if (!back) process_.fail_with_log("The window did not come back to its maximised place");
    // Both go back together: read_tab_strip takes the strip's height from the difference of their
    // tops and throws when that is not positive.
    window_area_ = maximised_area_;
    field_ = maximised_field_;
}

void ProgramDriver::request_close() {
    if (window_ == 0) throw std::runtime_error("The program has no window to close");
    windows_.request_close(window_);
}

int ProgramDriver::wait_for_exit(milliseconds timeout) {
    const int status = process_.wait_for_exit(timeout);
    // With the id cleared, a later request_close throws instead of addressing a window that is
    // gone.
    window_ = 0;
    return status;
}

// Answers no dialog: where the program asks a question before it ends, call request_close,
// answer_dialog and wait_for_exit one by one.
int ProgramDriver::close(milliseconds timeout) {
    request_close();
    return wait_for_exit(timeout);
}

// --- Dialogs ---------------------------------------------------------------------------------

bool ProgramDriver::dialog_open() { return !windows_.windows_of(pid(), true).empty(); }

// The poll also stops when the program ends, so as not to sit out the timeout; the last running()
// turns that case into false.
bool ProgramDriver::wait_for_dialog(milliseconds timeout) {
    return poll_until([this] { return !running() || dialog_open(); }, timeout, kWindowPollPause) && running();
}

// A program that has ended shows no dialog either, so the result is true then too and does not
// prove that it still runs.
bool ProgramDriver::wait_for_no_dialog(milliseconds timeout) {
    return poll_until([this] { return !running() || !dialog_open(); }, timeout, kWindowPollPause).has_value();
}

WindowId ProgramDriver::find_dialog() {
    const std::vector<WindowId> dialogs = windows_.windows_of(pid(), true);
    if (dialogs.empty()) throw std::runtime_error("The program shows no dialog to answer");
    return dialogs.front();
}

// Each round looks first and asks afterwards, so a request is confirmed by the next look, about 10
// ms later. A window that already has the focus is not asked for again.
void ProgramDriver::give_focus(WindowId window, milliseconds timeout, const std::string& what) {
    // The window manager may still be handing the focus around a new window: ask until the server
    // has it on the window.
    const auto focused = poll_until(
        [&] {
            if (windows_.input_focus() == window) return true;
            windows_.focus(window);
            return false;
        },
        timeout, kWindowPollPause);
    if (!focused) throw std::runtime_error("Cannot give " + what + " the keyboard focus");
}

// The dialog must be open already, since find_dialog throws at once when there is none: call
// wait_for_dialog first. It returns after the key is sent, without waiting for the dialog to
// close.
void ProgramDriver::answer_dialog(DialogAnswer answer, milliseconds timeout) {
    give_focus(find_dialog(), timeout, "the dialog");
    switch (answer) {
        case DialogAnswer::DefaultButton:
            input_.tap_key(XK_Return);
            break;
        case DialogAnswer::Cancel:
            // These answers go by a letter with Alt, not by the button's position, so they depend
            // on the dialog's mnemonics. CopyFirst uses the letter o, as c belongs to Cancel.
            input_.tap_key(XK_c, XK_Alt_L);
            break;
        case DialogAnswer::Discard:
            input_.tap_key(XK_d, XK_Alt_L);
            break;
        case DialogAnswer::CopyFirst:
            input_.tap_key(XK_o, XK_Alt_L);
            break;
    }
    input_.sync();
}

// --- Input -----------------------------------------------------------------------------------

void ProgramDriver::click(ScreenPoint point, Button button) {
    // Returns only when the server has the pointer there, so the press cannot land at the old
    // position.
    move_pointer(point);
    press(button);
    std::this_thread::sleep_for(kClickHold);
    release(button);
    input_.sync();
}

void ProgramDriver::show_page(Page page, milliseconds timeout) {
    const TabStrip strip = read_tab_strip();
    if (strip.labels.size() != 4) {
        throw std::runtime_error("Expected the four tab labels on screen, found " +
                                 std::to_string(strip.labels.size()));
    }
    // The page's number is the index of its label from the left, so the order of the Page values
    // must match the order of the tabs.
    const TabLabel& label = strip.labels[static_cast<std::size_t>(page)];
    // Label columns and rows count from the window's corner: with the window at (0, 30), a label
    // from column 100 to 160 with middle row 18 is clicked at (130, 48).
    click(ScreenPoint{window_area_.x + (label.left + label.right) / 2, window_area_.y + label.middle_row});
    if (!wait_for_page(page, timeout)) {
        throw std::runtime_error("Page " + std::to_string(static_cast<int>(page)) +
                                 " did not come to the front after a click on its tab");
    }
}

// --- Data page and clipboard -----------------------------------------------------------------

void ProgramDriver::click_copy_button(milliseconds timeout) {
    if (!data_page_in_front()) throw std::runtime_error("The Data page is not in front: cannot copy");
    const std::vector<ScreenRect> buttons = data_page_buttons();
    if (buttons.size() != 2) {
        const std::string found = std::to_string(buttons.size());
        throw std::runtime_error(
            "Expected the buttons \"Start new measurement\" and \"Copy data to clipboard\" "
            "side by side at the top of the Data page, found " +
            found);
    }
    const ScreenRect& copy = buttons[1];
    // Taken after the button is found and before the click. If the program still owned the
    // clipboard from an earlier copy, the wait below would end at once without a new copy.
    windows_.take_clipboard();
    click(ScreenPoint{copy.x + copy.width / 2, copy.y + copy.height / 2});
    const auto taken = poll_until(
        [this] {
            const WindowId owner = windows_.clipboard_owner();
            // Owner 0 means that nobody holds the selection, which must not count as a copy. Any
            // owner other than the driver ends the wait; whether it is the program is not checked.
            return owner != 0 && !windows_.owns_clipboard();
        },
        timeout, kWindowPollPause);
    if (!taken) {
        // Asks for the owner again to tell the two failures apart: the selection was dropped, or
        // the driver still holds it.
        throw std::runtime_error(windows_.clipboard_owner() == 0
                                     ? "The clipboard was left without an owner after the copy click"
                                     : "Nobody took the clipboard after the copy click");
    }
}

// Does not wait for a copy, so call it after click_copy_button has returned.
std::string ProgramDriver::clipboard_text() const { return read_clipboard(); }

}  // namespace velantis::testing
