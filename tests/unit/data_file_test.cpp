#include "app/data/data_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/data/background_recorder.h"
#include "app/data/run_recorder.h"
#include "tests/unit/comma_locale.h"

namespace velantis {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Fills the fields the way tm counts them, years from 1900 and months from 0, so 2026-12-16
// becomes 126, 11 and 16. Nothing is normalised and no time zone is applied; the weekday, the day
// of the year and the summer time flag stay 0.
std::tm local_time(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return tm;
}

// A trial whose moments give these times in microseconds.
Trial trial_of(int number, std::int32_t delay_drawn_ms, MonoTime delay_us, MonoTime visual_us,
               MonoTime second_us, int early_releases, int early_seen, std::optional<RefreshRecord> refresh) {
    Trial trial;
    trial.number = number;
    trial.delay_drawn_ms = delay_drawn_ms;
    trial.pressed_at = MonoTime{50'000'000} * number;
    trial.onset_at = trial.pressed_at + delay_us;
    trial.released_at = trial.onset_at + visual_us;
    trial.second_at = trial.released_at + second_us;
    trial.early_releases_before = early_releases;
    trial.early_releases_seen = early_seen;
    trial.refresh = refresh;
    return trial;
}

// Options not set here keep their defaults, and the lines of kSampleHeaderText for the fixation
// point, the data table and the virtual buttons rely on those. It names no display; tests that
// need one add it to their copy.
DataFileHeader sample_header() {
    Options options;
    options.trial_count = 2;
    options.delay_from_ms = 2000;
    options.delay_to_ms = 5000;
    options.show_instructions = false;
    options.stimulus_color = make_color(255, 128, 0);
    return DataFileHeader{"Velantis 2.0", "2026-12-16T10:11:08+01:00",          "P 07",
                          options,        "disc on a reported display refresh", std::nullopt};
}

const std::string kSampleHeaderText =
    "# program: Velantis 2.0\n"
    "# started: 2026-12-16T10:11:08+01:00\n"
    "# participant: P 07\n"
    "# number_of_measurements: 2\n"
    "# delay_for_stimulus_showup_start: 2000\n"
    "# delay_for_stimulus_showup_end: 5000\n"
    "# show_instructions: 0\n"
    "# show_fixation_point: 1\n"
    "# auto_view_data_table: 1\n"
    "# show_virtual_mouse_buttons: 0\n"
    "# stimulus_color: #FF8000\n"
    "# timing: disc on a reported display refresh\n"
    "trial,visual_ms,second_ms,delay_drawn_ms,delay_actual_ms,refresh_missed,early_releases_before,"
    "early_releases_seen,presentation,abandoned_before\n";

// Letters, digits, '-' and '_' stay, and any other character in these cases becomes one
// underscore, counted in UTF-8 characters and not in bytes: the euro sign has three bytes and
// gives one underscore. An empty participant leaves out its part of the name together with the
// dash.
TEST(DataFileName, ParticipantAndLocalStartTime) {
    struct Case {
        std::string participant;
        std::string name;
    };
    const std::string stamp = "20261216-101108.csv";
    const std::vector<Case> cases = {
        {"", "velantis-" + stamp},
        {"P07", "velantis-P07-" + stamp},
        {"a-b_C9", "velantis-a-b_C9-" + stamp},
        {"Anna Maria", "velantis-Anna_Maria-" + stamp},
        {"lab/room\\2", "velantis-lab_room_2-" + stamp},
        {"../x.csv", "velantis-___x_csv-" + stamp},
        {"tab\there\nnew", "velantis-tab_here_new-" + stamp},
        {"J\xC3\xBCrgen \xE2\x82\xAC\xF0\x9F\x99\x82", "velantis-J_rgen___-" + stamp},  // ü, €, emoji
        {"caf\xE9\xFF", "velantis-caf__-" + stamp},  // bytes that are no UTF-8: one each
        {" ", "velantis-_-" + stamp},
        {std::string(70, 'a'), "velantis-" + std::string(64, 'a') + "-" + stamp},
        {std::string(65, 'a') + "/", "velantis-" + std::string(64, 'a') + "-" + stamp},
    };
    const std::tm start = local_time(2026, 12, 16, 10, 11, 8);
    for (const Case& c : cases) EXPECT_EQ(data_file_name(c.participant, start), c.name) << c.participant;

    // Seventy two-byte letters are 140 bytes. The limit of 64 has to count characters: if the text
    // were cut to 64 bytes first, the name would hold 32 underscores.
    std::string umlauts;
    for (int i = 0; i < 70; ++i) umlauts += "\xC3\xBC";
    EXPECT_EQ(data_file_name(umlauts, start), "velantis-" + std::string(64, '_') + "-" + stamp);
    // One-digit months, days and times get a leading zero, which keeps the stamp at a fixed width.
    EXPECT_EQ(data_file_name("", local_time(2027, 1, 2, 3, 4, 5)), "velantis-20270102-030405.csv");
}

TEST(DataFileTime, Iso8601WithTheOffsetFromUtc) {
    struct Case {
        long offset_seconds;
        std::string text;
    };
    // The offset is written behind the time and does not move it, so 10:11:08 stays in all cases.
    // Negative offsets with a part of an hour need the sign taken apart from the digits: -12600
    // seconds is -3.5 hours and reads -03:30.
    const std::vector<Case> cases = {
        {3600, "2026-12-16T10:11:08+01:00"},   {0, "2026-12-16T10:11:08+00:00"},
        {-18000, "2026-12-16T10:11:08-05:00"}, {19800, "2026-12-16T10:11:08+05:30"},
        {-12600, "2026-12-16T10:11:08-03:30"}, {20700, "2026-12-16T10:11:08+05:45"},
        {50400, "2026-12-16T10:11:08+14:00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(iso8601(local_time(2026, 12, 16, 10, 11, 8), c.offset_seconds), c.text) << c.offset_seconds;
    }
}

TEST(DataFileTime, LocalTimeFollowsTheTimeZoneAndItsSummerTime) {
    const char* previous = std::getenv("TZ");
    // Copied before setenv is called, which may change the text that getenv points to.
    const std::string saved = previous != nullptr ? previous : "";
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);  // a rule, so no time zone files are needed
    ::tzset();
    // timegm reads these fields as UTC, in spite of the helper's name. Under the rule above,
    // 09:11:08 in December is 10:11:08 on the wall, and 23:30 on 1 July plus two hours falls on
    // the next day.
    std::tm winter = local_time(2026, 12, 16, 9, 11, 8);
    std::tm summer = local_time(2026, 7, 1, 23, 30, 0);
    EXPECT_EQ(iso8601_local(::timegm(&winter)), "2026-12-16T10:11:08+01:00");
    EXPECT_EQ(iso8601_local(::timegm(&summer)), "2026-07-02T01:30:00+02:00");
    // The checks above are EXPECTs, so a failure still gets here and later tests have their time
    // zone back. A variable that was not set is removed again, because an empty TZ is not the same
    // as none.
    if (previous != nullptr) {
        ::setenv("TZ", saved.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

TEST(DataFileHeaderText, CallerTextsStayOnTheirLine) {
    struct Case {
        std::string participant;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"Anna\nB", "# participant: Anna B"},
        {"Anna\r\nB", "# participant: Anna  B"},
        {"a\tb\x01\x7F", "# participant: a b  "},
        {"x\xC2\x85y\xE2\x80\xA8z\xE2\x80\xA9", "# participant: x y z "},  // Unicode line breaks
        // Split at by spreadsheets: a cell of its own, quoted, and a formula kept text.
        {"M\xC3\xBCller, \"Jo\"", "# participant:,\"M\xC3\xBCller, \"\"Jo\"\"\""},
        {"a,=1+1,@SUM(1),+2,-3", "# participant:,\"a,=1+1,@SUM(1),+2,-3\""},
        {"=1+1;2", "# participant:,\"'=1+1;2\""},
        {"=1+1", "# participant: =1+1"},  // in the key's own cell, which starts with #
        {"caf\xE9", "# participant: caf\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        DataFileHeader header = sample_header();
        header.participant = c.participant;
        header.timing = "refresh\nreports";
        std::string expected = kSampleHeaderText;
        expected.replace(expected.find("# participant: P 07"), 19, c.line);
        expected.replace(expected.find("# timing: disc on a reported display refresh"), 44,
                         "# timing: refresh reports");
        EXPECT_EQ(data_file_header(header), expected) << c.participant;
    }
}

// The refresh record gives the refresh missed (1 or 0) and, last, how the display presented the
// disc; a disc drawn at once has neither.
TEST(DataFileRow, RefreshRecordGivesOneOrZeroAndHowItWasPresentedAndNoRecordEmptyCells) {
    struct Case {
        std::optional<RefreshRecord> refresh;
        std::string row;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "3,250.5,180,1500,1503.25,,1,0,,0\n"},
        {RefreshRecord{40, 40, false, "x_present"}, "3,250.5,180,1500,1503.25,0,1,0,x_present,0\n"},
        {RefreshRecord{40, 41, true, "x_present+composited"},
         "3,250.5,180,1500,1503.25,1,1,0,x_present+composited,0\n"},
        {RefreshRecord{40, 40, false, "vsync+hw_clock+hw_completion+zero_copy"},
         "3,250.5,180,1500,1503.25,0,1,0,vsync+hw_clock+hw_completion+zero_copy,0\n"},
    };
    const CommaLocale comma;
    EXPECT_TRUE(comma.active()) << "the de_DE.UTF-8 locale is not installed";
    for (const Case& c : cases) {
        EXPECT_EQ(data_file_row(trial_of(3, 1500, 1'503'250, 250'500, 180'000, 1, 0, c.refresh)), c.row);
    }
}

TEST(DataFileRow, EarlyReleasesAndTheOnesSeenFollowTheRefreshMissed) {
    struct Case {
        int early_releases;
        int early_seen;
        int abandoned;  // trials abandoned before it: the last column
        std::string row;
    };
    const std::vector<Case> cases = {
        {0, 0, 0, "5,250.5,180,1500,1503.25,0,0,0,,0\n"},
        {3, 0, 0, "5,250.5,180,1500,1503.25,0,3,0,,0\n"},
        {3, 2, 0, "5,250.5,180,1500,1503.25,0,3,2,,0\n"},
        {1, 1, 0, "5,250.5,180,1500,1503.25,0,1,1,,0\n"},
        {12345, 10000, 0, "5,250.5,180,1500,1503.25,0,12345,10000,,0\n"},
        {0, 0, 1, "5,250.5,180,1500,1503.25,0,0,0,,1\n"},
        {2, 1, 12, "5,250.5,180,1500,1503.25,0,2,1,,12\n"},
    };
    const CommaLocale comma;
    EXPECT_TRUE(comma.active()) << "the de_DE.UTF-8 locale is not installed";
    for (const Case& c : cases) {
        Trial trial = trial_of(5, 1500, 1'503'250, 250'500, 180'000, c.early_releases, c.early_seen,
                               RefreshRecord{7, 7, false, {}});
        trial.abandoned_before = c.abandoned;
        EXPECT_EQ(data_file_row(trial), c.row)
            << c.early_releases << " " << c.early_seen << " " << c.abandoned;
    }
}

// The display lines follow the timing line, each fact only when it makes sense, and the offset of
// the disc's centre only when all of them do; numbers carry a point under a decimal-comma locale.
TEST(DataFileHeaderText, DisplayFactsFollowTheTimingLine) {
    // The note repeats the offset from the line before it. Building it from the case's own number
    // makes a difference between the two places fail.
    const auto note = [](const std::string& ms) {
        return "# onset_note: The recorded onset is the start of the refresh's scan-out (the display's "
               "report of that refresh); a raster display scanning from the top down lights the disc's "
               "centre about " +
               ms + " ms later, plus the panel's own delay, and this offset is not added to any time.\n";
    };
    struct Case {
        DisplayFacts display;
        std::string lines;
    };
    // NaN is false in every ordering comparison, so a check that merely rejects rates of zero or
    // less would let it through; infinity would pass such a check as well and give an offset of 0.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // The offset in milliseconds is row / height * 1000 / rate: 540 / 1080 * 1000 / 59.84 is
    // 8.3556, written 8.356. It uses the rate before rounding; the printed 59.8 would give 8.361.
    // Rows run from 0 to height - 1, so row 0 counts, with an offset of 0, while row 1080 of 1080
    // is dropped and the size stays. A size that makes no sense takes the row with it.
    const std::vector<Case> cases = {
        {{59.84, 1920, 1080, 540},
         "# refresh_hz: 59.8\n# screen_size_px: 1920x1080\n# disc_centre_row_px: 540\n"
         "# disc_centre_scanout_ms: 8.356\n" +
             note("8.356")},
        {{60, 1920, 1080, 0},
         "# refresh_hz: 60.0\n# screen_size_px: 1920x1080\n# disc_centre_row_px: 0\n"
         "# disc_centre_scanout_ms: 0\n" +
             note("0")},
        {{60, 1920, 1080, 1},
         "# refresh_hz: 60.0\n# screen_size_px: 1920x1080\n# disc_centre_row_px: 1\n"
         "# disc_centre_scanout_ms: 0.015\n" +
             note("0.015")},
        {{144, 2560, 1440, 1439},  // 6.9396 ms: three decimals at most
         "# refresh_hz: 144.0\n# screen_size_px: 2560x1440\n# disc_centre_row_px: 1439\n"
         "# disc_centre_scanout_ms: 6.94\n" +
             note("6.94")},
        {{59.94, 3840, 2160, 1079},
         "# refresh_hz: 59.9\n# screen_size_px: 3840x2160\n# disc_centre_row_px: 1079\n"
         "# disc_centre_scanout_ms: 8.334\n" +
             note("8.334")},
        // Nonsense gives no offset rather than a wrong one.
        {{0, 1920, 1080, 540}, "# screen_size_px: 1920x1080\n# disc_centre_row_px: 540\n"},
        {{-60, 1920, 1080, 540}, "# screen_size_px: 1920x1080\n# disc_centre_row_px: 540\n"},
        {{nan, 1920, 1080, 540}, "# screen_size_px: 1920x1080\n# disc_centre_row_px: 540\n"},
        {{infinity, 1920, 1080, 540}, "# screen_size_px: 1920x1080\n# disc_centre_row_px: 540\n"},
        {{60, 1920, 0, 0}, "# refresh_hz: 60.0\n"},
        {{60, 0, 1080, 540}, "# refresh_hz: 60.0\n"},
        {{60, -1920, -1080, -540}, "# refresh_hz: 60.0\n"},
        {{60, 1920, 1080, 1080}, "# refresh_hz: 60.0\n# screen_size_px: 1920x1080\n"},
        {{60, 1920, 1080, -1}, "# refresh_hz: 60.0\n# screen_size_px: 1920x1080\n"},
        {{0, 0, 0, 0}, ""},
    };
    const CommaLocale comma;
    EXPECT_TRUE(comma.active()) << "the de_DE.UTF-8 locale is not installed";
    // The line feed is part of the search, so the insertion lands at the start of the column line.
    const std::string timing_line = "# timing: disc on a reported display refresh\n";
    for (const Case& c : cases) {
        DataFileHeader header = sample_header();
        header.display = c.display;
        std::string expected = kSampleHeaderText;
        expected.insert(expected.find(timing_line) + timing_line.size(), c.lines);
        EXPECT_EQ(data_file_header(header), expected)
            << c.display.refresh_hz << " Hz, " << c.display.screen_width << "x" << c.display.screen_height
            << ", row " << c.display.disc_centre_row;
    }
    // No facts at all give the same header as facts that are all zero.
    DataFileHeader without = sample_header();
    without.display = std::nullopt;
    EXPECT_EQ(data_file_header(without), kSampleHeaderText);
}

// The function itself rounds to three decimals, not just the header's text: 1079 / 1080 * 1000 /
// 60 is 16.6512, which EXPECT_DOUBLE_EQ would not take for 16.651. Row 300 of 600 at 100 Hz is
// half of 10 ms, so 5.
TEST(DataFileHeaderText, ScanoutOffsetOfTheDiscCentre) {
    struct Case {
        DisplayFacts display;
        std::optional<double> offset_ms;
    };
    const std::vector<Case> cases = {
        {{59.84, 1920, 1080, 540}, 8.356},      {{60, 1920, 1080, 0}, 0.0},
        {{60, 1920, 1080, 1079}, 16.651},       {{100, 800, 600, 300}, 5.0},
        {{240, 1920, 1080, 1}, 0.004},          {{0, 1920, 1080, 540}, std::nullopt},
        {{60, 1920, 0, 0}, std::nullopt},       {{60, 0, 1080, 540}, std::nullopt},
        {{60, 1920, 1080, 1080}, std::nullopt}, {{60, 1920, 1080, -1}, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<double> offset = disc_centre_scanout_ms(c.display);
        // Stops the test at a mismatch, so that the expected value is read below only where there
        // is one.
        ASSERT_EQ(offset.has_value(), c.offset_ms.has_value()) << c.display.disc_centre_row;
        if (offset) {
            EXPECT_DOUBLE_EQ(*offset, *c.offset_ms) << c.display.disc_centre_row;
        }
    }
}

// Gives a test an empty folder of its own and removes it afterwards with all that is in it. Names
// built with path stay inside that folder, so tests that run side by side do not meet, and the
// helpers read, write and list the files there.
class DataFileWriterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // An empty TMPDIR counts as unset; otherwise the pattern would begin with a bare slash and
        // name a folder in the root directory.
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/velantis-data-XXXXXX";
        // mkdtemp writes the final name over the six X's, so it needs a buffer that may be changed
        // and that ends in a NUL.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        ASSERT_NE(::mkdtemp(name.data()), nullptr) << "cannot make a temporary folder";
        folder_ = name.data();
    }

    void TearDown() override {
        // TearDown also runs after a SetUp that failed, when there is no folder to remove.
        if (folder_.empty()) return;
        std::error_code ignored;
        // ReadOnlyFolderIsNamedInTheError takes away the right to write, and remove_all needs it
        // back to empty the folder. The error codes are dropped, so trouble in clearing up does
        // not fail a test that passed.
        fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(folder_, ignored);
    }

    std::string path(const std::string& name) const { return folder_ + "/" + name; }

    // Reads the bytes as they are. A file that cannot be opened gives an empty text, so a
    // comparison with a text that is not empty proves as well that the file is there.
    static std::string get(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Replaces what the file held. The ASSERT leaves only this function; the calling test goes on,
    // marked as failed.
    static void put(const std::string& file, const std::string& content) {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << content;
        ASSERT_TRUE(out.good()) << file;
    }

    // Lists one level and does not go into subfolders. A directory is read in no fixed order, so a
    // set makes the comparison independent of it. A missing folder throws, which fails the test.
    std::set<std::string> entries(const std::string& folder) const {
        std::set<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    // The text of the error the writer throws, or "" when it does not.
    static std::string error_of(const std::string& folder, const std::string& name) {
        try {
            // Making the writer is enough, since the constructor makes the folders and the file
            // and writes the header. An exception of another type passes through and fails the
            // test.
            DataFileWriter writer(folder, name, sample_header());
        } catch (const DataFileError& error) {
            return error.what();
        }
        return "";
    }

    // Empty until mkdtemp has succeeded; TearDown goes by that.
    std::string folder_;
};

// One trial with a refresh record and one without, shared by the tests of the writer and of the
// recorders. Trial 1 gives the refresh cell 0; trial 2 leaves it empty and has two early releases,
// one of them seen.
const Trial kFirst = trial_of(1, 2345, 2'345'678, 312'500, 201'000, 0, 0, RefreshRecord{100, 100, false, {}});
const Trial kSecond = trial_of(2, 4000, 4'016'667, 287'125, 199'001, 2, 1, std::nullopt);

// A typed text as a cell: as it is unless a spreadsheet would split at it or run it.
TEST(SpreadsheetSafeField, QuotesWhatSplitsAndKeepsFormulasText) {
    struct Case {
        const char* text;
        const char* field;
    };
    for (const Case& c :
         {Case{"P 07", "P 07"}, Case{"", ""}, Case{"a,b", "\"a,b\""}, Case{"a;b", "\"a;b\""},
          Case{"say \"hi\"", "\"say \"\"hi\"\"\""}, Case{"=1+1", "\"'=1+1\""}, Case{"+49 30", "\"'+49 30\""},
          Case{"-3", "\"'-3\""}, Case{"@SUM(1)", "\"'@SUM(1)\""}, Case{"  =A1", "\"'  =A1\""},
          Case{"a=1", "a=1"}, Case{"M\xC3\xBCller", "M\xC3\xBCller"}}) {
        EXPECT_EQ(spreadsheet_safe_field(c.text), c.field) << c.text;
    }
}

TEST_F(DataFileWriterTest, TwoTrialRunReadsBackExactly) {
    const CommaLocale comma;
    EXPECT_TRUE(comma.active()) << "the de_DE.UTF-8 locale is not installed";
    const std::string name = "velantis-P_07-20261216-101108.csv";
    {
        DataFileWriter writer(folder_, name, sample_header());
        EXPECT_EQ(writer.path(), path(name));
        EXPECT_EQ(get(writer.path()), kSampleHeaderText);
        writer.append(kFirst);
        writer.append(kSecond);
    }
    EXPECT_EQ(get(path(name)), kSampleHeaderText +
                                   "1,312.5,201,2345,2345.678,0,0,0,,0\n"
                                   "2,287.125,199.001,4000,4016.667,,2,1,,0\n");
    EXPECT_EQ(entries(folder_), std::set<std::string>{name});
}

TEST_F(DataFileWriterTest, TakenNameGetsTheNextFreeNumber) {
    put(path("run.csv"), "old\n");
    // A folder takes up a name just as a file does. With run.csv and run-2.csv gone, the count
    // moves on to 3.
    fs::create_directory(path("run-2.csv"));
    const DataFileWriter third(folder_, "run.csv", sample_header());
    EXPECT_EQ(third.path(), path("run-3.csv"));
    // The slash at the end of the folder must not be doubled in the path. The number now follows
    // the file made just above.
    const DataFileWriter fourth(folder_ + "/", "run.csv", sample_header());
    EXPECT_EQ(fourth.path(), path("run-4.csv"));
    // The file that was there first is neither overwritten nor added to.
    EXPECT_EQ(get(path("run.csv")), "old\n");
    EXPECT_EQ(get(path("run-4.csv")), kSampleHeaderText);
}

TEST_F(DataFileWriterTest, MissingFoldersAreMade) {
    // Three levels are missing, and the one constructor call makes them all.
    const std::string nested = path("lab/2026/december");
    const DataFileWriter writer(nested, "run.csv", sample_header());
    EXPECT_EQ(writer.path(), nested + "/run.csv");
    EXPECT_EQ(get(writer.path()), kSampleHeaderText);
}

TEST_F(DataFileWriterTest, FileInThePlaceOfAFolderIsNamedInTheError) {
    put(path("plain"), "x");
    // The first path is the file itself, the second would lie below it. Both give the same reason,
    // and the message names the folder asked for and not the part that is in the way.
    for (const std::string& folder : {path("plain"), path("plain/data")}) {
        EXPECT_EQ(error_of(folder, "run.csv"),
                  "Cannot make the folder " + folder + " for the data file: Not a directory.");
    }
    EXPECT_EQ(get(path("plain")), "x");
    EXPECT_EQ(entries(folder_), std::set<std::string>{"plain"});
    // A link to nothing is named too, and left pointing at nothing.
    ASSERT_EQ(::symlink(path("gone").c_str(), path("link").c_str()), 0);
    EXPECT_EQ(error_of(path("link"), "run.csv"),
              "Cannot make the folder " + path("link") + " for the data file: No such file or directory.");
    // The target is absent from the list, so it was not made through the link. The extra
    // parentheses keep the comma in the braces from splitting the macro's arguments.
    EXPECT_EQ(entries(folder_), (std::set<std::string>{"link", "plain"}));
}

TEST_F(DataFileWriterTest, ReadOnlyFolderIsNamedInTheError) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into a read-only folder all the same";
    // Reading and entering stay allowed, so that the listing at the end still works.
    ASSERT_EQ(::chmod(folder_.c_str(), 0555), 0);
    // The folder exists, so it is the file that fails. A refused permission adds advice to the
    // message, which the Not a directory messages above do not have.
    EXPECT_EQ(error_of(folder_, "run.csv"), "Cannot create the data file " + path("run.csv") +
                                                ": Permission denied. Check that you may write in that "
                                                "folder and that its disk is not read-only.");
    // Here the folder would have to be made first, so the message is about the folder and says
    // nothing of the file.
    EXPECT_EQ(error_of(path("new"), "run.csv"), "Cannot make the folder " + path("new") +
                                                    " for the data file: Permission denied. Check that you "
                                                    "may write in that folder and that its disk is not "
                                                    "read-only.");
    EXPECT_TRUE(entries(folder_).empty());
}

// Lowers the largest file this process may write; a write past it fails with EFBIG, the way a
// full disk fails one with ENOSPC.
class FileSizeLimit {
  public:
    // Only the soft limit is lowered. The hard limit stays as it was, so an ordinary process may
    // raise the soft one again when the object goes.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = bytes;
        set_ = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
        old_handler_ = ::signal(SIGXFSZ, SIG_IGN);  // the signal would end the process
    }
    // The limit goes back before the signal handler does, so that no write can meet the low limit
    // while the signal would end the process.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, old_handler_);
    }
    // A copy would put the old limit back when it goes, while the first object still counts on the
    // low one.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    // To be checked before the test relies on it: without the low limit the append would simply
    // succeed.
    [[nodiscard]] bool set() const { return set_; }

  private:
    // Holds the soft and the hard limit together, because setrlimit takes both at once.
    rlimit saved_{};
    bool set_ = false;
    sighandler_t old_handler_ = SIG_DFL;
};

TEST_F(DataFileWriterTest, FailedAppendKeepsTheWholeRowsBeforeIt) {
    DataFileWriter writer(folder_, "run.csv", sample_header());
    writer.append(kFirst);
    const std::string first_rows = kSampleHeaderText + "1,312.5,201,2345,2345.678,0,0,0,,0\n";
    {
        // Room for a part of the second row only.
        const FileSizeLimit limit(first_rows.size() + 10);
        ASSERT_TRUE(limit.set());
        try {
            writer.append(kSecond);
            ADD_FAILURE() << "a row past the size limit was taken";
        } catch (const DataFileError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "Cannot write trial 2 to the data file " + writer.path() +
                          ": File too large. The trials before it are in the file.");
        }
    }
    EXPECT_EQ(get(writer.path()), first_rows);
    // The writer takes no row after the one it lost, and the file stays as it was.
    EXPECT_THROW(writer.append(kSecond), std::logic_error);
    EXPECT_EQ(get(writer.path()), first_rows);
}

