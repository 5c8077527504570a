// The reader of the button events' arrivals of the program as a native
// Wayland client, with real button events: under weston on its X11 backend
// (tests/wayland/with-weston-on-xvfb.sh), whose seat takes XTest input from
// the X server below it, and under mutter (scripts/with-mutter.sh), with
// input through its RemoteDesktop service.
// weston gives each pointer event a nanosecond stamp (input timestamps), but
// its X11 backend stamps its input on the wall clock, not on the monotonic
// one: the program then takes each button's arrival as its time. mutter
// offers no nanosecond stamps; its whole-millisecond stamps are on the
// program's clock and are narrowed by the arrivals.
//   wayland_button_arrivals_tests --input=xtest|remote-desktop [GoogleTest options]
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/experiment/display_timing.h"
#include "app/main_window.h"
#include "app/program.h"
#include "platform/display/input_stamps.h"
#include "platform/display/mono_time.h"
#include "platform/display/wayland_button_arrivals.h"
#include "tests/support/button_arrival_log_test_view.h"
#include "tests/support/display_timing_test_view.h"
#include "tests/support/main_loop.h"
#include "tests/support/remote_desktop_pointer.h"
#include "tests/support/session_window.h"
#include "tests/support/timing_witness.h"
#include "tests/support/window_test_view.h"
#include "tests/support/x_input.h"

// The toolkit's backend last.
#include <gdk/gdkwayland.h>

namespace velantis::testing {
namespace {

enum class Input { XTest, RemoteDesktop };

Input& input() {
    static Input value = Input::XTest;
    return value;
}

// What a session's compositor gives the reader, and how the program then
// takes its button times (the data file's key).
struct SessionCase {
    Input input;
    bool fine_stamps;      // nanosecond stamps with every pointer event
    bool stamps_on_clock;  // the stamps count on the program's monotonic clock
    std::string method;
};

const SessionCase& session_case() {
    static const std::vector<SessionCase> cases = {
        {Input::XTest, true, false, "arrival"},
        {Input::RemoteDesktop, false, true, "stamp_ms+arrival"},
    };
    return *std::find_if(cases.begin(), cases.end(), [](const SessionCase& c) { return c.input == input(); });
}

std::string& home() {
    static std::string folder;
    return folder;
}

DisplayChoice& display_choice() {
    static DisplayChoice choice;
    return choice;
}

constexpr int kWaitMs = 60'000;
constexpr MonoTime kMs = 1000;

void wait_ms(int ms) {
    const MonoTime until = monotonic_now() + ms * kMs;
    run_loop_until([until] { return monotonic_now() >= until; }, ms + 1000);
}

// A mouse of the session: XTest on the X server below weston, whose window
// and the client's lie at that server's origin; or mutter's virtual pointer,
// whose maximised window's coordinates are the screen's.
class SessionPointer {
  public:
    SessionPointer() {
        if (input() == Input::XTest) {
            x_ = std::make_unique<XInput>();
        } else {
            remote_ = std::make_unique<RemoteDesktopPointer>();
        }
    }
    void move_to(int x, int y) {
        if (x_) {
            x_->move_pointer(x, y);
        } else {
            remote_->move_to(x, y);
        }
    }
    // 1 left, 3 right.
    void button(unsigned which, bool press) {
        if (x_) {
            if (press) {
                x_->press(which);
            } else {
                x_->release(which);
            }
            return;
        }
        const int code = which == 1 ? RemoteDesktopPointer::kLeftButton : RemoteDesktopPointer::kRightButton;
        if (press) {
            remote_->press(code);
        } else {
            remote_->release(code);
        }
    }

  private:
    std::unique_ptr<XInput> x_;
    std::unique_ptr<RemoteDesktopPointer> remote_;
};

// The text of the one data file in `folder`; empty while there is none.
std::string data_file_text(const std::string& folder) {
    if (!std::filesystem::is_directory(folder)) return {};
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path());
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    return {};
}

// The value of a "# key: value" line of a data file; none without one.
std::optional<std::string> header_value(const std::string& text, const std::string& key) {
    const std::string lead = "# " + key + ": ";
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(lead, 0) == 0) return line.substr(lead.size());
    return std::nullopt;
}

class WaylandButtonArrivalsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        data_folder_ = home() + "/runs";
        std::filesystem::remove_all(data_folder_);
        session_ = std::make_unique<SessionWindow>(
            home(), SessionSettings{10, 300, 400, "data_folder=" + data_folder_ + "\n"}, 3, display_choice(),
            [this](std::unique_ptr<DisplayTiming> timing) {
                auto witness = std::make_unique<TimingWitness>(std::move(timing));
                witness_ = witness.get();
                return witness;
            });
        view_ = std::make_unique<WindowTestView>(session_->window());
        ASSERT_TRUE(session_->wait_shown(false, kWaitMs)) << "the window was never shown";
        ASSERT_TRUE(session_->wait_timing_line(kWaitMs))
            << "the About page never got its timing line: " << session_->timing_line();
    }
    void TearDown() override {
        view_.reset();
        session_.reset();
    }

    MainWindow& window() const { return session_->window(); }

    std::optional<Gdk::Point> pointer_in_window() {
        const auto seat = window().get_display()->get_default_seat();
        const auto device = seat ? seat->get_pointer() : Glib::RefPtr<Gdk::Device>();
        if (!device) return std::nullopt;
        int x = 0;
        int y = 0;
        Gdk::ModifierType mask{};
        window().get_window()->get_device_position(device, x, y, mask);
        return Gdk::Point(x, y);
    }

    // The pointer on the field, as the window has it.
    void pointer_on_field(SessionPointer& pointer) {
        ASSERT_TRUE(wait_for_painted_frame(window(), kWaitMs));
        const Gdk::Point spot = session_->point_on_field();
        pointer.move_to(spot.get_x() - 5, spot.get_y());
        pointer.move_to(spot.get_x(), spot.get_y());
        ASSERT_TRUE(run_loop_until(
            [&] {
                const std::optional<Gdk::Point> at = pointer_in_window();
                return at && at->get_x() == spot.get_x() && at->get_y() == spot.get_y();
            },
            kWaitMs))
            << "the window never had the pointer at " << spot.get_x() << "," << spot.get_y();
    }

    // One trial: the left button held until a little after the disc showed,
    // the right one pressed a little after its release.
    void trial(SessionPointer& pointer) {
        const std::size_t before = view_->run().trials().size();
        pointer.button(1, true);
        ASSERT_TRUE(run_loop_until([this] { return view_->disc_shown(); }, kWaitMs))
            << "the disc never showed";
        wait_ms(150);
        pointer.button(1, false);
        wait_ms(100);
        pointer.button(3, true);
        ASSERT_TRUE(
            run_loop_until([this, before] { return view_->run().trials().size() == before + 1; }, kWaitMs))
            << "the trial was not recorded";
        pointer.button(3, false);
        wait_ms(100);
    }

    std::string data_folder_;
    TimingWitness* witness_ = nullptr;
    std::unique_ptr<SessionWindow> session_;
    std::unique_ptr<WindowTestView> view_;
};

