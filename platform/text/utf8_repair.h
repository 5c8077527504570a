// File names as text for people. A Linux file name is bytes; the desktop
// shows one that is not UTF-8 with a replacement character for each byte that
// does not fit, and so does every text this program shows or hands to the
// toolkit (which takes UTF-8 only).
#pragma once

#include <string>
#include <string_view>

namespace velantis {

// `name` with every byte that is not part of a well-formed UTF-8 sequence
// replaced by U+FFFD; a valid UTF-8 name comes back unchanged.
std::string utf8_repaired(std::string_view name);

}  // namespace velantis
