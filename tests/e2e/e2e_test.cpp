// The built program, copied into a folder of its own and driven by real X
// input: whole trials timed against the moments the test made, an early
// release, and the settings file across closes and restarts.
//
// VELANTIS_PROGRAM names the built program file. DISPLAY must name an X server
// with the XTest extension and a window manager that maximises windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/program_driver.h"

#ifndef VELANTIS_PROGRAM
#error "VELANTIS_PROGRAM must name the built program file"
#endif

namespace velantis::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kProgram = VELANTIS_PROGRAM;

// The file a first close writes when no option was changed.
constexpr const char* kFirstCloseFile = "[Velantis]\nstimulus_color=16777215\n";

constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kRed{255, 0, 0};

bool lit(Rgb colour) { return !colour.is_black(); }
bool dark(Rgb colour) { return colour.is_black(); }

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Where the test presses: on the black field, clear of the instructions, the fixation point and
// the disc.
ScreenPoint press_point(const ProgramDriver& program) {
    return program.field_point(program.width() / 4, program.height() * 3 / 4);
}

// Inside the disc and outside the fixation point.
ScreenPoint disc_sample(const ProgramDriver& program) {
    const ScreenPoint centre = program.disc_centre();
    return ScreenPoint{centre.x + 40, centre.y + 40};
}

std::string trial_settings(int trials, int delay_start, int delay_end) {
    return "[Velantis]\nnumber_of_measurements=" + std::to_string(trials) +
           "\ndelay_for_stimulus_showup_start=" + std::to_string(delay_start) +
           "\ndelay_for_stimulus_showup_end=" + std::to_string(delay_end) + "\n";
}

// --- A whole trial ------------------------------------------------------------------------

// What the test made and what the program recorded in one trial, in ms.
struct TimedTrial {
    double delay = 0;          // from the left press to the disc seen on screen
    double true_hold = 0;      // from the disc seen to the left release
    double true_second = 0;    // from the left release to the right press
    double visual = 0;         // recorded
    double second_button = 0;  // recorded

    // The program takes each event some time after the test makes it. The visual time runs
    // from before the disc is painted to when the release is taken, and the sum of the two
    // times up to when the right press is taken: neither can fall short of what the test made,
    // however busy the machine is.
    double visual_error() const { return visual - true_hold; }
    double second_error() const { return second_button - true_second; }
    double total_error() const { return visual + second_button - true_hold - true_second; }
    // Within a few milliseconds of what was made: the program's own latency. A busy machine can
    // delay the taking of one event more than the other.
    bool within_latency_bounds() const {
        return visual_error() <= 30.0 && second_error() >= -3.0 && second_error() <= 30.0;
    }
};

