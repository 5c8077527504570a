/*
 * Runs a private copy of a program in a temporary folder and works it through the X server:
 * pointer, button and key events go in through XTest, and results come back as screen pixels,
 * window properties, files and clipboard text. start() has to come before the window, page and
 * pixel work. It finds the main window, waits for its geometry to settle and lets locate_field()
 * fix the page origin, on which field_point() and with it the page clicks and page checks rest.
 * pid_ and exit_status_ together hold the child's state, and running() updates them when it reaps
 * the child. Failures are thrown as std::runtime_error, during startup often with the program's
 * output attached.
 */
#include "tests/e2e/program_driver.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <thread>

// X11 last: its headers define macros such as None, Status and Bool.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

// POSIX leaves this variable for the program to declare. It hands xclip the same environment,
// DISPLAY included.
extern char** environ;

namespace velantis::e2e {

namespace {

namespace fs = std::filesystem;

// The tab labels are separated by the tabs' padding; letters of one label are closer.
constexpr int kTabLabelGap = 12;
// Pause between two reads of a watched pixel: short enough to time the disc to a millisecond,
// long enough to leave the X server and the program the processor.
constexpr std::chrono::microseconds kPollPause(1000);

// Xlib reports protocol errors through a handler that ends the process by default; the
// driver checks for them where they matter instead.
int g_last_x_error = 0;
// Errors arrive asynchronously and only the last one is kept. A caller that wants to know about
// its own request sets g_last_x_error to 0, sends the request and calls XSync() before reading it,
// as answer_dialog() does. Xlib ignores the return value.
int record_x_error(Display*, XErrorEvent* event) {
    g_last_x_error = event->error_code;
    return 0;
}

// An empty file gives an empty string; only a file that cannot be opened throws.
std::string read_whole_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("Cannot open " + path.string() + " for reading");
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

// Reads what a child writes into `fd` until it closes it or the time is up.
bool read_until_eof(int fd, std::string& out, Clock::time_point deadline) {
    std::array<char, 4096> buffer{};
    for (;;) {
        // The deadline is absolute, so the remaining time is worked out again on each round and
        // slow trickles of data cannot extend it. The cast rounds down: 0.4 ms left becomes 0 and
        // counts as time up.
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd pfd{fd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        // Zero means that poll ran out of time, a negative value that it failed; both are reported
        // as incomplete.
        if (ready <= 0) return false;
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        // A read of 0 bytes comes once the last write end is closed. A read error also ends the
        // loop with true, so the caller still has to look at the child's exit status.
        if (n <= 0) return true;
        out.append(buffer.data(), static_cast<std::size_t>(n));
    }
}

// Owns both ends of a pipe and closes them on leaving the scope, also when an exception passes
// through. Copying is deleted because two owners would close the same descriptors.
class Pipe {
  public:
    Pipe() {
        // O_CLOEXEC keeps these descriptors out of a spawned program. The copies made by dup2 do
        // not carry the flag, so the child holds the pipe only as its standard output or error.
        if (::pipe2(fds_.data(), O_CLOEXEC) != 0) {
            throw std::runtime_error(std::string("Cannot create a pipe: ") + std::strerror(errno));
        }
    }
    ~Pipe() {
        close_read();
        close_write();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    int read_end() const { return fds_[0]; }
    int write_end() const { return fds_[1]; }
    void close_read() { close_fd(fds_[0]); }
    void close_write() { close_fd(fds_[1]); }

  private:
    // The -1 marks the end as closed, so an early close_write() followed by the destructor does
    // not close a number that may meanwhile belong to another file.
    static void close_fd(int& fd) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    std::array<int, 2> fds_{-1, -1};
};

}  // namespace

std::ostream& operator<<(std::ostream& out, const Rgb& colour) {
    // Widened to int because a stream prints a byte-sized integer as a character, not as a number.
    return out << "rgb(" << int{colour.red} << ", " << int{colour.green} << ", " << int{colour.blue} << ")";
}

// Holds the display connection and the atoms, which are interned once so that later window checks
// need no round trip for the names. The reading methods copy what Xlib returns and free its
// buffer, so callers own plain C++ values.
struct ProgramDriver::XConnection {
    Display* display = nullptr;
    Window root = 0;
    Atom wm_protocols = 0;
    Atom wm_delete_window = 0;
    Atom net_wm_name = 0;
    Atom net_wm_pid = 0;
    Atom net_wm_state = 0;
    Atom maximized_vert = 0;
    Atom maximized_horz = 0;
    Atom utf8_string = 0;
    Atom clipboard = 0;

    XConnection() {
        display = XOpenDisplay(nullptr);
        if (display == nullptr) throw std::runtime_error("Cannot open the X display (is DISPLAY set?)");
        // The handler applies to the whole process. It matters here because a window can vanish
        // between being listed and being queried, and the default handler would end the test
        // process on that error.
        XSetErrorHandler(record_x_error);
        int event_base = 0;
        int error_base = 0;
        int major = 0;
        int minor = 0;
        if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
            // The destructor does not run for an object whose constructor throws, so the
            // connection is closed by hand.
            XCloseDisplay(display);
            throw std::runtime_error("The X server has no XTest extension");
        }
        root = DefaultRootWindow(display);
        // False asks the server to create the atom if it does not exist yet, so the comparisons
        // work even when no other client has used the name.
        wm_protocols = XInternAtom(display, "WM_PROTOCOLS", False);
        wm_delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
        net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
        net_wm_pid = XInternAtom(display, "_NET_WM_PID", False);
        net_wm_state = XInternAtom(display, "_NET_WM_STATE", False);
        maximized_vert = XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_VERT", False);
        maximized_horz = XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
        utf8_string = XInternAtom(display, "UTF8_STRING", False);
        clipboard = XInternAtom(display, "CLIPBOARD", False);
    }
    ~XConnection() { XCloseDisplay(display); }
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    // The items of a window property of 32-bit format (CARDINAL, ATOM, WINDOW).
    std::vector<unsigned long> long_property(Window window, Atom property, Atom type) const {
        Atom actual_type = 0;
        int actual_format = 0;
        unsigned long count = 0;
        unsigned long bytes_after = 0;
        unsigned char* data = nullptr;
        std::vector<unsigned long> items;
        // The length is counted in 32-bit units, so 1024 reads up to 4096 bytes; anything beyond
        // that is not fetched. A missing property gives no data and thus an empty list.
        if (XGetWindowProperty(display, window, property, 0, 1024, False, type, &actual_type, &actual_format,
                               &count, &bytes_after, &data) == Success &&
            data != nullptr) {
            // Xlib delivers items of 32-bit format as an array of long, which takes 8 bytes each
            // on 64-bit Linux. Reading them as 32-bit integers would give wrong values from the
            // second item on.
            if (actual_format == 32) {
                const auto* values = reinterpret_cast<const unsigned long*>(data);
                items.assign(values, values + count);
            }
            XFree(data);
        }
        return items;
    }

    // Returns nullopt when the property is missing or the request fails. The length comes from the
    // item count, not from a terminating zero.
    std::optional<std::string> utf8_property(Window window, Atom property) const {
        Atom actual_type = 0;
        int actual_format = 0;
        unsigned long count = 0;
        unsigned long bytes_after = 0;
        unsigned char* data = nullptr;
        std::optional<std::string> text;
        if (XGetWindowProperty(display, window, property, 0, 1024, False, utf8_string, &actual_type,
                               &actual_format, &count, &bytes_after, &data) == Success &&
            data != nullptr) {
            if (actual_format == 8) text = std::string(reinterpret_cast<const char*>(data), count);
            XFree(data);
        }
        return text;
    }

    // Prefers the UTF-8 title and falls back to the older WM_NAME property when that one is
    // missing.
    std::optional<std::string> wm_name(Window window) const {
        if (auto name = utf8_property(window, net_wm_name)) return name;
        char* name = nullptr;
        std::optional<std::string> text;
        if (XFetchName(display, window, &name) != 0 && name != nullptr) {
            text = std::string(name);
            XFree(name);
        }
        return text;
    }

    // The list is a snapshot: a window in it may be gone by the time it is used. A window without
    // children, or one that no longer exists, gives an empty list.
    std::vector<Window> children(Window window) const {
        Window root_return = 0;
        Window parent_return = 0;
        Window* list = nullptr;
        unsigned int count = 0;
        std::vector<Window> result;
        if (XQueryTree(display, window, &root_return, &parent_return, &list, &count) != 0 &&
            list != nullptr) {
            result.assign(list, list + count);
            XFree(list);
        }
        return result;
    }
};

// Prepares the folder, the program copy and the X connection but starts nothing, so settings can
// be written before start().
ProgramDriver::ProgramDriver(const fs::path& program, const std::string& subfolder) {
    if (!fs::is_regular_file(program)) throw std::runtime_error("No program file at " + program.string());
    std::string pattern = (fs::temp_directory_path() / "velantis-e2e-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so the same string is first the pattern and
    // then the path of the new folder.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("Cannot create a temporary folder: " + std::string(std::strerror(errno)));
    }
    root_ = pattern;
    // From here on the folder exists. The destructor would not run if a later step threw, so the
    // handler has to remove the folder itself.
    try {
        // The program gets a folder of its own, so that every file in it is the program's.
        folder_ = root_ / (subfolder.empty() ? std::string("program") : subfolder);
        fs::create_directories(folder_);
        fs::copy_file(program, program_path(), fs::copy_options::overwrite_existing);
        // Adds to the copied permissions, so the copy can be executed even if the source file
        // lacked that bit.
        fs::permissions(program_path(), fs::perms::owner_all, fs::perm_options::add);
        x_ = std::make_unique<XConnection>();
    } catch (...) {
        // With an error code the removal does not throw, so a failed clean-up cannot replace the
        // exception being passed on.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
        throw;
    }
}

// A child not yet known to have ended is killed and reaped before its folder is deleted, so it can
// no longer write there and leaves no zombie. The removal uses an error code because a destructor
// must not throw.
ProgramDriver::~ProgramDriver() {
    if (pid_ > 0 && !exit_status_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    x_.reset();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

void ProgramDriver::write_settings(std::string_view content) const {
    std::ofstream file(settings_path(), std::ios::binary | std::ios::trunc);
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Flushing brings a write error to light here; left to the stream's destructor it would be
    // lost. A file that could not be opened fails this test too.
    if (!file.flush()) throw std::runtime_error("Cannot write " + settings_path().string());
}

// Keeps a missing file (nullopt) apart from an empty one (empty string).
std::optional<std::string> ProgramDriver::read_settings() const {
    if (!fs::exists(settings_path())) return std::nullopt;
    return read_whole_file(settings_path());
}

// Can be read while the program runs and then holds the output so far. start() truncates the file,
// so only the latest run is in it; before the first run the result is empty.
std::string ProgramDriver::log() const {
    const fs::path path = root_ / "program.log";
    return fs::exists(path) ? read_whole_file(path) : std::string();
}

void ProgramDriver::fail_with_log(const std::string& what) {
    throw std::runtime_error(what + "\n--- program output ---\n" + log());
}

// --- Running ---------------------------------------------------------------------------------

void ProgramDriver::start(milliseconds timeout) {
    // A program that ended by itself still counts as running until running() or wait_for_exit()
    // has recorded its exit status. One of them has to be called before a second start().
    if (pid_ > 0 && !exit_status_) throw std::runtime_error("The program is already running");
    // The strings are built before the fork so that the child has only system calls left to make
    // between fork and exec.
    const std::string program = program_path().string();
    const std::string log_path = (root_ / "program.log").string();
    const int log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (log_fd < 0) throw std::runtime_error("Cannot create " + log_path + ": " + std::strerror(errno));
    // Sends buffered requests and waits for the server, so the child's copy of the connection
    // holds nothing unsent.
    XSync(x_->display, False);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(log_fd);
        throw std::runtime_error(std::string("Cannot start the program: ") + std::strerror(errno));
    }
    if (pid == 0) {
        // The child: output to the log, and a working folder other than the program's, so that
        // the settings file can only be found beside the program file.
        ::dup2(log_fd, STDOUT_FILENO);
        ::dup2(log_fd, STDERR_FILENO);
        // The codes follow the shell's custom: 126 here, 127 if execv returns, which it does only
        // on failure. _exit skips the exit handlers and stream flushing that belong to the parent.
        if (::chdir("/") != 0) ::_exit(126);
        char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
        ::execv(program.c_str(), argv);
        ::_exit(127);
    }
    ::close(log_fd);
    // Set before the search below, because find_program_windows() matches windows by pid_.
    // Clearing the old status makes running() ask the kernel again, and clearing window_ lets the
    // loop start.
    pid_ = pid;
    exit_status_.reset();
    window_ = 0;

    const auto deadline = Clock::now() + timeout;
    // The main window: mapped and maximised.
    while (window_ == 0) {
        // Asked on each round so that a crash or a failed exec is reported at once instead of
        // after the whole timeout.
        if (!running()) fail_with_log("The program ended before its window was shown");
        for (const unsigned long window : find_program_windows(false)) {
            if (is_maximised(window)) window_ = window;
        }
        if (window_ == 0) {
            if (Clock::now() > deadline) fail_with_log("No maximised window titled \"Velantis\" appeared");
            std::this_thread::sleep_for(milliseconds(50));
        }
    }
    // Its size and place no longer change.
    int stable_reads = 0;
    // Needs three equal comparisons in a row; one change starts the count again. Reads of A, B, B,
    // B, B count 0, 0, 1, 2, 3 if A differs from the stored values, so the geometry has held for
    // about 300 ms.
    while (stable_reads < 3) {
        XWindowAttributes attributes{};
        Window child = 0;
        int x = 0;
        int y = 0;
        // The position in the attributes is relative to the parent, which is a frame under many
        // window managers. Translating the window's own (0, 0) to the root gives true screen
        // coordinates.
        if (XGetWindowAttributes(x_->display, window_, &attributes) == 0 ||
            XTranslateCoordinates(x_->display, window_, x_->root, 0, 0, &x, &y, &child) == 0) {
            fail_with_log("The program's window went away while it was being shown");
        }
        const bool same =
            x == window_x_ && y == window_y_ && attributes.width == width_ && attributes.height == height_;
        stable_reads = same ? stable_reads + 1 : 0;
        window_x_ = x;
        window_y_ = y;
        width_ = attributes.width;
        height_ = attributes.height;
        if (Clock::now() > deadline) fail_with_log("The program's window did not settle to a stable size");
        std::this_thread::sleep_for(milliseconds(100));
    }
    // Painted: the black field is there.
    for (;;) {
        // locate_field() throws as long as no black is on screen, which is normal before the first
        // paint. Such errors are swallowed until the deadline, then the latest one is passed on.
        try {
            locate_field();
            if (experiment_page_in_front()) break;
        } catch (const std::runtime_error&) {
            if (Clock::now() > deadline) throw;
        }
        if (Clock::now() > deadline) fail_with_log("The Experiment page was not shown");
        std::this_thread::sleep_for(milliseconds(50));
    }
}

// Looks without blocking. The kernel gives out a child's status only once, so it is stored on the
// first sight of the exit, and later calls answer from exit_status_ without asking again.
bool ProgramDriver::running() {
    if (pid_ <= 0 || exit_status_) return false;
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
        // An exit with code 3 gives 3; an end by signal 11 gives 128 + 11 = 139, as shells report
        // it.
        exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
    }
    return true;
}

// Sends the message a window manager sends for its close button. It is a request: the program may
// answer with a dialog and stay open, so returning from here says nothing about its end.
void ProgramDriver::request_close() {
    if (window_ == 0) throw std::runtime_error("The program has no window to close");
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window_;
    event.xclient.message_type = x_->wm_protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(x_->wm_delete_window);
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    XSendEvent(x_->display, window_, False, NoEventMask, &event);
    XSync(x_->display, False);
}

int ProgramDriver::wait_for_exit(milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (running()) {
        if (Clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            // Recorded because the child is already reaped: running() and the destructor then
            // leave the process number alone, which the system may give to another process. The
            // value is 128 + 9 = 137.
            exit_status_ = 128 + SIGKILL;
            fail_with_log("The program did not end in time and was killed");
        }
        std::this_thread::sleep_for(milliseconds(10));
    }
    // running() is also false when no program was ever started; only then is there no status at
    // this point.
    if (!exit_status_) throw std::runtime_error("The program was never started");
    window_ = 0;
    return *exit_status_;
}

// Suits a program that closes without asking. If a dialog holds it open, this waits out the
// timeout and kills it; there request_close() goes with wait_for_dialog() and answer_dialog().
int ProgramDriver::close(milliseconds timeout) {
    request_close();
    return wait_for_exit(timeout);
}

// Returns the program's visible windows: dialogs if `transient` is true, otherwise main windows
// with the exact title. It looks two levels deep, because a window manager may put a program's
// window inside a frame, which is then the root's child.
std::vector<unsigned long> ProgramDriver::find_program_windows(bool transient) const {
    std::vector<unsigned long> found;
    const auto consider = [&](Window window) {
        XWindowAttributes attributes{};
        // A window that disappeared since it was listed fails here and is passed over.
        if (XGetWindowAttributes(x_->display, window, &attributes) == 0) return;
        if (attributes.map_state != IsViewable) return;
        const std::vector<unsigned long> pid = x_->long_property(window, x_->net_wm_pid, XA_CARDINAL);
        // Windows that state no process id are left out, as are those of other programs, even
        // other runs of the same one.
        if (pid.empty() || static_cast<pid_t>(pid.front()) != pid_) return;
        Window owner = 0;
        const bool is_transient = XGetTransientForHint(x_->display, window, &owner) != 0 && owner != 0;
        if (is_transient != transient) return;
        // Dialogs carry the program's name too; the main window is the one that is not transient.
        if (!transient && x_->wm_name(window) != "Velantis") return;
        found.push_back(window);
    };
    g_last_x_error = 0;
    for (const Window top : x_->children(x_->root)) {
        consider(top);
        for (const Window child : x_->children(top)) consider(child);
    }
    return found;
}

bool ProgramDriver::is_maximised(unsigned long window) const {
    const std::vector<unsigned long> state = x_->long_property(window, x_->net_wm_state, XA_ATOM);
    const auto has = [&state](Atom atom) {
        return std::find(state.begin(), state.end(), atom) != state.end();
    };
    // Both directions are needed; a window stretched only vertically does not count.
    return has(x_->maximized_vert) && has(x_->maximized_horz);
}

bool ProgramDriver::dialog_open() { return !find_program_windows(true).empty(); }

bool ProgramDriver::wait_for_dialog(milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!dialog_open()) {
        // False stands for a timeout and for a program that has ended. The dialog test comes
        // first, so even a zero timeout looks once.
        if (Clock::now() > deadline || !running()) return false;
        std::this_thread::sleep_for(milliseconds(20));
    }
    return true;
}

bool ProgramDriver::wait_for_no_dialog(milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    // An ended program has no dialog, so this gives true for it as well; a caller that cares has
    // to ask running().
    while (running() && dialog_open()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(milliseconds(20));
    }
    return true;
}

void ProgramDriver::answer_dialog(DialogAnswer answer) {
    const std::vector<unsigned long> dialogs = find_program_windows(true);
    if (dialogs.empty()) throw std::runtime_error("The program shows no dialog to answer");
    g_last_x_error = 0;
    // XTest keys go to whatever holds the keyboard focus, so without this the answer could land in
    // another window.
    XSetInputFocus(x_->display, dialogs.front(), RevertToParent, CurrentTime);
    XSync(x_->display, False);
    // The server refuses the focus for a window that is not viewable. The XSync() above makes sure
    // that error has arrived before it is tested.
    if (g_last_x_error != 0) throw std::runtime_error("Cannot give the dialog the keyboard focus");
    std::this_thread::sleep_for(milliseconds(150));
    // Return presses the default button; the others are Alt with the letter C, D or O. They depend
    // on the dialog's buttons keeping these keyboard shortcuts.
    switch (answer) {
        case DialogAnswer::DefaultButton:
            send_key(XK_Return, 0);
            break;
        case DialogAnswer::Cancel:
            send_key(XK_c, XK_Alt_L);
            break;
        case DialogAnswer::Discard:
            send_key(XK_d, XK_Alt_L);
            break;
        case DialogAnswer::CopyFirst:
            send_key(XK_o, XK_Alt_L);
            break;
    }
}

// A modifier of 0 means none. Only the key's position is looked up, so a symbol that needs Shift
// must have it passed as the modifier.
void ProgramDriver::send_key(unsigned long keysym, unsigned long modifier_keysym) {
    Display* d = x_->display;
    const KeyCode key = XKeysymToKeycode(d, keysym);
    const KeyCode modifier = modifier_keysym != 0 ? XKeysymToKeycode(d, modifier_keysym) : 0;
    if (key == 0 || (modifier_keysym != 0 && modifier == 0)) {
        throw std::runtime_error("The keyboard map has no key for the answer");
    }
    // The modifier goes down before the key and comes up after it, so the program sees it held for
    // the whole stroke.
    if (modifier != 0) XTestFakeKeyEvent(d, modifier, True, CurrentTime);
    XTestFakeKeyEvent(d, key, True, CurrentTime);
    XSync(d, False);
    std::this_thread::sleep_for(milliseconds(30));
    XTestFakeKeyEvent(d, key, False, CurrentTime);
    if (modifier != 0) XTestFakeKeyEvent(d, modifier, False, CurrentTime);
    XSync(d, False);
}

// --- Geometry and the screen -------------------------------------------------------------------

ProgramDriver::Image ProgramDriver::grab(int x, int y, int width, int height) const {
    g_last_x_error = 0;
    // Reads the root window, so the result is what is really on screen, including any window that
    // covers the program. A rectangle reaching beyond the screen is refused and gives a null
    // image.
    XImage* raw = XGetImage(x_->display, x_->root, x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (raw == nullptr) {
        throw std::runtime_error("Cannot read the screen at " + std::to_string(x) + "," + std::to_string(y) +
                                 " (" + std::to_string(width) + "x" + std::to_string(height) + ")");
    }
    // XDestroyImage is a macro, so it is wrapped to serve as the deleter.
    const auto destroy = [](XImage* image) { XDestroyImage(image); };
    const std::unique_ptr<XImage, decltype(destroy)> image(raw, destroy);
    // Scales one colour channel to 0..255 for whatever depth the screen has. With mask 0xF800 the
    // shift is 11 and the maximum 31, so a value of 31 becomes 255 and 16 becomes 16 * 255 / 31 =
    // 131. An 8-bit channel stays as it is.
    const auto channel = [](unsigned long pixel, unsigned long mask) {
        // Without this the search for the lowest set bit would not end.
        if (mask == 0) return std::uint8_t{0};
        int shift = 0;
        while (((mask >> shift) & 1u) == 0) ++shift;
        const unsigned long value = (pixel & mask) >> shift;
        const unsigned long maximum = mask >> shift;
        return static_cast<std::uint8_t>(value * 255u / maximum);
    };
    Image result;
    result.width = width;
    result.height = height;
    result.pixels.reserve(static_cast<std::size_t>(width * height));
    // Pixels are stored row by row: in an image 4 wide, column 1 of row 2 lands at index 2 * 4 + 1
    // = 9.
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            const unsigned long p = XGetPixel(image.get(), column, row);
            result.pixels.push_back(Rgb{channel(p, image->red_mask), channel(p, image->green_mask),
                                        channel(p, image->blue_mask)});
        }
    }
    return result;
}

