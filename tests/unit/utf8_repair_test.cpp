#include "platform/text/utf8_repair.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velantis {
namespace {

TEST(Utf8Repair, ReplacesEachByteThatIsNoUtf8) {
    struct Case {
        std::string name;
        std::string shown;
    };
    const std::string r = "\xEF\xBF\xBD";  // U+FFFD
    const std::vector<Case> cases = {
        {"/home/lab/velantis.ini", "/home/lab/velantis.ini"},
        {"/home/l\xC3\xA4"
         "b/\xE2\x82\xAC/\xF0\x9F\x99\x82",
         "/home/l\xC3\xA4"
         "b/\xE2\x82\xAC/\xF0\x9F\x99\x82"},
        {"/tmp/caf\xE9/x", "/tmp/caf" + r + "/x"},  // Latin-1 e acute
        {"/tmp/\xFF\xFE/x", "/tmp/" + r + r + "/x"},
        {"a\x80"
         "b",
         "a" + r + "b"},                      // a stray continuation byte
        {"a\xC3", "a" + r},                   // cut at the end
        {"\xC0\xAF", r + r},                  // an overlong slash
        {"\xED\xA0\x80", r + r + r},          // a surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},  // past U+10FFFF
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(utf8_repaired(c.name), c.shown) << c.name;
}

}  // namespace
}  // namespace velantis
