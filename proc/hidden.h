// Running a program out of sight: standard input and error on /dev/null, its output collected
// when asked, waited for when asked, killed after a time limit or when its output grows too
// large (the limit ends the collecting too, whatever holds the output open); and the quoting of
// words and commands for a shell. Entry points: spawn_hidden, run_quote, run_show_file,
// cat_command. Covered by proc/test/proc_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace proc {

struct Hidden_Run {
    std::vector<std::string> argv;      // element 0 is the program
    std::string dir;                    // empty: our folder
    bool capture = false;               // collect standard output
    bool wait = false;                  // wait for the program to end
    double timeout = 0;                 // seconds; 0 or less: no limit
    std::vector<std::string> env_extra; // NAME=value entries over our environment
    uint64_t max_output = 0;            // bytes kept; 0: no limit
};

// The longest a waiting call waits before it leaves the program alone.
inline constexpr int64_t hidden_wait_limit_ns = int64_t(600) * 1000000000;

// True when the program was started. *exit_code: its status 0 to 255, 128 + the signal that
// ended it (137 after a kill), -1 when the wait failed, 0 when not waited for or still running
// after the wait limit. *output: what it wrote (empty without capture).
bool spawn_hidden(const Hidden_Run& run, int64_t* exit_code, std::string* output);

// A word quoted for a POSIX shell: in single quotes, each "'" as '\''.
std::string run_quote(std::string_view s);
// "cat " and the quoted path: a command line that prints the file.
std::string run_show_file(std::string_view path);
// The program /bin/cat with the path as its one argument.
std::vector<std::string> cat_command(std::string_view path);

} // namespace proc
