// The data folder option's rules: the folder the runs' data files go to is
// the one the options name, or by default a folder of the program's own in the
// user's documents folder (in the home folder when the desktop names no
// documents folder). Always a full path: a relative one is taken from the
// folder the program was started in. Free of widgets; reads the desktop's
// folders through GLib.
#pragma once

#include <optional>
#include <string>

#include "app/run/options.h"

namespace velantis {

[[nodiscard]] std::string default_data_folder();
// The folder of the options, with a leading "~" for the home folder, as the
// home folder of this session ($HOME, or the password database's when HOME is
// unset) gives it.
[[nodiscard]] std::string data_folder_in_force(const Options& options);

// A folder written by hand as a shell would take it: a lone "~" is `home`,
// and "~/rest" is `rest` in `home`. Anything else comes back as written:
// "~name/" (another user's home), a "~" later in the name, or any folder when
// `home` is empty.
[[nodiscard]] std::string with_home_folder(const std::string& folder, const std::string& home);

// Why a folder chosen on the Options page cannot become the data folder, in
// words for the user; nullopt when it can. The settings file keeps each option
// on a line of its own, so a name that holds a line break could not be kept.
[[nodiscard]] std::optional<std::string> data_folder_refusal(const std::string& folder);

}  // namespace velantis
