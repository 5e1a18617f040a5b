// The right-hand readouts of a split's status line: the memory the split's programs hold (summed
// over its process tree from the sampler's table, with its last 30 values and the growth test
// of the memory alarm), the computer-load meters, and how the line gives up room when the left
// text needs it. Files: splitmem.cpp. Covered by src/app/windows/test/splitmem_test.cpp and
// src/app/program/test/activity_ctl_test.py.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ctl/answer.h"
#include "render/ui/ui_draw.h"

namespace app {

struct App;
struct Window;
struct Pane;
struct Theme;
struct Split_Mem;
struct Activity_State;
struct Status_Colours;

// Brings the split's total up to date with the published table, at most once per table.
void add_up(App& app, Pane& p);
// The tree walk of add_up over one table (lock held): bytes and programs below `root`.
void tree_sum(const Activity_State& a, int64_t root, int64_t& bytes, int64_t& programs);
// One value into the history (oldest dropped), the newest last.
void mem_push(Split_Mem& m, uint64_t v);
// "%d MB" below 1 GiB, else "%.1f GB".
std::string mem_text(int64_t bytes);
// The memory alarm's test: 12 values or more, grown by 50 MiB and 20 %, four steps in five up.
bool mem_keeps_growing(const Split_Mem& m);
// `split-mem SPLIT [feed N...]` (the feed only in test mode).
ctl::Answer ctl_split_mem(App& app, Pane& p, const std::vector<std::string>& words);
// The standard number syntax, leniently: sign, base prefix, underscores; stops at a non-digit.
uint64_t feed_number(std::string_view w);

// What the line keeps when the left text needs room: the readouts go one at a time (memory,
// next item, meters), or all three at once when the program has ended and its words do not fit.
struct Status_Space {
    float bound = 0;                        // where the left text must end
    float w_mem = 0, w_soon = 0, w_met = 0; // what survived
    float meters_at = 0;
};
Status_Space status_space(float x, float label_w, float working_w, float lamp_x, float px8,
                          float px12, float w_mem, float w_soon, float w_met, bool ended);

// The meters' width on the focused split (0 when they are not shown).
float meters_width(App& app, Window& w, const Pane& p);
// The memory readout's width on the focused split (0 when it is not shown); brings its total
// up to date.
float split_mem_width(App& app, Window& w, Pane& p);
// Draws the split's meters and memory readout where the space left them (lamp_x, mid and
// base of its status line), and stores the meters' rectangle.
void status_readouts_draw(App& app, Window& w, render::UI_Batch& b, Pane& p,
                          const Status_Colours& c, float lamp_x, float mid, float base,
                          const Status_Space& sp);

} // namespace app
