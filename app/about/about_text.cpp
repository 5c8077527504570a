/*
 * Builds the About page in two steps, first the lines in order and then the joined text, so that a
 * line can be looked up by its position.
 */
#include "app/about/about_text.h"

namespace velantis {

std::vector<std::string> about_lines(std::string_view product_version, std::string_view settings_path,
                                     std::string_view lab_settings_path, const AboutStrings& s) {
    // Positions count here: the settings path is entry 18, and a line added above it would move
    // it.
    std::vector<std::string> lines = {
        "Velantis v. " + std::string(product_version),
        "",
        "A tool for psychophysics laboratory experiments.",
        "Measures reaction time between:",
        " 1) appearance of visual stimulus and the release of the first button;",
        " 2) the release of the first button and pressing of the second button.",
        "",
        "",
        s.maker_statement,
        s.maker_web_address,
        "",
        "Last updated: 2021-06-23",
        "",
        "Please check out official \"Ostrevan\" site which is available at the address:",
        s.other_product_web_address,
        "",
        "INI file location:",
        std::string(settings_path),
    };
    // With a lab path the list grows from 18 entries to 20.
    if (!lab_settings_path.empty()) {
        lines.emplace_back("Lab defaults, for every option the file above does not set:");
        lines.emplace_back(lab_settings_path);
    }
    return lines;
}

std::string about_text(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The line feed goes before each line but the first: "a", "", "b" give "a\n\nb", and an
        // empty list gives "".
        if (i != 0) {
            text += '\n';
        }
        text += lines[i];
    }
    return text;
}

}  // namespace velantis
