/*
 * Turns the text of a run's data file into DataFileRow values. The text is cut at its line feeds:
 * the first line without a leading "#" gives the position of each column, and later ones are read
 * through those positions. Fields stay views into the text until a row copies what it keeps, so
 * the rows outlive the text. A line that does not fit ends the whole reading with an exception,
 * and no partial table is returned.
 */
#include "tests/support/data_file_rows.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace velantis::testing {
namespace {

template <class Number>
bool parse(std::string_view text, Number& value) {
    // The whole field has to be a number: for "25x" std::from_chars stops at the x, so `end` falls
    // short and the field is refused. It ignores the locale, so the decimal sign is a point
    // everywhere.
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// Quotes have no meaning here: every comma separates. "1,,2" gives three fields, the middle one
// empty, and an empty line gives one empty field.
std::vector<std::string_view> split(std::string_view line) {
    std::vector<std::string_view> fields;
    for (;;) {
        const auto comma = line.find(',');
        fields.push_back(line.substr(0, comma));
        if (comma == std::string_view::npos) return fields;
        line.remove_prefix(comma + 1);
    }
}

// The columns a row is read from, found by name as a lab's own reader finds
// them, so that columns added at the end of the row change nothing here.
struct Columns {
    std::size_t count = 0;
    std::size_t trial = 0, visual = 0, second = 0, drawn = 0, actual = 0, missed = 0, early = 0,
                early_seen = 0, presentation = 0;
};

Columns columns_of(std::string_view header) {
    const std::vector<std::string_view> names = split(header);
    const auto at = [&](std::string_view name) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == name) return i;
        }
        throw std::runtime_error("not the column header row: " + std::string(header));
    };
    // The values fill Columns in the order its members are declared, so both lists have to change
    // together.
    return Columns{names.size(),
                   at("trial"),
                   at("visual_ms"),
                   at("second_ms"),
                   at("delay_drawn_ms"),
                   at("delay_actual_ms"),
                   at("refresh_missed"),
                   at("early_releases_before"),
                   at("early_releases_seen"),
                   at("presentation")};
}

DataFileRow row_of(std::string_view line, const Columns& c) {
    const std::vector<std::string_view> f = split(line);
    DataFileRow row;
    // The field count is compared first because && stops there: the positions in `c` are only
    // valid in a row as long as the header.
    const bool read = f.size() == c.count && parse(f[c.trial], row.trial) &&
                      parse(f[c.visual], row.visual_ms) && parse(f[c.second], row.second_ms) &&
                      parse(f[c.drawn], row.delay_drawn_ms) && parse(f[c.actual], row.delay_actual_ms) &&
                      (f[c.missed].empty() || f[c.missed] == "0" || f[c.missed] == "1") &&
                      parse(f[c.early], row.early_releases_before) &&
                      parse(f[c.early_seen], row.early_releases_seen);
    if (!read) throw std::runtime_error("not a trial's row: " + std::string(line));
    // An empty field leaves the optional without a value, which differs from "0", a refresh that
    // was not missed.
    if (!f[c.missed].empty()) row.refresh_missed = f[c.missed] == "1";
    row.presentation = std::string(f[c.presentation]);
    return row;
}

}  // namespace

std::vector<DataFileRow> read_data_file_rows(std::string_view text) {
    std::vector<DataFileRow> rows;
    std::optional<Columns> columns;
    for (std::size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n')) {
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        if (line.starts_with('#')) continue;
        if (!columns) {
            columns = columns_of(line);
            continue;
        }
        rows.push_back(row_of(line, *columns));
    }
    return rows;
}

std::vector<DataFileRow> read_data_folder_rows(const std::string& folder) {
    // With the error code a folder that cannot be opened gives an empty iteration instead of an
    // exception, hence no rows.
    std::error_code error;
    std::string path;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().extension() != ".csv") continue;
        if (!path.empty()) throw std::runtime_error("more than one data file in " + folder);
        path = entry.path().string();
    }
    if (path.empty()) return {};
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    text << file.rdbuf();
    return read_data_file_rows(text.str());
}

}  // namespace velantis::testing
