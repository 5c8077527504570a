/*
 * Pins down the text of the about box in two stages: about_lines builds the list of lines from a
 * version, two INI paths and the fixed strings, and about_text joins such a list into one string.
 * The first test compares whole lists, the second varies the version and path and checks chosen
 * positions, and the last feeds the output of about_lines through about_text. All of them share
 * kStrings, so a change to its values must be matched in the expected list.
 */
#include "app/about/about_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velantis {
namespace {

const AboutStrings kStrings{"\"Velantis\" is made by the Example Lab Group.", "https://maker.example.org",
                            "https://other.example.org"};

TEST(AboutLines, AllLinesInOrder) {
    const std::vector<std::string> expected = {
        "Velantis v. 2.0",
        "",
        "A tool for psychophysics laboratory experiments.",
        "Measures reaction time between:",
        " 1) appearance of visual stimulus and the release of the first button;",
        " 2) the release of the first button and pressing of the second button.",
        "",
        "",
        "\"Velantis\" is made by the Example Lab Group.",
        "https://maker.example.org",
        "",
        "Last updated: 2021-06-23",
        "",
        "Please check out official \"Ostrevan\" site which is available at the address:",
        "https://other.example.org",
        "",
        "INI file location:",
        "/home/lab/velantis/velantis.ini",
    };
    EXPECT_EQ(about_lines("2.0", "/home/lab/velantis/velantis.ini", "", kStrings), expected);

    // A lab's file in force is named after the session's own.
    std::vector<std::string> with_lab = expected;
    // The lab's two lines go after the session's path, so that path ends the list only when the
    // third argument is empty.
    with_lab.emplace_back("Lab defaults, for every option the file above does not set:");
    with_lab.emplace_back("/etc/xdg/velantis/velantis.ini");
    EXPECT_EQ(
        about_lines("2.0", "/home/lab/velantis/velantis.ini", "/etc/xdg/velantis/velantis.ini", kStrings),
        with_lab);
}

TEST(AboutLines, VersionAndPathVariants) {
    struct Case {
        std::string name;
        std::string version;
        std::string path;
        std::string first_line;
    };
    const std::vector<Case> cases = {
        {"empty version", "", "/opt/velantis/velantis.ini", "Velantis v. "},
        {"longer version", "2.0.1-rc1", "/opt/velantis/velantis.ini", "Velantis v. 2.0.1-rc1"},
        {"path with spaces and non-ASCII", "2.0", "/home/lab user/Ölçüm 実験/velantis copy.ini",
         "Velantis v. 2.0"},
        {"path with a trailing space", "2.0", "/tmp/dir /velantis.ini ", "Velantis v. 2.0"},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> lines = about_lines(c.version, c.path, "", kStrings);
        // Stops this test on a wrong count, since the indexing below reaches lines[16] and would
        // run past a shorter list.
        ASSERT_EQ(lines.size(), 18u) << c.name;
        EXPECT_EQ(lines.front(), c.first_line) << c.name;
        EXPECT_EQ(lines.back(), c.path) << c.name;
        EXPECT_EQ(lines[16], "INI file location:") << c.name;
        // These positions count from 1, hence the subtraction: 2 checks lines[1], the blank under
        // the version.
        for (std::size_t empty_line : {2u, 7u, 8u, 11u, 13u, 16u}) {
            EXPECT_EQ(lines[empty_line - 1], "") << c.name << ", line " << empty_line;
        }
    }
}

TEST(AboutText, JoinsWithLineFeedsAndNoTrailingOne) {
    EXPECT_EQ(about_text({}), "");
    EXPECT_EQ(about_text({"one"}), "one");
    EXPECT_EQ(about_text({"a", "", "b"}), "a\n\nb");

    const std::string path = "/home/lab user/velantis.ini";
    const std::string text = about_text(about_lines("2.0", path, "", kStrings));
    // Searching backwards from position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(text.rfind("Velantis v. 2.0\n\nA tool", 0), 0u);
    const std::string tail = "\n\nINI file location:\n" + path;
    // Must come before the substr: with a shorter text the unsigned subtraction would wrap round
    // and substr would throw.
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    std::size_t feeds = 0;
    for (char ch : text) feeds += ch == '\n' ? 1 : 0;
    // 18 lines need 17 separators; an 18th would mean a trailing line feed.
    EXPECT_EQ(feeds, 17u);
}

}  // namespace
}  // namespace velantis
