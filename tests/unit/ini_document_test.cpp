/*
 * Checks a reader and writer for INI text that keeps the lines it does not understand. parse()
 * takes the whole text, the read methods look a value up by section and key, the write methods
 * replace or add lines, and text() gives the document back. Tables hold the rules of the dialect
 * row by row, and later tests cover the modified flag, refused names, left-out values, junk bytes
 * and large inputs. Two rules run through them: names match in any letter case with the first
 * match counting, and a value that was written must read back unchanged.
 */
#include "platform/text/ini_document.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace velantis {
namespace {

using namespace std::string_literals;

struct ReadCase {
    const char* what;
    std::string text;
    const char* section;
    const char* key;
    // nullopt means that no such key was found, which is kept apart from a key with an empty
    // value, expected as "".
    std::optional<std::string> expected;
};

TEST(IniDocumentRead, FindsValuesAsTheDialectSays) {
    // Blanks are trimmed around the value but not inside its quotes, so trimming cannot come after
    // unquoting. One pair of equal quotes is taken off, which leaves ""x"" as "x". A header line
    // without ] opens nothing, so the keys below it still belong to the section above.
    const std::vector<ReadCase> cases = {
        {"plain key", "[S]\nk=v\n", "S", "k", "v"},
        {"names in other letter case", "[VeLaNtIs]\nNUMBER_Of=7\n", "velantis", "number_of", "7"},
        {"spaces around line, name and value", "  [ S ]  \n   k   =   v w   \n", "S", "k", "v w"},
        {"tabs around line, name and value", "\t[S]\t\n\tk\t=\tv\t\n", "S", "k", "v"},
        {"CR before LF dropped", "[S]\r\nk=v\r\n", "S", "k", "v"},
        {"CR at the end of the text dropped", "[S]\r\nk=v\r", "S", "k", "v"},
        {"CR inside a line kept", "[S]\nk=a\rb\n", "S", "k", "a\rb"},
        {"byte-order mark ignored", "\xEF\xBB\xBF[S]\nk=v\n", "S", "k", "v"},
        {"no line feed at the end", "[S]\nk=v", "S", "k", "v"},
        {"empty value is present", "[S]\nk=\n", "S", "k", ""},
        {"spaces only as value", "[S]\nk=   \n", "S", "k", ""},
        {"value holding =", "[S]\nk=a=b\n", "S", "k", "a=b"},
        {"name with an inner space", "[S]\nmy key = v\n", "S", "my key", "v"},
        {"double quotes stripped", "[S]\nk=\"25\"\n", "S", "k", "25"},
        {"single quotes stripped", "[S]\nk='25'\n", "S", "k", "25"},
        {"quotes keep inner spaces", "[S]\nk=\" a \"\n", "S", "k", " a "},
        {"two quotes give empty text", "[S]\nk=''\n", "S", "k", ""},
        {"lone quote kept", "[S]\nk=\"\n", "S", "k", "\""},
        {"mixed quotes kept", "[S]\nk=\"25'\n", "S", "k", "\"25'"},
        {"only one pair stripped", "[S]\nk=\"\"x\"\"\n", "S", "k", "\"x\""},
        {"quote at one end only kept", "[S]\nk='25\n", "S", "k", "'25"},
        {"first duplicate counts", "[S]\nk=1\nK=2\n", "S", "k", "1"},
        {"repeated section is one section", "[S]\na=1\n[T]\nk=2\n[s]\nk=3\n", "S", "k", "3"},
        {"first of a repeated section counts", "[S]\nk=1\n[T]\n[S]\nk=3\n", "S", "k", "1"},
        {"header without ] is no header", "[S]\n[T\nk=1\n", "S", "k", "1"},
        {"text after ] ignored", "[ S ] ; the main section\nk=1\n", "S", "k", "1"},
        {"line without = skipped", "[S]\njunk line\nk=1\n", "S", "k", "1"},
        {"empty header name", "[]\nk=1\n", "", "k", "1"},
        {"missing key", "[S]\nk=1\n", "S", "other", std::nullopt},
        {"missing section", "[S]\nk=1\n", "T", "k", std::nullopt},
        {"key of another section", "[S]\na=1\n[T]\nk=1\n", "S", "k", std::nullopt},
        {"key above any header", "k=1\n[S]\n", "S", "k", std::nullopt},
        {"semicolon comment", "[S]\n;k=1\n", "S", "k", std::nullopt},
        {"hash comment", "[S]\n  # k=1\n", "S", "k", std::nullopt},
        {"header below without ] does not open it", "[S]\n[T\nk=1\n", "T", "k", std::nullopt},
        {"empty name is no key", "[S]\n=1\n", "S", "", std::nullopt},
        {"empty text", "", "S", "k", std::nullopt},
    };
    for (const ReadCase& c : cases) {
        const IniDocument doc = IniDocument::parse(c.text);
        EXPECT_EQ(doc.read_string(c.section, c.key), c.expected) << c.what;
    }
}

struct IntegerCase {
    const char* text;
    std::optional<std::int32_t> expected;
};

TEST(IniDocumentRead, IntegersAreDecimalOrDollarHexWithin32Bits) {
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    // Decimal numbers must fit the signed range, while $ numbers fill the 32 bits as they are:
    // $80000000 is the smallest integer and $FFFFFFFF is -1. Leading zeros do not count, so
    // $00000000000A is 10, but $100000000 needs 33 bits and is refused. Signs go with decimals
    // only, and nothing may stand before or after the number, not even a blank.
    const std::vector<IntegerCase> cases = {
        {"0", 0},
        {"25", 25},
        {"+25", 25},
        {"-1", -1},
        {"007", 7},
        {"2147483647", kMax},
        {"-2147483648", kMin},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"99999999999999999999999999", std::nullopt},
        {"$FF", 255},
        {"$ff", 255},
        {"$00FFFFFF", 16777215},
        {"$00000000000A", 10},
        {"$7FFFFFFF", kMax},
        {"$80000000", kMin},
        {"$FFFFFFFF", -1},
        {"$100000000", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"+", std::nullopt},
        {"$", std::nullopt},
        {"abc", std::nullopt},
        {"12a", std::nullopt},
        {"1 2", std::nullopt},
        {" 1", std::nullopt},
        {"1.5", std::nullopt},
        {"1e3", std::nullopt},
        {"--1", std::nullopt},
        {"$G1", std::nullopt},
        {"-$1", std::nullopt},
        {"$-1", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const IntegerCase& c : cases) {
        // The quotes round the text make an empty or blank one visible in the failure message.
        EXPECT_EQ(parse_ini_integer(c.text), c.expected) << '"' << c.text << '"';
    }
}

TEST(IniDocumentRead, ReadIntegerUsesFallbackWhenMissingEmptyOrNotANumber) {
    const IniDocument doc = IniDocument::parse(
        "[S]\nquoted=\"25\"\nsingle='25'\nempty=\nlone=\"\nword=abc\nhex=$19\nbig=2147483648\n");
    // Quotes come off before the number is read, as for read_string. No key holds -7, so that
    // result can only be the fallback.
    EXPECT_EQ(doc.read_integer("S", "quoted", -7), 25);
    EXPECT_EQ(doc.read_integer("S", "single", -7), 25);
    // $19 is 1 * 16 + 9 = 25.
    EXPECT_EQ(doc.read_integer("S", "hex", -7), 25);
    EXPECT_EQ(doc.read_integer("S", "empty", -7), -7);
    EXPECT_EQ(doc.read_integer("S", "lone", -7), -7);
    EXPECT_EQ(doc.read_integer("S", "word", -7), -7);
    // One above the largest 32-bit integer gives the fallback; the value is not clamped.
    EXPECT_EQ(doc.read_integer("S", "big", -7), -7);
    EXPECT_EQ(doc.read_integer("S", "missing", -7), -7);
    EXPECT_EQ(doc.read_integer("T", "quoted", -7), -7);
}

struct SwitchCase {
    const char* value;  // nullptr: no such key
    bool fallback;
    bool expected;
};

TEST(IniDocumentRead, SwitchesAreDigitsOrWordsAndOtherwiseTheFallback) {
    // A leading 0 or 1 decides alone: 10 and 1abc are on, 05 is off. Words must match as a whole,
    // in any letter case, so truely gives the fallback, as do 2, -1 and the empty value. The
    // fallback rows use both true and false where the result could otherwise pass by chance.
    const std::vector<SwitchCase> cases = {
        {"1", false, true},    {"10", false, true},      {"1abc", false, true},   {"'1'", false, true},
        {"0", true, false},    {"05", true, false},      {"true", false, true},   {"TRUE", false, true},
        {"Yes", false, true},  {"on", false, true},      {"false", true, false},  {"No", true, false},
        {"OFF", true, false},  {"'off'", true, false},   {"-1", true, true},      {"2", false, false},
        {"maybe", true, true}, {"truely", false, false}, {"", true, true},        {"", false, false},
        {"''", true, true},    {nullptr, true, true},    {nullptr, false, false},
    };
    for (const SwitchCase& c : cases) {
        // Null leaves the whole line out, and it must be tested first because a std::string cannot
        // be built from a null pointer.
        const std::string text = c.value != nullptr ? "[S]\nflag=" + std::string(c.value) + "\n" : "[S]\n";
        const IniDocument doc = IniDocument::parse(text);
        EXPECT_EQ(doc.read_switch("S", "flag", c.fallback), c.expected)
            << "value " << (c.value != nullptr ? c.value : "(missing)") << ", fallback " << c.fallback;
    }
}

struct WriteCase {
    const char* what;
    std::string before;
    const char* section;
    const char* key;
    const char* value;
    std::string after;
};

TEST(IniDocumentWrite, PutsKeysWhereTheDialectSays) {
    // A new key goes below the section's last key, or below the header if there is none. Comments
    // and empty lines after that key stay where they are, so "; about T" remains next to [T]. A
    // replaced line keeps the key's spelling but loses the blanks around its parts. Line ends are
    // CR LF only if every line had them; a mixed document is written with LF throughout.
    const std::vector<WriteCase> cases = {
        {"empty document", "", "S", "k", "v", "[S]\nk=v\n"},
        {"replaced in place, spelling kept, no spaces", "[S]\n  K = old  \nz=1\n", "s", "k", "new",
         "[S]\nK=new\nz=1\n"},
        {"only the first duplicate replaced", "[S]\nk=1\nk=2\n", "S", "k", "9", "[S]\nk=9\nk=2\n"},
        {"new key after the section's last key", "[S]\na=1\n; about T\n\n[T]\nb=2\n", "S", "k", "v",
         "[S]\na=1\nk=v\n; about T\n\n[T]\nb=2\n"},
        {"new key right below a header without keys", "[S]\n; note\n\n[T]\n", "S", "k", "v",
         "[S]\nk=v\n; note\n\n[T]\n"},
        {"new key into the first of repeated sections", "[S]\na=1\n\n[T]\n\n[s]\nb=1\n", "S", "k", "v",
         "[S]\na=1\nk=v\n\n[T]\n\n[s]\nb=1\n"},
        {"new section after one empty line", "[T]\nb=2\n", "S", "k", "v", "[T]\nb=2\n\n[S]\nk=v\n"},
        {"new section reuses a closing empty line", "[T]\nb=2\n\n", "S", "k", "v", "[T]\nb=2\n\n[S]\nk=v\n"},
        {"new section below comments only", "; hello\n", "S", "k", "v", "; hello\n\n[S]\nk=v\n"},
        {"key above the headers is not the section's", "k=0\n[S]\n", "S", "k", "v", "k=0\n[S]\nk=v\n"},
        {"CR LF and byte-order mark kept, a new line too", "\xEF\xBB\xBF[S]\r\nk=1\r\n; c\r\n", "S", "n", "2",
         "\xEF\xBB\xBF[S]\r\nk=1\r\nn=2\r\n; c\r\n"},
        {"byte-order mark alone kept before the new section", "\xEF\xBB\xBF", "S", "k", "v",
         "\xEF\xBB\xBF[S]\nk=v\n"},
        {"LF when not every line ends with CR LF", "[S]\r\nk=1\n", "S", "k", "2", "[S]\nk=2\n"},
        {"last line gets its line feed", "[S]\na=1", "S", "b", "v", "[S]\na=1\nb=v\n"},
        {"unknown lines kept verbatim", "[S]\n[broken\n\t; tabbed  \njunk\nk=1\n", "S", "k", "2",
         "[S]\n[broken\n\t; tabbed  \njunk\nk=2\n"},
        {"empty value", "[S]\nk=1\n", "S", "k", "", "[S]\nk=\n"},
        {"inner blanks and quotes plain", "[S]\n", "S", "k", "a \"b\" 'c", "[S]\nk=a \"b\" 'c\n"},
        {"lone quote plain", "[S]\n", "S", "k", "\"", "[S]\nk=\"\n"},
        {"blank at the end quoted", "[S]\nk=1\n", "S", "k", "/lab runs ", "[S]\nk=\"/lab runs \"\n"},
        {"tab at the start quoted", "[S]\n", "S", "k", "\tx", "[S]\nk=\"\tx\"\n"},
        {"blanks only quoted", "[S]\n", "S", "k", "  ", "[S]\nk=\"  \"\n"},
        {"value in double quotes of its own quoted", "[S]\n", "S", "k", "\"x\"", "[S]\nk=\"\"x\"\"\n"},
        {"value in single quotes of its own quoted", "[S]\n", "S", "k", "''", "[S]\nk=\"''\"\n"},
    };
    for (const WriteCase& c : cases) {
        IniDocument doc = IniDocument::parse(c.before);
        doc.write_string(c.section, c.key, c.value);
        EXPECT_EQ(doc.text(), c.after) << c.what;
        // Reading back shows why some values get quotes: "/lab runs " would lose its last blank to
        // trimming, and a value in quotes of its own would lose those. The added outer pair is the
        // one the reader takes off.
        EXPECT_EQ(doc.read_string(c.section, c.key), std::string(c.value)) << c.what;
        EXPECT_TRUE(doc.modified()) << c.what;
    }
}

TEST(IniDocumentWrite, IntegersAndSwitchesAreWrittenPlain) {
    IniDocument doc;
    // Written as a subtraction because 2147483648 by itself does not fit in an int.
    doc.write_integer("S", "n", -2147483647 - 1);
    doc.write_integer("S", "m", 25);
    doc.write_switch("S", "on", true);
    doc.write_switch("S", "off", false);
    // The first write creates the header and the later ones line up below it in call order.
    // Switches are stored as 1 and 0, which read_switch decides by the first digit.
    EXPECT_EQ(doc.text(), "[S]\nn=-2147483648\nm=25\non=1\noff=0\n");
    EXPECT_EQ(doc.read_integer("S", "n", 0), -2147483647 - 1);
}

TEST(IniDocumentWrite, ModifiedOnlyWhenTheTextChanges) {
    IniDocument doc = IniDocument::parse("[S]\nk=1\nspaced = 1\n");
    EXPECT_FALSE(doc.modified());
    doc.write_string("S", "k", "1");
    // Writing the value already there gives the same line, so the flag stays down; it follows the
    // text, not the number of calls.
    EXPECT_FALSE(doc.modified());
    EXPECT_EQ(doc.text(), "[S]\nk=1\nspaced = 1\n");
    doc.write_string("S", "spaced", "1");  // same value, but the line is rewritten without spaces
    EXPECT_TRUE(doc.modified());
    EXPECT_EQ(doc.text(), "[S]\nk=1\nspaced=1\n");
}

TEST(IniDocumentWrite, RepeatedWritesDoNotGrowTheFile) {
    IniDocument doc = IniDocument::parse("; settings\n\n[Other]\nx=1\n\n\n");
    // The first round adds the missing keys and sections; the later ones find them and must only
    // replace values.
    for (int round = 0; round < 3; ++round) {
        doc.write_string("S", "a", "1");
        doc.write_string("S", "b", std::to_string(round));
        doc.write_string("Other", "y", "2");
        doc.write_string("Third", "z", "3");
    }
    // The two empty lines that closed the document now stand before [S], with none added, while
    // [Third] gets one of its own because [S] did not end in an empty line. b holds 2, from the
    // last round.
    EXPECT_EQ(doc.text(), "; settings\n\n[Other]\nx=1\ny=2\n\n\n[S]\na=1\nb=2\n\n[Third]\nz=3\n");
    // Parsing the document's own output changes nothing, so loading and saving again does not make
    // it grow either.
    const IniDocument again = IniDocument::parse(doc.text());
    EXPECT_EQ(again.text(), doc.text());
}

TEST(IniDocumentWrite, RefusesNamesThatCannotBeOneLine) {
    IniDocument doc = IniDocument::parse("[S]\nk=1\n");
    EXPECT_THROW(doc.write_string("S", "", "v"), std::invalid_argument);
    // A line is split at its first =, so this key would read back as a with the value b=v.
    EXPECT_THROW(doc.write_string("S", "a=b", "v"), std::invalid_argument);
    // Blanks round a name are trimmed on reading, so a key that begins with one could not be found
    // again.
    EXPECT_THROW(doc.write_string("S", " k", "v"), std::invalid_argument);
    // A header ends at its ], so the section would read back as S.
    EXPECT_THROW(doc.write_string("S]", "k", "v"), std::invalid_argument);
    EXPECT_THROW(doc.write_string("S\n", "k", "v"), std::invalid_argument);
    EXPECT_THROW(doc.write_string("S", "k\r", "v"), std::invalid_argument);
    // A refused name must leave no trace: the check has to come before the first change to the
    // lines or the flag.
    EXPECT_FALSE(doc.modified());
    EXPECT_EQ(doc.text(), "[S]\nk=1\n");
}

// A value with a line break is left out, whether its key is there or not: the
// document stays as it was, and writes after it go on.
TEST(IniDocumentWrite, LeavesOutAValueWithALineBreak) {
    for (const char* value : {"a\nb", "a\rb", "\n", "ab\r\n"}) {
        // PrintToString escapes the line breaks, so the trace shows which value failed and stays
        // on one line.
        SCOPED_TRACE(::testing::PrintToString(std::string(value)));
        // Lets a caller ask beforehand, by the same rule that makes write_string return false
        // below. Unlike a bad name, such a value throws nothing.
        EXPECT_FALSE(IniDocument::can_write_value(value));
        IniDocument doc = IniDocument::parse("[S]\nk=1\n");
        EXPECT_FALSE(doc.write_string("S", "k", value));
        EXPECT_FALSE(doc.write_string("S", "new", value));
        // The section does not exist either, so the value must be checked before a header is
        // added, or an empty [T] would stay behind.
        EXPECT_FALSE(doc.write_string("T", "k", value));
        EXPECT_FALSE(doc.modified());
        EXPECT_EQ(doc.text(), "[S]\nk=1\n");
        EXPECT_TRUE(doc.write_string("S", "k", "2"));
        EXPECT_EQ(doc.text(), "[S]\nk=2\n");
    }
    // Outer blanks and tabs do not stand in the way, since quotes keep them.
    EXPECT_TRUE(IniDocument::can_write_value(" a\tb "));
}

TEST(IniDocumentText, KeepsEveryLineAsItWas) {
    const std::string text =
        "; comment\n# other comment\n\n[A]\n  key =  spaced value  \nno equals\n[B\n\n[C]\n";
    EXPECT_EQ(IniDocument::parse(text).text(), text);
    EXPECT_EQ(IniDocument::parse("").text(), "");
    // One empty line is not the same as no line at all: the text must come back with its line
    // feed, while "" above stays empty.
    EXPECT_EQ(IniDocument::parse("\n").text(), "\n");
    EXPECT_EQ(IniDocument::parse("\r\n\r\n").text(), "\r\n\r\n");
    EXPECT_EQ(IniDocument::parse("\xEF\xBB\xBF\r\n[A]\r\n").text(), "\xEF\xBB\xBF\r\n[A]\r\n");
    // The mark survives even when no line follows that could carry it.
    EXPECT_EQ(IniDocument::parse("\xEF\xBB\xBF").text(), "\xEF\xBB\xBF");
}

// Drops a CR that stands before a LF, as the parser does.
std::string without_cr_before_lf(const std::string& text) {
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only the CR directly before the LF goes: in CR CR LF the first is followed by another CR
        // and stays. A CR that ends the text has no next character and stays too; the junk test
        // below takes that one off itself.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        }
        result.push_back(text[i]);
    }
    return result;
}

