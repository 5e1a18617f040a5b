// The history panel's search worker: one thread that runs the panel's jobs (searches of the
// commands or of their captured output, forgets, pins, fetches of a run's output) against the
// history the recorder lends it, in arrival order, running only the newest search of each batch
// it takes. Results and fetched output wait in two slots that the main loop's tick takes.
// Entry points: hpn_start, hpn_push, hpn_take_results, hpn_take_output, hpn_wake_take,
// hpn_stop. Covered by src/app/history/test/panel_worker_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "history/output.h"
#include "history/store.h"
#include "src/histpanel/state.h"

namespace app {

enum class Job_Kind : uint8_t { Search = 0, Forget = 1, Pin = 2, Fetch_Output = 3 };

// One job; fields a kind does not use stay zero.
struct Hpn_Job {
    Job_Kind kind = Job_Kind::Search;
    uint64_t generation = 0;
    bool keep_chosen = false;
    std::string query;
    uint8_t filters = 0;
    std::string folder;
    int32_t split_id = 0;
    int64_t now = 0;  // wall clock, ns
    std::string text; // Forget and Pin: the command
    bool pin = false;
    bool output_mode = false;
    uint64_t run_id = 0; // Fetch_Output
};

// What a search published: the rows, how many matched in all, and the asking job's generation
// and keep_chosen.
struct Hpn_Results {
    std::vector<histpanel::Result_Row> rows;
    int64_t total = 0;
    uint64_t generation = 0;
    bool keep_chosen = false;
};

// Runs `use` with the history and the output store (null when there is none) while holding
// whatever keeps their owner out; false when there is no history yet.
using Lend_Fn = bool (*)(void* user,
                         void (*use)(void* data, history::History& h, history::Out_Store* out),
                         void* data);

// Tells the account's other computers, when history is shared with them, that a command was
// forgotten here.
using Forget_Share_Fn = void (*)(void* user, const std::string& command);

// Starts the worker; `wake` (may be null) is called after each publication so that the main
// loop runs a frame; `share` (may be null) after each forget written.
bool hpn_start(Lend_Fn lend, void* lend_user, void (*wake)(), Forget_Share_Fn share = nullptr);
// Queues a job (nothing happens without a worker).
void hpn_push(Hpn_Job job);
// Takes the published results; false when none are waiting.
bool hpn_take_results(Hpn_Results* out);
// Takes a fetched output; false when none is waiting.
bool hpn_take_output(std::string* text);
// True once after the worker published something.
bool hpn_wake_take();
// Waits for the job running now, then ends the worker and drops what is still queued.
void hpn_stop();

} // namespace app
