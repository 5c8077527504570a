// The text that "Copy data to clipboard" puts on the clipboard, built from the recorded rows of the data
// table. Display-free: the caller reads the cells and hands the text to the clipboard.
#pragma once

#include <string>
#include <vector>

namespace velantis {

// The three cell texts of one recorded data row, exactly as they stand in the table.
struct DataRow {
    std::string number;
    std::string visual;
    std::string second;
};

// One line per row, in the given order: number TAB visual TAB second SPACE LF. The cell texts are copied
// byte for byte; there is no title line and nothing after the last line feed, so no rows give "".
std::string clipboard_text(const std::vector<DataRow>& recorded_rows);

}  // namespace velantis