TEST(IniDocumentRobustness, BinaryJunkParsesAndComesBackUnchanged) {
    std::string all_bytes;
    // Counting down puts no CR directly before a LF and starts with no byte-order mark; the string
    // ends in a zero byte.
    for (int b = 255; b >= 0; --b) {
        all_bytes.push_back(static_cast<char>(b));
    }
    // The fixed seed makes the junk repeatable, so a failure can be run again.
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string junk;
    for (int i = 0; i < 200000; ++i) {
        junk.push_back(static_cast<char>(byte(random)));
    }
    // The s suffix keeps the zero bytes of the last text; from a plain character pointer the
    // string would stop at the first one.
    for (const std::string& text : {all_bytes, junk, "[[[[=]]]]\n=\n[\n]\n\0\0=\0\n"s}) {
        const IniDocument doc = IniDocument::parse(text);
        // These texts do not have CR LF on every line, so the document is written with plain LF,
        // and the expected text must lose its CRs before LF as well.
        std::string expected = without_cr_before_lf(text);
        // The CR at the very end has to go before the closing line feed is added. The other way
        // round it would no longer be the last character and would be left in.
        if (!expected.empty() && expected.back() == '\r') {
            expected.pop_back();
        }
        if (!expected.empty() && expected.back() != '\n') {
            expected.push_back('\n');
        }
        EXPECT_EQ(doc.text(), expected);
        EXPECT_EQ(doc.read_string("Velantis", "stimulus_color"), std::nullopt);
    }
}

