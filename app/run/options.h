// The options in force for a run, as the Options page shows them and the
// settings file keeps them. The member defaults are the program's defaults.
#pragma once

#include <cstdint>
#include <string>

#include "platform/color/color_value.h"

namespace velantis {

struct Options {
    std::int32_t trial_count = 30;
    std::int32_t delay_from_ms = 1000;  // the random delay's range, in ms
    std::int32_t delay_to_ms = 10000;
    bool show_instructions = true;
    bool show_fixation_point = true;
    bool auto_view_data_table = true;
    bool show_virtual_buttons = false;
    ColorValue stimulus_color = kWhite;
    // Where the runs' data files go; empty: the user's documents folder.
    std::string data_folder;

    bool operator==(const Options&) const = default;
};

}  // namespace velantis
