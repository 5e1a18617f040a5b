// A split's alarm going off: the bell, a text in the output, output starting again after a
// quiet spell, the command finishing and the memory that keeps growing; a notice once per ring
// and a line over the split until the person's next key or press (or `alarm SPLIT stop`).
// Entry points: alarm_fire, alarms_tick, alarm_done, alarms_memory_check, alarm_status,
// alarm_row_text. Covered by
// src/app/cards/test/alarms_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ctl/answer.h"

namespace term {
struct Cell;
struct Grapheme_Pool;
struct Snapshot;
} // namespace term

namespace app {

struct App;
struct Pane;

// The trigger bits of a split's alarm (Pane::alarm_kinds), bit numbers.
enum class Alarm_Trigger : uint8_t {
    Bell = 0,
    Match = 1,
    Quiet = 2,
    Wake = 3,
    Done = 4,
    Exit = 5,
    Memory = 6
};

// "bell", "match", "quiet", "wake", "done", "exit", "memory".
std::string_view alarm_kind_name(Alarm_Trigger kind);
// What rang, as the status line says it after "Alarm: " ("the bell rang" ... "its memory keeps
// growing").
std::string_view alarm_reason_text(Alarm_Trigger kind);
// Rings the split's alarm when that trigger is set and it is not snoozed; the first ring of a
// spell posts the notice "An alarm went off".
void alarm_fire(App& app, Pane& p, Alarm_Trigger kind);
// Once a frame for every split, shown or not (its screen brought up to date from its session):
// the program's end, the bell, the match text in new lines, output after 5 s of quiet, and
// the alarm's quiet spell. `now` is monotonic nanoseconds.
void alarms_tick(App& app, Pane& p, int64_t now);
// The screen's part of it: the bell, the match and new output (which re-arms the quiet watch).
void alarms_screen(App& app, Pane& p, const term::Snapshot& snap, int64_t now);
// A command of the split finished.
void alarm_done(App& app, Pane& p);
// Once a frame: every split whose alarm watches its memory has its total brought up to date,
// and rings when the memory keeps growing (twelve fresh values are then needed again).
void alarms_memory_check(App& app);
// The window menu's alarm choices on a split (nothing without one). The kind's bit flipped;
// when none is left, the match text and the snooze go with it.
void alarm_toggle(Pane* p, Alarm_Trigger kind);
// The quiet-output alarm armed with that time, or disarmed when armed with it already.
void alarm_quiet_toggle(Pane* p, int64_t seconds);
// The ringing stopped and its line over the split taken away; the alarm stays set.
void alarm_stop(Pane* p);
// No ring for that many minutes; a ring under way stops.
void alarm_snooze(Pane* p, int64_t minutes);
// `alarm SPLIT --bell | --match TEXT | --quiet SECONDS | --wake | --done | --exit | --memory`,
// `alarm SPLIT stop`, `alarm SPLIT snooze MINUTES`, `alarm SPLIT status`.
ctl::Answer alarm_status(App& app, Pane& p, const ctl::Words& words);
// A row's text as the match sees it: spaces for empty cells, wide characters once, lower case.
std::string alarm_row_text(const term::Cell* row, int64_t cols, const term::Grapheme_Pool* pool);

} // namespace app
