/*
 * Reads and edits INI text while keeping its comments, blank lines and order. parse copies the
 * text into one string and records each line as a start and a length; classify works out what a
 * line is each time it is asked, so no parsed tree has to be kept in step. Reads and writes both
 * look up their key with find. A write that changes something appends the new text to the storage,
 * points a line entry at it and sets the modified mark, and text() joins the lines again.
 */
#include "platform/text/ini_document.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <stdexcept>

namespace velantis {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool is_blank_char(char c) { return c == ' ' || c == '\t'; }

// Only spaces and tabs go; a carriage return left inside a line stays part of its text.
std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size() && is_blank_char(text[begin])) {
        ++begin;
    }
    std::size_t end = text.size();
    while (end > begin && is_blank_char(text[end - 1])) {
        --end;
    }
    return text.substr(begin, end - begin);
}

// Only A to Z change, whatever the locale, so letters outside ASCII match only byte for byte.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool same_name_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) {
            return false;
        }
    }
    return true;
}

namespace {

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::string joined(std::initializer_list<std::string_view> parts) {
    std::string result;
    for (std::string_view part : parts) {
        result.append(part);
    }
    return result;
}

bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// A value without one pair of enclosing quotes ("..." or '...', two characters at least).
std::string_view unquoted(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

// What follows the "=" of a key line: the value itself when the reader gives it back so, else
// the value in double quotes, which the reader takes off again.
std::string written_value(std::string_view value) {
    // Goes out bare only when the reader's trimming and unquoting both leave it alone. The value
    // 'a' with its own quotes is written as "'a'", and a leading space is kept inside the added
    // quotes.
    if (trim(value) == value && unquoted(value) == value) return std::string(value);
    return joined({"\"", value, "\""});
}

// Refuses names that find could not match again after writing, before the document is changed. An
// empty section name passes and is written as [].
void check_names(std::string_view section, std::string_view key) {
    if (has_line_break(section) || has_line_break(key)) {
        throw std::invalid_argument("A settings name cannot contain a line break");
    }
    // A key that begins like a comment or a header would not be a key line when read back.
    if (key.empty() || trim(key).size() != key.size() || key.find('=') != std::string_view::npos ||
        key.front() == ';' || key.front() == '#' || key.front() == '[') {
        throw std::invalid_argument("Not a usable settings key name: \"" + std::string(key) + "\"");
    }
    if (trim(section).size() != section.size() || section.find(']') != std::string_view::npos) {
        throw std::invalid_argument("Not a usable settings section name: \"" + std::string(section) + "\"");
    }
}

}  // namespace

std::optional<std::int32_t> parse_ini_integer(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    // $FFFFFFFF gives -1 and $80000000 gives -2147483648; a ninth significant digit gives nothing,
    // while leading zeros do no harm.
    if (text.front() == '$') {
        const std::string_view digits = text.substr(1);
        if (digits.empty()) {
            return std::nullopt;
        }
        std::uint64_t value = 0;
        for (char c : digits) {
            const int digit = hex_digit_value(c);
            if (digit < 0) {
                return std::nullopt;
            }
            value = value * 16 + static_cast<std::uint64_t>(digit);
            // Checked after each digit, so the 64-bit value never gets past 36 bits and cannot
            // wrap, however long the text is.
            if (value > 0xFFFFFFFFu) {
                return std::nullopt;
            }
        }
        // A 32-bit pattern: the upper half of the range stands for the negative numbers.
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    }
    bool negative = false;
    std::string_view digits = text;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) {
        return std::nullopt;
    }
    // The negative side reaches one further: -2147483648 is accepted, 2147483648 is not. The limit
    // is held in 64 bits, since that magnitude does not fit in a signed 32-bit number.
    const std::int64_t limit = negative ? -static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min())
                                        : std::numeric_limits<std::int32_t>::max();
    std::int64_t magnitude = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > limit) {
            return std::nullopt;
        }
    }
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

