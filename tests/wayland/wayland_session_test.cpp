// The window in a real Wayland session (weston on its headless backend, see
// scripts/with-weston.sh): the display GTK puts it on when the backend is
// chosen as the program chooses it, what the About page then says of the
// timing, how a trial is then timed, what the compositor shows of the
// Experiment page, and where a picture presented on Wayland appears.
//   wayland_session_tests --session=xwayland|wayland [GoogleTest options]
// "wayland": the program's own choice, a native Wayland client, with or
// without XWayland beside it; "xwayland": X11 through XWayland, as
// GDK_BACKEND=x11 forces it.
// A screenshot of each run is kept in $VELANTIS_SCREENSHOT_DIR/<session>.png
// when that variable names a folder.
#include <gtest/gtest.h>
#include <gtkmm.h>
#include <poll.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/experiment/display_timing.h"
#include "app/main_window.h"
#include "app/program.h"
#include "platform/display/mono_time.h"
#include "platform/display/wayland_present_refresh.h"
#include "platform/display/x_present_refresh.h"
#include "platform/gtk_util.h"
#include "tests/support/main_loop.h"
#include "tests/support/session_window.h"
#include "tests/support/wayland_present_refresh_test_view.h"
#include "tests/support/window_test_view.h"
#include "tests/support/x_input.h"

// Toolkit backends last: the X11 headers define macros such as None and Status.
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>

