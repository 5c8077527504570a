// The version record that the build puts into the program file.
#pragma once

#include <string>
#include <string_view>

namespace velantis {

// "ProductVersion" of the record's string table; the empty text when the
// record has no such entry.
std::string product_version_from_record(std::string_view record_text);

// Reads the record carried by the running program; throws when there is none.
std::string read_version_record();

}  // namespace velantis
