#include "app/run/data_folder_option.h"

#include <glib.h>

#include "platform/text/ini_document.h"

namespace velantis {

std::string default_data_folder() {
    const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
    return std::string(documents != nullptr && *documents != '\0' ? documents : g_get_home_dir()) +
           "/Velantis";
}

std::string with_home_folder(const std::string& folder, const std::string& home) {
    if (home.empty() || folder.empty() || folder.front() != '~') return folder;
    if (folder.size() == 1) return home;
    if (folder[1] != '/') return folder;
    const std::string rest = folder.substr(2);
    if (rest.empty()) return home;
    return (home.ends_with('/') ? home : home + "/") + rest;
}

std::string data_folder_in_force(const Options& options) {
    if (options.data_folder.empty()) return default_data_folder();
    // g_get_home_dir() takes HOME and falls back on the password database.
    const std::string folder = with_home_folder(options.data_folder, g_get_home_dir());
    if (g_path_is_absolute(folder.c_str())) return folder;
    // A folder written by hand without its full path: from the folder the
    // program was started in, said in full wherever it is shown.
    gchar* current = g_get_current_dir();
    std::string full = std::string(current) + "/" + folder;
    g_free(current);
    return full;
}

std::optional<std::string> data_folder_refusal(const std::string& folder) {
    if (IniDocument::can_write_value(folder)) return std::nullopt;
    return "The folder " + folder +
           " cannot be the data folder: its name holds a line break, which the settings file cannot keep. "
           "Please choose a folder whose name has none.";
}

}  // namespace velantis
