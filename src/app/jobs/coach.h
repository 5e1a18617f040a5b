// The agent coach: for each split that runs an agent, how full its context is and how often
// it compacted (from the agent's session transcript on disk), the repository's commit and the
// newest time of its instruction files; its settings in "agent-coach.ini"; the rules' events
// "after a compact", "after a commit" and "when the rules changed"; `coach SPLIT | file`.
// Main thread; a look reads at most the bytes added since the last plus the last 256 KiB.
// Entry points: coach_parse, coach_config_tick, coach_look, coach_apply, coach_tick,
// ctl_coach, coach_percent. Covered by src/app/ctl/test/coach_test.cpp and
// src/app/program/test/agent_splits_test.py.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ctl/server.h"
#include "src/app/port/split_state.h"

namespace app {

struct App;

// The file written when it is missing.
extern const std::string_view coach_default_file;
void coach_parse(Coach_Config& c, std::string_view text);
// At most every 2 s: the file written when missing, read again when its time changed.
void coach_config_tick(App& app);

// One look at a split's agent: what was known before, and what the look found.
struct Coach_Look {
    std::string home, folder, transcript;
    int64_t size = -1; // the transcript's size at the previous look; -1 none
    int64_t tokens = 0, compacts = 0, rules_time = 0;
    std::string head;
    bool million = false; // the agent runs with a context of a million tokens
};
void coach_look(Coach_Look& look);
// Applies a look to the split (events to the rules when the transcript stayed the same).
void coach_apply(App& app, Split_Ctl& sc, const Coach_Look& look);
// Once a frame: looks at every agent's split at most every 3 s, when the coach works.
void coach_tick(App& app);

// The context's fullness in percent, 0 to 100.
int64_t coach_percent(const Coach_Config& c, const Coach_Split& s);
ctl::Answer ctl_coach(App& app, const ctl::Words& words);

} // namespace app
