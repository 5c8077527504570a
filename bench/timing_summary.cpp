/*
 * Keeps the key figures of runs in a text file, one line per run with tabs between the fields, and
 * prints the collected runs as one table. add_to_summary appends a line, read_summary turns the
 * lines back into entries, and print_summary hands their columns to print_key_table. Writer and
 * reader share no description of the format beyond the order of five leading fields and then
 * key_figures, so they must be changed together.
 */
#include "bench/timing_summary.h"

#include <fstream>
#include <limits>
#include <ostream>
#include <sstream>
#include <stdexcept>

namespace velantis::bench {

namespace {

// Begins with the # by which read_summary knows a line to pass over.
constexpr char kMark[] = "# Velantis timing benchmark summary";

// Empty fields between tabs are kept, but one after a final tab would be lost. The writer ends a
// line with a number or a dash, so the count comes out right.
std::vector<std::string> fields_of(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream text(line);
    for (std::string field; std::getline(text, field, '\t');) fields.push_back(field);
    return fields;
}

// A field's text: tabs and line breaks would break the line apart.
std::string plain(std::string text) {
    for (char& c : text) {
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    }
    return text;
}

}  // namespace

void add_to_summary(const std::filesystem::path& path, const SummaryEntry& entry) {
    // Has to be settled before the file is opened, because opening it for appending creates it.
    const bool fresh = !std::filesystem::exists(path) || std::filesystem::file_size(path) == 0;
    std::ofstream file(path, std::ios::app);
    if (!file) throw std::runtime_error("Cannot open " + path.string() + " for writing");
    if (fresh) {
        file << kMark << ": condition, load, trials, run, goals, then";
        for (const KeyFigure& figure : key_figures()) file << '\t' << figure.label;
        file << '\n';
    }
    file.precision(std::numeric_limits<double>::max_digits10);  // read back as written
    file << plain(entry.condition) << '\t' << plain(entry.conditions_load) << '\t' << entry.trials << '\t'
         << plain(entry.column.name) << '\t' << (entry.column.goals ? 1 : 0);
    for (const std::optional<double>& value : entry.column.values) {
        file << '\t';
        if (value)
            file << *value;
        else
            file << '-';
    }
    file << '\n';
    if (!file) throw std::runtime_error("Cannot write " + path.string());
}

std::vector<SummaryEntry> read_summary(const std::filesystem::path& path) {
    std::ifstream file(path);
    if (!file) throw std::runtime_error("Cannot open " + path.string() + " for reading");
    std::vector<SummaryEntry> entries;
    std::size_t number = 0;
    for (std::string line; std::getline(file, line);) {
        ++number;
        if (line.empty() || line[0] == '#') continue;
        const std::vector<std::string> fields = fields_of(line);
        const std::string where = path.string() + " line " + std::to_string(number);
        // Five leading fields plus the 16 key figures make 21. A line from a build with a longer
        // or shorter list is refused rather than read with its values under the wrong labels.
        if (fields.size() != 5 + key_figures().size()) {
            throw std::runtime_error(where + " does not hold this benchmark's key figures");
        }
        SummaryEntry entry;
        entry.condition = fields[0];
        entry.conditions_load = fields[1];
        entry.column.name = fields[3];
        entry.column.goals = fields[4] == "1";
        // stoi and stod throw on text that is no number or is out of range; the error is replaced
        // by one that names the file and the line.
        try {
            entry.trials = std::stoi(fields[2]);
            for (std::size_t i = 5; i < fields.size(); ++i) {
                entry.column.values.push_back(fields[i] == "-" ? std::nullopt
                                                               : std::optional<double>(std::stod(fields[i])));
            }
        } catch (const std::exception&) {
            throw std::runtime_error(where + " holds a figure that is no number");
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

void print_summary(std::ostream& out, const std::vector<SummaryEntry>& entries) {
    out << "\nSummary across display conditions";
    std::vector<std::string> conditions;
    std::vector<KeyColumn> columns;
    for (const SummaryEntry& entry : entries) {
        // Compares with the last title only, so neighbouring runs of one condition share a line,
        // while a condition that returns later is listed again, in step with the columns.
        if (conditions.empty() || conditions.back() != entry.condition) conditions.push_back(entry.condition);
        columns.push_back(entry.column);
    }
    // The first entry supplies the trial count and load for the heading, and an empty list has
    // none to ask.
    if (!entries.empty()) {
        out << " (" << entries.front().trials << " trials per run, " << entries.front().conditions_load
            << ")";
    }
    out << "\n";
    for (const std::string& condition : conditions) out << "  " << condition << "\n";
    print_key_table(out, columns);
}

}  // namespace velantis::bench
