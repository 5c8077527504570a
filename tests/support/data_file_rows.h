// The table of a run's data file, read back: its "#" lines are passed over,
// its columns are found by name in the column header row, and each complete row after
// it is one recorded trial. A line not yet ended by its line feed (a row
// being written) is left for the next reading. Display-free.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velantis::testing {

struct DataFileRow {
    int trial = 0;
    double visual_ms = 0;
    double second_ms = 0;
    int delay_drawn_ms = 0;
    double delay_actual_ms = 0;
    std::optional<bool> refresh_missed;  // none: the disc was drawn at once, on no reported refresh
    int early_releases_before = 0;
    int early_releases_seen = 0;
    std::string presentation;  // how the reported refresh reached the screen; empty without one
};

// Throws std::runtime_error naming the first line that is not as described.
std::vector<DataFileRow> read_data_file_rows(std::string_view text);

// The rows of the one data file in `folder`: none while there is no such
// file; throws std::runtime_error when there are several or one cannot be read.
std::vector<DataFileRow> read_data_folder_rows(const std::string& folder);

}  // namespace velantis::testing