TEST_F(WaylandButtonArrivalsTest, EachButtonTimeLiesInItsStampsMillisecondAndNotAfterItsArrival) {
    const SessionCase& expected = session_case();
    ASSERT_TRUE(GDK_IS_WAYLAND_DISPLAY(window().get_display()->gobj()))
        << "the window is not a Wayland client";
    WaylandButtonArrivals* reader = DisplayTimingTestView(session_->timing()).wayland_arrivals();
    ASSERT_NE(reader, nullptr) << "the program opened no reader of the pointer's buttons";
    ASSERT_TRUE(run_loop_until([reader] { return reader->ready(); }, kWaitMs))
        << "the reader never learnt what the compositor offers";
    EXPECT_EQ(reader->fine_stamps(), expected.fine_stamps);

    SessionPointer pointer;
    ASSERT_NO_FATAL_FAILURE(pointer_on_field(pointer));
    constexpr int kTrials = 3;
    for (int i = 0; i < kTrials; ++i) ASSERT_NO_FATAL_FAILURE(trial(pointer)) << "trial " << i + 1;
    // The last release is timed once the window had it.
    ASSERT_TRUE(run_loop_until([&] { return witness_->timed_buttons().size() >= 4 * kTrials; }, kWaitMs));

    const std::vector<ButtonArrival> arrivals = ButtonArrivalLogTestView(reader->log()).kept();
    std::vector<MonoTime> times;
    for (const TimedButton& event : witness_->timed_buttons()) {
        SCOPED_TRACE("button " + std::to_string(event.button) + (event.press ? " press" : " release") +
                     " stamped " + std::to_string(event.stamp_ms));
        times.push_back(event.at);
        // The reader read the event the window handled.
        const auto arrival = std::find_if(arrivals.begin(), arrivals.end(), [&](const ButtonArrival& a) {
            return a.stamp_ms == event.stamp_ms && a.button == event.button && a.press == event.press;
        });
        ASSERT_NE(arrival, arrivals.end()) << "the reader never read this event";
        // Never after the event reached the program.
        EXPECT_LE(event.at, arrival->arrival);
        if (expected.stamps_on_clock) {
            // Inside its stamp's millisecond.
            EXPECT_EQ(static_cast<std::uint32_t>(event.at / kMs), event.stamp_ms) << "time " << event.at;
        } else {
            // Stamps on another clock say nothing of the moment: the arrival is all there is.
            EXPECT_EQ(event.at, arrival->arrival);
        }
        // A nanosecond stamp came with each event, and it is that event's:
        // it names the millisecond of the event's whole stamp.
        ASSERT_EQ(arrival->fine_stamp_ns.has_value(), expected.fine_stamps);
        if (arrival->fine_stamp_ns) {
            EXPECT_EQ(
                static_cast<std::uint32_t>(static_cast<std::uint64_t>(*arrival->fine_stamp_ns / 1'000'000)),
                event.stamp_ms)
                << "nanosecond stamp " << *arrival->fine_stamp_ns;
        }
        std::printf("button %u %s: stamp %u ms, time %.3f ms, arrival %.3f ms later%s\n", event.button,
                    event.press ? "press" : "release", event.stamp_ms, static_cast<double>(event.at) / kMs,
                    static_cast<double>(arrival->arrival - event.at) / kMs,
                    arrival->fine_stamp_ns ? " (nanosecond stamp)" : "");
    }
    // The trials were recorded with those times.
    for (const Trial& trial : view_->run().trials()) {
        for (const MonoTime at : {trial.pressed_at, trial.released_at, trial.second_at})
            EXPECT_NE(std::find(times.begin(), times.end(), at), times.end()) << at;
    }
    EXPECT_EQ(reader->buttons_read(), static_cast<int>(witness_->timed_buttons().size()));
    EXPECT_EQ(reader->fine_stamps_read(), expected.fine_stamps ? reader->buttons_read() : 0);
    // The About page says whether the stamps were found on the program's clock.
    EXPECT_EQ(
        session_->timing_line().find("event stamps are not on this computer's clock") == std::string::npos,
        expected.stamps_on_clock)
        << session_->timing_line();

    // The data file names how the button times were taken.
    std::string text;
    const bool named = run_loop_until(
        [&] {
            text = data_file_text(data_folder_);
            return header_value(text, "button_times") == expected.method;
        },
        kWaitMs);
    EXPECT_TRUE(named) << "the data file does not name " << expected.method << ":\n" << text;
    const std::optional<ButtonTimeFacts> facts = session_->timing().button_time_facts();
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(button_time_method_key(facts->method), expected.method);
}

}  // namespace
}  // namespace velantis::testing

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    using velantis::testing::Input;
    bool chosen = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--input=xtest" || argument == "--input=remote-desktop") {
            velantis::testing::input() = argument == "--input=xtest" ? Input::XTest : Input::RemoteDesktop;
            chosen = true;
        }
    }
    if (!chosen) {
        std::fprintf(stderr,
                     "usage: %s --input=xtest|remote-desktop (under tests/wayland/with-weston-on-xvfb.sh or "
                     "scripts/with-mutter.sh)\n",
                     argv[0]);
        return 2;
    }
    const std::string home = velantis::testing::make_test_home("wayland-buttons");
    if (home.empty()) {
        std::fprintf(stderr, "cannot make a home folder for the tests\n");
        return 1;
    }
    velantis::testing::home() = home;
    int gtk_argc = 1;
    const std::optional<velantis::DisplayChoice> choice = velantis::open_display(gtk_argc, argv);
    if (!choice) {
        std::fprintf(stderr, "no display could be opened\n");
        return 1;
    }
    velantis::testing::display_choice() = *choice;
    auto app = Gtk::Application::create(gtk_argc, argv, "org.velantis.WaylandButtonTests",
                                        Gio::APPLICATION_NON_UNIQUE);
    const int result = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return result;
}