std::optional<bool> switch_value(std::string_view text) {
    text = trim(text);
    if (text.empty()) return std::nullopt;
    // The first character decides alone here, so 10 reads as true and 0.5 as false.
    if (text.front() == '1') return true;
    if (text.front() == '0') return false;
    // The words passed in must be lower case, as only the text is lowered. The length check comes
    // first to keep std::equal inside the word.
    const auto is = [text](std::string_view word) {
        return text.size() == word.size() &&
               std::equal(text.begin(), text.end(), word.begin(),
                          [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
    };
    if (is("true") || is("yes") || is("on")) return true;
    if (is("false") || is("no") || is("off")) return false;
    return std::nullopt;
}

IniDocument IniDocument::parse(std::string_view text) {
    IniDocument doc;
    // The mark is taken off here and remembered, or it would become part of the first line and
    // hide a section header there.
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        text.remove_prefix(kByteOrderMark.size());
        doc.byte_order_mark_ = true;
    }
    // Line ends are CR LF when every one is (a mixed text is taken as LF).
    bool any_break = false;
    bool every_break_crlf = true;
    for (std::size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1)) {
        any_break = true;
        if (at == 0 || text[at - 1] != '\r') {
            every_break_crlf = false;
            break;
        }
    }
    doc.crlf_ = any_break && every_break_crlf;
    doc.storage_.assign(text);
    doc.lines_.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);

    const char* const base = doc.storage_.data();
    const std::size_t size = doc.storage_.size();
    std::size_t start = 0;
    while (start < size) {
        const void* found = std::memchr(base + start, '\n', size - start);
        const std::size_t end =
            found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - base) : size;
        std::size_t length = end - start;
        // One carriage return goes even when the text counts as LF, so in a mixed text the line
        // "a" ending in CR LF is written back with LF.
        if (length > 0 && base[start + length - 1] == '\r') {
            --length;
        }
        // Offsets, unlike pointers, stay good when store() makes the storage grow or the document
        // is moved.
        doc.lines_.push_back(Line{start, length});
        start = end + 1;
    }
    return doc;
}

std::string_view IniDocument::line_text(const Line& line) const {
    return std::string_view(storage_).substr(line.start, line.length);
}

// The views in the result point into storage_, so they must be copied before store() is called,
// which may move it.
IniDocument::Classified IniDocument::classify(const Line& line) const {
    const std::string_view text = trim(line_text(line));
    Classified result;
    if (text.empty() || text.front() == ';' || text.front() == '#') {
        return result;
    }
    // A line opening with [ but without ] is neither section nor key, even with an = in it; text
    // after the ] is ignored.
    if (text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close != std::string_view::npos) {
            result.kind = Kind::Section;
            result.name = trim(text.substr(1, close - 1));
        }
        return result;
    }
    // Only the first = divides: "a = b = c" is the key a with the value "b = c".
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) {
        return result;
    }
    const std::string_view name = trim(text.substr(0, equals));
    if (name.empty()) {
        return result;
    }
    result.kind = Kind::Key;
    result.name = name;
    result.value = trim(text.substr(equals + 1));
    return result;
}

// Returns the first matching key in any block whose header has this name. Keys above the first
// header belong to no section and are not found. Without a match, section_found and last_key_line
// tell write_string where a new key goes.
IniDocument::KeyPosition IniDocument::find(std::string_view section, std::string_view key) const {
    KeyPosition position;
    bool in_section = false;
    bool in_first_block = false;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const Classified line = classify(lines_[i]);
        if (line.kind == Kind::Section) {
            in_section = same_name_ignoring_case(line.name, section);
            // Blocks of one name are searched as one section, but a new key goes into the first.
            // With the lines [a], x=1, [b], y=2, [a], z=3, a search for w in a leaves
            // last_key_line at 1, the x line.
            in_first_block = in_section && !position.section_found;
            if (in_first_block) {
                position.section_found = true;
                position.section_line = i;
                position.last_key_line = i;
            }
        } else if (line.kind == Kind::Key && in_section) {
            if (same_name_ignoring_case(line.name, key)) {
                position.key_line = i;
                return position;
            }
            if (in_first_block) {
                position.last_key_line = i;
            }
        }
    }
    return position;
}