// Needs the window geometry from start(). The field's position is changed only after both searches
// have succeeded, so a throw leaves the previous one in place.
void ProgramDriver::locate_field() {
    // Down a column at three quarters of the width: the tab strip is light, the field black.
    const Image column = grab(window_x_ + width_ * 3 / 4, window_y_, 1, height_);
    int top = -1;
    for (int y = 0; y < column.height && top < 0; ++y) {
        if (column.at(0, y).is_black()) top = y;
    }
    if (top < 0) throw std::runtime_error("The black field was not found on screen");
    // Along a row just below its top edge, above the instructions, from the window's left.
    const Image row = grab(window_x_, window_y_ + top + 2, width_ / 4, 1);
    int left = -1;
    for (int x = 0; x < row.width && left < 0; ++x) {
        if (row.at(x, 0).is_black()) left = x;
    }
    if (left < 0) throw std::runtime_error("The left edge of the black field was not found on screen");
    field_x_ = window_x_ + left;
    field_y_ = window_y_ + top;
}

// Turns page coordinates into screen coordinates; meaningful once locate_field() has succeeded.
ScreenPoint ProgramDriver::field_point(int x, int y) const { return ScreenPoint{field_x_ + x, field_y_ + y}; }

Rgb ProgramDriver::pixel(ScreenPoint point) const { return grab(point.x, point.y, 1, 1).at(0, 0); }

