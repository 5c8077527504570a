// The built program as a screen reader sees it: the program runs with its
// accessibility bridge on a session bus of the test's own (started by
// dbus-run-session, with the accessibility bus and its registry), real Tab
// and access keys go in through XTest, and what has the focus, its name, its
// role, its label and the colour picker's value are read back through
// AT-SPI, as a screen reader reads them.
//
// VELANTIS_PROGRAM names the built program file. DISPLAY must name an X server
// with the XTest extension and a window manager that maximises windows.
#include <atspi/atspi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/monotonic_clock.h"
#include "tests/support/program_driver.h"

// Only the XK_ key names: the input itself goes through XTest.
#include <X11/keysym.h>

#ifndef VELANTIS_PROGRAM
#error "VELANTIS_PROGRAM must name the built program file"
#endif

namespace velantis::testing {
namespace {

using namespace std::chrono_literals;

// An AT-SPI object held for the scope: every call that returns one gives a reference of its own.
struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using Accessible = std::unique_ptr<AtspiAccessible, Unref>;

std::string taken(gchar* text) {
    std::string result = text != nullptr ? text : "";
    g_free(text);
    return result;
}

std::string name_of(AtspiAccessible* object) { return taken(atspi_accessible_get_name(object, nullptr)); }

std::string role_of(AtspiAccessible* object) {
    return taken(atspi_accessible_get_role_name(object, nullptr));
}

bool has_state(AtspiAccessible* object, AtspiStateType state) {
    AtspiStateSet* states = atspi_accessible_get_state_set(object);
    const bool has = states != nullptr && atspi_state_set_contains(states, state);
    if (states != nullptr) g_object_unref(states);
    return has;
}

// The first object under `root` (itself included) that the condition takes,
// looking only into what is on screen: the pages behind the one in front are
// left out.
Accessible find_showing(AtspiAccessible* root, const std::function<bool(AtspiAccessible*)>& condition) {
    if (condition(root)) return Accessible(static_cast<AtspiAccessible*>(g_object_ref(root)));
    const int count = atspi_accessible_get_child_count(root, nullptr);
    for (int i = 0; i < count; ++i) {
        Accessible child(atspi_accessible_get_child_at_index(root, i, nullptr));
        if (!child || !has_state(child.get(), ATSPI_STATE_SHOWING)) continue;
        if (Accessible found = find_showing(child.get(), condition)) return found;
    }
    return nullptr;
}

void each_showing(AtspiAccessible* root, const std::function<void(AtspiAccessible*)>& visit) {
    find_showing(root, [&visit](AtspiAccessible* object) {
        visit(object);
        return false;
    });
}

// The names of the objects an object is labelled by.
std::vector<std::string> labels_of(AtspiAccessible* object) {
    std::vector<std::string> names;
    GArray* relations = atspi_accessible_get_relation_set(object, nullptr);
    if (relations == nullptr) return names;
    for (guint i = 0; i < relations->len; ++i) {
        AtspiRelation* relation = g_array_index(relations, AtspiRelation*, i);
        if (atspi_relation_get_relation_type(relation) == ATSPI_RELATION_LABELLED_BY) {
            for (gint t = 0; t < atspi_relation_get_n_targets(relation); ++t) {
                Accessible target(atspi_relation_get_target(relation, t));
                if (target) names.push_back(name_of(target.get()));
            }
        }
        g_object_unref(relation);
    }
    g_array_free(relations, TRUE);
    return names;
}

std::string text_of(AtspiAccessible* object) {
    AtspiText* text = atspi_accessible_get_text_iface(object);
    if (text == nullptr) return "(no text)";
    std::string content = taken(atspi_text_get_text(text, 0, -1, nullptr));
    g_object_unref(text);
    return content;
}

struct ValueRead {
    double current = -1;
    double minimum = -1;
    double maximum = -1;
    double increment = -1;
    std::string text;
};

std::optional<ValueRead> value_of(AtspiAccessible* object) {
    AtspiValue* value = atspi_accessible_get_value_iface(object);
    if (value == nullptr) return std::nullopt;
    ValueRead read{
        atspi_value_get_current_value(value, nullptr), atspi_value_get_minimum_value(value, nullptr),
        atspi_value_get_maximum_value(value, nullptr), atspi_value_get_minimum_increment(value, nullptr),
        taken(atspi_value_get_text(value, nullptr))};
    g_object_unref(value);
    return read;
}

// What a control is to a screen reader.
struct Control {
    std::string name;
    std::string role;
    std::string label;  // the name of what it is labelled by; empty: no label expected
};

std::ostream& operator<<(std::ostream& out, const Control& control) {
    return out << '"' << control.name << "\" (" << control.role << ")";
}

class ScreenReader : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_EQ(atspi_init(), 0) << "AT-SPI could not start"; }