// Each row is in the file when append returns, so a program killed right after loses none.
TEST_F(DataFileWriterTest, KilledProgramKeepsEveryAppendedRow) {
    // The child sends one mark after each append, so 20 marks mean that at least 20 appends have
    // returned. The child may be further on when it is killed, and then the file holds more rows.
    constexpr int kAcknowledged = 20;
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit. It must not return into the test program, where it would run
    // the fixture's TearDown and remove the folder that the parent still has to read.
    if (child == 0) {
        ::close(ends[0]);
        try {
            DataFileWriter writer(folder_, "run.csv", sample_header());
            // The bound lets the child end by itself if nobody kills it.
            for (int number = 1; number <= 100'000; ++number) {
                writer.append(trial_of(number, 1000, 1'000'000, 250'000, 150'000, 0, 0, std::nullopt));
                if (::write(ends[1], "+", 1) != 1) break;
            }
        } catch (const DataFileError&) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    ::close(ends[1]);
    // The parent has closed its own writing end, so a child that dies early makes read return 0
    // and ends the loop instead of leaving it to wait for good.
    int acknowledged = 0;
    char mark = 0;
    while (acknowledged < kAcknowledged && ::read(ends[0], &mark, 1) == 1) ++acknowledged;
    ::kill(child, SIGKILL);
    // Waiting for the killed child makes sure that it is gone, and the file at rest, before the
    // file is read.
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(ends[0]);
    // Asserted after the child has been waited for and the pipe closed, so a failure here leaves
    // neither behind.
    ASSERT_EQ(acknowledged, kAcknowledged) << "the writing process ended before it appended enough rows";

    const std::string text = get(path("run.csv"));
    std::string expected = kSampleHeaderText;
    int rows = 0;
    // Adds whole rows until the expected text is at least as long as the file. If the file broke
    // off inside row 25, this would stop after all of row 25, and the comparison would fail.
    while (expected.size() < text.size()) {
        ++rows;
        expected += data_file_row(trial_of(rows, 1000, 1'000'000, 250'000, 150'000, 0, 0, std::nullopt));
    }
    EXPECT_EQ(text, expected) << "the file does not end in whole rows";
    // More rows than marks are fine; fewer would mean that an append returned before its row was
    // in the file.
    EXPECT_GE(rows, kAcknowledged);
}

}  // namespace
}  // namespace velantis

