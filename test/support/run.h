// Test support for the tests that compare with files and with other programs: a file's whole
// text, and a shell command's standard output with how the command ended. Header only, like
// scratch.h; used by the component tests (the window, shell, zerk and library tests among them).
#pragma once

#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace kivo_test {

// The whole file, or `missing` when it cannot be opened.
inline std::string file_text(const std::string& path, const std::string& missing = "") {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return missing;
    std::string out;
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    std::fclose(f);
    return out;
}

struct Command_Run {
    std::string out;
    int status = -1; // as waitpid gives it; -1 when the command could not be started
    // The exit code, or -1 when the command was killed or did not start.
    int exit_code() const { return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
};

// Runs `command` with /bin/sh and reads its standard output to the end (standard error goes
// where the test's does, unless the command sends it elsewhere).
inline Command_Run run_command(const std::string& command) {
    Command_Run r;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return r;
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
    r.status = pclose(p);
    return r;
}

// The command's standard output alone.
inline std::string command_output(const std::string& command) { return run_command(command).out; }

// The first line of the command's standard output, without its line feed.
inline std::string command_line(const std::string& command) {
    std::string out = command_output(command);
    return out.substr(0, out.find('\n'));
}

} // namespace kivo_test