namespace velantis::testing {
namespace {

enum class Session { XWayland, Wayland };

Session& session() {
    static Session value = Session::XWayland;
    return value;
}

const char* session_name(Session s) { return s == Session::XWayland ? "xwayland" : "wayland"; }

std::string& home() {
    static std::string folder;
    return folder;
}

// The backend the test program chose as it opened the display, as the
// program's start hands it on to its timing.
DisplayChoice& display_choice() {
    static DisplayChoice choice;
    return choice;
}

// Generous waits: the compositor, XWayland started on demand and the window
// share two CPUs with whatever else runs.
constexpr int kWindowWaitMs = 60'000;
constexpr int kScreenshotWaitMs = 60'000;

// What the About page's timing line must and must not say in a session.
struct TimingLineCase {
    Session session;
    std::vector<std::string> says;
    std::vector<std::string> never_says;
};

const std::vector<TimingLineCase>& timing_line_cases() {
    static const std::vector<TimingLineCase> cases = {
        {Session::XWayland,
         // XWayland runs on this computer: its stamps and its refresh reports
         // are on the program's clock, and what lies behind them is named,
         // with why X11 is used.
         {"button times from the X server's event stamps", "XWayland puts on each event",
          "Hz as XWayland counts it, stimulus timed by XWayland's report",
          "A Wayland compositor sits between the X server (XWayland) and the screen",
          "X11 through XWayland, chosen by GDK_BACKEND=x11."},
         // The compositing manager there is the Wayland compositor: the line
         // names it once, as that, with no advice meant for X desktops.
         {"is not this computer's", "without X11", "A compositing manager is running", "Full screen"}},
        {Session::Wayland,
         // weston reports its frames on the raw monotonic clock; no event
         // has come yet to judge its stamps by.
         {"(checking…)", "stimulus timed by the compositor (weston)'s report of the frame that showed it",
          "on the raw monotonic clock",
          "A native Wayland client, chosen because the Wayland compositor reports when each frame reached "
          "the "
          "screen."},
         {"X server", "XWayland", "drawn at once"}},
    };
    return cases;
}

// The refresh rate a timing line names ("refresh 60.0 Hz"), or 0.
double rate_in(const std::string& line) {
    const std::string lead = "refresh ";
    const auto at = line.find(lead);
    return at == std::string::npos ? 0 : std::atof(line.c_str() + at + lead.size());
}

// A screenshot taken by weston's own client, in a folder of its own.
struct Screenshot {
    std::string path;
    std::string problem;  // empty when the picture was taken
};

Screenshot take_screenshot(const std::string& folder) {
    Screenshot shot;
    Glib::Pid pid{};
    try {
        Glib::spawn_async(folder, std::vector<std::string>{"weston-screenshooter"},
                          Glib::SPAWN_SEARCH_PATH | Glib::SPAWN_DO_NOT_REAP_CHILD,
                          Glib::SlotSpawnChildSetup(), &pid);
    } catch (const Glib::Error& error) {
        shot.problem = "weston-screenshooter did not start: " + error.what();
        return shot;
    }
    // The window keeps answering the compositor while the picture is taken.
    bool ended = false;
    int status = 0;
    auto watch = Glib::signal_child_watch().connect(
        [&ended, &status](Glib::Pid, int child_status) {
            ended = true;
            status = child_status;
        },
        pid);
    const bool in_time = run_loop_until([&ended] { return ended; }, kScreenshotWaitMs);
    watch.disconnect();
    Glib::spawn_close_pid(pid);
    if (!in_time) {
        shot.problem = "weston-screenshooter did not finish in time";
        return shot;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        shot.problem = "weston-screenshooter failed (status " + std::to_string(status) + ")";
        return shot;
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".png") {
            if (!shot.path.empty()) {
                shot.problem = "weston-screenshooter left more than one picture";
                return shot;
            }
            shot.path = entry.path().string();
        }
    }
    if (shot.path.empty()) shot.problem = "weston-screenshooter left no picture in " + folder;
    return shot;
}

// How the pixels of a picture spread over its colours.
struct PictureColours {
    std::int64_t pixels = 0;
    std::int64_t black = 0;      // exactly black: the Experiment page's field
    std::int64_t not_black = 0;  // anything else: tabs, title, the field's pictures
    bool one_colour = true;
};

PictureColours count_colours(const Glib::RefPtr<Gdk::Pixbuf>& picture) {
    PictureColours colours;
    const int channels = picture->get_n_channels();
    const guint8* first = picture->get_pixels();
    for (int y = 0; y < picture->get_height(); ++y) {
        const guint8* row = picture->get_pixels() + static_cast<std::ptrdiff_t>(y) * picture->get_rowstride();
        for (int x = 0; x < picture->get_width(); ++x) {
            const guint8* p = row + static_cast<std::ptrdiff_t>(x) * channels;
            ++colours.pixels;
            if (p[0] == 0 && p[1] == 0 && p[2] == 0) {
                ++colours.black;
            } else {
                ++colours.not_black;
            }
            if (p[0] != first[0] || p[1] != first[1] || p[2] != first[2]) colours.one_colour = false;
        }
    }
    return colours;
}

constexpr MonoTime kMs = 1000;

class WaylandSessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A trial's disc comes 300 ms after the press.
        session_ =
            std::make_unique<SessionWindow>(home(), SessionSettings{10, 300, 301, ""}, 1, display_choice());
        view_ = std::make_unique<WindowTestView>(session_->window());
        ASSERT_TRUE(session_->wait_shown(false, kWindowWaitMs)) << "the window was never shown";
        ASSERT_TRUE(session_->wait_timing_line(kWindowWaitMs))
            << "the About page never got its timing line: " << timing_line();
    }
    void TearDown() override {
        view_.reset();
        session_.reset();
    }

    MainWindow& window() const { return session_->window(); }
    std::string timing_line() const { return session_->timing_line(); }
    GdkDisplay* display() const { return window().get_display()->gobj(); }

    // The window is maximised, as it maximises itself on showing, and has
    // painted itself at that size; the compositor has what it painted.
    bool on_screen_maximised() {
        return session_->wait_shown(true, kWindowWaitMs) && wait_for_painted_frame(window(), kWindowWaitMs);
    }

    // A point of the black field, away from the scene's pictures, in the
    // root window's coordinates (X11 only).
    Gdk::Point point_on_field() {
        const Gdk::Point in_window = session_->point_on_field();
        int origin_x = 0;
        int origin_y = 0;
        window().get_window()->get_origin(origin_x, origin_y);
        return Gdk::Point(origin_x + in_window.get_x(), origin_y + in_window.get_y());
    }

    std::unique_ptr<SessionWindow> session_;
    std::unique_ptr<WindowTestView> view_;
};

