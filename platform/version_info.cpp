/*
 * Fetches the version record as raw text from the program's registered resources, and separately
 * picks the product version out of such text, so the parsing needs no resource.
 */
#include "platform/version_info.h"

#include <giomm/resource.h>

#include <stdexcept>

#include "build_settings.h"
#include "platform/text/ini_document.h"

namespace velantis {

namespace {
constexpr const char* kStringTable = "040904E4";
}

std::string product_version_from_record(std::string_view record_text) {
    return IniDocument::parse(record_text)
        .read_string(kStringTable, "ProductVersion")
        .value_or(std::string());
}

std::string read_version_record() {
    try {
        const auto bytes =
            Gio::Resource::lookup_data_global(std::string(build::kResourcePrefix) + "version.ini");
        gsize size = 0;
        const auto* data = static_cast<const char*>(bytes->get_data(size));
        // Copies by the length get_data stored in size, as the bytes need not end in a zero; the
        // copy outlives bytes.
        return std::string(data, size);
    } catch (const Glib::Error& error) {
        throw std::runtime_error("Cannot read the version information of the program file: " + error.what());
    }
}

}  // namespace velantis
