// The summary file carries the key figures of the runs on one display to the
// table printed after the runs on the other: what goes in must come out.
#include "bench/timing_summary.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace velantis::bench {
namespace {

namespace fs = std::filesystem;

// Gives each test its own summary file, removed before and after the test, so entries from one
// test or run cannot show up in another.
class SummaryFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test's name keep test processes running at the same time off each
        // other's file.
        path_ = fs::temp_directory_path() /
                ("velantis-summary-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".tsv");
        // Entries are added to whatever the file already holds, so a leftover would put extra ones
        // ahead of the test's own. Removing a missing file is no error.
        fs::remove(path_);
    }
    void TearDown() override { fs::remove(path_); }

    // A run's figures: `first` and then counting up by a little more than one, with one left out.
    static SummaryEntry entry(const std::string& name, double first, bool goals) {
        SummaryEntry e{"2: a condition", "no load", 200, KeyColumn{name, {}, goals}};
        for (std::size_t i = 0; i < key_figures().size(); ++i) {
            // The figure at index 3 is left empty so that a missing value makes the round trip
            // too. With first = 1 the values run 1, 2.0625, 3.125, none, 5.25.
            e.column.values.push_back(i == 3 ? std::nullopt : std::optional<double>(first + 1.0625 * i));
        }
        return e;
    }

    fs::path path_;
};

TEST_F(SummaryFile, GivesBackEveryEntryAsWritten) {
    // Long fractions, a negative number and a very small one: the values are compared exactly
    // below, so digits lost in writing would fail the test.
    const std::vector<SummaryEntry> written = {
        entry("2 event", 0.1234567891, true),
        entry("1+2 poll", -12345.678901234, false),
        entry("3 full scr", 1e-7, true),
    };
    for (const SummaryEntry& e : written) add_to_summary(path_, e);
    const std::vector<SummaryEntry> read = read_summary(path_);
    // Stops the test on a wrong count, since the loop below indexes both lists by the same i.
    ASSERT_EQ(read.size(), written.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].condition, written[i].condition);
        EXPECT_EQ(read[i].conditions_load, written[i].conditions_load);
        EXPECT_EQ(read[i].trials, written[i].trials);
        EXPECT_EQ(read[i].column.name, written[i].column.name);
        EXPECT_EQ(read[i].column.goals, written[i].column.goals);
        EXPECT_EQ(read[i].column.values, written[i].column.values) << written[i].column.name;
    }
}

TEST_F(SummaryFile, RefusesALineThatHoldsNoKeyFiguresOfThisBenchmark) {
    struct Case {
        const char* what;
        std::string line;
    };
    // The five columns ahead of the figures: condition, load, trial count, name and goals.
    const std::string lead = "1: a condition\tno load\t200\t1 event\t0";
    std::string all_figures;
    // Each figure takes four characters with its TAB, so substr(4) below drops exactly one.
    for (std::size_t i = 0; i < key_figures().size(); ++i) all_figures += "\t1.5";
    const std::vector<Case> cases = {
        {"one figure short", lead + all_figures.substr(4)},
        {"one figure more", lead + all_figures + "\t1.5"},
        {"a figure that is no number", lead + "\tfast" + all_figures.substr(4)},
        {"a trial count that is no number", "1: a condition\tno load\tmany\t1 event\t0" + all_figures},
    };
    for (const Case& c : cases) {
        // The temporary stream truncates the file and closes it at the end of the statement, so
        // the line is on disk before it is read.
        std::ofstream(path_) << "# header\n" << c.line << "\n";
        EXPECT_THROW(read_summary(path_), std::runtime_error) << c.what;
    }
    // The same lead with the right number of figures is accepted, so the refusals above come from
    // the one thing changed in each case.
    std::ofstream(path_) << "# header\n" << lead + all_figures << "\n";
    EXPECT_EQ(read_summary(path_).size(), 1u);
}

}  // namespace
}  // namespace velantis::bench
