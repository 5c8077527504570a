#include "app/settings/settings_location.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "app/settings/settings_rules.h"
#include "platform/text/text_file.h"

namespace velantis {

namespace {

bool under_system_folder(const std::string& program_path) { return program_path.starts_with("/usr/"); }

// A file, readable or not, or a link to one, even a link that leads nowhere
// (a share that is not mounted): a lab's file that cannot be read is named at
// the start rather than passed over. A folder that may not be searched
// counts too, for the same reason.
bool is_there(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) return !S_ISDIR(info.st_mode);
    if (errno != ENOENT && errno != ENOTDIR) return true;
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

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

std::string lab_settings_in_config_dirs(const std::string& xdg_config_dirs) {
    std::vector<std::string> folders;
    std::size_t start = 0;
    while (start <= xdg_config_dirs.size()) {
        std::size_t end = xdg_config_dirs.find(':', start);
        if (end == std::string::npos) end = xdg_config_dirs.size();
        std::string folder = xdg_config_dirs.substr(start, end - start);
        if (folder.starts_with('/')) folders.push_back(std::move(folder));
        start = end + 1;
    }
    if (folders.empty()) folders.emplace_back("/etc/xdg");
    for (const std::string& folder : folders) {
        const std::string path = (folder.ends_with('/') ? folder : folder + "/") + "velantis/velantis.ini";
        if (is_there(path)) return path;
    }
    return "";
}

SettingsFiles settings_files(const std::string& program_path, const std::string& xdg_config_home,
                             const std::string& xdg_config_dirs, const std::string& home) {
    SettingsFiles files{settings_location(program_path, xdg_config_home, home), ""};
    const std::string beside = settings_file_path(program_path);
    if (under_system_folder(program_path)) files.lab = lab_settings_in_config_dirs(xdg_config_dirs);
    if (files.lab.empty() && files.own != beside && is_there(beside)) files.lab = beside;
    // A configuration folder that is the user's own as well holds one file, not two.
    if (files.lab == files.own) files.lab.clear();
    return files;
}

}  // namespace velantis
