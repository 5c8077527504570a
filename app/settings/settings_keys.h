// The names the settings file gives the options, which the data file's "#"
// lines use too. Display-free, and free of the rules that read and write them.
#pragma once

#include <array>

namespace velantis {

constexpr const char* kSettingsSection = "Velantis";

// The keys, in the order in which they are read and written.
constexpr const char* kKeyTrialCount = "number_of_measurements";
constexpr const char* kKeyDelayStart = "delay_for_stimulus_showup_start";
constexpr const char* kKeyDelayEnd = "delay_for_stimulus_showup_end";
constexpr const char* kKeyShowInstructions = "show_instructions";
constexpr const char* kKeyShowFixationPoint = "show_fixation_point";
constexpr const char* kKeyAutoViewDataTable = "auto_view_data_table";
constexpr const char* kKeyShowVirtualButtons = "show_virtual_mouse_buttons";
constexpr const char* kKeyStimulusColor = "stimulus_color";
constexpr const char* kKeyDataFolder = "data_folder";
constexpr std::array<const char*, 9> kKeys = {
    kKeyTrialCount,         kKeyDelayStart,        kKeyDelayEnd,
    kKeyShowInstructions,   kKeyShowFixationPoint, kKeyAutoViewDataTable,
    kKeyShowVirtualButtons, kKeyStimulusColor,     kKeyDataFolder};

}  // namespace velantis