TEST_F(WaylandSessionTest, WindowIsOnTheDisplayOfTheSession) {
    const std::string name = gdk_display_get_name(display());
    const Glib::RefPtr<Gdk::Window> gdk_window = window().get_window();
    ASSERT_TRUE(gdk_window);
    if (session() == Session::XWayland) {
        // X11 as GDK_BACKEND asks, and the X server is the one weston announced.
        EXPECT_TRUE(GDK_IS_X11_DISPLAY(display())) << "the window is not on an X display";
        EXPECT_TRUE(GDK_IS_X11_WINDOW(gdk_window->gobj()));
        const char* x_display = std::getenv("DISPLAY");
        ASSERT_NE(x_display, nullptr);
        EXPECT_EQ(name, x_display);
    } else {
        // The compositor reports its frames: GTK's Wayland backend, whether
        // or not XWayland is there too.
        EXPECT_TRUE(GDK_IS_WAYLAND_DISPLAY(display())) << "the window is not on a Wayland display";
        EXPECT_TRUE(GDK_IS_WAYLAND_WINDOW(gdk_window->gobj()));
        const char* wayland_display = std::getenv("WAYLAND_DISPLAY");
        ASSERT_NE(wayland_display, nullptr);
        EXPECT_EQ(name, wayland_display);
    }
}

TEST_F(WaylandSessionTest, AboutPageTimingLineNamesTheSession) {
    const std::string line = timing_line();
    std::printf("timing line (%s): %s\n", session_name(session()), line.c_str());
    int checked = 0;
    for (const TimingLineCase& c : timing_line_cases()) {
        if (c.session != session()) continue;
        ++checked;
        for (const std::string& text : c.says) EXPECT_NE(line.find(text), std::string::npos) << text;
        for (const std::string& text : c.never_says) EXPECT_EQ(line.find(text), std::string::npos) << text;
    }
    EXPECT_EQ(checked, 1) << "no expectations for this session";
    // The rate learnt from XWayland's count, or from weston's reports, is
    // the compositor's output rate, which GTK has from the output's mode.
    GdkMonitor* monitor = gdk_display_get_monitor(display(), 0);
    ASSERT_NE(monitor, nullptr);
    const double output_hz = gdk_monitor_get_refresh_rate(monitor) / 1000.0;
    ASSERT_GT(output_hz, 0);
    // Within a tenth: one count doubled or skipped among the thirty
    // watched moves the rate by about 3 %, and a loaded machine sees two;
    // the headless weston paints when given something, not on a fixed beat.
    EXPECT_NEAR(rate_in(line), output_hz, output_hz * 0.10) << line;
}

TEST_F(WaylandSessionTest, ATrialIsTimedAsTheTimingLineSays) {
    if (session() == Session::Wayland) {
        // The compositor's reports time the disc. (The headless weston has
        // no input devices to make a trial with: the trials on Wayland are
        // made under mutter, and the pictures' place is checked below.)
        EXPECT_EQ(view_->stimulus_path(), StimulusPath::DisplayRefresh);
        return;
    }
    ASSERT_EQ(view_->stimulus_path(), StimulusPath::DisplayRefresh);
    ASSERT_TRUE(on_screen_maximised()) << "the window never painted itself maximised";
    // The test hears XWayland's reports for the window on a connection of its own.
    std::string why_not;
    const auto gdk_window = window().get_window();
    const std::unique_ptr<XPresentRefresh> reports = XPresentRefresh::connect(
        gdk_display_get_name(display()),
        static_cast<std::uint32_t>(gdk_x11_window_get_xid(gdk_window->gobj())), why_not);
    ASSERT_TRUE(reports) << why_not;

    // XWayland takes XTest input into its own queue, as the compositor's.
    XInput input;
    const Gdk::Point field = point_on_field();
    input.move_pointer(field.get_x(), field.get_y());
    input.press(1);
    MonoTime seen_at = 0;
    ASSERT_TRUE(run_loop_until(
        [&] {
            if (!view_->disc_shown()) return false;
            seen_at = monotonic_now();
            return true;
        },
        kWindowWaitMs))
        << "the disc never showed";
    // Held a little after the disc, let go, and the right button a little later.
    run_loop_until([seen_at] { return monotonic_now() >= seen_at + 150 * kMs; }, 1000);
    input.release(1);
    const MonoTime released = monotonic_now();
    run_loop_until([released] { return monotonic_now() >= released + 100 * kMs; }, 1000);
    input.press(3);
    ASSERT_TRUE(run_loop_until([this] { return !view_->run().trials().empty(); }, kWindowWaitMs))
        << "the trial was not recorded";
    input.release(3);

    const Trial& trial = view_->run().trials().front();
    ASSERT_TRUE(trial.refresh.has_value()) << "the disc was not timed by a refresh report";
    // The onset is the moment XWayland reported for the disc's presentation.
    bool reported = false;
    for (const PresentCompletion& c : reports->take_completions()) {
        if (c.of_picture && !c.skipped && c.refresh.ust == trial.onset_at) {
            reported = true;
            EXPECT_EQ(c.refresh.msc, trial.refresh->shown);
        }
    }
    EXPECT_TRUE(reported) << "no presentation reported at the onset " << trial.onset_at;
    EXPECT_LE(trial.refresh->target, trial.refresh->shown);
    // On the program's clock: after the drawn delay, before the disc was
    // seen and before the release.
    EXPECT_GT(trial.delay_actual_ms(), trial.delay_drawn_ms - 20.0);
    EXPECT_LE(trial.onset_at, seen_at);
    EXPECT_LT(trial.onset_at, trial.released_at);
}

