// What the terminal program's command line asks for: the run mode the words decided, the
// window program's options, the benchmark and test-run options, the agent and the tab a start
// asks for. Filled by cmdline_decide (program/cmdline.h), read by start-up and the features.
// Covered by src/app/program/test/cmdline_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace app {

// The commands a launcher action names (the program's command list has these among its own).
enum class Command_Id : uint16_t { None, New_Window, New_Tab, Arrange_Windows, Preferences };

// What the first split starts for an AI agent (--agent, --send, --from or piped text).
struct Start_Agent {
    std::string name;
    std::vector<std::string> args; // the words after a "--" that follows --agent
    bool send = false;
    std::string command; // the first split's command line
    uint8_t kind = 0;    // the agent kind the name stands for
    bool piped = false;
};

// The tab that --tab asked for when no running terminal took it.
struct Start_Tab {
    std::string dir, title, colour;
    bool pinned = false, json = false;
    std::vector<std::string> run_args; // the words after -e
    bool set = false;
};

enum class Bench_Kind : uint8_t { None, Latency, Cat, Splits, Wheel, Menu };

struct Bench_Options {
    Bench_Kind kind = Bench_Kind::None;
    int count = 0;  // keys or moves, 1 to 1000
    int splits = 1; // 1 to 64
    std::string file, report, trace;
    bool local = false;
};

// The scripted steps a test run asks for (each an option with its value).
struct Test_Options {
    bool keep = false, prefs_walk = false, scroll_selftest = false;
    std::string type_text, keys, menu, prefs, history, palette, theme, shot;
    bool scroll_set = false, glide_set = false;
    bool palette_set = false; // --palette was given a value, empty ones included
    int64_t scroll = 0;
    double glide = 0;
    int64_t shot_at_ms = -1, exit_after_ms = -1;
    std::vector<std::string> split_dirs; // one more split each ("right", else below)
};

enum class Run_Mode : uint8_t {
    Window,
    Exit,        // a text is printed and the program ends with exit_code
    Sub_Command, // sub with sub_args
    Host,        // the session host
    Host_Resume_Check,
    Install_Terminfo,
    Bench_Headless
};

struct Command_Line {
    Run_Mode mode = Run_Mode::Window;
    int exit_code = 0;
    std::string out_text, err_text; // for Exit: what goes to standard output and error

    std::string sub;
    std::vector<std::string> sub_args;
    // --after-pid values met before the word that decided, waited for in order.
    std::vector<std::string> after_pids;

    // --host: the tools folder (kept as a pair for the host's own restarts), the carry files.
    std::string host_tools, host_resume, host_resume_check;
    bool host_tools_set = false;

    std::string bench_headless_file;

    // The window program's options.
    bool fresh = false;
    std::string from_file;
    Start_Agent agent;
    std::string dir;
    bool dir_set = false;
    std::string title;
    bool title_set = false;
    bool overlay = false;
    std::string workspace;
    std::vector<std::string> run; // -e PROGRAM ARGS...
    bool run_set = false;
    Bench_Options bench;
    Test_Options test;
    Command_Id startup_command = Command_Id::None;
    Start_Tab tab;
};

} // namespace app