// One run of one trial in a fresh program: press, hold until the disc has been on screen for
// the hold time, release, right press after the second time; then the copied row.
void run_timed_trial(TimedTrial& result) {
    constexpr auto kHold = 200ms;
    constexpr auto kToSecondButton = 150ms;
    ProgramDriver program(kProgram);
    program.write_settings(trial_settings(1, 300, 301));
    program.start();
    std::cout << "One pixel read takes "
              << std::chrono::duration<double, std::micro>(program.pixel_read_time(200)).count() << " us\n";
    ASSERT_TRUE(program.pixel(disc_sample(program)).is_black()) << "the disc shows before any trial";

    program.move_pointer(press_point(program));
    const Clock::time_point pressed = program.press(Button::Left);
    const std::optional<Clock::time_point> seen = program.wait_for_pixel(disc_sample(program), lit, 3000ms);
    if (!seen) program.release(Button::Left);
    ASSERT_TRUE(seen) << "the disc never showed while the left button was held\n" << program.log();
    const Rgb disc_colour = program.pixel(disc_sample(program));
    std::this_thread::sleep_until(*seen + kHold);
    const Clock::time_point released = program.release(Button::Left);
    // The test stays idle around the two timed events, so that it does not delay the program.
    std::this_thread::sleep_until(released + kToSecondButton - 15ms);
    const bool disc_hidden = program.pixel(disc_sample(program)).is_black();
    std::this_thread::sleep_until(released + kToSecondButton);
    const Clock::time_point second = program.press(Button::Right);
    program.release(Button::Right);

    result.delay = ms_between(pressed, *seen);
    result.true_hold = ms_between(*seen, released);
    result.true_second = ms_between(released, second);
    // The delay counts from the moment the program took the press, which is after the test made it.
    EXPECT_GE(result.delay, 300.0);
    EXPECT_LE(result.delay, 1000.0);
    EXPECT_EQ(disc_colour, kWhite) << "the disc is white by default";
    EXPECT_TRUE(disc_hidden) << "the disc stays shown after the left release";

    // The last trial of the run brings the Data page to the front.
    const auto data_shown =
        program.wait_for_pixel(program.field_point(program.width() - 12, 12), lit, 3000ms);
    ASSERT_TRUE(data_shown && program.data_page_in_front()) << "the Data page did not come to the front";
    program.click_copy_button();
    const std::string text = program.clipboard_text();

    // One line: the trial number, the two times with at most three decimals and no trailing zero,
    // a space and a line feed; nothing after it.
    static const std::regex kLine(R"(1\t([0-9]+(?:\.[0-9]{0,2}[1-9])?)\t([0-9]+(?:\.[0-9]{0,2}[1-9])?) \n)");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(text, match, kLine)) << "clipboard text: \"" << text << "\"";
    result.visual = std::stod(match[1].str());
    result.second_button = std::stod(match[2].str());
    std::cout << "Disc seen " << result.delay << " ms after the press (drawn delay 300 ms)\n"
              << "Visual time: recorded " << result.visual << " ms, held " << result.true_hold
              << " ms, recorded - true = " << result.visual_error() << " ms\n"
              << "Second-button time: recorded " << result.second_button << " ms, made " << result.true_second
              << " ms, recorded - true = " << result.second_error() << " ms\n";
    EXPECT_GE(result.visual_error(), -3.0);
    EXPECT_GE(result.total_error(), -3.0);

    // The trial was copied, so closing asks nothing.
    EXPECT_EQ(program.close(), 0) << program.log();
}

TEST(WholeTrial, RecordsTheHoldAndTheSecondButtonTimeTheParticipantMade) {
    // The lower bounds above hold at every attempt. The latency bounds may be missed when
    // another process takes the processor at the moment of an event; a timing fault of the
    // program misses them at every attempt.
    constexpr int kAttempts = 3;
    TimedTrial trial;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        run_timed_trial(trial);
        if (HasFailure()) return;
        if (trial.within_latency_bounds()) return;
        std::cout << "Attempt " << attempt << " missed the latency bounds\n";
    }
    EXPECT_LE(trial.visual_error(), 30.0);
    EXPECT_GE(trial.second_error(), -3.0);
    EXPECT_LE(trial.second_error(), 30.0);
}

TEST(WholeTrial, EarlyReleaseShowsNoDiscAndRecordsNothing) {
    ProgramDriver program(kProgram);
    // With a run of one trial, a recorded trial would also bring the Data page to the front.
    program.write_settings(trial_settings(1, 2000, 2001));
    program.start();

    program.move_pointer(press_point(program));
    program.press(Button::Left);
    std::this_thread::sleep_for(100ms);
    program.release(Button::Left);
    // The drawn delay of 2 s passes while the test watches.
    EXPECT_TRUE(program.pixel_stays(disc_sample(program), dark, 2500ms))
        << "the disc showed after an early release";
    program.press(Button::Right);
    program.release(Button::Right);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(program.experiment_page_in_front()) << "a right press after an early release ended the run";

    program.show_page(1);
    ASSERT_TRUE(program.wait_for_pixel(program.field_point(program.width() - 12, 12), lit, 2000ms) &&
                program.data_page_in_front())
        << "the Data tab did not bring the Data page to the front";
    program.click_copy_button();
    EXPECT_EQ(program.clipboard_text(), "") << "an early release recorded a trial";
    EXPECT_EQ(program.close(), 0) << program.log();
}

