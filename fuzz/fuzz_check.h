// How the fuzz targets report a property that does not hold: a line on stderr that names it, then a
// trap, so that libFuzzer stops and keeps the input that broke it.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace velantis {

[[noreturn]] inline void fuzz_fail(std::string_view property, std::string_view detail = {}) {
    std::fprintf(stderr, "\nProperty failed: %.*s\n", static_cast<int>(property.size()), property.data());
    if (!detail.empty()) {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(detail.size()), detail.data());
    }
    __builtin_trap();
}

inline void fuzz_require(bool holds, std::string_view property) {
    if (!holds) {
        fuzz_fail(property);
    }
}

// The bytes of `text` with everything outside printable ASCII escaped, for failure reports.
inline std::string fuzz_quoted(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (byte >= 0x20 && byte < 0x7F) {
            out += c;
        } else {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    out += '"';
    return out;
}

}  // namespace velantis
