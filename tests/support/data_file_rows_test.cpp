// The data file's reader, against the rows and the header the program itself
// writes: the GNOME-session benchmark's figures rest on it.
#include "tests/support/data_file_rows.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "app/data/data_file.h"

namespace velantis::testing {
namespace {

// The comma in the "# timing" line would break the table if such lines were split into fields.
std::string table_of(const std::vector<Trial>& trials) {
    std::string text =
        "# program: Velantis\n# timing: a line, with a comma\n" + std::string(kDataFileColumns) + '\n';
    for (const Trial& trial : trials) text += data_file_row(trial);
    return text;
}

TEST(DataFileRows, ReadsBackEveryFieldOfTheRowsTheProgramWrites) {
    Trial refreshed;
    refreshed.number = 1;
    refreshed.delay_drawn_ms = 512;
    refreshed.pressed_at = 1'000'000;
    // The onset lies 512,345 µs after the press, so the row has to carry 512.345 ms. The check
    // below multiplies by 1000 and adds 0.5 before the cast cuts off the fraction, so a product
    // just under 512,345 still gives that number.
    refreshed.onset_at = 1'512'345;
    refreshed.released_at = 1'812'346;
    refreshed.second_at = 2'000'000;
    refreshed.early_releases_before = 2;
    refreshed.early_releases_seen = 1;
    refreshed.refresh = RefreshRecord{10, 11, true, "vsync hw_clock"};
    // The second trial differs where a row has another form: without a refresh record its missed
    // flag has to come back as no value and its presentation as an empty text. Its onset gives a
    // delay of a whole 400 ms.
    Trial drawn = refreshed;
    drawn.number = 2;
    drawn.refresh.reset();
    drawn.early_releases_before = 0;
    drawn.early_releases_seen = 0;
    drawn.onset_at = 1'400'000;

    const std::vector<Trial> trials = {refreshed, drawn};
    const std::vector<DataFileRow> rows = read_data_file_rows(table_of(trials));
    ASSERT_EQ(rows.size(), trials.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i + 1));
        const Trial& t = trials[i];
        EXPECT_EQ(rows[i].trial, t.number);
        EXPECT_DOUBLE_EQ(rows[i].visual_ms, t.visual_ms());
        EXPECT_DOUBLE_EQ(rows[i].second_ms, t.second_ms());
        EXPECT_EQ(rows[i].delay_drawn_ms, t.delay_drawn_ms);
        // To the microsecond: the onset is found again from the press.
        EXPECT_EQ(t.pressed_at + static_cast<MonoTime>(rows[i].delay_actual_ms * 1000 + 0.5), t.onset_at);
        // Comparing optionals keeps "no refresh" apart from "not missed"; a plain bool would let
        // one pass for the other.
        EXPECT_EQ(rows[i].refresh_missed, t.refresh ? std::optional<bool>(t.refresh->missed) : std::nullopt);
        EXPECT_EQ(rows[i].presentation, t.refresh ? t.refresh->presentation : "");
        EXPECT_EQ(rows[i].early_releases_before, t.early_releases_before);
        EXPECT_EQ(rows[i].early_releases_seen, t.early_releases_seen);
    }
}

TEST(DataFileRows, LeavesARowBeingWrittenAndPassesOverNotesBetweenRows) {
    Trial trial;
    trial.number = 1;
    trial.refresh = RefreshRecord{1, 1, false, "none"};
    std::string text = table_of({trial}) + "# options_from_trial: 2; a change\n" + data_file_row(trial);
    // Without its line feed the second row is never parsed, so one row is expected although the
    // text of both is there.
    text.pop_back();  // the second row's line feed is not written yet
    EXPECT_EQ(read_data_file_rows(text).size(), 1u);
    // With no column header row yet the answer is an empty table, not an exception.
    EXPECT_TRUE(read_data_file_rows("# only notes so far\n").empty());
}

TEST(DataFileRows, RefusesWhatIsNotTheProgramsTable) {
    const std::string header = std::string(kDataFileColumns) + '\n';
    // The first text fails while the columns are looked up, since "second_ms" is not among its
    // names; the others fail in their row. A text meant to fail on a value needs as many fields as
    // the header, or it is refused for its length before that value is looked at and the test
    // still passes.
    const std::vector<std::string> texts = {
        "trial,visual_ms\n1,2\n",                         // another header
        header + "1,253,180.5,400,401.5,0,0,0\n",         // a field short
        header + "1,253,180.5,400,401.5,2,0,0,none,0\n",  // a missed flag that is no switch
        header + "1,25x,180.5,400,401.5,0,0,0,none,0\n",  // not a number
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        EXPECT_THROW(read_data_file_rows(text), std::runtime_error);
    }
}

}  // namespace
}  // namespace velantis::testing