// Averages full round trips to the server, which shows how much a read adds to the timing of
// wait_for_pixel(). The divisor is at least 1, so zero samples do not divide by zero.
std::chrono::nanoseconds ProgramDriver::pixel_read_time(int samples) const {
    const ScreenPoint point = disc_centre();
    const auto begin = Clock::now();
    for (int i = 0; i < samples; ++i) pixel(point);
    return (Clock::now() - begin) / std::max(samples, 1);
}

std::optional<Clock::time_point> ProgramDriver::wait_for_pixel(ScreenPoint point,
                                                               const std::function<bool(Rgb)>& condition,
                                                               milliseconds timeout) const {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const bool holds = condition(pixel(point));
        // Taken after the read, so the returned time lies after the change, by roughly one pause
        // and one read at most when the system is not held up.
        const auto now = Clock::now();
        // Tested before the deadline, so a condition seen on the last read still counts and the
        // pixel is read at least once.
        if (holds) return now;
        if (now > deadline) return std::nullopt;
        std::this_thread::sleep_for(kPollPause);
    }
}

// Works by sampling: a change that comes and goes between two reads is not noticed. A zero
// duration gives true without any read.
bool ProgramDriver::pixel_stays(ScreenPoint point, const std::function<bool(Rgb)>& condition,
                                milliseconds duration) const {
    const auto end = Clock::now() + duration;
    while (Clock::now() < end) {
        if (!condition(pixel(point))) return false;
        std::this_thread::sleep_for(kPollPause);
    }
    return true;
}

