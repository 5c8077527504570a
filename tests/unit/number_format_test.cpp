/*
 * Checks the text and rounding of numbers at their edges: a general format, rounding to three
 * decimals, and a fixed number of decimals with the inputs it refuses. The locale is state of the
 * whole process, so the first test, which sets it directly, puts the C locale back before it ends.
 */
#include "platform/text/number_format.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <limits>
#include <locale>
#include <stdexcept>
#include <string>

#include "tests/unit/comma_locale.h"

namespace velantis {
namespace {

TEST(NumberFormat, GeneralFormatWithAPointUnderAnyLocale) {
    // A comma locale must not change the text; the test machine has it generated.
    const char* previous = std::setlocale(LC_ALL, nullptr);
    // Copied before the next setlocale call, which may overwrite the string that the returned
    // pointer refers to.
    const std::string saved = previous ? previous : "C";
    const bool comma_locale = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    // Not an ASSERT: a missing locale fails the test, yet the cases still run and the restoring
    // lines at the end are reached.
    EXPECT_TRUE(comma_locale) << "the de_DE.UTF-8 locale is not installed";
    // Constructing a named locale throws when it is not installed, hence the guard.
    if (comma_locale) std::locale::global(std::locale("de_DE.UTF-8"));
    struct Case {
        double value;
        const char* text;
    };
    // 1234567.125 has more digits than the six printf's %g keeps by default, and 100000 would be
    // 1e+05 in a shortest-form conversion.
    for (const Case c : {Case{253, "253"}, Case{250.5, "250.5"}, Case{0, "0"}, Case{-0.0, "0"},
                         Case{0.001, "0.001"}, Case{1234567.125, "1234567.125"}, Case{100000, "100000"}}) {
        EXPECT_EQ(format_time(c.value), c.text);
    }
    // This also sets the C locale to "C", so the saved one must be restored after it.
    std::locale::global(std::locale::classic());
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(NumberFormat, RoundsToThreeDecimals) {
    struct Case {
        long double in;
        double out;
    };
    // In thousandths, 250.1236 is 250123.6 and goes up to 250124, while 0.00049 is 0.49 and goes
    // to zero.
    for (const Case c : {Case{250.1234L, 250.123}, Case{250.1236L, 250.124}, Case{0.00049L, 0.0},
                         Case{0.0016L, 0.002}, Case{-3.0004L, -3.0}, Case{12.0L, 12.0}}) {
        EXPECT_DOUBLE_EQ(round_to_three_decimals(c.in), c.out) << static_cast<double>(c.in);
    }
    EXPECT_EQ(format_time(microseconds_to_milliseconds(253'123)), "253.123");
    EXPECT_EQ(format_time(microseconds_to_milliseconds(1)), "0.001");
}

TEST(NumberFormat, FixedDecimalsWithAPointUnderAnyLocale) {
    const CommaLocale comma;
    EXPECT_TRUE(comma.active()) << "the de_DE.UTF-8 locale is not installed";
    struct Case {
        double value;
        int decimals;
        const char* text;
    };
    // Rounding follows the exact binary value: -1.25 is a true tie and goes to the even -1.2, but
    // -0.05 is stored slightly beyond the tie and gives -0.1.
    for (const Case c : {
             Case{59.84, 1, "59.8"},
             Case{59.85, 1, "59.9"},  // just above the tie as a double
             Case{0.125, 2, "0.12"},  // an exact tie goes to the even digit
             Case{0.375, 2, "0.38"},
             Case{2.5, 0, "2"},
             Case{3.5, 0, "4"},
             Case{0.0005, 3, "0.001"},  // just above the tie as a double
             Case{59.84, 0, "60"},
             Case{60, 1, "60.0"},
             Case{0, 0, "0"},
             Case{0, 3, "0.000"},
             Case{-0.0, 2, "0.00"},
             Case{-0.04, 1, "0.0"},  // rounds to zero: no minus
             Case{-0.05, 1, "-0.1"},
             Case{-1.25, 1, "-1.2"},
             Case{-987654.5, 0, "-987654"},
             Case{1234567.891, 2, "1234567.89"},
             Case{1e15, 1, "1000000000000000.0"},
             Case{1e22, 0, "10000000000000000000000"},
             Case{1.0 / 3.0, 20, "0.33333333333333331483"},
         }) {
        EXPECT_EQ(format_fixed(c.value, c.decimals), c.text) << c.value << " with " << c.decimals;
    }
    const std::string largest = format_fixed(DBL_MAX, 2);
    // DBL_MAX is about 1.8e308, so 309 digits come before the point, then the point and two
    // decimals.
    EXPECT_EQ(largest.size(), 309u + 3u);
    EXPECT_EQ(largest.substr(0, 17), "17976931348623157");
    EXPECT_EQ(largest.substr(309), ".00");
    // A minus and 309 digits; with no decimals there is no point either.
    EXPECT_EQ(format_fixed(-DBL_MAX, 0).size(), 310u);
}

TEST(NumberFormat, FixedDecimalsRefuseWhatCannotBeWritten) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        int decimals;
    };
    // Each case breaks one condition only: a value that is not finite, or a count one step outside
    // 0 to kMaxFixedDecimals.
    for (const Case c : {Case{nan, 1}, Case{infinity, 1}, Case{-infinity, 0}, Case{1.5, -1},
                         Case{1.5, kMaxFixedDecimals + 1}}) {
        EXPECT_THROW((void)format_fixed(c.value, c.decimals), std::invalid_argument)
            << c.value << " with " << c.decimals;
    }
    // The upper limit itself is accepted, padded with zeros.
    EXPECT_EQ(format_fixed(1.5, kMaxFixedDecimals), "1.50000000000000000000");
}

}  // namespace
}  // namespace velantis
