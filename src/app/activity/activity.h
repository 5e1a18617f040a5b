// The activity feature: the sampler thread and the record it shares with the main thread, the
// end and priority actions it carries out (each only after the process's start time checked
// out), the Activity card's rows (filter, folding, grouping, sort, selection) and the load
// meters' texts. Files: activity.cpp (thread, actions), view.cpp (rows, selection, presses),
// meters.cpp (texts). Covered by src/app/activity/test/activity_test.cpp and
// src/app/program/test/activity_ctl_test.py.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "src/sysmon/sysmon.h"
#include "touchscroll/touchscroll.h"

namespace app {

struct App;
struct Setting_Vars;

enum class Act_Op_Kind : int64_t { End = 0, Force = 1, Renice = 2 };
enum class Act_Confirm : uint8_t { None = 0, End, Force };
inline constexpr std::string_view confirm_names[3] = {"None", "End", "Force"};

struct Act_Target {
    int64_t pid = 0;
    int64_t started = 0; // 0: not checked
};

struct Act_Op {
    Act_Op_Kind kind = Act_Op_Kind::End;
    int64_t nice = 0;
    std::vector<Act_Target> targets;
    std::string label;
};

// One row of the card's table: one process, or every process of one program.
struct Act_Row {
    std::string_view name; // into the published rows (valid under the lock until a rebuild)
    int64_t pid = 0;       // 0: a row folding several processes
    int64_t count = 1;
    int64_t threads = 0;
    int64_t nice = 0;
    bool nice_ok = false;
    float cpu = 0;
    int64_t mem = 0;
    float gpu = -1;
};

inline constexpr int ring_size = 30;
inline constexpr std::string_view sort_keys[7] = {"cpu", "memory",  "gpu",     "name",
                                                  "pid", "threads", "priority"};
inline constexpr std::string_view working_text = "Working on it\u2026";

struct Activity_State {
    std::mutex lock; // guards everything below that is not atomic
    // What the sampler publishes.
    sysmon::Sample sample; // without its processes
    bool sampled = false;
    float cpu_ring[ring_size] = {}, mem_ring[ring_size] = {}, gpu_ring[ring_size] = {};
    int64_t ring_count = 0;
    std::vector<sysmon::Proc_Row> rows;
    int64_t rows_generation = 0;
    int64_t rows_at = 0;
    std::string cmdline;
    std::atomic<int64_t> cmdline_pid{0};
    std::vector<Act_Op> ops;
    std::atomic<bool> ops_pending{false};
    std::string message;
    int64_t message_at = 0;
    std::atomic<int64_t> forced_samples{0};
    std::atomic<bool> open{false}, fresh{false}, stop{false};
    std::mutex stop_lock; // with stop_wake: the stop ends the sampler's pause at once
    std::condition_variable stop_wake;
    // Set by the frame each pass: a setting or a split's memory alarm wants process tables.
    std::atomic<bool> procs_wanted{false};
    std::thread thread;
    std::string proc_root = "/proc", sys_root = "/sys"; // another tree in tests
    // The card's own state (main thread, under the lock).
    std::string filter;
    std::vector<Act_Row> view_rows;
    int64_t seen_generation = -1;
    bool view_stale = true;
    bool sort_reversed = false;
    int sort_index = 0;
    bool grouped = true;
    std::string selected_name;
    int64_t selected_pid = 0;
    Act_Confirm confirm = Act_Confirm::None;
    int64_t confirm_at = 0;
    float scroll = 0;
    // The table's glide toward a scroll goal (a row brought into view, the wheel).
    touchscroll::Scroller glide;
    bool gliding = false;
    float meters_rect[4] = {0, 0, 0, 0}; // x0 >= x1: none drawn
    int64_t own_pid = 0;                 // this program's pid (the card's warning)
    std::string meters_shown;            // the meters' look when the windows last redrew

    Activity_State();
    ~Activity_State(); // stops and joins the thread
    Activity_State(const Activity_State&) = delete;
    Activity_State& operator=(const Activity_State&) = delete;
};

Activity_State& activity_state(App& app);

// ---- the sampler thread and the actions (activity.cpp) ----

// Starts the thread unless it runs.
void activity_start(Activity_State& a);
// Stops and joins it (at exit).
void activity_stop(Activity_State& a);
// The thread's body.
void activity_sampler_main(Activity_State* a);
// Publishes one sample: rings, and the process table when it has one.
void activity_publish(Activity_State& a, sysmon::Sample&& s, bool full);
// Carries the actions out in queue order (each target checked first) and sets the message.
void activity_ops_run(Activity_State& a, std::vector<Act_Op>& ops);
// The message for one action's outcome counts.
std::string act_outcome(const Act_Op& op, int ok, int denied, int gone, int failed);
// Queues one action (lock held): "Working on it…" until the sampler has run it.
void act_queue(Activity_State& a, Act_Op_Kind kind, int64_t nice, std::vector<Act_Target> targets,
               std::string_view label);
// The frame's tick: keeps the thread going while something shows its figures, redraws on news,
// lets an armed confirmation lapse.
void activity_tick(App& app);
// Opens or closes the card.
void activity_toggle(App& app);
// The table back at its top: the wheel's scroller and a glide under way are let go, so neither
// moves it again (a new filter, grouping switched, the card closed).
void act_scroll_top(App& app, Activity_State& a);

// ---- the card's rows and the presses on them (view.cpp); lock held ----

// Unicode simple lower case (the filters' matching).
std::string lower(std::string_view s);
// The name a process shows as: the session host's processes read as one program.
std::string_view folded_name(std::string_view name);
bool act_row_less(const Act_Row& a, const Act_Row& b, int sort_index, bool reversed);
int sort_index_of(std::string_view key);
// Rebuilds the rows when the published table moved or something marked them stale.
void act_view_fresh(Activity_State& a, const Setting_Vars& v);
int64_t act_selected_index(const Activity_State& a);
int64_t act_selected_pid(const Activity_State& a);
void act_select(Activity_State& a, int64_t index);
std::vector<Act_Target> act_targets(const Activity_State& a);
// End (force: Force end): the first press arms, a second of the same within 4 s queues.
void act_end_press(Activity_State& a, bool force, int64_t now);
// One priority step up (+1) or down (-1) for the selection.
void act_priority_step(Activity_State& a, int step);
// The footer's question while an end is armed; empty when none.
std::string act_warning(const Activity_State& a, int64_t now);

// ---- the load meters' texts (meters.cpp) ----

// "–" when either rate is negative, else K/s, M/s or G/s of their sum.
std::string rate_text(double read, double write);
// "%.0f%%" of each, in the order CPU, MEM, GPU, I/O ("–" for an unknown GPU).
struct Meter_Texts {
    std::string text[4];
    float value[4]; // the bar and colour values; negative: no bar, no colour
};
Meter_Texts meter_texts(const sysmon::Sample& s);
inline constexpr std::string_view meter_words[4] = {"CPU", "MEM", "GPU", "I/O"};
// A size in words: "%.0f KB" below 1 MiB, "%.0f MB" below 1 GiB, else "%.1f GB".
std::string bytes_text(uint64_t bytes);
// Which colour a load value takes: 0 none (unknown), 1 green, 2 amber, 3 red.
int load_level(float v);
// What the meters show of a sample: each text, its colour and its bar to the whole per cent.
// Two samples with the same look draw the same meters.
std::string meters_look(const sysmon::Sample& s);

} // namespace app
