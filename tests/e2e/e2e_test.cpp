// The built program, copied into a folder of its own and driven by real X
// input: a whole trial checked against the moments the test made, an early
// release, the Data page laid out for a higher resolution, and the settings
// file across closes and restarts.
//
// How close the recorded times come to the truth depends on how busy the
// machine is; the timing benchmark (bench/) measures that. These tests check
// what holds on any machine: a recorded time is never shorter than the truth
// by more than the X server's stamps allow, and the rows are well formed and
// in order.
//
// VELANTIS_PROGRAM names the built program file. DISPLAY must name an X server
// with the XTest extension and a window manager that maximises windows.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/clipboard_rows.h"
#include "tests/support/program_driver.h"
#include "tests/support/x_connection.h"

#ifndef VELANTIS_PROGRAM
#error "VELANTIS_PROGRAM must name the built program file"
#endif
#ifndef VELANTIS_SOURCE_DIR
#error "VELANTIS_SOURCE_DIR must name the project's folder"
#endif

namespace velantis::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kProgram = VELANTIS_PROGRAM;
const fs::path kSourceDir = VELANTIS_SOURCE_DIR;

// A settings file as Velantis writes it when only the colour was chosen.
constexpr const char* kColourOnlyFile = "[Velantis]\nstimulus_color=16777215\n";

constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kRed{255, 0, 0};

// The X server stamps button events in whole milliseconds, and the table shows times to three
// decimals: a recorded time may fall short of the truth by no more than this.
constexpr double kLowestTimeErrorMs = -(1.0 + 0.0005);

bool lit(Rgb colour) { return !colour.is_black(); }
bool dark(Rgb colour) { return colour.is_black(); }

// Presses the left button for the next trial once the field shows no disc, and
// returns when this trial's disc showed (none if it did not within 5 s). A busy
// machine may draw the field again well after the last release, and a disc
// still on the screen would be taken for this trial's.
std::optional<Micros> press_until_disc(ProgramDriver& program) {
    if (!program.wait_for_pixel(program.disc_sample(), dark, 5000ms)) {
        ADD_FAILURE() << "the last trial's disc never left the screen";
        return std::nullopt;
    }
    program.move_pointer(program.press_point());
    program.press(Button::Left);
    return program.wait_for_pixel(program.disc_sample(), lit, 5000ms);
}

Micros after(Micros moment, std::chrono::microseconds duration) { return moment + duration.count(); }

std::string trial_settings(int trials, int delay_start, int delay_end) {
    return "[Velantis]\nnumber_of_measurements=" + std::to_string(trials) +
           "\ndelay_for_stimulus_showup_start=" + std::to_string(delay_start) +
           "\ndelay_for_stimulus_showup_end=" + std::to_string(delay_end) + "\n";
}

// --- A whole trial ------------------------------------------------------------------------

