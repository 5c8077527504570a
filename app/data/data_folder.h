// The folder the runs' data files go to: the one the options name, or by
// default a folder of the program's own in the user's documents folder (in the
// home folder when the desktop names no documents folder). Always a full
// path: a relative one is taken from the folder the program was started in.
#pragma once

#include <string>

#include "app/run/options.h"

namespace velantis {

[[nodiscard]] std::string default_data_folder();
[[nodiscard]] std::string data_folder_in_force(const Options& options);

}  // namespace velantis
