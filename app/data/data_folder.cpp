#include "app/data/data_folder.h"

#include <glib.h>

namespace velantis {

std::string default_data_folder() {
    const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
    return std::string(documents != nullptr && *documents != '\0' ? documents : g_get_home_dir()) +
           "/Velantis";
}

std::string data_folder_in_force(const Options& options) {
    if (options.data_folder.empty()) return default_data_folder();
    if (g_path_is_absolute(options.data_folder.c_str())) return options.data_folder;
    // A folder written by hand without its full path: from the folder the
    // program was started in, said in full wherever it is shown.
    gchar* current = g_get_current_dir();
    std::string folder = std::string(current) + "/" + options.data_folder;
    g_free(current);
    return folder;
}

}  // namespace velantis
