#include "platform/number_format.h"

#include <gtest/gtest.h>

#include <clocale>
#include <locale>

namespace velantis {
namespace {

TEST(NumberFormat, GeneralFormatWithAPointUnderAnyLocale) {
    // A comma locale must not change the text; the test machine has it generated.
    const char* previous = std::setlocale(LC_ALL, nullptr);
    const std::string saved = previous ? previous : "C";
    const bool comma_locale = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    EXPECT_TRUE(comma_locale) << "the de_DE.UTF-8 locale is not installed";
    if (comma_locale) std::locale::global(std::locale("de_DE.UTF-8"));
    struct Case {
        double value;
        const char* text;
    };
    for (const Case c : {Case{253, "253"}, Case{250.5, "250.5"}, Case{0, "0"}, Case{-0.0, "0"},
                         Case{0.001, "0.001"}, Case{1234567.125, "1234567.125"}, Case{100000, "100000"}}) {
        EXPECT_EQ(format_time(c.value), c.text);
    }
    std::locale::global(std::locale::classic());
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(NumberFormat, RoundsToThreeDecimals) {
    struct Case {
        long double in;
        double out;
    };
    for (const Case c : {Case{250.1234L, 250.123}, Case{250.1236L, 250.124}, Case{0.00049L, 0.0},
                         Case{0.0016L, 0.002}, Case{-3.0004L, -3.0}, Case{12.0L, 12.0}}) {
        EXPECT_DOUBLE_EQ(round_to_three_decimals(c.in), c.out) << static_cast<double>(c.in);
    }
    EXPECT_EQ(format_time(microseconds_to_milliseconds(253'123)), "253.123");
    EXPECT_EQ(format_time(microseconds_to_milliseconds(1)), "0.001");
}

}  // namespace
}  // namespace velantis