TEST(WholeTrial, RecordsTheHoldAndTheSecondButtonTimeTheParticipantMade) {
    constexpr auto kHold = 200ms;
    constexpr auto kToSecondButton = 150ms;
    ProgramDriver program(kProgram);
    program.write_settings(trial_settings(1, 300, 301));
    program.start();
    std::cout << "One pixel read takes "
              << std::chrono::duration<double, std::micro>(program.pixel_read_time(200)).count() << " us\n";
    ASSERT_TRUE(program.pixel(program.disc_sample()).is_black()) << "the disc shows before any trial";

    program.move_pointer(program.press_point());
    const Micros pressed = program.press(Button::Left);
    const std::optional<Micros> seen = program.wait_for_pixel(program.disc_sample(), lit, 5000ms);
    if (!seen) program.release(Button::Left);
    ASSERT_TRUE(seen) << "the disc never showed while the left button was held\n" << program.log();
    const Rgb disc_colour = program.pixel(program.disc_sample());
    sleep_until_us(after(*seen, kHold));
    const Micros released = program.release(Button::Left);
    // The disc goes with the release. Once it is gone the test stays idle until the right press;
    // on a machine so slow that it is still there when the press is due, the press follows at once
    // (the interval made is measured, whatever it is).
    const bool disc_hidden = program.wait_for_pixel(program.disc_sample(), dark, 3000ms).has_value();
    sleep_until_us(after(released, kToSecondButton));
    const Micros second = program.press(Button::Right);
    program.release(Button::Right);

    const double delay = us_to_ms(*seen - pressed);
    const double true_hold = us_to_ms(released - *seen);
    const double true_second = us_to_ms(second - released);
    // The delay counts from the moment the program took the press, which is after the test made it.
    EXPECT_GE(delay, 300.0);
    EXPECT_EQ(disc_colour, kWhite) << "the disc is white by default";
    EXPECT_TRUE(disc_hidden) << "the disc stays shown after the left release";

    // The last trial of the run brings the Data page to the front.
    ASSERT_TRUE(program.wait_for_page(Page::Data, 3000ms)) << "the Data page did not come to the front";
    program.click_copy_button();
    const std::string text = program.clipboard_text();
    const ClipboardTable table = parse_clipboard_rows(text);
    ASSERT_TRUE(table.in_order()) << (table.first_malformed
                                          ? table.first_malformed->describe()
                                          : "rows out of order: \"" + visible_text(text) + "\"");
    ASSERT_EQ(table.rows.size(), 1u) << "clipboard text: \"" << visible_text(text) << "\"";
    const ClipboardRow& row = table.rows.front();

    // The visual time runs from before the disc is on screen to the release's stamp, and the sum of
    // the two times to the right press's stamp: neither falls short of what the test made by more
    // than a stamp's millisecond, however busy the machine is. How the release's stamp splits the
    // sum depends on when the server took the release, so the second-button time alone has no
    // such bound.
    const double visual_error = row.visual_ms - true_hold;
    const double second_error = row.second_ms - true_second;
    std::cout << "Disc seen " << delay << " ms after the press (drawn delay 300 ms)\n"
              << "Visual time: recorded " << row.visual_text << " ms, held " << true_hold
              << " ms, recorded - true = " << visual_error << " ms\n"
              << "Second-button time: recorded " << row.second_text << " ms, made " << true_second
              << " ms, recorded - true = " << second_error << " ms\n";
    EXPECT_GE(visual_error, kLowestTimeErrorMs);
    EXPECT_GE(visual_error + second_error, kLowestTimeErrorMs);

    // The trial was copied, so closing asks nothing.
    EXPECT_EQ(program.close(), 0) << program.log();
}

TEST(WholeTrial, EarlyReleaseShowsNoDiscAndRecordsNothing) {
    ProgramDriver program(kProgram);
    // With a run of one trial, a recorded trial would also bring the Data page to the front.
    program.write_settings(trial_settings(1, 2000, 2001));
    program.start();
    const ScreenRect instructions = program.instructions_area();

    program.move_pointer(program.press_point());
    const Image opening = program.picture(instructions);
    const Micros pressed = program.press(Button::Left);
    ASSERT_TRUE(program.wait_for_change(instructions, opening, 3000ms)) << "the left press changed nothing";
    const Image waiting = program.picture(instructions);
    sleep_until_us(after(pressed, 100ms));
    program.release(Button::Left);
    ASSERT_TRUE(program.wait_for_change(instructions, waiting, 3000ms))
        << "the early release did not change the instructions";
    // The drawn delay of 2 s passes while the test watches.
    EXPECT_TRUE(program.pixel_stays(program.disc_sample(), dark, 2500ms))
        << "the disc showed after an early release";
    program.press(Button::Right);
    program.release(Button::Right);
    // Ending the run would bring the Data page to the front at once.
    EXPECT_TRUE(program.pixel_stays(program.page_mark(), dark, 300ms))
        << "a right press after an early release ended the run";

    program.show_page(Page::Data);
    program.click_copy_button();
    EXPECT_EQ(program.clipboard_text(), "") << "an early release recorded a trial";
    EXPECT_EQ(program.close(), 0) << program.log();
}

