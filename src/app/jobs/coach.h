// The agent coach: for each split that runs an agent, how full its context is and how often
// it compacted (from the agent's session transcript on disk), the repository's commit and the
// newest time of its instruction files; its settings in "agent-coach.ini"; the rules' events
// "after a compact", "after a commit" and "when the rules changed"; `coach SPLIT | file`.
// Main thread, but each look, which reads on a short-lived thread of its own at most the bytes
// added since the last plus the last 256 KiB.
// Entry points: coach_parse, coach_config_tick, coach_look, coach_apply, coach_tick,
// ctl_coach, coach_percent. Covered by src/app/ctl/test/coach_test.cpp and
// src/app/program/test/agent_splits_test.py.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ctl/answer.h"
#include "src/app/port/split_state.h"

namespace app {

struct App;

// The file written when it is missing.
extern const std::string_view coach_default_file;
void coach_parse(Coach_Config& c, std::string_view text);
// At most every 2 s: the file written when missing, read again when its time changed.
void coach_config_tick(App& app);

// The look's disk reading (any thread): the transcript, the repository and the files.
void coach_look(Coach_Look& look);
// Applies a look to the split (events to the rules when the transcript stayed the same).
void coach_apply(App& app, Split_Ctl& sc, const Coach_Look& look);
// Whether the coach works: its setting is on, or an enabled rule of the kind event or context
// waits for its findings while the rules run.
bool coach_works(const App& app);
// Once a frame, when the coach works: the finished looks applied to their splits, and a new
// look on a thread of its own for every agent's split, at most every 3 s and one at a time.
void coach_tick(App& app);

// The context's fullness in percent, 0 to 100.
int64_t coach_percent(const Coach_Config& c, const Coach_Split& s);
ctl::Answer ctl_coach(App& app, const ctl::Words& words);

} // namespace app