// --- The settings file across closes and restarts -------------------------------------------

struct SettingsCase {
    const char* name;
    std::string folder;                 // the program's folder; empty for a plain one
    std::optional<std::string> before;  // the file at start, if any
    std::string after;                  // the file after the close
};

const std::vector<SettingsCase> kSettingsCases = {
    {"first close without a file", "", std::nullopt, kFirstCloseFile},
    {"folder named with a space and non-ASCII letters", "Lab Ölçüm", std::nullopt, kFirstCloseFile},
    {"restart with the program's own file", "", kFirstCloseFile, kFirstCloseFile},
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
     "stimulus_color=16777215\n"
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
        EXPECT_EQ(program.pixel(program.disc_centre()), kWhite) << "no fixation point at the centre";
        ASSERT_EQ(program.close(), 0) << program.log();
        EXPECT_EQ(program.read_settings(), c.after);
        // The program writes no other file into its folder.
        std::vector<std::string> files;
        for (const auto& entry : fs::directory_iterator(program.folder())) {
            files.push_back(entry.path().filename().string());
        }
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, (std::vector<std::string>{"velantis", "velantis.ini"}));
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

    // One trial of a run of two: the disc is red.
    program.move_pointer(press_point(program));
    program.press(Button::Left);
    const auto seen = program.wait_for_pixel(disc_sample(program), lit, 3000ms);
    const Rgb disc_colour = program.pixel(disc_sample(program));
    std::this_thread::sleep_for(100ms);
    program.release(Button::Left);
    ASSERT_TRUE(seen) << "the disc never showed while the left button was held";
    EXPECT_EQ(disc_colour, kRed);
    std::this_thread::sleep_for(100ms);
    program.press(Button::Right);
    program.release(Button::Right);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(program.experiment_page_in_front()) << "the run of two ended after one trial";

    // The recorded trial was not copied: closing asks first, and its default button keeps the
    // program open.
    program.request_close();
    ASSERT_TRUE(program.wait_for_dialog(3000ms)) << "closing with an uncopied trial did not ask";
    program.answer_dialog(DialogAnswer::DefaultButton);
    EXPECT_TRUE(program.wait_for_no_dialog(2000ms)) << "the question did not go away";
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(program.running()) << "the default answer closed the program";
    EXPECT_EQ(program.read_settings(), file);

    program.request_close();
    ASSERT_TRUE(program.wait_for_dialog(3000ms)) << "the second close did not ask";
    program.answer_dialog(DialogAnswer::Discard);
    EXPECT_EQ(program.wait_for_exit(), 0) << program.log();
    // Every value read equals the one in force, and clRed is the colour's own name: the file is
    // left exactly as it was written by hand.
    EXPECT_EQ(program.read_settings(), file);
}


// An option changed on the Options page with the mouse is in the file after
// the close and in force again after the next start.
TEST(SettingsFile, AnOptionChangedOnThePageIsBackAfterARestart) {
    ProgramDriver program(kProgram);
    program.start();
    EXPECT_EQ(program.pixel(program.disc_centre()), kWhite) << "no fixation point at the start";
    program.show_page(2);
    std::this_thread::sleep_for(300ms);
    // "Show fixation point" lies at (2, 200) on the page, 131 x 18.
    program.click(program.field_point(10, 209));
    std::this_thread::sleep_for(200ms);
    program.show_page(0);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(program.pixel(program.disc_centre()).is_black()) << "unticking did not hide the fixation point";
    ASSERT_EQ(program.close(), 0) << program.log();
    EXPECT_EQ(program.read_settings(), "[Velantis]\nshow_fixation_point=0\nstimulus_color=16777215\n");

    program.start();
    EXPECT_TRUE(program.pixel(program.disc_centre()).is_black()) << "the option did not come back";
    ASSERT_EQ(program.close(), 0) << program.log();
    EXPECT_EQ(program.read_settings(), "[Velantis]\nshow_fixation_point=0\nstimulus_color=16777215\n");
}

}  // namespace
}  // namespace velantis::e2e