TEST_F(WaylandSessionTest, ScreenshotShowsTheExperimentPage) {
    ASSERT_EQ(view_->current_page(), Page::Experiment);
    ASSERT_TRUE(on_screen_maximised()) << "the window never painted itself maximised";

    char folder_pattern[] = "/tmp/velantis-screenshot-XXXXXX";
    ASSERT_NE(::mkdtemp(folder_pattern), nullptr);
    const std::string folder = folder_pattern;
    const Screenshot shot = take_screenshot(folder);
    ASSERT_TRUE(shot.problem.empty()) << shot.problem;

    const auto picture = Gdk::Pixbuf::create_from_file(shot.path);
    if (const char* keep = std::getenv("VELANTIS_SCREENSHOT_DIR"); keep != nullptr && *keep != '\0') {
        std::filesystem::create_directories(keep);
        const std::string kept = std::string(keep) + "/" + session_name(session()) + ".png";
        std::filesystem::copy_file(shot.path, kept, std::filesystem::copy_options::overwrite_existing);
        std::printf("screenshot kept: %s\n", kept.c_str());
    }
    std::filesystem::remove_all(folder);

    // The whole output, as GTK knows it.
    GdkMonitor* monitor = gdk_display_get_monitor(display(), 0);
    ASSERT_NE(monitor, nullptr);
    GdkRectangle output{};
    gdk_monitor_get_geometry(monitor, &output);
    EXPECT_EQ(picture->get_width(), output.width);
    EXPECT_EQ(picture->get_height(), output.height);

    // The maximised window's black field covers most of the output; its
    // tabs, title and the field's pictures are not black.
    const PictureColours colours = count_colours(picture);
    EXPECT_FALSE(colours.one_colour) << "the screenshot is all one colour";
    EXPECT_GT(colours.black * 2, colours.pixels)
        << "the Experiment page's field is not on the screen: " << colours.black << " of " << colours.pixels
        << " pixels are black";
    EXPECT_GT(colours.not_black, colours.pixels / 100) << "nothing but the field is on the screen";
}

// Where the red pixels of a screenshot lie: their bounding box, and how many.
struct RedArea {
    int left = 0;
    int top = 0;
    int right = -1;  // inclusive; -1: none
    int bottom = -1;
    std::int64_t count = 0;
};

