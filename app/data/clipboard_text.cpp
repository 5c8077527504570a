/*
 * Formats recorded trials as table cells and joins the cells into tab-separated lines, measuring
 * the text first so that it is allocated once.
 */
#include "app/data/clipboard_text.h"

#include "platform/text/number_format.h"

namespace velantis {

DataRow row_of(const Trial& trial) {
    return DataRow{std::to_string(trial.number), format_time(trial.visual_ms()),
                   format_time(trial.second_ms())};
}

std::string clipboard_text(const std::vector<DataRow>& recorded_rows) {
    std::size_t size = 0;
    for (const DataRow& row : recorded_rows) {
        // The 4 stands for two tabs, the space and the line feed: "1", "250" and "100.5" need 1 +
        // 3 + 5 + 4 = 13 bytes.
        size += row.number.size() + row.visual.size() + row.second.size() + 4;
    }
    std::string text;
    text.reserve(size);
    for (const DataRow& row : recorded_rows) {
        text += row.number;
        text += '\t';
        text += row.visual;
        text += '\t';
        text += row.second;
        text += " \n";
    }
    return text;
}

}  // namespace velantis