    void SetUp() override {
        // The program's bridge goes to the accessibility bus of this session.
        unsetenv("NO_AT_BRIDGE");
        ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr)
            << "run the test in a session bus of its own (dbus-run-session)";
        driver_ = std::make_unique<ProgramDriver>(VELANTIS_PROGRAM, "a11y");
        driver_->start();
        app_ = wait_for_application();
        ASSERT_TRUE(app_) << "the program never showed on the accessibility bus";
    }
    void TearDown() override {
        app_.reset();
        // A clean end: under the sanitizers a leak report would end it otherwise.
        if (driver_ && driver_->running()) {
            EXPECT_EQ(driver_->close(), 0) << driver_->log();
        }
    }

    Accessible wait_for_application() {
        const Micros deadline = now_us() + 20'000'000;
        while (now_us() < deadline) {
            Accessible desktop(atspi_get_desktop(0));
            const int count = desktop ? atspi_accessible_get_child_count(desktop.get(), nullptr) : 0;
            for (int i = 0; i < count; ++i) {
                Accessible app(atspi_accessible_get_child_at_index(desktop.get(), i, nullptr));
                if (app &&
                    atspi_accessible_get_process_id(app.get(), nullptr) == static_cast<guint>(driver_->pid()))
                    return app;
            }
            g_main_context_iteration(nullptr, FALSE);
        }
        return nullptr;
    }

    // Asks until the condition holds or the time is up; what the last asking saw is kept.
    Accessible wait_for(const std::function<bool(AtspiAccessible*)>& condition,
                        Micros timeout_us = 5'000'000) {
        const Micros deadline = now_us() + timeout_us;
        do {
            if (Accessible found = find_showing(app_.get(), condition)) return found;
            g_main_context_iteration(nullptr, FALSE);
        } while (now_us() < deadline);
        return nullptr;
    }

    // Asks until the condition holds or the time is up.
    static bool poll_until(const std::function<bool()>& condition, Micros timeout_us = 5'000'000) {
        const Micros deadline = now_us() + timeout_us;
        do {
            if (condition()) return true;
            g_main_context_iteration(nullptr, FALSE);
        } while (now_us() < deadline);
        return false;
    }

    Accessible focused() {
        return find_showing(app_.get(),
                            [](AtspiAccessible* object) { return has_state(object, ATSPI_STATE_FOCUSED); });
    }

    // Waits until the focus is on the control, and says what has it otherwise.
    ::testing::AssertionResult focus_reaches(const Control& control) {
        Accessible found = wait_for([&control](AtspiAccessible* object) {
            return has_state(object, ATSPI_STATE_FOCUSED) && name_of(object) == control.name &&
                   role_of(object) == control.role;
        });
        if (found) return ::testing::AssertionSuccess();
        Accessible now = focused();
        return ::testing::AssertionFailure()
               << "wanted the focus on " << control << ", it is on "
               << (now ? Control{name_of(now.get()), role_of(now.get()), ""} : Control{"nothing", "-", ""});
    }

    Accessible find_named(const std::string& name, const std::string& role) {
        return wait_for(
            [&](AtspiAccessible* object) { return name_of(object) == name && role_of(object) == role; });
    }

    void key(unsigned long keysym, unsigned long modifier = 0) {
        driver_->input().tap_key(keysym, modifier);
        driver_->input().sync();
    }

    std::unique_ptr<ProgramDriver> driver_;
    Accessible app_;
};

const std::vector<Control> kOptionsPageInTabOrder = {
    {"Random delay from", "text", "from"},
    {"Random delay to", "text", "to"},
    {"Number of measurements", "text", "Number of measurements"},
    {"Auto view data table after the experiment", "check box", ""},
    {"Show instructions", "check box", ""},
    {"Show fixation point", "check box", ""},
    {"Show virtual mouse buttons", "check box", ""},
    {"Choose…", "push button", ""},
    {"Stimulus color", "color chooser", "Stimulus color"},
    {"Stimulus color, hex or name", "text", "Hex or name"},
};

// Tab from the page's tab into the page and through every control, in the
// order of the page (down the left column, then down the right one); each is
// named and labelled, and Shift+Tab goes back the same way.
TEST_F(ScreenReader, TabWalksTheOptionsPageInItsOrderAndEveryControlIsNamed) {
    driver_->show_page(Page::Options);
    driver_->focus_main_window();
    // The click on the tab leaves the focus on the tab strip.
    ASSERT_TRUE(focus_reaches({"", "page tab list", ""}));
    for (const Control& control : kOptionsPageInTabOrder) {
        key(XK_Tab);
        ASSERT_TRUE(focus_reaches(control));
        Accessible object = focused();
        ASSERT_TRUE(object);
        if (!control.label.empty()) {
            EXPECT_EQ(labels_of(object.get()), std::vector<std::string>{control.label}) << control;
        }
    }
    for (auto back = kOptionsPageInTabOrder.rbegin() + 1; back != kOptionsPageInTabOrder.rend(); ++back) {
        key(XK_Tab, XK_Shift_L);
        ASSERT_TRUE(focus_reaches(*back));
    }
}

