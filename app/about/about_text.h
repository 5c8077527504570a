// The fixed text of the About page, one entry per line. Display-free: the caller supplies the product
// version read from the program file, the settings files' paths and the maker texts of the build.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velantis {

// Texts chosen at build time: one sentence naming the product (in double quotes) and its maker, the web
// address of the maker's site and that of the site of the maker's other product.
struct AboutStrings {
    std::string maker_statement;
    std::string maker_web_address;
    std::string other_product_web_address;
};

// The lines of the About page in order. Line 1 is "Velantis v. " followed by `product_version` (nothing
// after it when the version is empty); line 18 is `settings_path` exactly as given, and the last when
// `lab_settings_path` is empty. Otherwise two lines follow: what the lab's file is for, and its path.
std::vector<std::string> about_lines(std::string_view product_version, std::string_view settings_path,
                                     std::string_view lab_settings_path, const AboutStrings& s);

// The lines joined with "\n", without a line feed after the last one.
std::string about_text(const std::vector<std::string>& lines);

}  // namespace velantis