// --- The Data page at a higher resolution ------------------------------------------------------

// Above 96 dpi the window lays the Data page out larger, in proportion to the font resolution;
// "Copy data to clipboard" is where it is drawn and still puts the recorded row on the clipboard.
TEST(HigherResolution, TheDataPageGrowsInProportionAndItsCopyButtonStillCopies) {
    struct Resolution {
        const char* dpi_scale;  // GDK's factor on the desktop's font resolution
        double factor;
    };
    // The top row at the desktop's own resolution, which the larger one is compared with.
    std::optional<std::vector<ScreenRect>> unscaled;
    for (const Resolution resolution : {Resolution{"1", 1.0}, Resolution{"1.5", 1.5}}) {
        SCOPED_TRACE(std::string("font resolution x ") + resolution.dpi_scale);
        ProgramDriver program(kProgram);
        program.set_environment("GDK_DPI_SCALE", resolution.dpi_scale);
        program.write_settings(trial_settings(1, 300, 301));
        program.start();

        const std::optional<Micros> seen = press_until_disc(program);
        if (seen) sleep_until_us(after(*seen, 120ms));
        const Micros released = program.release(Button::Left);
        ASSERT_TRUE(seen) << "the disc never showed while the left button was held\n" << program.log();
        sleep_until_us(after(released, 90ms));
        program.press(Button::Right);
        program.release(Button::Right);
        ASSERT_TRUE(program.wait_for_page(Page::Data, 3000ms)) << "the run's end did not show the Data page";

        const std::vector<ScreenRect> buttons = program.data_page_buttons();
        ASSERT_EQ(buttons.size(), 2u) << "the buttons of the Data page's top row";
        if (!unscaled) {
            unscaled = buttons;
        } else {
            // The straight part of a border grows with the box; its rounded corners do not.
            for (std::size_t i = 0; i < buttons.size(); ++i) {
                SCOPED_TRACE("button " + std::to_string(i + 1));
                EXPECT_NEAR(buttons[i].width, (*unscaled)[i].width * resolution.factor, 8.0);
                EXPECT_NEAR(buttons[i].height, (*unscaled)[i].height * resolution.factor, 3.0);
                EXPECT_NEAR(buttons[i].x - program.field_point(0, 0).x,
                            ((*unscaled)[i].x - program.field_point(0, 0).x) * resolution.factor, 6.0);
            }
        }
        program.click_copy_button();
        const std::string text = program.clipboard_text();
        const ClipboardTable table = parse_clipboard_rows(text);
        EXPECT_TRUE(table.in_order()) << visible_text(text);
        EXPECT_EQ(table.rows.size(), 1u) << visible_text(text);
        // The row was copied: closing asks nothing.
        EXPECT_EQ(program.close(), 0) << program.log();
    }
}

// --- The settings file across closes and restarts -------------------------------------------

struct SettingsCase {
    const char* name;
    std::string folder;                 // the program's folder; empty for a plain one
    std::optional<std::string> before;  // the file at start, if any
    std::optional<std::string> after;   // the file after the close, if any
};

const std::vector<SettingsCase> kSettingsCases = {
    {"a close without changes makes no file", "", std::nullopt, std::nullopt},
    {"folder named with a space and non-ASCII letters", "Lab Ölçüm", std::nullopt, std::nullopt},
    {"restart with the program's own file", "", kColourOnlyFile, kColourOnlyFile},
    {"a number out of range is put back in place; comments, other sections and key order stay", "",
     "; written by hand\n"
     "[Lab]\n"
     "room = 3\n"
     "\n"
     "[Velantis]\n"
     "SHOW_INSTRUCTIONS = 1\n"
     "number_of_measurements=10001\n"
     "\n"
     "[Other]\n"
     "key=value\n",
     "; written by hand\n"
     "[Lab]\n"
     "room = 3\n"
     "\n"
     "[Velantis]\n"
     "SHOW_INSTRUCTIONS = 1\n"
     "number_of_measurements=30\n"
     "\n"
     "[Other]\n"
     "key=value\n"},
};

