// The crash reporter: armed once early in start-up, it turns a fatal signal in any thread into a
// raw crash record ("crashreport-raw 1") in the program's crash folder, then lets the process
// die of the same signal. Everything the handler needs is prepared at install in fixed static
// buffers; the handler allocates nothing and takes no lock.
// Entry points: install, install_light, default_dir, program_name, set_renderer,
// on_assertion_failure, os_description, the raw writers. Covered by crash/test/report_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace crashreport {

// A bounded text buffer: an append writes what still fits and drops the rest, so a record is
// well-formed up to where the buffer filled; appends never fail and never allocate.
struct Raw_Writer {
    char* buf;
    size_t cap, len = 0;
};
void raw_append(Raw_Writer& w, const char* text, size_t n);
void raw_text(Raw_Writer& w, const char* nul_terminated);
// "name: value\n", line feeds and carriage returns in the value turned into spaces.
void raw_field(Raw_Writer& w, const char* name, const char* value, size_t value_len);
void raw_decimal(Raw_Writer& w, uint64_t v, int min_width);
void raw_hex(Raw_Writer& w, uint64_t v);                  // "0x1f"; 0 gives "0x0"
void raw_time_iso(Raw_Writer& w, int64_t unix_seconds);   // 2026-12-19T11:23:18Z
void raw_time_stamp(Raw_Writer& w, int64_t unix_seconds); // 20261219-112318
// "frame: MODULE|OFFSET|SYMBOL\n", or "frame: |ADDRESS|\n" when no module holds the address.
void raw_frame(Raw_Writer& w, const void* addr);

// The folder under XDG_STATE_HOME (else HOME/.local/state) named after the product in lower
// case, then "crashes".
std::string default_dir(std::string_view product);
// The first argument's part after its last "/" or "\\"; empty without arguments.
std::string program_name();
// "Example OS 1, kernel 6.1.0" from an os-release text (its PRETTY_NAME) and a kernel release;
// "Linux" stands in for a missing name. At most 200 bytes.
std::string os_description_from(std::string_view os_release, std::string_view kernel);
std::string os_description();

// Arms the reporter once per process: the folder is made if missing (an unusable one leaves
// the reporter unarmed), the session log rotated, and with stderr_to_log standard error goes to
// a fresh "session.log" whose tail ends every record. Under crash-run (KL_CRASHRUN) no handler
// is installed. Empty program or folder: program_name() and default_dir(product).
void install(std::string_view product, std::string_view version, std::string_view program,
             std::string_view folder, bool test_mode, bool stderr_to_log);
// Arms the reporter as install does without a session log, at the least cost a start can
// have, for a program that is started again and again (the shell): the os and arch lines are
// read when a record is written, the record's file is made by the handler rather than at the
// start, and standard error is kept aside only in test mode. Both armings ready the stack walker
// with one short walk.
void install_light(std::string_view product, std::string_view version, std::string_view program,
                   std::string_view folder, bool test_mode);
// The renderer-choice line; a leading "renderer: " is dropped, the rest cut to 256 bytes.
void set_renderer(std::string_view line);
// Records "file(line:col) prefix: message" as the failure message, prints the failure on
// standard error as "path(line:col) prefix: message" and stops the process with an
// illegal-instruction trap, which the handler records.
[[noreturn]] void on_assertion_failure(const char* prefix, const char* message, const char* file,
                                       int line, int column);

// The hang detector of the window program: a watcher thread that notices the main loop not
// coming back for `threshold_s` and writes a record of kind "watchdog" (the main thread's
// stack asked for with SIGURG), rewritten when the loop answers again. Starts only once the
// reporter is installed. hang_beat runs on the main thread on every pass of its loop, with
// idle set around the blocking wait for events.
void hang_start(double threshold_s);
void hang_beat(bool idle);
void hang_alive(); // the heartbeat alone, from callbacks that run inside the wait
void hang_stop();

// Shared by the crash handler and the hang detector, safe in signal context: whether the
// reporter is armed; the magic line, the identity block and the renderer line; the session
// log's last `max` bytes as "logcut" and "log:" items, read through `buf`; the record's path
// (crash folder, name, ".raw") written NUL-terminated into `out`, its length returned; a
// record written to its file (created or truncated, 0600).
bool reporter_installed();
void raw_header(Raw_Writer& w);
void raw_log_tail(Raw_Writer& w, char* buf, size_t max);
size_t raw_path(char* out, size_t cap, const char* name, size_t name_len);
void raw_save(const char* path, const char* bytes, size_t len);
// The return addresses of the calling thread's stack, the caller's own first, as the C
// library's backtrace gives them; through the unwinder linked into the program, so a program
// with the unwinder built in loads nothing for it (the C library's backtrace opens a shared
// unwinder at first use).
int stack_walk(void** out, int max);

} // namespace crashreport