TEST(IniDocumentRobustness, TenMegabyteFileIsReadAndWritten) {
    std::string text = "; a very long file\n[Junk]\n";
    const std::string filler = "some_key_without_meaning = a value that means nothing at all\n";
    while (text.size() < 10u * 1024u * 1024u) {
        text += filler;
    }
    text += "[Velantis]\nnumber_of_measurements=42\n";
    IniDocument doc = IniDocument::parse(text);
    // The fallback of 30 differs from the 42 in the file, so this shows that the last section was
    // really found behind all the filler.
    EXPECT_EQ(doc.read_integer("Velantis", "number_of_measurements", 30), 42);
    // [Velantis] is the last section and its only key is the last line, so the new key lands at
    // the very end of the text.
    doc.write_integer("Velantis", "stimulus_color", 255);
    EXPECT_EQ(doc.text(), text + "stimulus_color=255\n");

    // One line of ten megabytes, and ten million empty lines.
    const IniDocument one_line = IniDocument::parse("[S]\nk=" + std::string(10u * 1024u * 1024u, 'x'));
    EXPECT_EQ(one_line.read_string("S", "k")->size(), 10u * 1024u * 1024u);
    const std::string empty_lines(10u * 1000u * 1000u, '\n');
    EXPECT_EQ(IniDocument::parse(empty_lines).text(), empty_lines);
}