TEST(SettingsFile, IsWrittenBesideTheProgramOnClose) {
    for (const SettingsCase& c : kSettingsCases) {
        SCOPED_TRACE(c.name);
        ProgramDriver program(kProgram, c.folder);
        if (c.before) program.write_settings(*c.before);
        program.start();
        // The defaults show the white fixation point at the centre.
        EXPECT_TRUE(program.wait_for_pixel(
            program.disc_centre(), [](Rgb c) { return c == kWhite; }, 2000ms))
            << "no fixation point at the centre: " << program.pixel(program.disc_centre());
        ASSERT_EQ(program.close(), 0) << program.log();
        EXPECT_EQ(program.read_settings(), c.after);
        // The program writes no other file into its folder.
        std::vector<std::string> files;
        for (const auto& entry : fs::directory_iterator(program.folder())) {
            files.push_back(entry.path().filename().string());
        }
        std::sort(files.begin(), files.end());
        std::vector<std::string> expected = {"velantis"};
        if (c.after) expected.emplace_back("velantis.ini");
        EXPECT_EQ(files, expected);
    }
}

TEST(SettingsFile, HandEditedFileIsReadAndKeptWhenNothingChanged) {
    const std::string file =
        "; lab B settings, edited by hand\n"
        "[Lab]\n"
        "room=B 12\n"
        "\n"
        "[Velantis]\n"
        "SHOW_FIXATION_POINT = 0\n"
        "stimulus_color=clRed\n"
        "number_of_measurements=2\n"
        "delay_for_stimulus_showup_start=300\n"
        "delay_for_stimulus_showup_end=301\n"
        "\n"
        "[Display]\n"
        "gamma=2.2\n";
    ProgramDriver program(kProgram);
    program.write_settings(file);
    program.start();
    EXPECT_TRUE(program.pixel(program.disc_centre()).is_black()) << "the fixation point is shown";

    // One trial of a run of two: the disc is red. The hold and the interval are the participant's.
    const auto seen = press_until_disc(program);
    const Rgb disc_colour = program.pixel(program.disc_sample());
    if (seen) sleep_until_us(after(*seen, 100ms));
    const Micros released = program.release(Button::Left);
    ASSERT_TRUE(seen) << "the disc never showed while the left button was held";
    EXPECT_EQ(disc_colour, kRed);
    const Image waiting = program.picture(program.instructions_area());
    sleep_until_us(after(released, 100ms));
    program.press(Button::Right);
    program.release(Button::Right);
    // The result replaces the waiting caption; had the run ended, the Data page would show instead.
    ASSERT_TRUE(program.wait_for_change(program.instructions_area(), waiting, 3000ms))
        << "the right press changed nothing on screen";
    EXPECT_TRUE(program.experiment_page_in_front()) << "the run of two ended after one trial";

    // The recorded trial was not copied: closing asks first, and its default button keeps the
    // program open.
    program.request_close();
    ASSERT_TRUE(program.wait_for_dialog(3000ms)) << "closing with an uncopied trial did not ask";
    program.answer_dialog(DialogAnswer::DefaultButton);
    EXPECT_TRUE(program.wait_for_no_dialog(2000ms)) << "the question did not go away";
    EXPECT_TRUE(program.running()) << "the default answer closed the program";
    EXPECT_EQ(program.read_settings(), file);

    // Asking again shows that the program stayed open with the trial still uncopied.
    program.request_close();
    ASSERT_TRUE(program.wait_for_dialog(3000ms)) << "the second close did not ask";
    program.answer_dialog(DialogAnswer::Discard);
    EXPECT_EQ(program.wait_for_exit(), 0) << program.log();
    // Every value read equals the one in force, and clRed is the colour's own name: the file is
    // left exactly as it was written by hand.
    EXPECT_EQ(program.read_settings(), file);
}

