// The history panel's search worker: a thread that answers the panel's latest question (the
// query, filters and mode, with the split's folder) from the history the recorder keeps, with
// ranked command rows or output rows, and carries out the forgets and pins the panel hands
// over and fetches a run's captured output. The main loop takes the answers and gives them to
// the panel model. Entry points: hpn_start, hpn_ask, hpn_forget, hpn_pin, hpn_fetch_output,
// hpn_take, hpn_take_output, hpn_stop. Covered by src/histpanel/test/histpanel_test.cpp.
#pragma once

#include <cstdint>
#include <string>

#include "history/output.h"
#include "history/store.h"
#include "src/histpanel/state.h"

namespace app {

struct Panel_Ask {
    uint64_t generation = 0;
    bool refresh = false;
    std::string query;
    uint8_t filters = 0;
    uint8_t output_mode = 0;
    std::string folder;
    uint32_t split = 0;
    int64_t now = 0; // wall clock, ns
};

// Runs `use` with the history and the output store (null when there is none) while holding
// whatever keeps their owner out; false when there is no history.
using Lend_Fn = bool (*)(void* user,
                         void (*use)(void* data, history::History& h, history::Out_Store* out),
                         void* data);

// Starts the worker; `wake` (may be null) is called when answers arrive.
bool hpn_start(Lend_Fn lend, void* lend_user, void (*wake)());
// Replaces the pending question.
void hpn_ask(const Panel_Ask& ask);
// The history forgets this command (its runs and their output).
void hpn_forget(const std::string& command);
// The history pins (or unpins) this command.
void hpn_pin(const std::string& command, bool on);
// Reads the captured output of a run; hpn_take_output hands it over once it is read.
void hpn_fetch_output(uint64_t run_id);
// True once a fetched output is ready (moved into *text; empty when none was kept).
bool hpn_take_output(std::string* text);
// Gives arrived answers to the model; true when it took some.
bool hpn_take(histpanel::Panel_State& st);
void hpn_stop();

} // namespace app
