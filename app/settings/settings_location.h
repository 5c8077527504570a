// Where a session keeps its settings file: beside the program, as a portable
// copy or a user's own install does, or in the user's configuration folder
// when the program's folder is a system one or takes no files; and where the
// lab's defaults for every account come from. Display-free; it looks at the
// file system but changes nothing.
#pragma once

#include <string>

namespace velantis {

// The user's own settings file: $XDG_CONFIG_HOME/velantis/velantis.ini, or
// HOME/.config/velantis/velantis.ini when XDG_CONFIG_HOME is unset, empty or
// not an absolute path (as the base directory rules of desktops say). Empty
// when neither gives a folder.
std::string user_settings_path(const std::string& xdg_config_home, const std::string& home);

// The settings file a session of the program at `program_path` uses:
// - the file beside the program (settings_file_path) when the program's
//   folder may take new files, or when the file beside it is there and may be
//   written (it is then rewritten in place);
// - the user's own file (user_settings_path) when the program lies under
//   /usr, where an administrator's file is never written by a user's session,
//   or when the program's folder and the file beside it may not be written;
// - the file beside the program all the same when there is no user folder.
std::string settings_location(const std::string& program_path, const std::string& xdg_config_home,
                              const std::string& home);

// The lab's file among the configuration folders `xdg_config_dirs` lists
// (colon-separated, most important first; /etc/xdg when it names no absolute
// folder, as the base directory rules of desktops say): the first
// "velantis/velantis.ini" that is there. Empty when none is.
std::string lab_settings_in_config_dirs(const std::string& xdg_config_dirs);

// The files a session reads its options from.
struct SettingsFiles {
    std::string own;  // read, and written at a close that changed something
    std::string lab;  // the lab's defaults under `own`, never written; empty when there are none
};

// The session's own file is settings_location's. The lab's file is, for a
// program under /usr, the one in the configuration folders, else the file
// beside the program (where labs kept it before); for a program elsewhere
// whose own file is not beside it, the file beside it. Only a file that is
// there counts.
SettingsFiles settings_files(const std::string& program_path, const std::string& xdg_config_home,
                             const std::string& xdg_config_dirs, const std::string& home);

}  // namespace velantis