// An option changed on the Options page with the mouse is in the file after the close and in
// force again after the next start.
TEST(SettingsFile, AnOptionChangedOnThePageIsBackAfterARestart) {
    ProgramDriver program(kProgram);
    program.start();
    EXPECT_TRUE(program.wait_for_pixel(
        program.disc_centre(), [](Rgb c) { return c == kWhite; }, 2000ms))
        << "no fixation point at the start";
    program.show_page(Page::Options);
    // "Show fixation point" lies at (2, 200) on the page, 131 x 18, its box at the left.
    const ScreenPoint box_corner = program.field_point(2, 200);
    const ScreenRect box{box_corner.x, box_corner.y, 18, 18};
    const Image ticked = program.picture(box);
    program.click(program.field_point(10, 209));
    ASSERT_TRUE(program.wait_for_change(box, ticked, 2000ms)) << "the click did not change the check box";
    program.show_page(Page::Experiment);
    EXPECT_TRUE(program.wait_for_pixel(program.disc_centre(), dark, 2000ms))
        << "unticking did not hide the fixation point";
    ASSERT_EQ(program.close(), 0) << program.log();
    EXPECT_EQ(program.read_settings(), "[Velantis]\nshow_fixation_point=0\n");

    program.start();
    EXPECT_TRUE(program.pixel(program.disc_centre()).is_black()) << "the option did not come back";
    ASSERT_EQ(program.close(), 0) << program.log();
    EXPECT_EQ(program.read_settings(), "[Velantis]\nshow_fixation_point=0\n");
}

// --- The end of a session ----------------------------------------------------------------

std::string text_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The one data file in a folder; empty when there is none yet.
fs::path only_file_in(const fs::path& folder) {
    if (!fs::exists(folder)) return {};
    const auto first = fs::directory_iterator(folder);
    return first == fs::directory_iterator() ? fs::path() : first->path();
}

// Holds the left button until the disc shows, lets go, presses the right
// button, and returns once the trial's row `number` is in the run's file.
void make_trial(ProgramDriver& program, const fs::path& runs, int number) {
    const auto seen = press_until_disc(program);
    if (seen) sleep_until_us(after(*seen, 120ms));
    const Micros released = program.release(Button::Left);
    ASSERT_TRUE(seen) << "the disc never showed while the left button was held";
    sleep_until_us(after(released, 90ms));
    program.press(Button::Right);
    program.release(Button::Right);
    // The row is in the file once the trial is recorded.
    const std::string row_start = "\n" + std::to_string(number) + ",";
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (text_of(only_file_in(runs)).find(row_start) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_NE(text_of(only_file_in(runs)).find(row_start), std::string::npos)
        << "trial " << number << " never reached the data file\n"
        << text_of(only_file_in(runs)) << program.log();
}

// The program killed outright after k trials: its data file holds exactly k
// complete rows, with the very times that were copied.
TEST(DataFileOnDisk, HoldsEveryRecordedTrialWhenTheProgramIsKilled) {
    constexpr int kTrials = 3;
    ProgramDriver program(kProgram);
    const fs::path runs = program.folder() / "runs";
    program.write_settings(trial_settings(kTrials + 1, 300, 301) + "data_folder=" + runs.string() + "\n");
    program.start();
    for (int trial = 1; trial <= kTrials; ++trial) ASSERT_NO_FATAL_FAILURE(make_trial(program, runs, trial));
    program.show_page(Page::Data);
    program.click_copy_button();
    const std::vector<ClipboardRow> copied = read_clipboard_rows(program.clipboard_text());
    ASSERT_EQ(::kill(program.pid(), SIGKILL), 0);
    program.wait_for_exit();

    std::istringstream file(text_of(only_file_in(runs)));
    std::vector<std::string> rows;
    bool header_seen = false;
    for (std::string line; std::getline(file, line);) {
        if (line.rfind('#', 0) == 0) continue;
        if (!header_seen) {
            EXPECT_EQ(line.rfind("trial,visual_ms,second_ms,", 0), 0u) << line;
            header_seen = true;
            continue;
        }
        rows.push_back(line);
    }
    ASSERT_EQ(rows.size(), copied.size());
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kTrials));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const ClipboardRow& row = copied[i];
        EXPECT_EQ(rows[i].rfind(
                      std::to_string(row.number) + "," + row.visual_text + "," + row.second_text + ",", 0),
                  0u)
            << rows[i];
        // Ten cells: the number, the two times, the delays, the refresh
        // missed, the early releases, the ones the disc followed, how the
        // display presented the disc, and the trials abandoned before it.
        EXPECT_EQ(std::count(rows[i].begin(), rows[i].end(), ','), 9) << rows[i];
    }
}