RedArea red_area(const Glib::RefPtr<Gdk::Pixbuf>& picture) {
    RedArea area{picture->get_width(), picture->get_height(), -1, -1, 0};
    const int channels = picture->get_n_channels();
    for (int y = 0; y < picture->get_height(); ++y) {
        const guint8* row = picture->get_pixels() + static_cast<std::ptrdiff_t>(y) * picture->get_rowstride();
        for (int x = 0; x < picture->get_width(); ++x) {
            const guint8* p = row + static_cast<std::ptrdiff_t>(x) * channels;
            if (p[0] < 200 || p[1] > 40 || p[2] > 40) continue;
            ++area.count;
            area.left = std::min(area.left, x);
            area.top = std::min(area.top, y);
            area.right = std::max(area.right, x);
            area.bottom = std::max(area.bottom, y);
        }
    }
    return area;
}

// A screenshot, read back; the folder it was made in is gone.
Glib::RefPtr<Gdk::Pixbuf> screenshot_picture(std::string& problem) {
    char folder_pattern[] = "/tmp/velantis-screenshot-XXXXXX";
    if (::mkdtemp(folder_pattern) == nullptr) {
        problem = "cannot make a folder for the screenshot";
        return {};
    }
    const Screenshot shot = take_screenshot(folder_pattern);
    Glib::RefPtr<Gdk::Pixbuf> picture;
    if (shot.problem.empty()) picture = Gdk::Pixbuf::create_from_file(shot.path);
    problem = shot.problem;
    std::filesystem::remove_all(folder_pattern);
    return picture;
}

