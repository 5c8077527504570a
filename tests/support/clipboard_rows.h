// The text "Copy data to clipboard" puts on the clipboard, read back: one line
// per recorded trial, "number TAB visual TAB second SPACE LF", nothing before
// the first line and nothing after the last.
//
//   number  decimal digits without a leading zero
//   time    whole milliseconds in digits without a leading zero (a lone 0 below
//           1 ms), then for a fraction a point and one to three decimals whose
//           last is not 0; a minus sign only before a value other than zero
//
// Display-free: the end-to-end tests, the benchmark and the soak all read the
// copied table through here.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velantis::testing {

struct ClipboardRow {
    int number = 0;
    double visual_ms = 0;
    double second_ms = 0;
    std::string visual_text;  // the two times as the program wrote them
    std::string second_text;
};

struct MalformedLine {
    std::size_t line = 0;  // counted from 1
    std::string text;      // the line without its line feed
    std::string reason;

    // "line 3 ("2\t1.50\t7 "): the visual time ...", tabs, line feeds and NULs made visible.
    std::string describe() const;
};

struct ClipboardTable {
    std::vector<ClipboardRow> rows;  // the well-formed lines, in the order they stand
    std::size_t lines = 0;           // every line, malformed ones and an unterminated tail included
    std::size_t malformed = 0;
    std::size_t misnumbered = 0;  // well-formed lines whose number is not their line's place
    std::optional<MalformedLine> first_malformed;

    bool well_formed() const { return malformed == 0; }
    // Well formed and numbered 1, 2, 3, ... in order.
    bool in_order() const { return malformed == 0 && misnumbered == 0; }
};

// Reads every line of the text; a malformed line is counted, and the first one kept, and reading
// goes on with the next.
ClipboardTable parse_clipboard_rows(std::string_view text);

// The rows of a text that must be well formed; throws std::runtime_error describing the first
// malformed line otherwise.
std::vector<ClipboardRow> read_clipboard_rows(std::string_view text);

// The two kinds of field, as defined above.
bool is_trial_number_text(std::string_view text);
bool is_time_text(std::string_view text);

// Tabs, line feeds and NULs written as \t, \n and \0, for messages.
std::string visible_text(std::string_view text);

}  // namespace velantis::testing
