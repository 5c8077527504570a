/*
 * Checks the copied table line by line and turns the good lines into rows. parse_clipboard_rows()
 * cuts the text at line feeds and asks line_fault() about each line; only a line without a fault
 * goes on to row_of(), which relies on those checks and does not repeat them.
 * read_clipboard_rows() is the strict form on top, turning the first recorded fault into an
 * exception.
 */
#include "tests/support/clipboard_rows.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <system_error>

namespace velantis::testing {

namespace {

// Nine digits always fit an int; the program numbers at most 10,000 trials.
constexpr std::size_t kLongestNumber = 9;

// True for an empty text as well, so callers test for emptiness themselves.
bool all_digits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Expects text that is_time_text() has accepted, hence a logic_error on failure. from_chars
// ignores the locale, so the point is the decimal sign everywhere, and the end check refuses a
// number that is only partly read.
double number_of(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) {
        throw std::logic_error("A checked time did not read as a number: " + std::string(text));
    }
    return value;
}

// Why a line is not "number TAB time TAB time SPACE"; empty when it is.
std::string line_fault(std::string_view line) {
    if (line.empty() || line.back() != ' ') return "it does not end with a space before the line feed";
    // Only one space is taken off; a second one stays in the last field and fails as part of the
    // second time.
    const std::string_view fields = line.substr(0, line.size() - 1);
    // Exactly two tabs guarantee that both searches below succeed, so the substr offsets are
    // valid.
    if (std::count(fields.begin(), fields.end(), '\t') != 2)
        return "it does not hold three tab-separated fields";
    const std::size_t first_tab = fields.find('\t');
    const std::size_t second_tab = fields.find('\t', first_tab + 1);
    if (!is_trial_number_text(fields.substr(0, first_tab))) {
        return "the trial number is not digits without a leading zero";
    }
    if (!is_time_text(fields.substr(first_tab + 1, second_tab - first_tab - 1))) {
        return "the visual time is not in the time format";
    }
    if (!is_time_text(fields.substr(second_tab + 1)))
        return "the second-button time is not in the time format";
    return {};
}

// Call only with a line for which line_fault() returned an empty string. The result of reading the
// number is not checked because one to nine digits always convert.
ClipboardRow row_of(std::string_view line) {
    const std::string_view fields = line.substr(0, line.size() - 1);
    const std::size_t first_tab = fields.find('\t');
    const std::size_t second_tab = fields.find('\t', first_tab + 1);
    ClipboardRow row;
    const std::string_view number = fields.substr(0, first_tab);
    std::from_chars(number.data(), number.data() + number.size(), row.number);
    row.visual_text = std::string(fields.substr(first_tab + 1, second_tab - first_tab - 1));
    row.second_text = std::string(fields.substr(second_tab + 1));
    row.visual_ms = number_of(row.visual_text);
    row.second_ms = number_of(row.second_text);
    return row;
}

}  // namespace

bool is_trial_number_text(std::string_view text) {
    // The emptiness test has to stand before front(). A lone "0" is refused too, so numbers start
    // at 1.
    return !text.empty() && text.size() <= kLongestNumber && text.front() != '0' && all_digits(text);
}

// "-0.5" loses its minus, splits into "0" and "5" and passes; "-0.0" fails on its last decimal,
// and "-0" gets as far as the final return, which refuses it.
bool is_time_text(std::string_view text) {
    const bool negative = !text.empty() && text.front() == '-';
    if (negative) text.remove_prefix(1);
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    if (whole.empty() || !all_digits(whole) || (whole.size() > 1 && whole.front() == '0')) return false;
    if (point != std::string_view::npos) {
        const std::string_view fraction = text.substr(point + 1);
        if (fraction.empty() || fraction.size() > 3 || !all_digits(fraction) || fraction.back() == '0') {
            return false;
        }
        // No check for a negative zero is needed here: the last decimal is not 0, so the value is
        // not zero.
        return true;
    }
    return !(negative && whole == "0");
}

std::string visible_text(std::string_view text) {
    std::string shown;
    for (const char c : text) {
        if (c == '\t') {
            shown += "\\t";
        } else if (c == '\n') {
            shown += "\\n";
        } else if (c == '\0') {
            shown += "\\0";
        } else {
            shown += c;
        }
    }
    return shown;
}

std::string MalformedLine::describe() const {
    return "line " + std::to_string(line) + " (\"" + visible_text(text) + "\"): " + reason;
}

ClipboardTable parse_clipboard_rows(std::string_view text) {
    ClipboardTable table;
    // Takes the line number from table.lines, so the loop must count a line before it reports it.
    const auto note = [&table](std::string_view line, std::string reason) {
        ++table.malformed;
        if (!table.first_malformed) {
            table.first_malformed = MalformedLine{table.lines, std::string(line), std::move(reason)};
        }
    };
    while (!text.empty()) {
        ++table.lines;
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (end == std::string_view::npos) {
            note(line, "it does not end with a line feed");
            break;
        }
        std::string fault = line_fault(line);
        if (!fault.empty()) {
            note(line, std::move(fault));
            continue;
        }
        table.rows.push_back(row_of(line));
        if (table.rows.back().number != static_cast<int>(table.lines)) ++table.misnumbered;
    }
    return table;
}

std::vector<ClipboardRow> read_clipboard_rows(std::string_view text) {
    ClipboardTable table = parse_clipboard_rows(text);
    if (table.first_malformed) {
        throw std::runtime_error("The copied table is not in the row format: " +
                                 table.first_malformed->describe());
    }
    // The explicit move is needed because a member of a local object is otherwise copied on
    // return.
    return std::move(table.rows);
}

}  // namespace velantis::testing
