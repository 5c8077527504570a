/*
 * Chooses the settings path by going through the candidates in a fixed order: without a user
 * folder the file beside the program is used, a program under /usr gets the user's own file, and
 * otherwise write permission decides.
 */
#include "app/settings/settings_location.h"

#include <unistd.h>

#include "app/settings/settings_rules.h"
#include "platform/text_file.h"

namespace velantis {

namespace {

bool under_system_folder(const std::string& program_path) { return program_path.starts_with("/usr/"); }

}  // namespace

std::string user_settings_path(const std::string& xdg_config_home, const std::string& home) {
    if (xdg_config_home.starts_with('/')) return xdg_config_home + "/velantis/velantis.ini";
    if (home.empty()) return "";
    return (home.ends_with('/') ? home : home + "/") + ".config/velantis/velantis.ini";
}

std::string settings_location(const std::string& program_path, const std::string& xdg_config_home,
                              const std::string& home) {
    const std::string beside = settings_file_path(program_path);
    const std::string own = user_settings_path(xdg_config_home, home);
    if (own.empty()) return beside;
    // Comes before the permission checks, so a root session, which access() would let write under
    // /usr, still uses its own file.
    if (under_system_folder(program_path)) return own;
    // access() asks the kernel with the real user's rights, a read-only mount included.
    if (::access(folder_of(program_path).c_str(), W_OK | X_OK) == 0) return beside;
    if (::access(beside.c_str(), W_OK) == 0) return beside;
    return own;
}

}  // namespace velantis