bool ProgramDriver::data_page_in_front() const {
    // The buttons' row of the Data page is light grey; on the Experiment page this is black.
    return !pixel(field_point(width_ - 12, 12)).is_black() && !pixel(field_point(4, 4)).is_black();
}

// Both points must agree here and in data_page_in_front(), so a page painted at only one of them
// satisfies neither test.
bool ProgramDriver::experiment_page_in_front() const {
    return pixel(field_point(width_ - 12, 12)).is_black() && pixel(field_point(4, 4)).is_black();
}

// --- Input ---------------------------------------------------------------------------------

void ProgramDriver::move_pointer(ScreenPoint point) {
    XTestFakeMotionEvent(x_->display, DefaultScreen(x_->display), point.x, point.y, CurrentTime);
    XSync(x_->display, False);
    // The pointer's crossing into a widget is handled before the next button event.
    std::this_thread::sleep_for(milliseconds(50));
}

Clock::time_point ProgramDriver::press(Button button) {
    // Taken before the event is sent, so a delay measured from it includes the delivery to the
    // server.
    const auto now = Clock::now();
    XTestFakeButtonEvent(x_->display, static_cast<unsigned>(button), True, CurrentTime);
    XSync(x_->display, False);
    return now;
}

// Ends a press() of the same button; until then the server regards the button as held down. The
// time is again taken before sending.
Clock::time_point ProgramDriver::release(Button button) {
    const auto now = Clock::now();
    XTestFakeButtonEvent(x_->display, static_cast<unsigned>(button), False, CurrentTime);
    XSync(x_->display, False);
    return now;
}