// Only appends: the bytes of a replaced line stay in the storage, and text() leaves them out
// because it goes by lines_.
IniDocument::Line IniDocument::store(std::string_view text) {
    const Line line{storage_.size(), text.size()};
    storage_.append(text);
    return line;
}

std::optional<std::string> IniDocument::read_string(std::string_view section, std::string_view key) const {
    const KeyPosition position = find(section, key);
    if (!position.key_line) {
        return std::nullopt;
    }
    return std::string(unquoted(classify(lines_[*position.key_line]).value));
}

std::int32_t IniDocument::read_integer(std::string_view section, std::string_view key,
                                       std::int32_t fallback) const {
    const std::optional<std::string> text = read_string(section, key);
    if (!text) {
        return fallback;
    }
    return parse_ini_integer(*text).value_or(fallback);
}

bool IniDocument::read_switch(std::string_view section, std::string_view key, bool fallback) const {
    const std::optional<std::string> text = read_string(section, key);
    if (!text) return fallback;
    return switch_value(*text).value_or(fallback);
}

bool IniDocument::can_write_value(std::string_view value) { return !has_line_break(value); }

// Returns false for a value with a line break and throws for an unusable name, in both cases with
// nothing changed.
bool IniDocument::write_string(std::string_view section, std::string_view key, std::string_view value) {
    check_names(section, key);
    if (!can_write_value(value)) return false;
    const std::string written = written_value(value);
    const KeyPosition position = find(section, key);

    if (position.key_line) {
        Line& line = lines_[*position.key_line];
        // Keeps the spelling of the name found in the text but not the spacing: writing 6 to
        // volume over "Volume = 5" gives "Volume=6". joined copies the name before store() can
        // move the storage it points into.
        const std::string replacement = joined({classify(line).name, "=", written});
        if (line_text(line) != replacement) {
            line = store(replacement);
            modified_ = true;
        }
        return true;
    }

    const std::string key_line = joined({key, "=", written});
    if (position.section_found) {
        const Line added = store(key_line);
        // Goes after the last key, or under the header if there is none, so blank lines or
        // comments that end the block stay below it.
        lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(position.last_key_line + 1), added);
        modified_ = true;
        return true;
    }

    if (!lines_.empty() && !trim(line_text(lines_.back())).empty()) {
        lines_.push_back(store(""));
    }
    lines_.push_back(store(joined({"[", section, "]"})));
    lines_.push_back(store(key_line));
    modified_ = true;
    return true;
}

void IniDocument::write_integer(std::string_view section, std::string_view key, std::int32_t value) {
    // The result can be dropped, since a number's digits never hold a line break. An unusable name
    // still throws.
    write_string(section, key, std::to_string(value));
}

void IniDocument::write_switch(std::string_view section, std::string_view key, bool value) {
    write_string(section, key, value ? "1" : "0");
}

// Every line gets a break, the last one too, even when the text read had none there, so an
// unchanged document can differ from its source.
std::string IniDocument::text() const {
    std::size_t total = 0;
    for (const Line& line : lines_) {
        total += line.length + 1;
    }
    std::string result;
    result.reserve(total * (crlf_ ? 2 : 1) + kByteOrderMark.size());
    if (byte_order_mark_) result.append(kByteOrderMark);
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const std::string_view line = line_text(lines_[i]);
        // Reading drops a byte-order mark at the start and one carriage return
        // before each line feed: give back what it would drop, so that the
        // text reads as the same lines.
        if (i == 0 && !byte_order_mark_ && line.substr(0, kByteOrderMark.size()) == kByteOrderMark)
            result.append(kByteOrderMark);
        result.append(line);
        if (crlf_ || (!line.empty() && line.back() == '\r')) result.push_back('\r');
        result.push_back('\n');
    }
    return result;
}

}  // namespace velantis