// The text of a document reads back as the same lines, whatever the lines hold: a carriage
// return left at the end of a line and a byte-order mark left at the start of the first one stay.
TEST(IniDocumentText, ReadsBackAsTheSameLines) {
    struct Case {
        const char* what;
        std::string text;
        std::optional<std::string> value;  // of key k in section S
    };
    // In "k=25" followed by CR CR LF, one CR belongs to the line end and is dropped, and the other
    // stays as part of the value. The same goes for byte-order marks: the first is taken off,
    // while a second becomes part of the first line and keeps [S] there from being a header.
    const std::vector<Case> cases = {
        {"CR CR LF keeps one CR in the value", "[S]\r\nk=25\r\r\n", "25\r"},
        {"CR CR at the very end keeps one CR", "[S]\nk=25\r\r", "25\r"},
        {"CR CR LF after a header", "[S]\r\r\nk=1\n", "1"},
        {"a second byte-order mark hides the header", "\xEF\xBB\xBF\xEF\xBB\xBF[S]\nk=1\n", std::nullopt},
        {"a byte-order mark alone on the first line", "\xEF\xBB\xBF\xEF\xBB\xBF\n[S]\nk=1\n", "1"},
    };
    for (const Case& c : cases) {
        const IniDocument doc = IniDocument::parse(c.text);
        // An assertion that ends the test, because comparing the second reading makes sense only
        // if the first one is right.
        ASSERT_EQ(doc.read_string("S", "k"), c.value) << c.what;
        // The second reading is the point: text() must write each line so that the next parse
        // takes nothing more off it. Otherwise a value ending in CR would lose it by being saved
        // and loaded.
        const IniDocument again = IniDocument::parse(doc.text());
        EXPECT_EQ(again.read_string("S", "k"), c.value) << c.what;
        EXPECT_EQ(again.text(), doc.text()) << c.what;
    }
}

// A key that would begin a comment or a header line could never be read back: it is refused.
TEST(IniDocumentWrite, RefusesKeysThatBeginLikeACommentOrAHeader) {
    for (const char* key : {";k", "#k", "[k", "[T]"}) {
        IniDocument doc = IniDocument::parse("[S]\na=1\n");
        // Each key would otherwise be read as something else: ;k and #k as comments, [T] as a new
        // section that would also cut off the keys below it.
        EXPECT_THROW(doc.write_string("S", key, "v"), std::invalid_argument) << key;
        EXPECT_EQ(doc.text(), "[S]\na=1\n") << key;
        EXPECT_FALSE(doc.modified()) << key;
    }
    // Those characters later in a key are fine.
    IniDocument doc = IniDocument::parse("[S]\n");
    // Only the first character makes a comment or a header. An = is different and is refused
    // anywhere in a key, as a=b above shows.
    doc.write_string("S", "k;#[", "v");
    EXPECT_EQ(doc.read_string("S", "k;#["), "v");
}

}  // namespace
}  // namespace velantis
