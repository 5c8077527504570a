// How high the Data page's table is for a window of a given height.
#pragma once

#include <algorithm>

namespace velantis {

// Gap between the lower edge of the data table and the window's height.
constexpr int kDataTableBottomMargin = 70;

// The height that brings the table's lower edge 70 pixels above the window's
// height, from its top; a window too low for the table leaves it empty (a
// widget cannot be given a negative height).
constexpr int data_table_height(int window_height, int table_top) {
    return std::max(0, window_height - table_top - kDataTableBottomMargin);
}

}  // namespace velantis
