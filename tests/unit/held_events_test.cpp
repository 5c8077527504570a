/*
 * Checks that button events wait in line while a timing event's outcome is open, and that they
 * leave in the order they came. A case is a script of steps played on one HeldEvents, so what a
 * step expects depends on the steps before it. hold() takes a new event and tells whether it was
 * kept, and replay() passes on held events through a callback. Both ask the display timing through
 * another callback, which the test answers from the script, so the number of questions is checked
 * along with the events.
 */
#include "app/experiment/held_events.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace velantis {
namespace {

using Effect = TimingEventEffect;

// Events named by their moment, which tells them apart in a case.
constexpr ButtonEvent left_release(MonoTime at) { return {false, MouseButton::Left, at}; }
// Left is the button that asks the timing in these cases; the right and middle events below wait
// only behind something already held.
constexpr ButtonEvent left_press(MonoTime at) { return {true, MouseButton::Left, at}; }
constexpr ButtonEvent right_press(MonoTime at) { return {true, MouseButton::Right, at}; }
constexpr ButtonEvent middle_release(MonoTime at) { return {false, MouseButton::Middle, at}; }

// One step of a case: an event comes (or, without one, the report came and
// the held events are replayed); the display timing answers each question
// with the next of `answers`; `applied` are the moments of the events the
// step applies, in order.
struct Step {
    std::optional<ButtonEvent> event;
    // Must be used up exactly: a question too many or an answer left over fails the step, so an
    // empty list says the timing must not be asked.
    std::vector<Effect> answers;
    // Stays empty for an event that is held; its moment appears in the later replay step that lets
    // it go.
    std::vector<MonoTime> applied;
};

struct Case {
    const char* what;
    std::vector<Step> steps;
    bool held_at_end;
};

const std::vector<Case>& cases() {
    // In the case with four events, left_release(1) meets AwaitingReport and starts the line, so
    // 2, 3 and 4 join it without a question. The replay then asks twice, for the left events 1 and
    // 3, and applies 1, 2, 3, 4.
    static const std::vector<Case> all = {
        {"other buttons never ask the timing and go on at once",
         {{right_press(1), {}, {1}}, {middle_release(2), {}, {2}}},
         false},
        {"the timing button goes on when nothing is awaited or the disc was taken back",
         {{left_press(1), {Effect::None}, {1}}, {left_release(2), {Effect::Withdrawn}, {2}}},
         false},
        {"a release too late to take the disc back waits for the report",
         {{left_release(1), {Effect::AwaitingReport}, {}}, {std::nullopt, {Effect::None}, {1}}},
         false},
        {"behind a held event every event waits without asking, and all go on in their order",
         {{left_release(1), {Effect::AwaitingReport}, {}},
          {right_press(2), {}, {}},
          {left_press(3), {}, {}},
          {right_press(4), {}, {}},
          {std::nullopt, {Effect::None, Effect::None}, {1, 2, 3, 4}}},
         false},
        {"a replay before the report leaves the line as it is",
         {{left_release(1), {Effect::AwaitingReport}, {}},
          {right_press(2), {}, {}},
          {std::nullopt, {Effect::AwaitingReport}, {}},
          {std::nullopt, {Effect::None}, {1, 2}}},
         false},
        {"a replay stops at a later timing event that must still wait",
         {{left_release(1), {Effect::AwaitingReport}, {}},
          {right_press(2), {}, {}},
          {left_press(3), {}, {}},
          {std::nullopt, {Effect::None, Effect::AwaitingReport}, {1, 2}},
          {middle_release(4), {}, {}}},
         true},
        {"once the line is empty, events go on at once again",
         {{left_release(1), {Effect::AwaitingReport}, {}},
          {std::nullopt, {Effect::None}, {1}},
          {right_press(2), {}, {2}},
          {left_press(3), {Effect::None}, {3}}},
         false},
        {"a replay with nothing held asks nothing", {{std::nullopt, {}, {}}}, false},
    };
    return all;
}

TEST(HeldEvents, WaitForTheReportAndGoOnInTheirOrder) {
    for (const Case& c : cases()) {
        HeldEvents held;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            const std::string where = std::string(c.what) + ", step " + std::to_string(i + 1);
            // A copy, because the callback takes answers off the front while the cases are const.
            std::deque<Effect> answers(step.answers.begin(), step.answers.end());
            int unexpected_questions = 0;
            const auto ask = [&]() {
                if (answers.empty()) {
                    // Counted and answered with None so that the step can finish; the check below
                    // then reports it with the step's name.
                    ++unexpected_questions;
                    return Effect::None;
                }
                const Effect answer = answers.front();
                answers.pop_front();
                return answer;
            };
            std::vector<MonoTime> applied;
            const auto apply = [&](const ButtonEvent& event) { applied.push_back(event.at); };
            if (step.event) {
                // False leaves the event with the caller, who applies it at once. After true it
                // must not be applied here, or the replay would apply it a second time.
                if (!held.hold(*step.event, ask)) apply(*step.event);
            } else {
                held.replay(ask, apply);
            }
            EXPECT_EQ(applied, step.applied) << where;
            EXPECT_EQ(unexpected_questions, 0) << where << ": the timing was asked more than it should be";
            EXPECT_TRUE(answers.empty()) << where << ": the timing was asked less than it should be";
        }
        EXPECT_EQ(held.empty(), !c.held_at_end) << c.what;
    }
}

// The events applied are the ones that came, field for field.
TEST(HeldEvents, ReplaysTheEventsAsTheyCame) {
    HeldEvents held;
    // The three vary in direction, button and moment. The table above compares moments only, so a
    // changed button would pass there but not here.
    const std::vector<ButtonEvent> came = {
        left_release(10), right_press(20), {false, MouseButton::Right, 30}};
    bool first = true;
    for (const ButtonEvent& event : came) {
        EXPECT_TRUE(held.hold(event, [&first] {
            // Only the first question gets AwaitingReport, which is enough to hold all three: the
            // right-button events wait because the line is no longer empty.
            const bool awaited = first;
            first = false;
            return awaited ? Effect::AwaitingReport : Effect::None;
        }));
    }
    std::vector<ButtonEvent> applied;
    held.replay([] { return Effect::None; }, [&](const ButtonEvent& event) { applied.push_back(event); });
    EXPECT_EQ(applied, came);
    EXPECT_TRUE(held.empty());
}

}  // namespace
}  // namespace velantis