// Alt and a caption's letter focus its control; the words a screen reader
// reads carry no mark of the access key.
TEST_F(ScreenReader, AccessKeysFocusTheirControlsAndNoNameShowsTheMark) {
    driver_->show_page(Page::Options);
    driver_->focus_main_window();
    struct KeyCase {
        unsigned long letter;
        Control control;
    };
    const std::vector<KeyCase> cases = {
        {XK_n, kOptionsPageInTabOrder[2]}, {XK_s, kOptionsPageInTabOrder[8]},
        {XK_h, kOptionsPageInTabOrder[9]}, {XK_f, kOptionsPageInTabOrder[0]},
        {XK_v, kOptionsPageInTabOrder[6]},
    };
    for (const KeyCase& c : cases) {
        key(c.letter, XK_Alt_L);
        EXPECT_TRUE(focus_reaches(c.control));
    }
    // Alt+V also toggled the switch it focused.
    Accessible switch_object = find_named("Show virtual mouse buttons", "check box");
    ASSERT_TRUE(switch_object);
    EXPECT_TRUE(has_state(switch_object.get(), ATSPI_STATE_CHECKED));

    driver_->show_page(Page::Data);
    const std::vector<Control> data_page = {
        {"Start new measurement", "push button", ""},
        {"Copy data to clipboard", "push button", ""},
        {"Open data folder", "push button", ""},
        {"Participant", "text", "Participant"},
    };
    for (const Control& control : data_page) {
        Accessible object = find_named(control.name, control.role);
        ASSERT_TRUE(object) << control << " is not on the Data page";
        if (!control.label.empty()) {
            EXPECT_EQ(labels_of(object.get()), std::vector<std::string>{control.label});
        }
    }
    std::vector<std::string> marked;
    each_showing(app_.get(), [&marked](AtspiAccessible* object) {
        const std::string name = name_of(object);
        if (name.find('_') != std::string::npos) marked.push_back(name);
    });
    EXPECT_TRUE(marked.empty()) << marked.front();
}

// The colour picker as a value: read, set from outside, and stepped by keys;
// the field beside it follows.
TEST_F(ScreenReader, TheColourPickerIsAValueThatCanBeReadAndSet) {
    driver_->show_page(Page::Options);
    driver_->focus_main_window();
    key(XK_s, XK_Alt_L);
    ASSERT_TRUE(focus_reaches(kOptionsPageInTabOrder[8]));
    Accessible picker = focused();
    Accessible field = find_named("Stimulus color, hex or name", "text");
    ASSERT_TRUE(picker && field);

    std::optional<ValueRead> value = value_of(picker.get());
    ASSERT_TRUE(value) << "the picker has no value interface";
    EXPECT_EQ(value->minimum, 0);
    EXPECT_EQ(value->maximum, 0xFFFFFF);
    EXPECT_EQ(value->increment, 1);

    AtspiValue* setter = atspi_accessible_get_value_iface(picker.get());
    ASSERT_NE(setter, nullptr);
    EXPECT_TRUE(atspi_value_set_current_value(setter, 0x1F5FBF, nullptr));
    g_object_unref(setter);
    const auto value_text = [&picker] {
        const std::optional<ValueRead> now = value_of(picker.get());
        return now ? now->text : std::string("(no value)");
    };
    EXPECT_TRUE(poll_until([&] {
        return value_text() == "hue 216\u00B0, saturation 72 %, lightness 44 %, #1F5FBF" &&
               text_of(field.get()) == "#1F5FBF";
    })) << value_text()
        << " / " << text_of(field.get());
    EXPECT_EQ(value_of(picker.get())->current, 0x1F5FBF);

    // Page Down: 15 degrees further round; Up: one percent lighter.
    key(XK_Page_Down);
    key(XK_Up);
    EXPECT_TRUE(poll_until([&] {
        const std::string now = value_text();
        return now.rfind("hue 231\u00B0, saturation 72 %, lightness 45 %, #", 0) == 0 &&
               text_of(field.get()) == now.substr(now.size() - 7);
    })) << value_text()
        << " / " << text_of(field.get());
}

}  // namespace
}  // namespace velantis::testing
