#include "tests/support/data_file_rows.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace velantis::testing {
namespace {

constexpr std::string_view kColumns =
    "trial,visual_ms,second_ms,delay_drawn_ms,delay_actual_ms,refresh_missed,early_releases_before,"
    "early_releases_seen,presentation";

template <class Number>
bool parse(std::string_view text, Number& value) {
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// The row's fields; the last, the presentation, is the rest of the line.
std::vector<std::string_view> fields_of(std::string_view line, std::size_t count) {
    std::vector<std::string_view> fields;
    while (fields.size() + 1 < count) {
        const auto comma = line.find(',');
        if (comma == std::string_view::npos) return {};
        fields.push_back(line.substr(0, comma));
        line.remove_prefix(comma + 1);
    }
    fields.push_back(line);
    return fields;
}

DataFileRow row_of(std::string_view line) {
    const std::vector<std::string_view> f = fields_of(line, 9);
    DataFileRow row;
    const bool read = f.size() == 9 && parse(f[0], row.trial) && parse(f[1], row.visual_ms) &&
                      parse(f[2], row.second_ms) && parse(f[3], row.delay_drawn_ms) &&
                      parse(f[4], row.delay_actual_ms) && (f[5].empty() || f[5] == "0" || f[5] == "1") &&
                      parse(f[6], row.early_releases_before) && parse(f[7], row.early_releases_seen);
    if (!read) throw std::runtime_error("not a trial's row: " + std::string(line));
    if (!f[5].empty()) row.refresh_missed = f[5] == "1";
    row.presentation = std::string(f[8]);
    return row;
}

}  // namespace

std::vector<DataFileRow> read_data_file_rows(std::string_view text) {
    std::vector<DataFileRow> rows;
    bool header_seen = false;
    for (std::size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n')) {
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        if (line.starts_with('#')) continue;
        if (!header_seen) {
            if (line != kColumns) throw std::runtime_error("not the column header row: " + std::string(line));
            header_seen = true;
            continue;
        }
        rows.push_back(row_of(line));
    }
    return rows;
}

std::vector<DataFileRow> read_data_folder_rows(const std::string& folder) {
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