namespace velantis {
namespace {

// Sets an environment variable for a scope, or unsets it, and puts back what was there.
class ScopedVariable {
  public:
    explicit ScopedVariable(const char* name) : name_(name) {
        const char* value = std::getenv(name);
        // The text is copied, because a later setenv may change what getenv points to.
        if (value != nullptr) saved_ = value;
    }
    ~ScopedVariable() {
        // A variable set to an empty text and one not set at all are different states, and the
        // optional keeps them apart.
        if (saved_) {
            ::setenv(name_, saved_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    // Two owners would both put the old value back, one of them too early.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;
    void set(const std::string& value) const { ::setenv(name_, value.c_str(), 1); }
    void unset() const { ::unsetenv(name_); }

  private:
    // The pointer is kept and not the text, so the name has to outlive the object; the fixture
    // passes literals.
    const char* name_;
    std::optional<std::string> saved_;
};

// The user's folders lie in the temporary folder, so that a run sent to the folder for unsaved runs
// stays there.
class RunRecorderTest : public DataFileWriterTest {
  protected:
    // The base comes first, because path builds on the folder it makes. The two folders are named
    // here but not created, so the recorder has to make what it needs below them.
    void SetUp() override {
        DataFileWriterTest::SetUp();
        state_home_.set(path("state"));
        home_.set(path("home"));
    }

    // The header and rows a run's file holds.
    static std::string rows_of(const std::string& file) {
        // Drops the lines before the columns, which differ from run to run with the start time and
        // the texts set. If the column line is missing, as in a file that is not there, substr
        // throws and the test fails.
        const std::string text = get(file);
        return text.substr(text.find(kDataFileColumns));
    }

    // As members, both variables are saved when the fixture is built, before SetUp changes them,
    // and put back when it is destroyed, after TearDown.
    ScopedVariable state_home_{"XDG_STATE_HOME"};
    // The fallback folder, .local/state, is looked for under this one when XDG_STATE_HOME is of no
    // use.
    ScopedVariable home_{"HOME"};
};

// The trial with a missed refresh. Its row is 3,401,222.5,3000,3000.25,1,0,0, with an empty last
// cell.
const Trial kThird = trial_of(3, 3000, 3'000'250, 401'000, 222'500, 0, 0, RefreshRecord{300, 301, true, {}});

// The file's rows go nowhere once it is deleted or something else takes its path; the writer can
// tell.
TEST_F(DataFileWriterTest, WriterTellsWhetherItsFileIsStillAtItsPath) {
    struct Case {
        std::string what;
        std::function<void(const std::string& file)> change;
        bool still_there;
    };
    // What counts is whether the path still leads to the very file the writer made, not whether a
    // file is there. Bytes added by someone else leave it the same file; a new file under the same
    // name is another one, whatever it holds.
    const std::vector<Case> cases = {
        {"left alone", [](const std::string&) {}, true},
        {"appended to by another", [](const std::string& file) { std::ofstream(file, std::ios::app) << "x"; },
         true},
        {"file deleted", [](const std::string& file) { fs::remove(file); }, false},
        {"folder deleted", [](const std::string& file) { fs::remove_all(fs::path(file).parent_path()); },
         false},
        {"moved away", [](const std::string& file) { fs::rename(file, file + ".old"); }, false},
        {"another file in its place",
         [](const std::string& file) {
             // Written beside the file and renamed over it, so the path leads to a file at every
             // moment, just not to the writer's.
             put(file + ".new", "other\n");
             fs::rename(file + ".new", file);
         },
         false},
        {"the folder made again with a file of that name",
         [](const std::string& file) {
             fs::remove_all(fs::path(file).parent_path());
             fs::create_directory(fs::path(file).parent_path());
             put(file, "other\n");
         },
         false},
    };
    int number = 0;
    for (const Case& c : cases) {
        // Each case gets a folder of its own, since two of the changes remove the file's parent
        // folder, and that would otherwise be the whole temporary folder.
        DataFileWriter writer(path("runs-" + std::to_string(++number)), "run.csv", sample_header());
        writer.append(kFirst);
        c.change(writer.path());
        EXPECT_EQ(writer.still_at_path(), c.still_there) << c.what;
    }
}

// A run goes into one file as its trials are recorded; a run without a trial
// leaves none; a new run starts a new file.
TEST_F(DataFileWriterTest, ARecorderKeepsEachRunWithTrialsInAFileOfItsOwn) {
    RunRecorder recorder("Velantis 2.0");
    recorder.set_folder(folder_ + "/runs");
    recorder.set_timing("test timing");
    recorder.set_participant("P 07");
    recorder.open_run(1'781'000'000, Options{});
    EXPECT_FALSE(recorder.file_path().has_value());
    recorder.open_run(1'781'000'100, Options{});  // the first run had no trial: no file
    EXPECT_FALSE(fs::exists(folder_ + "/runs"));
    // The first trial began an hour after the run opened: the file is named
    // and dated by the trial.
    constexpr std::time_t kFirstTrialBegan = 1'781'003'700;
    recorder.set_started(kFirstTrialBegan);
    EXPECT_TRUE(recorder.record(kFirst));
    recorder.set_started(kFirstTrialBegan + 600);  // the file is made: no longer moves
    EXPECT_TRUE(recorder.record(kSecond));
    ASSERT_TRUE(recorder.file_path().has_value());
    const std::string first_file = *recorder.file_path();
    EXPECT_EQ(fs::path(first_file).filename().string().rfind("velantis-P_07-", 0), 0u) << first_file;
    std::tm began{};
    const std::time_t began_at = kFirstTrialBegan;
    localtime_r(&began_at, &began);
    EXPECT_EQ(fs::path(first_file).filename().string(), data_file_name("P 07", began));
    const std::string text = get(first_file);
    EXPECT_NE(text.find("# started: " + iso8601_local(kFirstTrialBegan) + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("# participant: P 07\n"), std::string::npos);
    EXPECT_NE(text.find("# timing: test timing\n"), std::string::npos);
    EXPECT_EQ(text.substr(text.find(kDataFileColumns)),
              std::string(kDataFileColumns) + "\n" + data_file_row(kFirst) + data_file_row(kSecond));
    EXPECT_TRUE(recorder.failure().empty());

    recorder.set_participant("");
    recorder.open_run(1'781'000'200, Options{});
    EXPECT_TRUE(recorder.record(kFirst));
    EXPECT_NE(*recorder.file_path(), first_file);
    EXPECT_EQ(entries(folder_ + "/runs").size(), 2u);
}

// Options changed during a run: a "#" line before the next trial's row says
// which, with their new values and the trial they start from; changes that no
// trial used, and options set again as they were, leave none. A file written
// again after it was deleted keeps the lines where they were.
TEST_F(DataFileWriterTest, OptionsChangedDuringARunAreNotedWhereTheyStart) {
    EXPECT_EQ(data_file_options_note(Options{}, Options{}, 4), "");
    Options changed;
    changed.delay_from_ms = 500;
    changed.show_fixation_point = !Options{}.show_fixation_point;
    changed.stimulus_color = make_color(255, 0, 0);
    EXPECT_EQ(data_file_options_note(Options{}, changed, 4),
              "# options_from_trial: 4; delay_for_stimulus_showup_start=500; show_fixation_point=" +
                  std::string(changed.show_fixation_point ? "1" : "0") + "; stimulus_color=#FF0000\n");

    RunRecorder recorder("Velantis 2.0");
    recorder.set_folder(folder_ + "/runs");
    recorder.open_run(1'781'000'000, Options{});
    Options before_the_first = Options{};
    before_the_first.trial_count = 12;  // before the file: the header says it
    recorder.set_options(before_the_first);
    ASSERT_TRUE(recorder.record(kFirst));
    Options passing = before_the_first;
    passing.delay_to_ms = 9000;  // changed and changed back before the next trial
    recorder.set_options(passing);
    Options second = before_the_first;
    second.delay_from_ms = 500;
    second.stimulus_color = make_color(255, 0, 0);
    recorder.set_options(second);
    ASSERT_TRUE(recorder.record(kSecond));
    recorder.set_options(second);
    ASSERT_TRUE(recorder.record(kThird));
    ASSERT_TRUE(recorder.file_path().has_value());
    const std::string file = *recorder.file_path();
    const std::string note =
        "# options_from_trial: 2; delay_for_stimulus_showup_start=500; stimulus_color=#FF0000\n";
    const std::string rows = data_file_row(kFirst) + note + data_file_row(kSecond) + data_file_row(kThird);
    std::string text = get(file);
    EXPECT_NE(text.find("# number_of_measurements: 12\n"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.find(kDataFileColumns)), std::string(kDataFileColumns) + "\n" + rows);

    fs::remove(file);
    ASSERT_TRUE(recorder.check_file());
    text = get(*recorder.file_path());
    EXPECT_EQ(text.substr(text.find(kDataFileColumns)), std::string(kDataFileColumns) + "\n" + rows);
}

// A data folder that cannot be made, nor the folder for unsaved runs: the run
// goes on without a file, both reasons are kept, and no later trial of that
// run makes a file with a gap in it.
TEST_F(RunRecorderTest, ARecorderThatCannotWriteSaysWhyAndKeepsOutOfFilesForTheRun) {
    put(path("not-a-folder"), "x");
    state_home_.set(path("not-a-folder") + "/state");
    RunRecorder recorder("Velantis 2.0");
    recorder.set_folder(path("not-a-folder") + "/runs");
    recorder.open_run(1'781'000'000, Options{});
    EXPECT_FALSE(recorder.record(kFirst));
    EXPECT_FALSE(recorder.failure().empty());
    EXPECT_EQ(recorder.failure(), "Cannot make the folder " + path("not-a-folder") +
                                      "/runs for the data file: Not a directory. Cannot make the folder " +
                                      path("not-a-folder") +
                                      "/state/velantis/unsaved for the data file: Not a directory.");
    EXPECT_EQ(recorder.notice(), "");
    EXPECT_FALSE(recorder.check_file());
    recorder.set_folder(folder_);
    EXPECT_FALSE(recorder.record(kSecond));
    EXPECT_FALSE(recorder.file_path().has_value());
    // The next run tries again, in the folder now set.
    recorder.open_run(1'781'000'300, Options{});
    EXPECT_TRUE(recorder.record(kFirst));
    EXPECT_TRUE(recorder.failure().empty());
    EXPECT_TRUE(recorder.failure().empty());
    EXPECT_EQ(get(path("not-a-folder")), "x");
}

// The display source is asked for each trial recorded, not when it is set nor for a run without a
// trial; its answer of the moment goes into that file's "#" lines.
TEST_F(DataFileWriterTest, ARecorderAsksTheDisplaySourceForEachTrialItRecords) {
    const CommaLocale comma;
    EXPECT_TRUE(comma.active()) << "the de_DE.UTF-8 locale is not installed";
    RunRecorder recorder("Velantis 2.0");
    recorder.set_folder(folder_);
    recorder.set_timing("test timing");
    int asked = 0;
    DisplayFacts facts{59.84, 1920, 1080, 540};
    recorder.set_display_source([&]() -> std::optional<DisplayFacts> {
        ++asked;
        return facts;
    });
    recorder.open_run(1'781'000'000, Options{});
    EXPECT_EQ(asked, 0);
    recorder.open_run(1'781'000'100, Options{});  // no trial, no file: nothing asked
    EXPECT_EQ(asked, 0);

    EXPECT_TRUE(recorder.record(kFirst));
    EXPECT_TRUE(recorder.record(kSecond));
    EXPECT_EQ(asked, 2);
    const std::string text = get(*recorder.file_path());
    EXPECT_NE(text.find("# timing: test timing\n"
                        "# refresh_hz: 59.8\n"
                        "# screen_size_px: 1920x1080\n"
                        "# disc_centre_row_px: 540\n"
                        "# disc_centre_scanout_ms: 8.356\n"
                        "# onset_note: The recorded onset is the start of the refresh's scan-out (the "
                        "display's report of that refresh); a raster display scanning from the top down "
                        "lights the disc's centre about 8.356 ms later, plus the panel's own delay, and this "
                        "offset is not added to any time.\n" +
                        std::string(kDataFileColumns) + "\n"),
              std::string::npos)
        << text;

    // The next run's file asks again and gets the display as it is then.
    facts = DisplayFacts{120, 2560, 1440, 360};
    recorder.open_run(1'781'000'200, Options{});
    EXPECT_TRUE(recorder.record(kFirst));
    EXPECT_EQ(asked, 3);
    const std::string next = get(*recorder.file_path());
    EXPECT_NE(next.find("# refresh_hz: 120.0\n# screen_size_px: 2560x1440\n# disc_centre_row_px: 360\n"
                        "# disc_centre_scanout_ms: 2.083\n"),
              std::string::npos)
        << next;
}

// The "#" lines follow the display and the timing as the run goes on: a refresh rate learnt better
// after the first trial (64.2 Hz at the start on a loaded machine, 60.0 Hz later) replaces the first
// estimate, with the lines that depend on it, and the file is written again whole, in one step, its
// rows and notes where they were; a moment without refresh facts keeps the last ones. The writer
// goes on in the new file. A file that holds none of this is never written again.
TEST_F(DataFileWriterTest, TheFilesLinesFollowTheDisplayAndTheTimingAsTheRunGoesOn) {
    RunRecorder recorder("Velantis 2.0");
    recorder.set_folder(folder_ + "/runs");
    std::optional<DisplayFacts> facts = DisplayFacts{64.2, 1920, 1080, 540};
    recorder.set_display_source([&facts] { return facts; });
    recorder.set_timing("display refresh 64.2 Hz");
    recorder.open_run(1'781'000'000, Options{});
    ASSERT_TRUE(recorder.record(kFirst));
    const std::string file = *recorder.file_path();
    const auto lines_of = [](const std::string& text) {
        return text.substr(text.find("# timing: "), text.find(kDataFileColumns) - text.find("# timing: "));
    };
    const auto display_lines = [](const std::string& timing, const std::string& hz,
                                  const std::string& scanout) {
        return "# timing: " + timing + "\n# refresh_hz: " + hz +
               "\n# screen_size_px: 1920x1080\n# disc_centre_row_px: 540\n# disc_centre_scanout_ms: " +
               scanout +
               "\n# onset_note: The recorded onset is the start of the refresh's scan-out (the display's "
               "report of that refresh); a raster display scanning from the top down lights the disc's "
               "centre about " +
               scanout + " ms later, plus the panel's own delay, and this offset is not added to any time.\n";
    };
    EXPECT_EQ(lines_of(get(file)), display_lines("display refresh 64.2 Hz", "64.2", "7.788"));

    struct Step {
        const char* what;
        std::optional<DisplayFacts> facts;
        std::string timing;
        std::string lines;  // the timing and display lines after the trial
        bool written_again;
    };
    const std::string learnt = display_lines("display refresh 60.0 Hz", "60.0", "8.333");
    int number = 1;
    for (const Step& step : {
             Step{"the rate learnt better", DisplayFacts{60.0, 1920, 1080, 540}, "display refresh 60.0 Hz",
                  learnt, true},
             Step{"nothing changed", DisplayFacts{60.0, 1920, 1080, 540}, "display refresh 60.0 Hz", learnt,
                  false},
             Step{"the refresh not known at the moment", std::nullopt, "display refresh 60.0 Hz", learnt,
                  false},
             Step{"the timing line changed alone", std::nullopt, "display refresh: learning…",
                  display_lines("display refresh: learning…", "60.0", "8.333"), true},
         }) {
        SCOPED_TRACE(step.what);
        const std::string before = get(file);
        struct stat was {};
        ASSERT_EQ(::stat(file.c_str(), &was), 0);
        facts = step.facts;
        recorder.set_timing(step.timing);
        Trial next = kSecond;
        next.number = ++number;
        ASSERT_TRUE(recorder.record(next));
        EXPECT_EQ(*recorder.file_path(), file);
        const std::string after = get(file);
        EXPECT_EQ(lines_of(after), step.lines) << after;
        // The rows so far, and this one after them.
        const std::string rows_before = before.substr(before.find(kDataFileColumns));
        EXPECT_EQ(after.substr(after.find(kDataFileColumns)), rows_before + data_file_row(next));
        // Written again: another file now holds the path; appended: the same.
        struct stat is {};
        ASSERT_EQ(::stat(file.c_str(), &is), 0);
        EXPECT_EQ(is.st_ino != was.st_ino, step.written_again);
        EXPECT_EQ(is.st_mode, was.st_mode);
        EXPECT_EQ(entries(folder_ + "/runs"), std::set<std::string>{fs::path(file).filename().string()});
        EXPECT_TRUE(recorder.failure().empty());
    }
}

// Lines that could not be written when they changed (the file written again whole did not fit
// where a row still did) are tried again at the next trial, not forgotten: the file ends up with
// the lines in force.
TEST_F(DataFileWriterTest, LinesThatCouldNotBeWrittenAreTriedAgainAtTheNextTrial) {
    RunRecorder recorder("Velantis 2.0");
    recorder.set_folder(folder_ + "/runs");
    recorder.set_timing("display refresh 64.2 Hz");
    recorder.open_run(1'781'000'000, Options{});
    ASSERT_TRUE(recorder.record(kFirst));
    const std::string file = *recorder.file_path();
    const std::string longer =
        "display refresh 60.0 Hz, learnt better from the reports that came after the first "
        "trial of the run";
    {
        // Room for one more row at the end, not for the file again with the longer line.
        const FileSizeLimit limit(get(file).size() + data_file_row(kSecond).size() + 8);
        ASSERT_TRUE(limit.set());
        recorder.set_timing(longer);
        EXPECT_TRUE(recorder.record(kSecond));
    }
    EXPECT_EQ(get(file).find(longer), std::string::npos);
    EXPECT_EQ(recorder.trials_in_file(), 2);
    Trial third = kSecond;
    third.number = 3;
    ASSERT_TRUE(recorder.record(third));
    EXPECT_NE(get(file).find("# timing: " + longer + "\n"), std::string::npos) << get(file);
    const std::string text = get(file);
    EXPECT_EQ(text.substr(text.find(kDataFileColumns)), std::string(kDataFileColumns) + "\n" +
                                                            data_file_row(kFirst) + data_file_row(kSecond) +
                                                            data_file_row(third));
}

// A trial the program abandoned leaves a "#" line between the rows that says why, at once when
// the run has a file and at the top of the rows when the file is made after it; the next trial's
// row counts it in its last column, and a file written again keeps the line where it was.
TEST_F(DataFileWriterTest, AnAbandonedTrialLeavesANoteAndIsCountedInTheNextRow) {
    const std::string why = "the display never reported the disc on the screen";
    EXPECT_EQ(data_file_abandoned_note(3, why),
              "# abandoned_before_trial: 3; the display never reported the disc on the screen\n");
    RunRecorder recorder("Velantis 2.0");
    recorder.set_folder(folder_ + "/runs");
    recorder.open_run(1'781'000'000, Options{});
    // Before the file is made: nothing is written yet.
    recorder.note_abandoned(1, why);
    EXPECT_FALSE(fs::exists(folder_ + "/runs"));
    Trial first = kFirst;
    first.abandoned_before = 1;
    ASSERT_TRUE(recorder.record(first));
    const std::string file = *recorder.file_path();
    // With the file made: the line is on the disk at once, after the rows so far.
    recorder.note_abandoned(2, "the window was not on the screen when the disc was due");
    recorder.note_abandoned(2, why);
    const std::string rows =
        std::string(kDataFileColumns) + "\n" + data_file_abandoned_note(1, why) + data_file_row(first) +
        data_file_abandoned_note(2, "the window was not on the screen when the disc was due") +
        data_file_abandoned_note(2, why);
    const auto rows_of_file = [](const std::string& text) {
        return text.substr(text.find(kDataFileColumns));
    };
    EXPECT_EQ(rows_of_file(get(file)), rows);
    Trial second = kSecond;
    second.abandoned_before = 2;
    ASSERT_TRUE(recorder.record(second));
    EXPECT_EQ(rows_of_file(get(file)), rows + data_file_row(second));
    // A line after the last row, and the whole run written again after the file was deleted.
    recorder.note_abandoned(3, why);
    fs::remove(file);
    ASSERT_TRUE(recorder.check_file());
    EXPECT_EQ(rows_of_file(get(*recorder.file_path())),
              rows + data_file_row(second) + data_file_abandoned_note(3, why));
}

// A source that answers nothing (no refresh reports), like no source at all, names no display.
TEST_F(DataFileWriterTest, ARecorderWithoutDisplayFactsWritesNoDisplayLines) {
    int asked = 0;
    // The second entry becomes an empty std::function. Calling that would throw, so the recorder
    // has to see that it is empty.
    const std::vector<std::function<std::optional<DisplayFacts>()>> sources = {
        [&asked]() -> std::optional<DisplayFacts> {
            ++asked;
            return std::nullopt;
        },
        nullptr,
    };
    std::time_t started = 1'781'000'000;
    for (const auto& source : sources) {
        RunRecorder recorder("Velantis 2.0");
        recorder.set_folder(folder_);
        recorder.set_timing("test timing");
        recorder.set_display_source(source);
        // The start moves on by 100 seconds for each source, which keeps the names of the files in
        // the shared folder apart.
        recorder.open_run(started += 100, Options{});
        EXPECT_TRUE(recorder.record(kFirst));
        ASSERT_TRUE(recorder.file_path().has_value());
        const std::string text = get(*recorder.file_path());
        EXPECT_NE(text.find("# timing: test timing\n" + std::string(kDataFileColumns) + "\n"),
                  std::string::npos)
            << text;
        EXPECT_EQ(text.find("refresh_hz"), std::string::npos) << text;
    }
    // One file was made with the counting source, hence one question.
    EXPECT_EQ(asked, 1);
}

// A file deleted during the run, its folder with it, or put aside for another file is written
// again, the run so far in it, when the next trial comes or when the page asks before it names the
// file; the recorder says so, and goes on in the new file.
TEST_F(RunRecorderTest, AFileLostDuringTheRunIsWrittenAgainWithTheRunSoFar) {
    struct Case {
        std::string what;
        std::function<void(const std::string& file)> lose;
        bool path_taken;  // something else holds the path now and stays as it is
    };
    const std::vector<Case> cases = {
        {"file deleted", [](const std::string& file) { fs::remove(file); }, false},
        {"folder deleted", [](const std::string& file) { fs::remove_all(fs::path(file).parent_path()); },
         false},
        {"another file in its place",
         [](const std::string& file) {
             put(file + ".new", "other\n");
             fs::rename(file + ".new", file);
         },
         true},
    };
    std::time_t started = 1'781'000'000;
    int number = 0;
    for (const Case& c : cases) {
        for (const bool asked_first : {true, false}) {
            const std::string what =
                c.what + (asked_first ? ", asked before naming it" : ", at the next trial");
            RunRecorder recorder("Velantis 2.0");
            recorder.set_folder(path("runs-" + std::to_string(++number)));
            recorder.open_run(started += 100, Options{});
            ASSERT_TRUE(recorder.record(kFirst));
            ASSERT_TRUE(recorder.record(kSecond));
            const std::string file = *recorder.file_path();
            const std::string before = get(file);
            EXPECT_TRUE(recorder.check_file()) << what;
            EXPECT_EQ(recorder.notice(), "") << what;

            c.lose(file);
            recorder.set_folder(path("elsewhere"));  // a new data folder is for the next run
            if (asked_first) {
                EXPECT_TRUE(recorder.check_file()) << what;
            } else {
                EXPECT_TRUE(recorder.record(kThird)) << what;
            }
            const std::string again =
                c.path_taken ? fs::path(file).replace_extension().string() + "-2.csv" : file;
            ASSERT_EQ(recorder.file_path().value_or("(none)"), again) << what;
            EXPECT_EQ(get(again), asked_first ? before : before + data_file_row(kThird)) << what;
            if (c.path_taken) {
                EXPECT_EQ(get(file), "other\n") << what;
            }
            EXPECT_EQ(recorder.notice(), "The data file " + file +
                                             " was deleted during the run; the run so far " +
                                             "was written to " + (c.path_taken ? again + "." : "it again."))
                << what;
            EXPECT_TRUE(recorder.failure().empty()) << what;

            // The run goes on in the new file.
            if (asked_first) {
                EXPECT_TRUE(recorder.record(kThird)) << what;
            }
            const Trial fourth = trial_of(4, 1000, 1'000'000, 250'000, 150'000, 0, 0, std::nullopt);
            EXPECT_TRUE(recorder.record(fourth)) << what;
            EXPECT_EQ(get(again), before + data_file_row(kThird) + data_file_row(fourth)) << what;
            EXPECT_FALSE(fs::exists(path("elsewhere"))) << what;
        }
    }
}

// A deleted folder whose place a file took: the run so far goes to the folder for unsaved runs;
// when that takes no file either, the run is in no file and nothing names one.
TEST_F(RunRecorderTest, ALostFileThatCannotBeWrittenAgainWhereItWasGoesToTheUnsavedFolder) {
    for (const bool unsaved_folder_works : {true, false}) {
        // In the second round the state folder lies below runs-blocked. Turning that one path into
        // a plain file then closes both places at once.
        if (!unsaved_folder_works) state_home_.set(path("runs-blocked") + "/state");
        const std::string runs = path(unsaved_folder_works ? "runs" : "runs-blocked");
        RunRecorder recorder("Velantis 2.0");
        recorder.set_folder(runs);
        recorder.open_run(1'781'000'000, Options{});
        ASSERT_TRUE(recorder.record(kFirst));
        const std::string file = *recorder.file_path();
        const std::string before = get(file);
        // A folder that is merely deleted could be made again. The plain file put in its place on
        // the next line prevents that.
        fs::remove_all(runs);
        put(runs, "x");

        // This part is the same in both rounds: what was lost, and why it could not be written
        // again where it was. What follows it tells where the run went instead, or why it went
        // nowhere.
        const std::string lost = "The data file " + file +
                                 " was deleted during the run. Cannot make the folder " + runs +
                                 " for the data file: Not a directory.";
        if (unsaved_folder_works) {
            EXPECT_TRUE(recorder.check_file());
            // The file keeps its name, since nothing in the folder for unsaved runs has taken it.
            const std::string again = path("state/velantis/unsaved/") + fs::path(file).filename().string();
            ASSERT_EQ(recorder.file_path().value_or("(none)"), again);
            EXPECT_EQ(get(again), before);
            EXPECT_EQ(recorder.notice(), lost + " The run so far was written to " + again + " instead.");
            EXPECT_TRUE(recorder.record(kSecond));
            EXPECT_EQ(get(again), before + data_file_row(kSecond));
        } else {
            EXPECT_FALSE(recorder.check_file());
            // The old path must not be given out any more, because no file of this run lies there.
            EXPECT_FALSE(recorder.file_path().has_value());
            EXPECT_EQ(recorder.failure(), lost + " Cannot make the folder " + runs +
                                              "/state/velantis/unsaved for the data file: Not a directory.");
            EXPECT_EQ(recorder.notice(), "");
            // Later trials are refused, as in a run that never got a file, so that no file with a
            // gap appears.
            EXPECT_FALSE(recorder.record(kSecond));
            EXPECT_FALSE(recorder.file_path().has_value());
        }
        // The plain file in the way is left as it was in both rounds.
        EXPECT_EQ(get(runs), "x");
    }
}

// A data folder that cannot take the run's file sends the run to the user's folder for unsaved
// runs, and the recorder says where and why.
TEST_F(RunRecorderTest, ADataFolderThatTakesNoFileSendsTheRunToTheUnsavedFolder) {
    put(path("plain"), "x");
    struct Case {
        std::string data_folder;
        std::optional<std::string> state_home;  // unset when missing
        std::string unsaved;
    };
    const std::vector<Case> cases = {
        {path("plain"), path("state"), path("state/velantis/unsaved")},
        {path("plain/runs"), path("state") + "/", path("state/velantis/unsaved")},
        {path("plain/runs"), "state", path("home/.local/state/velantis/unsaved")},  // not absolute
        {path("plain"), "", path("home/.local/state/velantis/unsaved")},
        {path("plain"), std::nullopt, path("home/.local/state/velantis/unsaved")},
    };
    std::time_t started = 1'781'000'000;
    for (const Case& c : cases) {
        const std::string what = c.data_folder + " " + c.state_home.value_or("(unset)");
        if (c.state_home) {
            state_home_.set(*c.state_home);
        } else {
            state_home_.unset();
        }
        RunRecorder recorder("Velantis 2.0");
        recorder.set_folder(c.data_folder);
        recorder.set_participant("P 07");
        recorder.open_run(started += 100, Options{});
        EXPECT_TRUE(recorder.record(kFirst)) << what;
        EXPECT_TRUE(recorder.record(kSecond)) << what;
        EXPECT_TRUE(recorder.check_file()) << what;
        ASSERT_TRUE(recorder.file_path().has_value()) << what;
        const std::string file = *recorder.file_path();
        EXPECT_EQ(fs::path(file).parent_path().string(), c.unsaved) << what;
        EXPECT_EQ(fs::path(file).filename().string().rfind("velantis-P_07-", 0), 0u) << file;
        EXPECT_EQ(rows_of(file),
                  std::string(kDataFileColumns) + "\n" + data_file_row(kFirst) + data_file_row(kSecond))
            << what;
        EXPECT_NE(get(file).find("# participant: P 07\n"), std::string::npos) << what;
        EXPECT_EQ(recorder.notice(), "Cannot make the folder " + c.data_folder +
                                         " for the data file: Not a directory. The run is saved to " + file +
                                         " instead.")
            << what;
        EXPECT_TRUE(recorder.failure().empty()) << what;
        EXPECT_EQ(recorder.failure(), "") << what;

        // The next run in a folder that takes it says nothing of the folder for unsaved runs.
        recorder.set_folder(path("runs"));
        recorder.open_run(started += 100, Options{});
        EXPECT_TRUE(recorder.record(kFirst)) << what;
        EXPECT_EQ(fs::path(*recorder.file_path()).parent_path().string(), path("runs")) << what;
        EXPECT_EQ(recorder.notice(), "") << what;
    }
    EXPECT_EQ(get(path("plain")), "x");
}

// A data folder on a disk that is full when the run starts: the file cannot be
// written there, and the run goes to the folder for unsaved runs, which says
// why. The full disk is a small file system of the test's own, filled up
// (mounting one takes root: CI runs as root).
TEST_F(RunRecorderTest, ADiskFullAtTheStartSendsTheRunToTheUnsavedFolder) {
    const std::string disk = path("full-disk");
    fs::create_directory(disk);
    if (::mount("velantis-full", disk.c_str(), "tmpfs", 0, "size=16k") != 0) {
        GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
    }
    // Declared before the recorder and so destroyed after it, also when an ASSERT leaves the test
    // early. The file system has to be gone before TearDown removes the folder it is mounted on,
    // and MNT_DETACH takes it away even while a file in it is open.
    struct Unmount {
        std::string where;
        ~Unmount() { ::umount2(where.c_str(), MNT_DETACH); }
    } unmount{disk};
    // Made while there is still room, so that later it is the file that fails and not the making
    // of its folder.
    fs::create_directory(disk + "/runs");
    {
        std::ofstream filler(disk + "/filler", std::ios::binary);
        // Written in blocks of this size until the stream fails. The flush after each block sends
        // it out at once, so the full disk shows in the stream's state and ends the loop.
        const std::string block(4096, 'x');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) filler.flush();
    }
    RunRecorder recorder("Velantis 2.0");
    recorder.set_folder(disk + "/runs");
    recorder.open_run(1'781'000'000, Options{});
    // The trial counts as recorded because the folder for unsaved runs lies outside the small file
    // system.
    EXPECT_TRUE(recorder.record(kFirst));
    EXPECT_TRUE(recorder.record(kSecond));
    ASSERT_TRUE(recorder.file_path().has_value());
    EXPECT_EQ(fs::path(*recorder.file_path()).parent_path().string(), path("state/velantis/unsaved"));
    EXPECT_EQ(rows_of(*recorder.file_path()),
              std::string(kDataFileColumns) + "\n" + data_file_row(kFirst) + data_file_row(kSecond));
    // Looks for the system's reason and for the folder, not for the whole sentence.
    EXPECT_NE(recorder.notice().find("No space left on device"), std::string::npos) << recorder.notice();
    EXPECT_NE(recorder.notice().find(disk + "/runs"), std::string::npos) << recorder.notice();
    EXPECT_TRUE(fs::is_empty(disk + "/runs")) << "a part of a file was left on the full disk";
}

// A disk that fills during the run: the write that fails moves the whole run
// so far to the folder for unsaved runs, which says so and goes on taking the
// trials; the file on the full disk keeps the trials before. When the unsaved
// folder takes no file either, the run is in no file from then on and the
// count of trials in the file is the one its rows show.
TEST_F(RunRecorderTest, ADiskThatFillsDuringTheRunSendsTheRunSoFarToTheUnsavedFolder) {
    for (const bool unsaved_folder_works : {true, false}) {
        SCOPED_TRACE(unsaved_folder_works ? "the unsaved folder takes the run" : "it does not");
        const std::string disk = path(unsaved_folder_works ? "filling-disk" : "filling-disk-2");
        fs::create_directory(disk);
        if (::mount("velantis-filling", disk.c_str(), "tmpfs", 0, "size=64k") != 0) {
            GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
        }
        struct Unmount {
            std::string where;
            ~Unmount() { ::umount2(where.c_str(), MNT_DETACH); }
        } unmount{disk};
        if (!unsaved_folder_works) state_home_.set(path("not-a-folder") + "/state");
        if (!unsaved_folder_works) put(path("not-a-folder"), "x");
        RunRecorder recorder("Velantis 2.0");
        recorder.set_folder(disk + "/runs");
        recorder.open_run(1'781'000'000, Options{});
        const auto trial = [](int number) {
            return trial_of(number, 1000, 1'000'000, 250'000, 150'000, 0, 0, std::nullopt);
        };
        ASSERT_TRUE(recorder.record(trial(1)));
        const std::string first_file = *recorder.file_path();
        {
            std::ofstream filler(disk + "/filler", std::ios::binary);
            const std::string block(4096, 'x');
            while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) filler.flush();
        }
        // The file's last page takes a few rows more; then the disk is full.
        constexpr int kTrials = 400;
        int failed_at = 0;
        for (int number = 2; number <= kTrials; ++number) {
            const bool in_file = recorder.record(trial(number));
            if (!failed_at && recorder.file_path() != first_file) failed_at = number;
            if (!failed_at && !in_file) failed_at = number;
            if (!unsaved_folder_works && failed_at) break;
        }
        ASSERT_GT(failed_at, 1) << "the disk never filled";
        // The file on the full disk holds the whole rows before the failed one.
        const std::string left = rows_of(first_file);
        std::string before = std::string(kDataFileColumns) + "\n";
        for (int number = 1; number < failed_at; ++number) before += data_file_row(trial(number));
        EXPECT_EQ(left.substr(0, before.size()), before);
        if (unsaved_folder_works) {
            ASSERT_TRUE(recorder.file_path().has_value());
            EXPECT_EQ(fs::path(*recorder.file_path()).parent_path().string(), path("state/velantis/unsaved"));
            std::string all = std::string(kDataFileColumns) + "\n";
            for (int number = 1; number <= kTrials; ++number) all += data_file_row(trial(number));
            EXPECT_EQ(rows_of(*recorder.file_path()), all);
            EXPECT_TRUE(recorder.failure().empty());
            EXPECT_EQ(recorder.trials_in_file(), kTrials);
            EXPECT_NE(recorder.notice().find("No space left on device"), std::string::npos)
                << recorder.notice();
            EXPECT_NE(recorder.notice().find(*recorder.file_path()), std::string::npos) << recorder.notice();
            EXPECT_NE(recorder.notice().find(first_file + " holds the trials before it"), std::string::npos)
                << recorder.notice();
        } else {
            EXPECT_FALSE(recorder.failure().empty());
            EXPECT_EQ(recorder.trials_in_file(), failed_at - 1);
            EXPECT_NE(recorder.failure().find("No space left on device"), std::string::npos)
                << recorder.failure();
            EXPECT_FALSE(recorder.record(trial(failed_at + 1)));
            EXPECT_EQ(recorder.trials_in_file(), failed_at - 1);
        }
    }
}

// The writer thread: whatever the disk does, recording a trial returns at once,
// and the rows reach the file in order once the writer goes on. The writer is
// held up here by its own listener, which it calls on its thread after each
// step, as a slow disk would hold it up.
TEST_F(RunRecorderTest, TheBackgroundRecorderNeverHoldsUpItsCaller) {
    std::promise<void> let_go;
    std::shared_future<void> go = let_go.get_future().share();
    std::atomic<int> changes{0};
    std::vector<std::thread::id> asked_on;
    {
        BackgroundRecorder recorder("Velantis 2.0");
        recorder.on_changed([&changes, go] {
            if (changes++ == 0) go.wait();
        });
        recorder.set_display_source([&asked_on] {
            asked_on.push_back(std::this_thread::get_id());
            return std::optional<DisplayFacts>();
        });
        recorder.set_folder(path("runs"));
        recorder.set_participant("P 07");
        recorder.open_run(1'781'000'000, Options{});
        recorder.record(kFirst);
        recorder.record(kSecond);
        recorder.check_file();
        recorder.record(kThird);
        EXPECT_EQ(recorder.trials_recorded(), 3);
        EXPECT_FALSE(recorder.caught_up());
        EXPECT_FALSE(recorder.wait_until_caught_up(std::chrono::steady_clock::now() + 50ms));
        EXPECT_EQ(recorder.state().trials_in_file, 0);

        let_go.set_value();
        ASSERT_TRUE(recorder.wait_until_caught_up(std::chrono::steady_clock::now() + 30s));
        const BackgroundRecorder::State state = recorder.state();
        ASSERT_TRUE(state.file_path.has_value());
        EXPECT_EQ(fs::path(*state.file_path).parent_path().string(), path("runs"));
        EXPECT_EQ(state.trials_in_file, 3);
        EXPECT_EQ(state.failure, "");
        EXPECT_EQ(rows_of(*state.file_path), std::string(kDataFileColumns) + "\n" + data_file_row(kFirst) +
                                                 data_file_row(kSecond) + data_file_row(kThird));
        // Asked for each trial, on the caller's thread.
        EXPECT_EQ(asked_on, std::vector<std::thread::id>(3, std::this_thread::get_id()));

        // A new run starts counting again, and a file of its own.
        recorder.open_run(1'781'000'100, Options{});
        EXPECT_EQ(recorder.trials_recorded(), 0);
        recorder.record(kFirst);
        ASSERT_TRUE(recorder.wait_until_caught_up(std::chrono::steady_clock::now() + 30s));
        EXPECT_EQ(recorder.state().trials_in_file, 1);
        EXPECT_NE(recorder.state().file_path, state.file_path);
        EXPECT_EQ(asked_on.size(), 4u);
    }
    EXPECT_GE(changes.load(), 9);  // every step was told
}

// What was asked before the recorder goes is done before it is gone, and a run
// that no folder takes is told as such: no file, and why.
TEST_F(RunRecorderTest, TheBackgroundRecorderFinishesWhatWasAskedAndTellsAFailure) {
    std::string file;
    {
        // Destroyed right after the last request, with no wait, so both rows can be relied on only
        // if the destructor lets the queue run out.
        BackgroundRecorder recorder("Velantis 2.0");
        recorder.set_folder(path("runs"));
        recorder.open_run(1'781'000'000, Options{});
        recorder.record(kFirst);
        recorder.record(kSecond);
    }
    const std::set<std::string> names = entries(path("runs"));
    // An ASSERT, because the next check reads the first name and needs one to be there.
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(rows_of(path("runs/" + *names.begin())),
              std::string(kDataFileColumns) + "\n" + data_file_row(kFirst) + data_file_row(kSecond));

    put(path("plain"), "x");
    // With a plain file as the state folder, nothing can be made below it, so the folder for
    // unsaved runs fails too.
    state_home_.set(path("plain"));
    BackgroundRecorder recorder("Velantis 2.0");
    recorder.set_folder(path("plain/runs"));
    recorder.open_run(1'781'000'000, Options{});
    recorder.record(kFirst);
    // Caught up means that nothing is left to do, not that the trial was saved: this is true here,
    // with no trial in a file.
    ASSERT_TRUE(recorder.wait_until_caught_up(std::chrono::steady_clock::now() + 30s));
    const BackgroundRecorder::State state = recorder.state();
    EXPECT_FALSE(state.file_path.has_value());
    EXPECT_EQ(state.trials_in_file, 0);
    EXPECT_NE(state.failure.find(path("plain/runs")), std::string::npos) << state.failure;
}

}  // namespace
}  // namespace velantis