// A picture presented through the compositor's reports appears where the
// window asked for it, on a frame the compositor reported on the program's
// clock, and goes once the window's own next frame is on the screen (the
// window draws the same there in the program; here it draws black). A
// picture the compositor replaced before painting it is reported as never
// shown.
TEST(WaylandPresentation, APictureGoesUpWhereAskedAndComesDownAfterTheWindowsOwnFrame) {
    if (session() != Session::Wayland) GTEST_SKIP() << "X11 presents through X Present";
    Gtk::Window window;
    Gtk::DrawingArea black;
    black.signal_draw().connect([](const Cairo::RefPtr<Cairo::Context>& cr) {
        cr->set_source_rgb(0, 0, 0);
        cr->paint();
        return true;
    });
    window.add(black);
    window.show_all();
    window.fullscreen();
    ASSERT_TRUE(run_loop_until(
        [&window] {
            return window.get_mapped() && window.get_window() &&
                   (window.get_window()->get_state() & Gdk::WINDOW_STATE_FULLSCREEN) != 0;
        },
        kWindowWaitMs));
    std::string why_not;
    const std::unique_ptr<WaylandPresentRefresh> display = WaylandPresentRefresh::connect(window, why_not);
    ASSERT_TRUE(display) << why_not;
    // Reports are read when the descriptor says they came.
    auto arrived = [&display](int wait_ms) {
        pollfd watched{display->fd(), POLLIN, 0};
        return run_loop_until([&] { return ::poll(&watched, 1, 0) > 0; }, wait_ms);
    };
    display->notify_next();
    ASSERT_TRUE(display->flush());
    // The descriptor also says when the connection is set up.
    std::optional<RefreshReport> refresh;
    ASSERT_TRUE(run_loop_until(
        [&] {
            if (!arrived(0)) return false;
            for (const PresentCompletion& c : display->take_completions()) {
                if (!c.of_picture) refresh = c.refresh;
            }
            return refresh.has_value() || display->broken();
        },
        kWindowWaitMs));
    ASSERT_TRUE(refresh.has_value()) << "no report of a refresh: " << display->problem();
    const std::uint64_t now_msc = refresh->msc;

    constexpr int kSide = 120;
    constexpr int kX = 300;
    constexpr int kY = 200;
    auto red = Cairo::ImageSurface::create(Cairo::FORMAT_RGB24, kSide, kSide);
    {
        auto cr = Cairo::Context::create(red);
        cr->set_source_rgb(1, 0, 0);
        cr->paint();
    }
    display->load(0, red);
    const MonoTime asked = monotonic_now();
    const std::uint32_t serial = display->present_at(0, kX, kY, now_msc + 3, monotonic_now() + 50 * kMs);
    ASSERT_TRUE(display->flush());
    std::optional<PresentCompletion> shown;
    // The report is left unread until the screenshot is taken: reading it
    // asks for the window's frame that takes the picture down.
    ASSERT_TRUE(run_loop_until(
        [&] { return WaylandPresentRefreshTestView(*display).picture_report_waiting(); }, kWindowWaitMs));
    // The screenshot while the picture is up.
    std::string problem;
    const auto up = screenshot_picture(problem);
    ASSERT_TRUE(up) << problem;
    for (const PresentCompletion& c : display->take_completions()) {
        if (c.serial == serial) shown = c;
    }
    ASSERT_TRUE(shown.has_value()) << "no report of the picture";
    EXPECT_FALSE(shown->skipped);
    // On the program's clock: after the asking, before now.
    EXPECT_GT(shown->refresh.ust, asked);
    EXPECT_LT(shown->refresh.ust, monotonic_now());
    EXPECT_EQ(shown->how, "none");  // headless weston gives no flags
    const RedArea at = red_area(up);
    EXPECT_EQ(at.left, kX);
    EXPECT_EQ(at.top, kY);
    EXPECT_EQ(at.right, kX + kSide - 1);
    EXPECT_EQ(at.bottom, kY + kSide - 1);
    EXPECT_EQ(at.count, std::int64_t{kSide} * kSide);

    // Taking the report asked for the window's own frame; once that is on
    // the screen, the picture goes. The screen is looked at until it has
    // (the window goes on answering the compositor while each picture is
    // taken), for as long as a loaded machine may need.
    const MonoTime give_up_at = monotonic_now() + kScreenshotWaitMs * kMs;
    std::int64_t red_left = 0;
    do {
        const auto screen = screenshot_picture(problem);
        ASSERT_TRUE(screen) << problem;
        red_left = red_area(screen).count;
    } while (red_left > 0 && monotonic_now() < give_up_at);
    EXPECT_EQ(red_left, 0) << "the picture stayed on the screen";

    // Two pictures that leave together (both late for their refreshes): the
    // compositor paints the second, and reports the first as discarded,
    // which the program takes for a presentation that never came.
    display->load(1, red);
    const std::uint32_t first = display->present_at(0, kX, kY, now_msc, 0);
    const std::uint32_t second = display->present_at(1, kX, kY, now_msc + 1, 0);
    ASSERT_TRUE(display->flush());
    std::optional<PresentCompletion> first_done;
    std::optional<PresentCompletion> second_done;
    ASSERT_TRUE(run_loop_until(
        [&] {
            for (const PresentCompletion& c : display->take_completions()) {
                if (c.serial == first) first_done = c;
                if (c.serial == second) second_done = c;
            }
            return first_done && second_done;
        },
        kWindowWaitMs));
    EXPECT_TRUE(first_done->skipped);
    EXPECT_FALSE(second_done->skipped);
}

}  // namespace
}  // namespace velantis::testing

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    using velantis::testing::Session;
    bool chosen = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--session=xwayland" || argument == "--session=wayland") {
            velantis::testing::session() =
                argument == "--session=wayland" ? Session::Wayland : Session::XWayland;
            chosen = true;
        }
    }
    if (!chosen) {
        std::fprintf(stderr, "usage: %s --session=xwayland|wayland (run it under scripts/with-weston.sh)\n",
                     argv[0]);
        return 2;
    }
    // A home of the tests' own, for the settings file and anything else the
    // window writes.
    const std::string home = velantis::testing::make_test_home("wayland");
    if (home.empty()) {
        std::fprintf(stderr, "cannot make a home folder for the tests\n");
        return 1;
    }
    velantis::testing::home() = home;
    // The display is opened exactly as the program opens it.
    int gtk_argc = 1;
    const std::optional<velantis::DisplayChoice> choice = velantis::open_display(gtk_argc, argv);
    if (!choice) {
        std::fprintf(stderr, "no display could be opened (run the tests under scripts/with-weston.sh)\n");
        return 1;
    }
    velantis::testing::display_choice() = *choice;
    auto app =
        Gtk::Application::create(gtk_argc, argv, "org.velantis.WaylandTests", Gio::APPLICATION_NON_UNIQUE);
    const int result = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return result;
}