// The button is held for 40 ms, and the last pause gives the program time to react before the
// caller goes on.
void ProgramDriver::click(ScreenPoint point, Button button) {
    move_pointer(point);
    press(button);
    std::this_thread::sleep_for(milliseconds(40));
    release(button);
    std::this_thread::sleep_for(milliseconds(60));
}

// Finds the tabs by their looks: dark pixels are summed per column, neighbouring columns are
// joined into labels, and the label at `index`, counted from 0 at the left, is clicked. The strip
// has to be uncovered on screen.
void ProgramDriver::show_page(int index) {
    // The tab strip lies between the window's top and the page area. Its labels are dark and
    // grey; the underline of the current tab is coloured and is left out.
    const int strip_height = field_y_ - window_y_;
    if (strip_height <= 0) throw std::runtime_error("No tab strip above the page area");
    const Image strip = grab(window_x_, window_y_, width_, strip_height);
    // For each column, the sum of the y values of its dark pixels and their number; together they
    // give a label's mean row later.
    std::vector<int> dark_rows_sum(static_cast<std::size_t>(strip.width), 0);
    std::vector<int> dark_rows_count(static_cast<std::size_t>(strip.width), 0);
    for (int x = 0; x < strip.width; ++x) {
        for (int y = 0; y < strip.height; ++y) {
            const Rgb c = strip.at(x, y);
            const int brightest = std::max({c.red, c.green, c.blue});
            const int darkest = std::min({c.red, c.green, c.blue});
            // Dark and nearly grey: rgb(60, 60, 60) counts, while rgb(0, 90, 110) is dark enough
            // but its spread of 110 marks it as coloured.
            if (brightest < 120 && brightest - darkest < 40) {
                dark_rows_sum[static_cast<std::size_t>(x)] += y;
                ++dark_rows_count[static_cast<std::size_t>(x)];
            }
        }
    }
    struct Label {
        int left;
        int right;
        long row_sum;
        int count;
    };
    std::vector<Label> labels;
    for (int x = 0; x < strip.width; ++x) {
        const int count = dark_rows_count[static_cast<std::size_t>(x)];
        if (count == 0) continue;
        // If a label's last dark column is 60, column 72 still belongs to it (gap 12), while
        // column 73 starts a new one (gap 13).
        if (labels.empty() || x - labels.back().right > kTabLabelGap) labels.push_back(Label{x, x, 0, 0});
        labels.back().right = x;
        labels.back().row_sum += dark_rows_sum[static_cast<std::size_t>(x)];
        labels.back().count += count;
    }
    // Another number means that letters were split or labels merged, and an index would then point
    // to the wrong tab.
    if (labels.size() != 4) {
        throw std::runtime_error("Expected the four tab labels on screen, found " +
                                 std::to_string(labels.size()));
    }
    if (index < 0 || index >= 4) throw std::runtime_error("No tab number " + std::to_string(index));
    const Label& label = labels[static_cast<std::size_t>(index)];
    // Clicks the middle of the label: columns 20 to 60 give 40, and a row sum of 300 over 20 dark
    // pixels gives row 15. The count is at least 1, since a label is only made from a column with
    // dark pixels.
    click(ScreenPoint{window_x_ + (label.left + label.right) / 2,
                      window_y_ + static_cast<int>(label.row_sum / label.count)});
}