// A tracer that makes every sync to the disk of a running program take `delay`
// longer, as a network home or a USB stick can: strace, attached to each of
// the program's threads.
class SlowSync {
  public:
    SlowSync(pid_t program, std::chrono::milliseconds delay) : program_(std::to_string(program)) {
        const std::string inject =
            "inject=fsync,fdatasync:delay_enter=" + std::to_string(std::chrono::microseconds(delay).count());
        tracer_ = ::fork();
        if (tracer_ == 0) {
            ::execlp("strace", "strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync,fdatasync", "-e",
                     inject.c_str(), "-p", program_.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!attached() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
        if (!attached()) throw std::runtime_error("strace did not attach to every thread of the program");
    }
    // strace lets the program go on as it ends.
    ~SlowSync() {
        ::kill(tracer_, SIGTERM);
        ::waitpid(tracer_, nullptr, 0);
    }
    SlowSync(const SlowSync&) = delete;
    SlowSync& operator=(const SlowSync&) = delete;

  private:
    // Every thread of the program names strace as its tracer.
    bool attached() const {
        const fs::path tasks = fs::path("/proc") / program_ / "task";
        for (const auto& task : fs::directory_iterator(tasks)) {
            std::ifstream status(task.path() / "status");
            std::string line;
            bool traced = false;
            while (std::getline(status, line)) {
                if (line.rfind("TracerPid:", 0) == 0) traced = std::stoi(line.substr(10)) == tracer_;
            }
            if (!traced) return false;
        }
        return true;
    }

    std::string program_;
    pid_t tracer_ = -1;
};

// The cells of the data rows of a data file, and the refresh rate its "#" lines give.
struct DataFileRows {
    std::vector<std::vector<std::string>> rows;
    double refresh_hz = 0;
};

DataFileRows rows_of(const std::string& text) {
    DataFileRows found;
    std::istringstream in(text);
    bool header_seen = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("# refresh_hz: ", 0) == 0) found.refresh_hz = std::stod(line.substr(14));
        if (line.rfind('#', 0) == 0) continue;
        if (!header_seen) {
            header_seen = true;
            continue;
        }
        // Every cell, an empty last one too.
        std::vector<std::string> cells(1);
        for (const char c : line) {
            if (c == ',') {
                cells.emplace_back();
            } else {
                cells.back() += c;
            }
        }
        found.rows.push_back(cells);
    }
    return found;
}

