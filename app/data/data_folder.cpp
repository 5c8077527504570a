#include "app/data/data_folder.h"

#include <glib.h>

namespace velantis {

std::string default_data_folder() {
    const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
    return std::string(documents != nullptr && *documents != '\0' ? documents : g_get_home_dir()) +
           "/Velantis";
}

std::string data_folder_in_force(const Options& options) {
    return options.data_folder.empty() ? default_data_folder() : options.data_folder;
}

}  // namespace velantis
