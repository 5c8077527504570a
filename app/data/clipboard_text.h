// The text that "Copy data to clipboard" puts on the clipboard, built from the run's recorded trials
// with the cells the data table shows. Display-free: the caller hands the text to the clipboard.
#pragma once

#include <string>
#include <vector>

#include "app/run/trial.h"

namespace velantis {

// The three cell texts of one recorded data row, exactly as they stand in the table.
struct DataRow {
    std::string number;
    std::string visual;
    std::string second;
};

// The cells of a recorded trial as the table shows them: its number, and the two times in ms with
// up to three decimals and a point.
DataRow row_of(const Trial& trial);

// One line per row, in the given order: number TAB visual TAB second SPACE LF. The cell texts are copied
// byte for byte; there is no title line and nothing after the last line feed, so no rows give "".
std::string clipboard_text(const std::vector<DataRow>& recorded_rows);

}  // namespace velantis
