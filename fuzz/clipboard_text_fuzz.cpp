// Arbitrary rows through the clipboard text of the data table.
//
// The input is read as cells, three to a row, each ended by a backslash and one other character
// ("\\" is a backslash inside a cell), so "1\ 312.5\ 201\ 2\ 287\ 199.125" is two rows.
//
// What must hold for every input:
// - One line per row, in order: the three cells joined by TABs, then " \n"; nothing else, so no
//   rows give the empty text. Where the cells hold no TAB or line feed, splitting the text at line
//   feeds and TABs gives back exactly the rows.
// - The cells are copied byte for byte: no NUL appears unless a cell had one, and the text holds
//   exactly the TABs and line feeds of the format plus those of the cells.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/data/clipboard_text.h"
#include "fuzz/fuzz_check.h"

namespace velantis {
namespace {

std::size_t count_of(std::string_view text, char c) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), c));
}

std::size_t count_in_cells(const std::vector<DataRow>& rows, char c) {
    std::size_t total = 0;
    for (const DataRow& row : rows) {
        total += count_of(row.number, c) + count_of(row.visual, c) + count_of(row.second, c);
    }
    return total;
}

bool is_plain_cell(std::string_view cell) { return cell.find_first_of("\t\n") == std::string_view::npos; }

bool is_plain_row(const DataRow& row) {
    return is_plain_cell(row.number) && is_plain_cell(row.visual) && is_plain_cell(row.second);
}

// Reads the text back where no cell holds a TAB or a line feed: lines at line feeds, cells at TABs.
void check_split(std::string_view text, const std::vector<DataRow>& rows) {
    std::size_t row = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        fuzz_require(end != std::string_view::npos, "the text ends with a line feed");
        fuzz_require(row < rows.size(), "the text has no more lines than rows");
        const std::string_view line = text.substr(start, end - start);
        const std::size_t first_tab = line.find('\t');
        const std::size_t second_tab =
            first_tab == std::string_view::npos ? first_tab : line.find('\t', first_tab + 1);
        fuzz_require(
            second_tab != std::string_view::npos && line.find('\t', second_tab + 1) == std::string_view::npos,
            "each line holds exactly two TABs");
        fuzz_require(!line.empty() && line.back() == ' ', "each line ends with a space before its line feed");
        const DataRow& expected = rows[row];
        if (line.substr(0, first_tab) != expected.number ||
            line.substr(first_tab + 1, second_tab - first_tab - 1) != expected.visual ||
            line.substr(second_tab + 1, line.size() - second_tab - 2) != expected.second) {
            fuzz_fail("each line holds its row's three cells, in order",
                      "line " + std::to_string(row + 1) + ": " + fuzz_quoted(line));
        }
        ++row;
        start = end + 1;
    }
    fuzz_require(row == rows.size(), "the text has exactly one line per row");
}

// Walks the text along the rows whatever the cells hold.
void check_layout(std::string_view text, const std::vector<DataRow>& rows) {
    std::size_t at = 0;
    const auto expect = [&](std::string_view part) {
        if (text.substr(at, part.size()) != part) {
            fuzz_fail("the text is the rows' cells joined by TABs, each row ended by \" \\n\"",
                      "at byte " + std::to_string(at) + ": " + fuzz_quoted(text.substr(at, 40)));
        }
        at += part.size();
    };
    for (const DataRow& row : rows) {
        expect(row.number);
        expect("\t");
        expect(row.visual);
        expect("\t");
        expect(row.second);
        expect(" \n");
    }
    fuzz_require(at == text.size(), "nothing follows the last row");
}

}  // namespace
}  // namespace velantis

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    using namespace velantis;
    FuzzedDataProvider data(bytes, size);
    std::vector<DataRow> rows;
    while (data.remaining_bytes() > 0) {
        DataRow row;
        row.number = data.ConsumeRandomLengthString();
        row.visual = data.ConsumeRandomLengthString();
        row.second = data.ConsumeRandomLengthString();
        rows.push_back(std::move(row));
    }

    const std::string text = clipboard_text(rows);
    fuzz_require(text.empty() == rows.empty(), "no rows give the empty text, and only they");
    fuzz_require(count_of(text, '\0') == count_in_cells(rows, '\0'), "no NUL appears unless a cell had one");
    fuzz_require(count_of(text, '\n') == rows.size() + count_in_cells(rows, '\n'),
                 "one line feed per row besides those of the cells");
    fuzz_require(count_of(text, '\t') == 2 * rows.size() + count_in_cells(rows, '\t'),
                 "two TABs per row besides those of the cells");
    if (std::all_of(rows.begin(), rows.end(), is_plain_row)) {
        check_split(text, rows);
    }
    check_layout(text, rows);
    return 0;
}
