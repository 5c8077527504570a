/*
 * Exercises how the program's options are read from INI text, written back and merged between
 * sessions, with expected text compared byte for byte. Most tests follow one path: text goes
 * through IniDocument::parse, load_options turns the document into Options, a test changes some of
 * them, and save_options edits that same document, whose text is then compared or parsed again.
 * Saving changes as little as it can: a stored value that already reads as the option in force
 * keeps its spelling. The merge and layer tests add a second document, the lab's file, under the
 * user's own. The tests work on strings in memory and share no state.
 */
#include "app/settings/settings_rules.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/color/color_value.h"
#include "platform/text/ini_document.h"

namespace velantis {
namespace {

using namespace std::string_literals;

// Red sits in the lowest byte of the number, so this colour is 255 in decimal and $000000FF in
// hexadecimal, while the # form names red first: #ff0000. The cases below rely on all three
// meaning the same colour.
constexpr ColorValue kRed = make_color(255, 0, 0);

// Starts from a fresh Options and applies one change, so an expected value names only what differs
// from the defaults. A default altered in Options then carries over to these cases without editing
// them.
Options defaults_with(const std::function<void(Options&)>& change) {
    Options options;
    change(options);
    return options;
}

// Puts the section header in front of the body; the body has to bring its own line ends, since the
// text is compared or parsed exactly as given.
std::string velantis_file(const std::string& body) { return "[Velantis]\n" + body; }

// Builds exactly 10,485,760 bytes. The fixed seed gives the same bytes on every run with the same
// standard library, so a failure can be repeated.
std::string ten_megabytes_of_junk() {
    std::mt19937 random(77);
    // Draws int and casts later because the standard does not allow char as the result type of
    // this distribution.
    std::uniform_int_distribution<int> byte(0, 255);
    std::string text;
    text.reserve(10u * 1024u * 1024u);
    while (text.size() < 10u * 1024u * 1024u) {
        text.push_back(static_cast<char>(byte(random)));
    }
    return text;
}

// One file text and the options it must load to; `what` is printed when the case fails, as the
// text itself may be binary or very long.
struct LoadCase {
    const char* what;
    std::string file;
    Options expected;
};

// Loading has no failure result: a value that can't be taken leaves its own option at the default
// and the other lines still count. In "line without =", for example, the first line is passed over
// and show_instructions=0 on the next one is still read.
TEST(SettingsLoad, EveryFileLoadsToSaneValues) {
    const auto unchanged = [](Options&) {};
    // Numbers may be decimal or hexadecimal after a $, so $19 is 1*16+9 = 25, and one pair of
    // single or double quotes around them is dropped. The binary case needs the s suffix: without
    // it the string would end at the embedded zero byte.
    const std::vector<LoadCase> cases = {
        {"empty file", "", defaults_with(unchanged)},
        {"binary junk", "\x01\xFF\xFE[Velantis\x00]\n\x80=\x81\n"s, defaults_with(unchanged)},
        {"ten megabytes of junk", ten_megabytes_of_junk(), defaults_with(unchanged)},
        {"other section only", "[Other]\nnumber_of_measurements=5\n", defaults_with(unchanged)},
        {"line without =", velantis_file("number_of_measurements\nshow_instructions=0\n"),
         defaults_with([](Options& o) { o.show_instructions = false; })},
        {"header without ]", "[Velantis\nnumber_of_measurements=5\n", defaults_with(unchanged)},
        {"duplicate keys: the first counts",
         velantis_file("number_of_measurements=5\nnumber_of_measurements=6\n"),
         defaults_with([](Options& o) { o.trial_count = 5; })},
        {"capitals and spaces", "[VELANTIS]\n  NUMBER_OF_MEASUREMENTS  =  25  \n",
         defaults_with([](Options& o) { o.trial_count = 25; })},
        {"CR LF and byte-order mark",
         "\xEF\xBB\xBF[Velantis]\r\nnumber_of_measurements=25\r\nstimulus_color=255\r\n",
         defaults_with([](Options& o) {
             // Both values must arrive despite the three-byte mark before the header and the CR
             // before each line feed; a CR left on the value would make 25 and 255 unreadable as
             // numbers.
             o.trial_count = 25;
             o.stimulus_color = kRed;
         })},
        {"trials 0", velantis_file("number_of_measurements=0\n"),
         defaults_with([](Options& o) { o.trial_count = 0; })},
        {"trials 10000", velantis_file("number_of_measurements=10000\n"),
         defaults_with([](Options& o) { o.trial_count = 10000; })},
        {"trials 10001", velantis_file("number_of_measurements=10001\n"), defaults_with(unchanged)},
        {"trials -1", velantis_file("number_of_measurements=-1\n"), defaults_with(unchanged)},
        {"trials abc", velantis_file("number_of_measurements=abc\n"), defaults_with(unchanged)},
        {"trials 2147483648", velantis_file("number_of_measurements=2147483648\n"), defaults_with(unchanged)},
        {"trials $7FFFFFFF", velantis_file("number_of_measurements=$7FFFFFFF\n"), defaults_with(unchanged)},
        {"trials $80000000", velantis_file("number_of_measurements=$80000000\n"), defaults_with(unchanged)},
        {"trials $19", velantis_file("number_of_measurements=$19\n"),
         defaults_with([](Options& o) { o.trial_count = 25; })},
        {"trials in double quotes", velantis_file("number_of_measurements=\"25\"\n"),
         defaults_with([](Options& o) { o.trial_count = 25; })},
        {"trials in single quotes", velantis_file("number_of_measurements='25'\n"),
         defaults_with([](Options& o) { o.trial_count = 25; })},
        {"trials a lone quote", velantis_file("number_of_measurements=\"\n"), defaults_with(unchanged)},
        {"trials empty", velantis_file("number_of_measurements=\n"), defaults_with(unchanged)},
        {"start 100000 and end 1000000",
         velantis_file("delay_for_stimulus_showup_start=100000\ndelay_for_stimulus_showup_end=1000000\n"),
         defaults_with([](Options& o) {
             // The two delays have different upper limits, both inclusive: 100000 for the start
             // and 1000000 for the end. One more on either, as in the next case, gives that
             // delay's default.
             o.delay_from_ms = 100000;
             o.delay_to_ms = 1000000;
         })},
        {"start 100001 and end 1000001",
         velantis_file("delay_for_stimulus_showup_start=100001\ndelay_for_stimulus_showup_end=1000001\n"),
         defaults_with(unchanged)},
        {"start 5000 with end 2000",
         velantis_file("delay_for_stimulus_showup_start=5000\ndelay_for_stimulus_showup_end=2000\n"),
         defaults_with([](Options& o) {
             // Each delay is checked against its own range only. A start later than the end is
             // loaded as written, neither swapped nor rejected.
             o.delay_from_ms = 5000;
             o.delay_to_ms = 2000;
         })},
        {"switches 1, 10, 0 and true",
         velantis_file("show_instructions=0\nshow_fixation_point=true\nauto_view_data_table=10\n"
                       "show_virtual_mouse_buttons=1\n"),
         defaults_with([](Options& o) {
             // Only the switches that move away from their defaults are named. The fixation point
             // and the data table come out true here, which is their default too.
             o.show_instructions = false;
             o.show_virtual_buttons = true;
         })},
        {"switches as words, in any case",
         velantis_file("show_instructions=No\nshow_fixation_point=OFF\nauto_view_data_table=yes\n"
                       "show_virtual_mouse_buttons= on \n"),
         defaults_with([](Options& o) {
             // The words are read in any case and with spaces around them: "No" and "OFF" give
             // false, " on " gives true. The data table's "yes" agrees with its default and so
             // needs no line.
             o.show_instructions = false;
             o.show_fixation_point = false;
             o.show_virtual_buttons = true;
         })},
        {"switches empty, or no switch: their defaults",
         velantis_file("show_instructions=\nshow_fixation_point=maybe\nauto_view_data_table=2\n"
                       "show_virtual_mouse_buttons=-1\n"),
         Options{}},
        {"colour clRed", velantis_file("stimulus_color=clRed\n"),
         defaults_with([](Options& o) { o.stimulus_color = kRed; })},
        {"colour clred", velantis_file("stimulus_color=clred\n"),
         defaults_with([](Options& o) { o.stimulus_color = kRed; })},
        {"colour 255", velantis_file("stimulus_color=255\n"),
         defaults_with([](Options& o) { o.stimulus_color = kRed; })},
        {"colour $000000FF", velantis_file("stimulus_color=$000000FF\n"),
         defaults_with([](Options& o) { o.stimulus_color = kRed; })},
        {"colour 0 is black", velantis_file("stimulus_color=0\n"),
         defaults_with([](Options& o) { o.stimulus_color = kBlack; })},
        {"colour empty", velantis_file("stimulus_color=\nnumber_of_measurements=7\n"),
         defaults_with([](Options& o) { o.trial_count = 7; })},
        {"colour abc", velantis_file("stimulus_color=abc\n"), defaults_with(unchanged)},
        {"colour clNone", velantis_file("stimulus_color=clNone\n"), defaults_with(unchanged)},
        {"colour with the top byte set", velantis_file("stimulus_color=$80000005\n"),
         defaults_with(unchanged)},
        {"colour -1", velantis_file("stimulus_color=-1\n"), defaults_with(unchanged)},
    };
    // Compares whole Options values, so a line that ends up in the wrong option fails the case
    // just as a misread one does.
    for (const LoadCase& c : cases) {
        EXPECT_EQ(load_options(IniDocument::parse(c.file)), c.expected) << c.what;
    }
}

// What a save left behind: the value save_options returned, which tells whether the text changed,
// and the full text of the document afterwards.
struct SaveResult {
    bool written;
    std::string text;
};

// Saves `in_force` into the parsed `file`: whether the text changed, and the text.
SaveResult save_into(const std::string& file, Options in_force) {
    // in_force is a copy, so when save_options resets a value that is out of range, the caller
    // does not see it. Tests that check the reset call save_options themselves.
    IniDocument doc = IniDocument::parse(file);
    const bool written = save_options(doc, in_force);
    return {written, doc.text()};
}

// Options equal to what the document already gives are not written, which leaves out everything at
// its default. The colour is the exception: a plain save adds it when the key is missing. White is
// 255*65536 + 255*256 + 255 = 16777215.
TEST(SettingsSave, FirstCloseWritesOnlyTheColour) {
    const SaveResult first = save_into("", Options{});
    EXPECT_TRUE(first.written);
    EXPECT_EQ(first.text, "[Velantis]\nstimulus_color=16777215\n");

    // Closing again without changes: the colour is "written" once more, to the same text.
    IniDocument doc = IniDocument::parse(first.text);
    // Not const, because save_options takes the options by reference and may correct them.
    Options in_force = load_options(doc);
    EXPECT_EQ(in_force, Options{});
    EXPECT_FALSE(save_options(doc, in_force));
    EXPECT_EQ(doc.text(), first.text);
}

// Existing keys are changed where they stand. New ones go after the section's last key and before
// the blank line that separates it from [Later], so they can't slip into the next section. The
// delays equal their defaults and gain no line.
TEST(SettingsSave, KeepsCommentsForeignSectionsAndKeyOrder) {
    const std::string file =
        "; written by hand\n[Other]\nx=1\n\n# about the program\n[Velantis]\nshow_instructions=1\n"
        "number_of_measurements=30\n\n[Later]\ny=2\n";
    Options in_force;
    in_force.show_instructions = false;
    in_force.trial_count = 50;
    in_force.show_virtual_buttons = true;
    const SaveResult saved = save_into(file, in_force);
    EXPECT_TRUE(saved.written);
    EXPECT_EQ(
        saved.text,
        "; written by hand\n[Other]\nx=1\n\n# about the program\n[Velantis]\nshow_instructions=0\n"
        "number_of_measurements=50\nshow_virtual_mouse_buttons=1\nstimulus_color=16777215\n\n[Later]\ny=2\n");
    // The edited text must also load to the same options, which shows that the new lines landed in
    // the section that is read.
    EXPECT_EQ(load_options(IniDocument::parse(saved.text)), in_force);
}

// The save compares colours, not spellings: the stored text is read first and is replaced only if
// it gives another colour than the one in force. A name or hexadecimal form typed by hand
// therefore survives.
TEST(SettingsSave, AColourIsLeftAsWrittenWhileItDenotesTheColourInForce) {
    struct ColourCase {
        const char* stored;
        std::string expected_text;
        bool written;
    };
    const std::vector<ColourCase> cases = {
        {"clRed", "[Velantis]\nstimulus_color=clRed\n", false},
        {"255", "[Velantis]\nstimulus_color=255\n", false},
        {"$000000FF", "[Velantis]\nstimulus_color=$000000FF\n", false},
        {"clred", "[Velantis]\nstimulus_color=clred\n", false},
        {"#ff0000", "[Velantis]\nstimulus_color=#ff0000\n", false},
        {" clRed ", "[Velantis]\nstimulus_color= clRed \n", false},      // spaces are not part of the text
        {"\"clRed\"", "[Velantis]\nstimulus_color=\"clRed\"\n", false},  // nor are the quotes
    };
    for (const ColourCase& c : cases) {
        const std::string file = "[Velantis]\nstimulus_color="s + c.stored + "\n";
        const Options loaded = load_options(IniDocument::parse(file));
        // Stops the test here if the spelling is not read as red, since the save checks after it
        // would then say nothing about keeping the text.
        ASSERT_EQ(loaded.stimulus_color, kRed) << c.stored;
        const SaveResult saved = save_into(file, loaded);
        EXPECT_EQ(saved.text, c.expected_text) << c.stored;
        EXPECT_EQ(saved.written, c.written) << c.stored;
    }

    // A colour without a name is left alone in any form that denotes it, and written as a
    // number once it changed.
    Options other;
    // Blue is the highest byte: 3*65536 + 2*256 + 1 = 197121. The $ form is that same number in
    // hexadecimal, 00030201, while the # form lists red, green, blue and so reads 010203.
    other.stimulus_color = make_color(1, 2, 3);
    EXPECT_FALSE(save_into("[Velantis]\nstimulus_color=$00030201\n", other).written);
    EXPECT_FALSE(save_into("[Velantis]\nstimulus_color=#010203\n", other).written);
    EXPECT_EQ(save_into("", other).text, "[Velantis]\nstimulus_color=197121\n");
    EXPECT_EQ(save_into("[Velantis]\nstimulus_color=clRed\n", other).text,
              "[Velantis]\nstimulus_color=197121\n");
}

// An unreadable colour loads as white, and a save finds white in force and white read, so the text
// stays. Once red is picked the two differ and the line becomes 255.
TEST(SettingsSave, AnUnreadableColourStaysAsWrittenUntilAnotherColourIsChosen) {
    for (const std::string stored : {"#FF00", "purple", "$80000005", "-1"}) {
        SCOPED_TRACE(stored);
        const std::string file = "[Velantis]\nstimulus_color=" + stored + "\n";
        const IniDocument doc = IniDocument::parse(file);
        // The result holds the stored text when it can't be read as a colour, so the caller can
        // show the user what stands in the file; it tests false when there is nothing to report.
        EXPECT_EQ(unreadable_color_text(doc), stored);
        const Options loaded = load_options(doc);
        EXPECT_EQ(loaded.stimulus_color, kWhite);
        EXPECT_FALSE(save_into(file, loaded).written);
        Options picked = loaded;
        picked.stimulus_color = kRed;
        EXPECT_EQ(save_into(file, picked).text, "[Velantis]\nstimulus_color=255\n");
    }
    // An empty value counts as readable, like a proper colour: it gives the default without being
    // reported.
    for (const std::string readable : {"", "clRed", "#00FF00", "255"}) {
        EXPECT_FALSE(
            unreadable_color_text(IniDocument::parse("[Velantis]\nstimulus_color=" + readable + "\n")))
            << readable;
    }
    // A missing key is no unreadable colour either.
    EXPECT_FALSE(unreadable_color_text(IniDocument::parse("")));
}

// Two kinds of bad value are treated differently. 10001 is a number but over the limit of 10000,
// so the save puts the 30 in force in its place; abc is no number, loads as the default 1000, and
// keeps its text while that default is in force.
TEST(SettingsSave, OutOfRangeStoredValueIsReplacedWhileUnreadableTextStays) {
    const std::string file =
        "[Velantis]\nnumber_of_measurements=10001\ndelay_for_stimulus_showup_start=abc\n"
        "stimulus_color=clWhite\n";
    IniDocument doc = IniDocument::parse(file);
    Options in_force = load_options(doc);
    EXPECT_EQ(in_force.trial_count, 30);
    EXPECT_EQ(in_force.delay_from_ms, 1000);
    EXPECT_TRUE(save_options(doc, in_force));
    EXPECT_EQ(doc.text(),
              "[Velantis]\nnumber_of_measurements=30\ndelay_for_stimulus_showup_start=abc\n"
              "stimulus_color=clWhite\n");
}

// Before writing, save_options puts numbers outside their range back to the defaults in the
// caller's own Options. The file's 50 then becomes 30, the start stays at 1000, and the end, now
// at its default, gets no line.
TEST(SettingsSave, ValuesInForceOutsideTheirRangeAreResetFirst) {
    Options in_force;
    in_force.trial_count = 10001;
    in_force.delay_from_ms = -1;
    in_force.delay_to_ms = 1000001;
    IniDocument doc = IniDocument::parse(
        "[Velantis]\nnumber_of_measurements=50\ndelay_for_stimulus_showup_start=1000\nstimulus_color="
        "clWhite\n");
    EXPECT_TRUE(save_options(doc, in_force));
    EXPECT_EQ(in_force, Options{});
    EXPECT_EQ(doc.text(),
              "[Velantis]\nnumber_of_measurements=30\ndelay_for_stimulus_showup_start=1000\n"
              "stimulus_color=clWhite\n");

    // Values at the ends of the ranges stay.
    Options edges;
    // The limits themselves are valid: 0 trials, a start of 100000 and an end of 1000000 must pass
    // through both the save and the next load unchanged.
    edges.trial_count = 0;
    edges.delay_from_ms = 100000;
    edges.delay_to_ms = 1000000;
    Options saved = edges;
    IniDocument empty;
    save_options(empty, saved);
    EXPECT_EQ(saved, edges);
    EXPECT_EQ(load_options(empty), edges);
}

// For each switch the save asks what the stored text reads as, defaults included, and writes only
// when the option in force differs. Text that is no switch therefore stays until the user moves
// away from the default it gives.
TEST(SettingsSave, SwitchesAreWrittenOnlyWhenTheyDifferFromWhatIsRead) {
    const std::string file =
        "[Velantis]\nshow_instructions=yes\nshow_fixation_point=\nshow_virtual_mouse_buttons=maybe\n"
        "stimulus_color=clWhite\n";
    Options in_force;
    in_force.show_instructions = true;                               // "yes" reads as true: stays as written
    in_force.show_fixation_point = true;                             // empty reads as the default true: stays
    in_force.show_virtual_buttons = Options{}.show_virtual_buttons;  // no switch reads as its default: stays
    // This key is missing and a missing key reads as true, so false has to be added. It goes after
    // the last line of the section, which is the colour here.
    in_force.auto_view_data_table = false;
    const SaveResult saved = save_into(file, in_force);
    EXPECT_EQ(saved.text,
              "[Velantis]\nshow_instructions=yes\nshow_fixation_point=\nshow_virtual_mouse_buttons=maybe\n"
              "stimulus_color=clWhite\nauto_view_data_table=0\n");
    // A changed switch is written as 1 or 0, whatever word stood there.
    in_force.show_instructions = false;
    EXPECT_EQ(save_into(file, in_force).text,
              "[Velantis]\nshow_instructions=0\nshow_fixation_point=\nshow_virtual_mouse_buttons=maybe\n"
              "stimulus_color=clWhite\nauto_view_data_table=0\n");
}

// False has to be written as 0 and can't be expressed by leaving the key out, because the missing
// key would load as the default, true.
TEST(SettingsSave, UntickedBoxIsWrittenAsZeroAndComesBack) {
    Options in_force;
    in_force.show_fixation_point = false;
    const SaveResult first = save_into("", in_force);
    EXPECT_EQ(first.text, "[Velantis]\nshow_fixation_point=0\nstimulus_color=16777215\n");
    EXPECT_FALSE(load_options(IniDocument::parse(first.text)).show_fixation_point);
}

// Sets every option the file can hold to something other than its default, so each one needs a
// line and a key that is written but not read back would show. The colour is 30*65536 + 20*256 +
// 10 = 1971210.
TEST(SettingsSave, EveryOptionSurvivesASaveAndALoad) {
    Options in_force;
    in_force.trial_count = 12;
    in_force.delay_from_ms = 5000;
    in_force.delay_to_ms = 2000;
    in_force.show_instructions = false;
    in_force.show_fixation_point = false;
    in_force.auto_view_data_table = false;
    in_force.show_virtual_buttons = true;
    in_force.stimulus_color = make_color(10, 20, 30);
    in_force.data_folder = "/srv/lab data/Velantis";
    const Options before = in_force;
    const SaveResult saved = save_into("", in_force);
    EXPECT_EQ(in_force, before);
    EXPECT_EQ(saved.text,
              "[Velantis]\nnumber_of_measurements=12\ndelay_for_stimulus_showup_start=5000\n"
              "delay_for_stimulus_showup_end=2000\nshow_instructions=0\nshow_fixation_point=0\n"
              "auto_view_data_table=0\nshow_virtual_mouse_buttons=1\nstimulus_color=1971210\n"
              "data_folder=/srv/lab data/Velantis\n");
    EXPECT_EQ(load_options(IniDocument::parse(saved.text)), before);
}

// A file without the data folder keeps the default and gains no key; a chosen
// folder is written, and put back to the default it stays as an empty value.
TEST(SettingsSave, TheDataFolderIsWrittenOnlyOnceOneWasChosen) {
    // The colour is already in the text, so the first save has nothing to add and the results
    // below depend on the data folder alone.
    IniDocument doc = IniDocument::parse("[Velantis]\nstimulus_color=16777215\n");
    Options in_force = load_options(doc);
    EXPECT_EQ(in_force.data_folder, "");
    EXPECT_FALSE(save_options(doc, in_force));
    in_force.data_folder = "/home/lab/runs";
    EXPECT_TRUE(save_options(doc, in_force));
    EXPECT_EQ(doc.text(), "[Velantis]\nstimulus_color=16777215\ndata_folder=/home/lab/runs\n");
    // The key has to change along with the option: left as it was, /home/lab/runs would be loaded
    // again at the next start.
    in_force.data_folder.clear();
    EXPECT_TRUE(save_options(doc, in_force));
    EXPECT_EQ(load_options(doc).data_folder, "");
}

// Whatever a folder's name holds at its ends, the next start loads that very
// folder, and a second save finds nothing to change.
TEST(SettingsSave, TheDataFolderComesBackExactly) {
    // The reader trims blanks at the ends and then drops one pair of matching outer quotes. The
    // writer adds double quotes only where this would alter the name: for a blank or tab at an
    // end, or a name that is itself in quotes.
    struct Case {
        const char* folder;
        const char* line;  // as the file says it
    };
    // The name "lab" with its quotes is written as ""lab"", and the load drops the outer pair and
    // gives it back. A lone quote or "lab has no matching pair to lose and is written bare. Only
    // the first = separates key from value, and ; or # inside a value starts no comment.
    const std::vector<Case> cases = {
        {"/srv/lab runs", "data_folder=/srv/lab runs"},
        {"/srv/lab runs ", "data_folder=\"/srv/lab runs \""},
        {" lab", "data_folder=\" lab\""},
        {"/srv/tab\t", "data_folder=\"/srv/tab\t\""},
        {"\"lab\"", "data_folder=\"\"lab\"\""},
        {"'lab'", "data_folder=\"'lab'\""},
        {"\"", "data_folder=\""},
        {"\"lab", "data_folder=\"lab"},
        {"/srv/a=b;#", "data_folder=/srv/a=b;#"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        IniDocument doc = IniDocument::parse("[Velantis]\ndata_folder=/old\n");
        Options in_force = load_options(doc);
        in_force.data_folder = c.folder;
        EXPECT_TRUE(save_options(doc, in_force));
        EXPECT_EQ(doc.text(), "[Velantis]\n" + std::string(c.line) + "\nstimulus_color=16777215\n");
        // Parses the text afresh, as the next start would, instead of asking the document that was
        // just edited.
        IniDocument again = IniDocument::parse(doc.text());
        EXPECT_EQ(load_options(again).data_folder, c.folder);
        EXPECT_FALSE(save_options(again, in_force));
    }
}

// A folder whose name holds a line break cannot go into the file: the file
// keeps the folder it had, and every other option of the session is saved,
// by a plain save and by a merge with another session's file alike.
TEST(SettingsSave, AFolderWithALineBreakIsLeftOutAndTheRestIsSaved) {
    // Covers a line feed, a carriage return alone and a break at the very end of the name. Written
    // out, the rest of the name would become a line of its own in the file.
    for (const char* folder : {"/srv/lab\nruns", "/srv/lab\rruns", "/srv/lab runs\n"}) {
        SCOPED_TRACE(folder);
        const std::string file = velantis_file("data_folder=/old\nstimulus_color=255\n");
        IniDocument doc = IniDocument::parse(file);
        const Options loaded = load_options(doc);
        Options in_force = loaded;
        in_force.trial_count = 12;
        in_force.data_folder = folder;
        // True because of the trial count; the folder adds nothing to the change.
        EXPECT_TRUE(save_options(doc, in_force));
        EXPECT_EQ(doc.text(),
                  velantis_file("data_folder=/old\nstimulus_color=255\nnumber_of_measurements=12\n"));

        // This file has moved on to /other since the start. The merge must keep that folder and
        // not go back to the /old this session loaded. With no lab's file involved, the same text
        // serves as both documents from the start.
        IniDocument now = IniDocument::parse(velantis_file("data_folder=/other\nstimulus_color=255\n"));
        EXPECT_TRUE(
            merge_session_changes(now, IniDocument::parse(file), IniDocument::parse(file), loaded, in_force));
        EXPECT_EQ(now.text(),
                  velantis_file("data_folder=/other\nstimulus_color=255\nnumber_of_measurements=12\n"));
    }
}

// Two sessions on one settings file: the lab's file, what the session's own
// file held when this session read it, what another session wrote since, and
// what this session changed.
struct MergeCase {
    // Names the case in the trace of a failure.
    const char* what;
    std::string lab;
    std::string at_start;
    std::string now;
    // Applied to a copy of the loaded options; the merge finds out what this session changed by
    // comparing that copy with the loaded ones.
    std::function<void(Options&)> change;
    // The text of the user's file after the merge. Where it equals `now`, the merge must also
    // report that nothing was written.
    std::string expected;
};

// Unlike a plain save, a merge adds no colour line when the key is missing and the colour was not
// changed. It leaves alone any key this session did not touch, with one exception: a number out of
// range in the user's own file is corrected, as long as that file still holds it.
TEST(SettingsMerge, OnlyWhatThisSessionChangedGoesOntoTheFileAsItIsNow) {
    const auto unchanged = [](Options&) {};
    // In the case where both changed one key, the end was 10000 at the start, is 4000 now and was
    // set to 6000 here: 6000 is written, and the other session's colour 65280, which is 255*256 or
    // green, stays.
    const std::vector<MergeCase> cases = {
        {"the other session's change stays; this one's is added", "",
         velantis_file("number_of_measurements=30\n"), velantis_file("number_of_measurements=50\n"),
         [](Options& o) { o.show_instructions = false; },
         velantis_file("number_of_measurements=50\nshow_instructions=0\n")},
        {"nothing changed here: the other session's file stays as it is", "",
         velantis_file("number_of_measurements=30\nstimulus_color=16777215\n"),
         velantis_file("number_of_measurements=12\nstimulus_color=255\ndata_folder=/lab\n"), unchanged,
         velantis_file("number_of_measurements=12\nstimulus_color=255\ndata_folder=/lab\n")},
        {"both changed one key: the later close wins", "",
         velantis_file("delay_for_stimulus_showup_end=10000\n"),
         velantis_file("delay_for_stimulus_showup_end=4000\nstimulus_color=65280\n"),
         [](Options& o) { o.delay_to_ms = 6000; },
         velantis_file("delay_for_stimulus_showup_end=6000\nstimulus_color=65280\n")},
        {"a colour missing at the start and still missing is not written: white goes on applying", "", "", "",
         unchanged, ""},
        {"a colour missing at the start that another session wrote stays", "", "",
         velantis_file("stimulus_color=255\n"), unchanged, velantis_file("stimulus_color=255\n")},
        {"a colour chosen here replaces the other session's", "", "", velantis_file("stimulus_color=255\n"),
         [](Options& o) { o.stimulus_color = make_color(0, 0, 255); },
         velantis_file("stimulus_color=16711680\n")},
        {"a number out of range is put right while nobody else changed it", "",
         velantis_file("number_of_measurements=10001\nstimulus_color=clWhite\n"),
         velantis_file("number_of_measurements=10001\nstimulus_color=clWhite\n"), unchanged,
         velantis_file("number_of_measurements=30\nstimulus_color=clWhite\n")},
        {"a number out of range that another session replaced keeps that value", "",
         velantis_file("number_of_measurements=10001\nstimulus_color=clWhite\n"),
         velantis_file("number_of_measurements=40\nstimulus_color=clWhite\n"), unchanged,
         velantis_file("number_of_measurements=40\nstimulus_color=clWhite\n")},
        {"the file was removed since: only this session's change is written", "",
         velantis_file("show_fixation_point=0\nstimulus_color=255\n"), "",
         [](Options& o) { o.trial_count = 5; }, velantis_file("number_of_measurements=5\n")},
        {"the lab's options are not copied into the user's file",
         velantis_file("number_of_measurements=12\n"), "", "", unchanged, ""},
        {"the lab's number out of range is not put right in the user's file",
         velantis_file("number_of_measurements=10001\nstimulus_color=clNone\n"), "", "", unchanged, ""},
        {"a change away from the lab's value goes into the user's file alone",
         velantis_file("number_of_measurements=12\nstimulus_color=clRed\n"), "", "",
         [](Options& o) { o.show_fixation_point = false; }, velantis_file("show_fixation_point=0\n")},
        {"a user's number out of range gives way to the lab's and stays as written",
         velantis_file("number_of_measurements=40\n"), velantis_file("number_of_measurements=10001\n"),
         velantis_file("number_of_measurements=10001\n"), unchanged,
         velantis_file("number_of_measurements=10001\n")},
        {"the user's own value over the lab's stays while unchanged",
         velantis_file("number_of_measurements=12\n"), velantis_file("number_of_measurements=40\n"),
         velantis_file("number_of_measurements=40\n"), unchanged,
         velantis_file("number_of_measurements=40\n")},
    };
    for (const MergeCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Kept apart from the layered document because the layers no longer tell whose file a
        // value came from. A 10001 from the user's file is corrected to 30; the same number from
        // the lab's file must leave the user's file untouched.
        const IniDocument own_at_start = IniDocument::parse(c.at_start);
        const IniDocument at_start = layered_settings(IniDocument::parse(c.lab), own_at_start);
        const Options loaded = load_options(at_start);
        // The loaded options must stay as they were read: a change made in place would leave the
        // merge nothing to compare with.
        Options in_force = loaded;
        c.change(in_force);
        IniDocument now = IniDocument::parse(c.now);
        // Edits `now` in place; the two documents from the start are only compared against.
        const bool written = merge_session_changes(now, at_start, own_at_start, loaded, in_force);
        EXPECT_EQ(now.text(), c.expected);
        EXPECT_EQ(written, c.expected != c.now);
    }
}

// The session's own file sets what it holds, in whatever spelling and case
// of key; the lab's file sets the rest.
TEST(SettingsLayers, TheUsersFileSetsWhatItHoldsAndTheLabsFileTheRest) {
    const IniDocument lab = IniDocument::parse(
        "; the lab\n[Velantis]\nnumber_of_measurements=12\nstimulus_color=clRed\nshow_instructions=0\n");
    // The section and the key differ in case from the lab's, and 40 must still replace 12. The
    // quotes keep the blanks at both ends of the folder's name.
    const IniDocument own = IniDocument::parse(
        "[velantis]\nNUMBER_OF_MEASUREMENTS = 40\ndata_folder=\" /srv/runs \"\n[Other]\nx=1\n");
    const Options options = load_options(layered_settings(lab, own));
    EXPECT_EQ(options.trial_count, 40);
    EXPECT_EQ(options.stimulus_color, make_color(255, 0, 0));
    EXPECT_FALSE(options.show_instructions);
    EXPECT_EQ(options.data_folder, " /srv/runs ");
    // Neither file names this delay, so the default applies last, after the user's file and the
    // lab's.
    EXPECT_EQ(options.delay_from_ms, Options{}.delay_from_ms);

    // A value the load would not take gives way to the lab's; where the lab
    // has none it would take, it stays, and gives the default as before.
    const IniDocument bad_own = IniDocument::parse(
        "[Velantis]\nnumber_of_measurements=10001\nstimulus_color=clPurplish\nshow_instructions=maybe\n"
        "delay_for_stimulus_showup_start=\ndelay_for_stimulus_showup_end=-5\nshow_fixation_point=often\n");
    // The choice is made key by key: 10001, clPurplish and maybe give way to the lab's 12, clRed
    // and 0, while the lab has nothing for the last three keys.
    const IniDocument layered = layered_settings(lab, bad_own);
    const Options over_lab = load_options(layered);
    EXPECT_EQ(over_lab.trial_count, 12);
    EXPECT_EQ(over_lab.stimulus_color, make_color(255, 0, 0));
    EXPECT_FALSE(over_lab.show_instructions);
    EXPECT_EQ(over_lab.delay_from_ms, Options{}.delay_from_ms);
    // Read as raw text, since the loaded default alone would not show whether the user's text was
    // kept or dropped.
    EXPECT_EQ(layered.read_string("Velantis", "delay_for_stimulus_showup_end"), "-5");
    EXPECT_EQ(layered.read_string("Velantis", "show_fixation_point"), "often");
}

// Only the part after the last dot of the file name is replaced: prog.tar.gz gives prog.tar.ini. A
// dot in a folder's name does not count, as in /a/b.c/velantis, nor does the leading dot of
// .hidden, which gains .ini instead of losing its name.
TEST(SettingsFilePath, ReplacesTheExtensionOfTheFileName) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"/opt/tools/app", "/opt/tools/app.ini"},
        {"/a/b.c/velantis", "/a/b.c/velantis.ini"},
        {"/x/.hidden", "/x/.hidden.ini"},
        {"/x/.hidden.bin", "/x/.hidden.ini"},
        {"/x/prog.bin", "/x/prog.ini"},
        {"/x/prog.tar.gz", "/x/prog.tar.ini"},
        {"/x/prog.", "/x/prog.ini"},
        {"/x/prog.ini", "/x/prog.ini"},
        {"velantis", "velantis.ini"},
        {"velantis.exe", "velantis.ini"},
    };
    for (const auto& [program, settings] : cases) {
        EXPECT_EQ(settings_file_path(program), settings) << program;
    }
}

// What the next start loads after a save is what was in force, for files whose lines end oddly.
TEST(SettingsSave, SavedFileLoadsAsTheValuesInForce) {
    const std::vector<std::pair<const char*, std::string>> files = {
        {"lines ending in CR CR LF",
         "[Velantis]\r\r\nnumber_of_measurements=25\r\r\nstimulus_color=255\r\r\n"},
        {"two byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF[Velantis]\nnumber_of_measurements=25\n"},
    };
    for (const auto& [what, file] : files) {
        IniDocument doc = IniDocument::parse(file);
        Options in_force = load_options(doc);
        // Copied before the save, because save_options may change in_force and the comparison has
        // to be with what was loaded.
        const Options loaded = in_force;
        save_options(doc, in_force);
        // Parses the saved text again: the odd line ends and marks matter to the parser, and the
        // document in memory would not pass through it a second time.
        EXPECT_EQ(load_options(IniDocument::parse(doc.text())), loaded) << what;
    }
}

}  // namespace
}  // namespace velantis