// The participant never waits for the disk: with every sync slowed by 1.5 s,
// no trial's disc waits for one (a trial that waited would come at least that
// late), none comes before its drawn delay, and the file ends with every row,
// in order. How close to its refresh the disc comes is the benchmark's figure:
// under the tracer and the sanitizers the main loop itself runs late.
TEST(DataFileOnDisk, ASlowDiskNeverDelaysTheNextTrial) {
    constexpr int kTrials = 4;
    constexpr auto kSyncDelay = 1500ms;
    ProgramDriver program(kProgram);
    const fs::path runs = program.folder() / "runs";
    program.write_settings(trial_settings(kTrials + 1, 300, 301) + "data_folder=" + runs.string() + "\n");
    program.start();
    {
        SlowSync slow(program.pid(), kSyncDelay);
        for (int trial = 1; trial <= kTrials; ++trial) {
            const auto seen = press_until_disc(program);
            ASSERT_TRUE(seen) << "the disc of trial " << trial << " never showed";
            sleep_until_us(after(*seen, 120ms));
            const Micros released = program.release(Button::Left);
            sleep_until_us(after(released, 90ms));
            program.press(Button::Right);
            // A quick participant holds the left button again soon after.
            sleep_until_us(after(program.release(Button::Right), 200ms));
        }
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (rows_of(text_of(only_file_in(runs))).rows.size() < kTrials &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(50ms);
        }
    }
    const DataFileRows file = rows_of(text_of(only_file_in(runs)));
    ASSERT_EQ(file.rows.size(), static_cast<std::size_t>(kTrials)) << text_of(only_file_in(runs));
    ASSERT_GT(file.refresh_hz, 0) << "the file names no refresh rate\n" << text_of(only_file_in(runs));
    const double refresh_ms = 1000.0 / file.refresh_hz;
    const double sync_ms = std::chrono::duration<double, std::milli>(kSyncDelay).count();
    for (int i = 0; i < kTrials; ++i) {
        const std::vector<std::string>& cells = file.rows[static_cast<std::size_t>(i)];
        ASSERT_EQ(cells.size(), 10u);
        EXPECT_EQ(cells[0], std::to_string(i + 1));
        // The refresh itself may come a little before its prediction: within one refresh.
        const double late = std::stod(cells[4]) - std::stod(cells[3]);
        EXPECT_GT(late, -refresh_ms) << "trial " << cells[0] << ": the disc came " << -late
                                     << " ms before its drawn delay";
        EXPECT_LT(late, sync_ms / 3) << "trial " << cells[0] << ": the disc came " << late
                                     << " ms after its drawn delay, as if it had waited for the disk";
    }
    ::kill(program.pid(), SIGTERM);
    EXPECT_EQ(program.wait_for_exit(), 0) << program.log();
}

// A logout, a closed terminal or kill: the program closes in order, without a
// question nobody could answer, and without waiting for one that is open. The
// recorded trial is in the run's file, and the options are saved as at a
// close.
TEST(SessionEnd, ASignalClosesTheProgramInOrder) {
    struct Case {
        int signal;
        bool question_open;  // the close question waits for an answer
    };
    for (const Case c :
         {Case{SIGTERM, false}, Case{SIGHUP, false}, Case{SIGINT, false}, Case{SIGTERM, true}}) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.question_open ? ", a question open" : ""));
        ProgramDriver program(kProgram);
        const fs::path runs = program.folder() / "runs";
        // A number out of range, which the close puts right: a sign that the options were saved.
        const std::string settings =
            "[Velantis]\nnumber_of_measurements=10001\n"
            "delay_for_stimulus_showup_start=300\ndelay_for_stimulus_showup_end=301\n"
            "data_folder=" +
            runs.string() + "\n";
        program.write_settings(settings);
        program.start();
        ASSERT_NO_FATAL_FAILURE(make_trial(program, runs, 1));
        const std::string before = text_of(only_file_in(runs));
        if (c.question_open) {
            program.request_close();
            ASSERT_TRUE(program.wait_for_dialog(5000ms))
                << "the close asked nothing about the uncopied trial";
        }

        ASSERT_EQ(::kill(program.pid(), c.signal), 0);
        EXPECT_EQ(program.wait_for_exit(), 0) << program.log();
        EXPECT_EQ(text_of(only_file_in(runs)), before);
        std::string saved = settings;
        saved.replace(saved.find("10001"), 5, "30");
        EXPECT_EQ(program.read_settings(), saved);
    }
}