// --- Data page and clipboard ---------------------------------------------------------------

void ProgramDriver::click_copy_button() {
    // The click goes to a fixed place, which on another page would hit something else.
    if (!data_page_in_front()) throw std::runtime_error("The Data page is not in front: cannot copy");
    const Window owner_before = XGetSelectionOwner(x_->display, x_->clipboard);
    // "Copy data to clipboard": 184 x 33 at (216, 16) of the page.
    click(field_point(216 + 184 / 2, 16 + 33 / 2));
    if (owner_before != 0) {
        // The owner stays the same; give the program time to put the new text there.
        std::this_thread::sleep_for(milliseconds(200));
        return;
    }
    // With no owner before the click, the copy shows itself as soon as one appears, so this waits
    // for that and not for a fixed time.
    const auto deadline = Clock::now() + milliseconds(3000);
    while (XGetSelectionOwner(x_->display, x_->clipboard) == 0) {
        if (Clock::now() > deadline)
            throw std::runtime_error("Nobody took the clipboard after the copy click");
        std::this_thread::sleep_for(milliseconds(10));
    }
}

// Lets xclip fetch the clipboard and collects its output, which spares the driver the X selection
// protocol.
std::string ProgramDriver::clipboard_text() const {
    Pipe out;
    Pipe err;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out.write_end(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write_end(), STDERR_FILENO);
    std::array<char*, 5> argv{const_cast<char*>("xclip"), const_cast<char*>("-o"),
                              const_cast<char*>("-selection"), const_cast<char*>("clipboard"), nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, "xclip", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself and does not report it through errno.
    if (spawned != 0) throw std::runtime_error(std::string("Cannot run xclip: ") + std::strerror(spawned));
    // The parent's write ends must be closed before reading; while they are open the pipes do not
    // reach their end, and the reads would last until the deadline.
    out.close_write();
    err.close_write();

    std::string text;
    std::string errors;
    // One limit of five seconds covers both reads together.
    const auto deadline = Clock::now() + milliseconds(5000);
    const bool complete = read_until_eof(out.read_end(), text, deadline);
    if (complete) read_until_eof(err.read_end(), errors, deadline);
    // Comes before waitpid, which would otherwise block for as long as a stuck xclip lives. The
    // child is reaped in either case before anything is thrown.
    if (!complete) ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!complete) throw std::runtime_error("xclip did not finish reading the clipboard in time");
    // xclip fails, for example, when nobody owns the clipboard; its own message is then in
    // `errors`.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("xclip could not read the clipboard: " + errors);
    }
    return text;
}

}  // namespace velantis::e2e
