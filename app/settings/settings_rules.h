// What the settings file holds and how the load and the save treat it, free of any widget:
// the caller hands over the values in force and puts the loaded ones into the window.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/run/options.h"
#include "app/settings/settings_keys.h"
#include "platform/color/color_value.h"
#include "platform/text/ini_document.h"

namespace velantis {

// The ranges a stored number must lie in (both ends included); outside them the default is used.
constexpr std::int32_t kTrialCountMax = 10000;
constexpr std::int32_t kDelayStartMax = 100000;
constexpr std::int32_t kDelayEndMax = 1000000;

// The options the document holds: a missing key, a number that is not one or lies outside its
// range gives the default; an empty switch gives its default; a colour that is neither a name of
// the table nor a plain colour number (the empty text included) gives white. The two delays are
// not compared with each other.
Options load_options(const IniDocument& doc);

// The stored colour text when it is there, not empty, and no colour: the load used white for it.
std::optional<std::string> unreadable_color_text(const IniDocument& doc);

// A switch whose stored text is there, not empty, and no switch (see switch_value): the load
// used its default.
struct UnreadableSwitch {
    std::string key;
    std::string text;
    bool used = false;  // the default the load used
};
std::vector<UnreadableSwitch> unreadable_switches(const IniDocument& doc);

// Writes into the document the options in force that differ from what it already says. First a
// number in force outside its range is put back to its default (in `in_force` too, so the caller
// takes the corrected value). The colour is written, as a decimal number, unless the stored text
// already denotes the colour in force (in any of the forms the load reads) or is no colour while
// white, which the load made of it, is still in force; a missing key is always written. The data
// folder is written only when one was chosen (a file without the key keeps the default), and
// reads back exactly, blanks at its ends included; one whose name holds a line break cannot be
// written and is left out, the file keeping what it said, while every other key is saved.
// Returns whether the document was changed.
bool save_options(IniDocument& doc, Options& in_force);

// What a session reads: the lab's file with every option the session's own file holds on top; a
// value of the own file that the load would not take (no number, out of range, no colour, no
// switch, empty) gives way to a lab's value that it would.
IniDocument layered_settings(const IniDocument& lab, const IniDocument& own);

// Brings the changes of a session onto its own settings file as it is at the session's close,
// which another session may have written since this one read it. `at_start` is what the session
// read (the lab's file with the session's own file, `own_at_start`, on top), which gave `loaded`.
// A key is this session's to write when the save above, applied to `at_start`, writes it a
// different value for `in_force` than for `loaded` (the session changed it), or when the session's
// own file held the value in force and that save puts right what it held (a number out of range)
// and nobody has changed the key since. Such a key gets the value the save gives it, and only where `now`
// says otherwise; every other key keeps what `now` holds, and a key neither file holds is not written (its
// default, or the lab's value, goes on applying). `in_force` is corrected as by save_options. Returns whether
// `now` was changed.
bool merge_session_changes(IniDocument& now, const IniDocument& at_start, const IniDocument& own_at_start,
                           const Options& loaded, Options& in_force);

// The settings file that belongs to a program file: the extension of the file name replaced by
// ".ini" ("/opt/tools/app" -> "/opt/tools/app.ini", "/x/prog.bin" -> "/x/prog.ini",
// "/x/.hidden" -> "/x/.hidden.ini").
std::string settings_file_path(std::string_view program_path);

}  // namespace velantis
