// The INI dialect of the settings file, as an in-memory document.
//
// Reading is tolerant: any byte sequence parses, lines that mean nothing are kept as they are.
// Writing rewrites single key lines and adds new ones, so that comments, foreign sections and
// the order of keys survive a save.
//
// The dialect:
// - Lines end at a line feed; a carriage return just before it (or at the very end of the text)
//   and a UTF-8 byte-order mark at the start of the text are dropped.
// - Spaces and tabs around a line, a name and a value are ignored.
// - "[name]" opens a section (text after the "]" is ignored). A line that begins with "[" but
//   has no "]" is not a header: it is kept as an unknown line and the keys below it stay in the
//   section above.
// - "name=value" is a key of the current section (the first "=" splits). Keys above the first
//   header belong to no section and are never found; a line with an empty name is unknown.
// - A value in a pair of double or single quotes is read without them, so that quotes keep
//   blanks at its ends; a write puts a value in double quotes when it would not read back as
//   itself without them.
// - Lines that begin with ";" or "#", blank lines and any other lines are kept verbatim.
// - Section and key names are compared without regard to ASCII letter case. Several headers with
//   the same name make one section; when a key appears more than once, the first one counts for
//   reading and is the one replaced by a write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velantis {

// Reads an integer the way the settings file writes and reads them: an optional "+" or "-" and
// decimal digits, or "$" and one to eight significant hexadecimal digits. Hexadecimal text is
// a 32-bit pattern, so "$80000000" .. "$FFFFFFFF" are the negative numbers of two's complement
// ("$FFFFFFFF" is -1). Anything else (the empty text, spaces anywhere, a decimal number outside
// the 32-bit signed range, more than 32 bits of hexadecimal) gives nullopt.
std::optional<std::int32_t> parse_ini_integer(std::string_view text);

// Names compared without regard to the case of ASCII letters.
bool same_name_ignoring_case(std::string_view a, std::string_view b);

// A switch's value: true for text that begins with "1" and for "true", "yes", "on"; false for
// text that begins with "0" and for "false", "no", "off" (the words in any case, blanks around
// them ignored); none for anything else.
std::optional<bool> switch_value(std::string_view text);

class IniDocument {
  public:
    IniDocument() = default;

    // Never throws on content (only on running out of memory).
    static IniDocument parse(std::string_view text);

    // The value of the first matching key, with one pair of enclosing quotes removed
    // ("..." or '...', two characters at least). nullopt when the section or key is missing;
    // an empty value gives "".
    std::optional<std::string> read_string(std::string_view section, std::string_view key) const;
    // parse_ini_integer of the value; the fallback when missing or not such a number.
    std::int32_t read_integer(std::string_view section, std::string_view key, std::int32_t fallback) const;
    // switch_value of the value; the fallback when missing, empty or no switch.
    bool read_switch(std::string_view section, std::string_view key, bool fallback) const;

    // Whether a value can be written on a key's line: it can unless it holds a line break.
    static bool can_write_value(std::string_view value);

    // Sets a key to a value, written as "key=value", so that read_string gives the value back
    // exactly: a value with blanks at either end, or in a pair of quotes of its own, is written
    // in double quotes. An existing key line is replaced in place (the key keeps its spelling); a
    // new key goes after the last key line of its section; a new section goes at the end of the
    // text, after one empty line. A value that cannot be written (can_write_value) is left out:
    // the document stays as it was, an existing line of the key with it, and the result is false.
    // Throws std::invalid_argument for names that cannot be written as one line (a line break in
    // either, an empty key, a "=" in the key, a "]" in the section name, spaces around a name).
    bool write_string(std::string_view section, std::string_view key, std::string_view value);
    void write_integer(std::string_view section, std::string_view key, std::int32_t value);
    void write_switch(std::string_view section, std::string_view key, bool value);

    // The whole document: each line followed by "\n", or by "\r\n" when the parsed text ended
    // every line so, and the byte-order mark in front when the parsed text had one.
    std::string text() const;

    // Whether a write has changed the text since the document was parsed.
    bool modified() const { return modified_; }

  private:
    enum class Kind : std::uint8_t { Other, Section, Key };

    bool byte_order_mark_ = false;  // the parsed text began with one
    bool crlf_ = false;             // the parsed text ended every line with "\r\n"

    // A line is a range of storage_: the parsed text, followed by the text of every line
    // written since. Keeping ranges instead of strings keeps large files cheap.
    struct Line {
        std::size_t start = 0;
        std::size_t length = 0;
    };

    struct Classified {
        Kind kind = Kind::Other;
        std::string_view name;   // section name or key name, trimmed
        std::string_view value;  // key value, trimmed
    };

    struct KeyPosition {
        bool section_found = false;
        std::size_t section_line = 0;   // first header of the section
        std::size_t last_key_line = 0;  // last key line of the first block (or the header)
        std::optional<std::size_t> key_line;
    };

    std::string_view line_text(const Line& line) const;
    Classified classify(const Line& line) const;
    KeyPosition find(std::string_view section, std::string_view key) const;
    Line store(std::string_view text);

    std::string storage_;
    std::vector<Line> lines_;
    bool modified_ = false;
};

}  // namespace velantis
