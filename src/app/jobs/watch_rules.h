// Watch rules left on splits over the control port: a line matching a rule's pattern on the
// split's screen is answered by typing, by running a command, or by telling the person. The
// commands that make, list and remove rules and the check every frame runs, on the main thread.
// Entry points: ctl_rules_switch, ctl_rule_add, ctl_rule_list, ctl_rule_remove, rules_tick,
// rules_check. Covered by src/app/ctl/test/exec_test.cpp and
// src/app/program/test/ctl_window_test.py.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ctl/answer.h"
#include "src/app/port/split_state.h"

namespace app {

struct App;
struct Pane;

// The pattern of the preset "proceed": the confirmation questions of AI agents and y/n asks.
inline constexpr std::string_view proceed_pattern =
    "Do you want to (proceed|make this edit|create|run|allow)|Would you like to proceed|"
    "\\(y/n\\)|\\[y/N\\]|\\[Y/n\\]";
// Rules look at this many lines from the bottom of the screen.
inline constexpr size_t rules_lines = 12;
// Rules keep still while the person typed within this time.
inline constexpr int64_t rules_quiet_ns = 1'000'000'000;

// `rules [on|off]`.
ctl::Answer ctl_rules_switch(Ctl_Splits& all, const ctl::Words& words);
// `rule-add SPLIT (--when RE | --word TEXT | --preset proceed) (--answer TEXT [--enter] |
// --run CMD | --notify TEXT) [--times N]`.
ctl::Answer ctl_rule_add(Ctl_Splits& all, int64_t split, const ctl::Words& words);
ctl::Answer ctl_rule_list(Ctl_Splits& all, int64_t split);
ctl::Answer ctl_rule_remove(Ctl_Splits& all, int64_t split, const ctl::Words& words);

// What one rule does when it acts.
enum class Rule_Act : uint8_t { Answer, Run, Notify };
struct Rule_Fired {
    size_t rule = 0; // index in the split's list
    Rule_Act act = Rule_Act::Answer;
    std::string line;
};
// The check on the screen's text: the rules that act now, each at most once, with their
// memory of the line they acted on brought up to date.
std::vector<Rule_Fired> rules_check(std::vector<Ctl_Rule>& rules, std::string_view screen);

// Every split's rules against its screen, unless the person typed within the last second.
void rules_tick(App& app);

} // namespace app
