// The timing in a session like GNOME's (headless mutter with XWayland beside
// it, see scripts/with-mutter.sh), as the program's own records and the
// benchmark's own moments show it: the window runs in this process, the
// benchmark presses and lets go through mutter's RemoteDesktop service, and
// it prints how far the recorded delay lies from the drawn one, how often the
// disc missed its refresh, how the compositor flagged its reports, how far
// each recorded release lies from the moment the benchmark asked mutter for
// it, and how long the report of the disc's frame took to reach the program.
// Nothing here sees the screen itself: a headless mutter hands its frames to
// no display, and its screen recording needs a PipeWire daemon. The trials
// are read from the run's data file; the moments it holds as spans are found
// from the left press and release the program's timing gave the window,
// noted on the way (tests/support/timing_witness.h).
//   gnome_session_bench [--trials N] [--seed S]
// Run it under scripts/with-mutter.sh; GDK_BACKEND=x11 puts the window on
// XWayland instead, for the comparison (scripts/bench-gnome.sh runs both).
#include <gtkmm.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/program.h"
#include "bench/bench_stats.h"
#include "platform/display/mono_time.h"
#include "tests/support/data_file_rows.h"
#include "tests/support/main_loop.h"
#include "tests/support/remote_desktop_pointer.h"
#include "tests/support/session_window.h"
#include "tests/support/timing_witness.h"

// The toolkit's backend last.
#include <gdk/gdkwayland.h>

