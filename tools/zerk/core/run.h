// Running the programs of a script: the command as the runner takes it (stages, folder,
// environment, standard input, time limit, capture), what a run gives back, and the runner
// itself, which starts every stage without a shell, feeds and drains the pipes, honours the
// time limit and Ctrl+C, and reaps every child. Also the command's shown form and the texts of
// the signals that end programs. Covered by tools/zerk/core/test/run_test.cpp and the end-to-end
// tests in tools/zerk/test/zerk_test.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tools/zerk/core/vm.h"

namespace zerk_core {

struct Spawn_Rec;

struct Cmd_Stage {
    std::vector<std::string> args; // the program, then its arguments
    std::string in_path, out_path, err_path;
    bool out_append = false, err_append = false, err_to_out = false;
};

struct Cmd_Spec {
    std::vector<Cmd_Stage> stages;
    std::string cwd;              // empty: the runtime's current folder
    std::vector<std::string> env; // name=value, the whole environment; empty: inherit ours
    std::string stdin_text;
    bool has_stdin = false;
    double timeout = 0; // seconds; 0 or less: none
    bool capture = false;
    Spawn_Rec* spawn = nullptr;
};

struct Cmd_Result {
    int64_t code = 0;
    int64_t signal = 0;
    bool timed_out = false;
    bool interrupted = false;
    bool killed = false;
    std::string start_error;
    std::string out, err;
};

// A spawned command: run by a thread of its own while the script goes on.
struct Spawn_Rec {
    Cmd_Spec spec;
    Cmd_Result result;
    std::mutex output_lock; // result.out and result.err while the command runs
    std::atomic<bool> done{false};
    std::atomic<bool> kill_requested{false};
    std::atomic<int64_t> pid{0};
    std::string cmd;
    pthread_t thread{};
    bool joined = false;
};

// Runs the command to its end on the calling thread; every problem ends up in the result.
void run_command(Cmd_Spec& spec, Cmd_Result& result);

// The command as shown: each stage's arguments joined by blanks (an empty one, or one holding a
// blank, tab or quote, in double quotes with escapes), stages joined by " | ".
std::string command_text(const Cmd_Spec& spec);
// "killed by " and what signal n means; empty for 0 or less.
std::string signal_why(int64_t sig);

// Spawned commands still running (read to size the runner's waits).
extern std::atomic<int64_t> g_spawn_running;

} // namespace zerk_core
