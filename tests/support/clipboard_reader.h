// The clipboard as another X client sees it: the CLIPBOARD selection read by
// xclip, a separate process, so that the owner has to hand the text over
// through the X server exactly as it does for a spreadsheet or an editor.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace velantis::testing {

// Runs "xclip -o -selection clipboard" and returns what it printed, byte for byte. While it waits
// for xclip it calls `between_reads` every few milliseconds when one is given: a test whose own
// process owns the clipboard runs its main loop there, so that it can answer. Throws
// std::runtime_error when xclip cannot be started, reports an error (for instance when nobody owns
// the clipboard) or has not finished within `timeout` (it is killed then).
std::string read_clipboard(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000),
                           const std::function<void()>& between_reads = {});

}  // namespace velantis::testing