namespace velantis::bench {
namespace {

using testing::DataFileRow;
using testing::RemoteDesktopPointer;
using testing::run_loop_until;
using testing::SessionWindow;
using testing::TimingWitness;

constexpr int kWaitMs = 30'000;
constexpr MonoTime kMs = 1000;

void wait_until(MonoTime until) {
    run_loop_until([until] { return monotonic_now() >= until; },
                   static_cast<int>((until - monotonic_now()) / kMs) + 1000);
}

struct Figures {
    std::vector<double> delay_error_ms;    // actual − drawn delay
    std::vector<double> release_error_ms;  // recorded release − the middle of the benchmark's asking
    std::vector<double> report_after_ms;   // the disc seen by the loop − its recorded onset
    int missed = 0;
    int lost = 0;
    std::map<std::string, int> presentations;
};

void print_figures(const std::string& condition, const Figures& f, double refresh_hz, int trials) {
    const auto line = [](const char* what, std::vector<double> values) {
        if (values.empty()) {
            std::printf("  %-52s —\n", what);
            return;
        }
        std::sort(values.begin(), values.end());
        std::printf("  %-52s p50 %8.3f  p99 %8.3f  min %8.3f  max %8.3f\n", what, percentile(values, 0.5),
                    percentile(values, 0.99), values.front(), values.back());
    };
    std::printf("\n%s: %d trials, refresh %.1f Hz\n", condition.c_str(), trials, refresh_hz);
    line("actual − drawn delay (ms)", f.delay_error_ms);
    line("recorded release − asked of mutter (ms)", f.release_error_ms);
    line("disc seen by the program − recorded onset (ms)", f.report_after_ms);
    const int recorded = trials - f.lost;
    std::printf("  %-52s %d of %d (%.1f %%)\n", "disc on the refresh it was meant for", recorded - f.missed,
                recorded, recorded > 0 ? 100.0 * (recorded - f.missed) / recorded : 0.0);
    std::printf("  %-52s %d\n", "trials lost", f.lost);
    for (const auto& [how, count] : f.presentations)
        std::printf("  presentation %-39s %d\n", ("\"" + how + "\"").c_str(), count);
}

int run(int trials, unsigned seed, const DisplayChoice& choice) {
    char home_pattern[] = "/tmp/velantis-gnome-bench-XXXXXX";
    if (::mkdtemp(home_pattern) == nullptr) return 1;
    const std::string home = home_pattern;
    const std::string data_folder = home + "/runs";
    TimingWitness* witness = nullptr;
    auto session = std::make_unique<SessionWindow>(
        home, testing::SessionSettings{trials + 1, 400, 900, "data_folder=" + data_folder + "\n"}, seed,
        choice, [&witness](std::unique_ptr<DisplayTiming> timing) {
            auto watched = std::make_unique<TimingWitness>(std::move(timing));
            witness = watched.get();
            return watched;
        });
    if (!session->wait_shown(false, kWaitMs) || !session->wait_timing_line(kWaitMs)) {
        std::fprintf(stderr, "the window never learnt the refresh: %s\n", session->timing_line().c_str());
        return 1;
    }
    MainWindow& window = session->window();
    const bool wayland = GDK_IS_WAYLAND_DISPLAY(window.get_display()->gobj());
    const std::string condition = wayland ? "native Wayland client" : "X11 through XWayland";

    RemoteDesktopPointer pointer;
    const Gdk::Point spot = session->point_on_field();
    pointer.move_to(spot.get_x() - 5, spot.get_y());
    pointer.move_to(spot.get_x(), spot.get_y());
    wait_until(monotonic_now() + 300 * kMs);

    std::mt19937 random(seed);
    std::uniform_int_distribution<int> hold_ms(150, 400);
    std::uniform_int_distribution<int> gap_ms(100, 300);
    Figures figures;
    std::vector<DataFileRow> rows;
    try {
        for (int i = 0; i < trials; ++i) {
            const std::size_t before = rows.size();
            pointer.press(RemoteDesktopPointer::kLeftButton);
            MonoTime seen = 0;
            if (!run_loop_until(
                    [&] {
                        if (!session->disc_shown()) return false;
                        seen = monotonic_now();
                        return true;
                    },
                    kWaitMs)) {
                ++figures.lost;
                pointer.release(RemoteDesktopPointer::kLeftButton);
                continue;
            }
            wait_until(seen + hold_ms(random) * kMs);
            const MonoTime asked_from = monotonic_now();
            pointer.release(RemoteDesktopPointer::kLeftButton);
            const MonoTime asked_to = monotonic_now();
            wait_until(asked_to + gap_ms(random) * kMs);
            pointer.press(RemoteDesktopPointer::kRightButton);
            // The row is in the data file as soon as the trial is recorded.
            const bool recorded = run_loop_until(
                [&] {
                    rows = testing::read_data_folder_rows(data_folder);
                    return rows.size() > before;
                },
                kWaitMs);
            pointer.release(RemoteDesktopPointer::kRightButton);
            wait_until(monotonic_now() + 100 * kMs);
            if (!recorded || !witness->last_left_press() || !witness->last_left_release()) {
                ++figures.lost;
                continue;
            }
            const DataFileRow& row = rows.back();
            // The row holds the onset as the span from the left press, and
            // the release as the span from the onset.
            const MonoTime pressed_at = *witness->last_left_press();
            const MonoTime released_at = *witness->last_left_release();
            const MonoTime onset_at = pressed_at + std::llround(row.delay_actual_ms * 1000);
            if (onset_at + std::llround(row.visual_ms * 1000) != released_at) {
                std::fprintf(stderr, "trial %d: the recorded release is not the one the window was given\n",
                             row.trial);
                return 1;
            }
            figures.delay_error_ms.push_back(row.delay_actual_ms - row.delay_drawn_ms);
            figures.release_error_ms.push_back((released_at - (asked_from + asked_to) / 2) / 1000.0);
            figures.report_after_ms.push_back((seen - onset_at) / 1000.0);
            if (row.refresh_missed) {
                if (*row.refresh_missed) ++figures.missed;
                ++figures.presentations[row.presentation];
            } else {
                ++figures.presentations["(drawn at once)"];
            }
        }
    } catch (const std::runtime_error& error) {
        std::fprintf(stderr, "the run's data file cannot be read: %s\n", error.what());
        return 1;
    }
    print_figures(condition, figures, session->timing().refresh_rate_hz(), trials);
    std::printf("  About page: %s\n", session->timing_line().c_str());
    session.reset();
    std::filesystem::remove_all(home);
    return figures.lost == trials ? 1 : 0;
}

}  // namespace
}  // namespace velantis::bench

int main(int argc, char** argv) {
    int trials = 100;
    unsigned seed = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--trials" && i + 1 < argc) {
            trials = std::max(1, std::atoi(argv[++i]));
        } else if (argument == "--seed" && i + 1 < argc) {
            seed = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        } else {
            std::fprintf(stderr, "usage: %s [--trials N] [--seed S] (under scripts/with-mutter.sh)\n",
                         argv[0]);
            return 2;
        }
    }
    int gtk_argc = 1;
    const std::optional<velantis::DisplayChoice> choice = velantis::open_display(gtk_argc, argv);
    if (!choice) {
        std::fprintf(stderr, "cannot open a display (run it under scripts/with-mutter.sh)\n");
        return 1;
    }
    auto app = Gtk::Application::create("org.velantis.GnomeSessionBench", Gio::APPLICATION_NON_UNIQUE);
    return velantis::bench::run(trials, seed, *choice);
}