// An X server of the test's own (scripts/with-xvfb.sh: Xvfb and a window
// manager), so that it can be ended under the program. DISPLAY names it while
// this lives.
class OwnXServer {
  public:
    OwnXServer() {
        if (const char* display = std::getenv("DISPLAY")) outer_display_ = display;
        char pattern[] = "/tmp/velantis-own-x-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("cannot make a temporary folder");
        folder_ = pattern;
        const std::string said = (folder_ / "display").string();
        script_ = ::fork();
        if (script_ == 0) {
            ::setpgid(0, 0);  // a group of its own, ended as one
            const std::string script = (kSourceDir / "scripts" / "with-xvfb.sh").string();
            ::execl(
                script.c_str(), script.c_str(), "sh", "-c",
                ("echo \"$DISPLAY\" > " + said + ".new && mv " + said + ".new " + said + " && exec sleep 600")
                    .c_str(),
                static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::setpgid(script_, script_);
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!fs::exists(said) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        std::string display;
        std::ifstream(said) >> display;
        if (display.empty()) throw std::runtime_error("the test's own X server did not start");
        ::setenv("DISPLAY", display.c_str(), 1);
    }
    ~OwnXServer() {
        // The whole group: the script (whose clean-up removes its folder), the X server, the
        // window manager and the command that keeps the script going, which would otherwise
        // outlive it holding the test's output open.
        ::kill(-script_, SIGTERM);
        ::waitpid(script_, nullptr, 0);
        if (outer_display_) ::setenv("DISPLAY", outer_display_->c_str(), 1);
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    OwnXServer(const OwnXServer&) = delete;
    OwnXServer& operator=(const OwnXServer&) = delete;

    // Ends the X server (Xvfb, a child of the script) as a logout or a crash would; the test's
    // own connections to it then do nothing.
    void end_server() const {
        survive_x_server_ends();
        for (const auto& entry : fs::directory_iterator("/proc")) {
            std::ifstream status(entry.path() / "status");
            std::string line;
            std::string name;
            pid_t parent = 0;
            while (std::getline(status, line)) {
                if (line.rfind("Name:", 0) == 0) name = line.substr(line.find_first_not_of(" \t", 5));
                if (line.rfind("PPid:", 0) == 0) parent = std::stoi(line.substr(5));
            }
            if (name == "Xvfb" && parent == script_) {
                ::kill(std::stoi(entry.path().filename().string()), SIGKILL);
                return;
            }
        }
        throw std::runtime_error("the test's own X server was not found");
    }

  private:
    std::optional<std::string> outer_display_;
    fs::path folder_;
    pid_t script_ = -1;
};

// The X server goes away in the middle of a run (a logout that ends it, a
// crash): the run's data file holds every recorded trial, whole, and the
// options changed in the session are saved.
TEST(SessionEnd, TheDisplayGoneLeavesTheRunsFileWhole) {
    OwnXServer own_server;
    ProgramDriver program(kProgram);
    const fs::path runs = program.folder() / "runs";
    const std::string settings = trial_settings(5, 300, 301) + "data_folder=" + runs.string() + "\n";
    program.write_settings(settings);
    program.start();
    for (int trial = 1; trial <= 2; ++trial) ASSERT_NO_FATAL_FAILURE(make_trial(program, runs, trial));
    // An option changed in the session: "Show fixation point", at (2, 200) on the Options page.
    program.show_page(Page::Options);
    const ScreenRect box{program.field_point(2, 200).x, program.field_point(2, 200).y, 18, 18};
    const Image ticked = program.picture(box);
    program.click(program.field_point(10, 209));
    ASSERT_TRUE(program.wait_for_change(box, ticked, 2000ms)) << "the click did not change the check box";
    program.show_page(Page::Experiment);
    program.move_pointer(program.press_point());
    program.press(Button::Left);  // a trial in progress when the server goes
    own_server.end_server();
    EXPECT_EQ(program.wait_for_exit(), 1) << program.log();
    const DataFileRows file = rows_of(text_of(only_file_in(runs)));
    ASSERT_EQ(file.rows.size(), 2u) << text_of(only_file_in(runs));
    for (const auto& cells : file.rows) EXPECT_EQ(cells.size(), 10u);
    EXPECT_EQ(program.read_settings(), settings + "show_fixation_point=0\n");
    EXPECT_NE(program.log().find("the display went away"), std::string::npos) << program.log();
}

}  // namespace
}  // namespace velantis::testing
