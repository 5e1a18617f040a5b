// A running terminal session: the Terminal, the pseudo-terminal and child, and the reader,
// writer and child-waiter threads that move bytes between them; or a bare terminal fed by
// someone else. Files: session.cpp (record, threads, closing), pty_posix.cpp (starting the
// program, its environment), path_posix.cpp (PATH lookup), record.cpp (TERM_RECORD),
// session_ops.cpp (what callers do to a session: input, view, selection, size, takers).
// Covered by term/session/test/session_test.cpp and term/session/test/ops_test.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <semaphore>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "term/select.h"
#include "term/session/find.h"
#include "term/session/input.h"
#include "term/terminal.h"

namespace term {

enum class Console_Choice : uint8_t { Auto, ConPTY, Own };

struct Session_Config {
    std::string program;           // empty: the user's shell
    std::vector<std::string> args; // after the program name
    std::string dir;               // starting folder, used when it is one
    std::vector<std::string> env;  // NAME=value, or NAME alone to remove it; in order
    int64_t cols = 80;             // below 1 becomes 1
    int64_t rows = 24;
    int64_t cell_w = 0; // the cell's size in pixels; 0 while the window does not know
    int64_t cell_h = 0;
    // The window's default colours (the 256 palette entries, then foreground, background and
    // cursor, as 0xRRGGBB), given to the terminal before its program runs: a program that asks
    // for them at once (OSC 10, 11, 4) is answered with the colours the window draws.
    bool colors_given = false;
    uint32_t colors[palette_size] = {};
    int64_t scrollback_lines = 0;          // 0: 1,000,000; below 0: none
    int64_t scrollback_bytes = 0;          // memory budget before spilling; 0 or below: never
    void (*on_wake)(void* user) = nullptr; // something new to draw
    void (*on_exit)(void* user, int64_t status) = nullptr; // once, after the output ended
    void* user = nullptr;
    bool bare = false;     // the terminal alone: no program, no threads
    bool use_host = false; // start in the session host when one answers
    bool keep = false;     // the session host keeps it when the window goes
    Console_Choice console = Console_Choice::Auto;
    Picture_Decoder picture_decoder = nullptr;    // picture files (PNG, JPEG, ...) to RGBA8
    std::shared_ptr<const Mark_Words> mark_words; // error and warning words; none: no marks
    bool report_version = true;                   // XTVERSION tells the version
};

// A deep copy the session owns, and its release.
Session_Config cfg_own(const Session_Config& c);
void cfg_own_free(Session_Config& c);

struct Select_Op {
    enum Kind : uint8_t { Start = 0, Extend = 1, Clear = 2, All = 3 };
    uint8_t kind = Start;
    int64_t row = 0; // absolute line number
    int64_t col = 0;
    Select_Mode mode = Select_Mode::Cell;
};
inline constexpr int pending_select_max = 32;

struct Pending_Resize {
    int64_t cols = 0; // 0: none pending
    int64_t rows = 0;
    int64_t cell_w = 0;
    int64_t cell_h = 0;
};

struct Recording {
    FILE* file = nullptr;
    int64_t start_ns = 0;
    std::mutex lock;
};

// Reader figures, read by diagnostics. Times are raw monotonic nanoseconds. Chunks are reads
// of the pseudo-terminal, passes the parse passes over what was read; the reader's processor
// time is set as it ends.
struct Session_Stats {
    std::atomic<int64_t> chunks{0}, bytes{0}, read_ns{0}, lock_wait_ns{0}, locked_ns{0};
    std::atomic<int64_t> wake_ns{0}, parse_wake_ns{0}, naps{0}, passes{0};
    std::atomic<int64_t> reader_cpu_ns{0};
    std::atomic<int64_t> first_output_ns{0}, last_output_ns{0}, exit_ns{0};
    std::atomic<int64_t> closed_ns{0}; // the pseudo-terminal's output ended (0: not yet)
};

struct Session;

// A session whose program runs in the session host has no terminal of its own: its screen and
// the host's answers live in its remote part, and each operation below becomes a request on the
// host link, through these procedures (filled by the link, term/host/remote.cpp).
struct Remote_Part;
struct Remote_Ops {
    void (*input)(Session& s, std::string_view bytes, bool typed, int64_t time_ns);
    void (*resize)(Session& s, int64_t cols, int64_t rows, int64_t cell_w, int64_t cell_h);
    void (*scroll)(Session& s, uint8_t mode, int64_t lines); // 0 by lines, 1 to the bottom, 2 to
    void (*select)(Session& s, const Select_Op& op);
    void (*colors)(Session& s, uint32_t fg, uint32_t bg, uint32_t cursor,
                   const uint32_t palette[256]);
    void (*scrollback_limit)(Session& s, int64_t lines, int64_t bytes);
    void (*flag)(Session& s, uint8_t on);
    std::string (*selection_text)(Session& s);
    std::string (*tail_text)(Session& s, int64_t lines);
    bool (*selection_active)(Session& s);
    std::string (*clipboard_take)(Session& s);
    std::vector<Cmd_Event> (*commands_take)(Session& s);
    std::string (*link)(Session& s, uint16_t id);
    void (*find)(Session& s, std::string_view pattern, uint8_t flags, Find_Slot slot,
                 uint32_t generation);
    void (*find_stop)(Session& s, Find_Slot slot);
    Find_Out (*find_take)(Session& s, Find_Slot slot);
    std::string (*folder)(Session& s);
    // Ends the window's side: the host keeps the session (kept ones) or closes it; frees it.
    void (*end)(Session* s, bool close);
};

// Wakes the writer: an event counter it can wait on together with the pseudo-terminal.
struct Writer_Wake {
    int fd = -1;
};

struct Session {
    Session_Config config;
    Terminal terminal;
    std::mutex terminal_lock; // guards terminal and selection

    int32_t master = -1;
    std::atomic<int32_t> pid{0}; // 0 once reaped
    std::mutex close_lock;       // the single close of master
    bool master_closed = false;
    std::thread reader, writer, waiter;

    std::mutex queue_lock;
    std::string queue; // bytes waiting for the program
    Writer_Wake writer_wake;
    std::atomic<uint8_t> writer_stop{0};
    std::atomic<uint8_t> reader_stop{0}; // ends the reader when the output never ends
    std::atomic<uint8_t> quiet{0};       // no wake or exit call any more
    // Held while a wake or exit call runs and while the session turns quiet, so once
    // session_close returns no call is under way or still to come (the caller may then free
    // what `user` points at). Recursive: a call may close its own session.
    std::recursive_mutex call_lock;
    std::atomic<uint8_t> wake_pending{0};
    Recording* recording = nullptr;
    Shared_Input_Modes input_modes;

    std::mutex view_lock; // guards the pending view fields below
    Select_Op pending_select[pending_select_max];
    int64_t pending_count = 0;
    int64_t pending_scroll = 0;
    bool pending_bottom = false;
    int64_t pending_scroll_to = 0;
    bool pending_scroll_to_set = false;
    Pending_Resize pending_resize;
    Selection selection;

    std::atomic<uint8_t> spill_wanted{0};
    std::atomic<int64_t> input_time{0};
    std::atomic<int64_t> echo_input_time{0};
    std::atomic<uint8_t> ended{0};
    std::atomic<int64_t> exit_status{0};
    std::atomic<uint8_t> reader_done{0};
    std::atomic<uint8_t> child_exited{0};
    Session_Stats stats;

    std::atomic<uint8_t> pause{0};
    std::atomic<uint8_t> reader_parked{0}, writer_parked{0};
    std::counting_semaphore<> reader_resume{0}, writer_resume{0};

    // Searches, one per slot: every search and stop moves the slot's generation on.
    std::atomic<uint32_t> find_generation[find_slots] = {};
    Find_Job* find_jobs[find_slots] = {};

    // Set for a session in the session host (see Remote_Ops).
    const Remote_Ops* remote_ops = nullptr;
    Remote_Part* remote = nullptr;
};

// The pseudo-terminal's window size holds 16-bit counts.
inline constexpr int64_t winsize_max = 65535;

// Nanoseconds of the monotonic clock.
using base::monotonic_ns;

// ---- session.cpp ----
// Program output into the terminal: recorded, then parsed in slices under the lock; answers go
// back to the program, input modes are republished.
void parse(Session& s, std::string_view bytes);
// Queues bytes for the program (a bare session drops them).
void write_bytes(Session& s, std::string_view bytes);
// Wakes the window unless a wake is outstanding or the session is quiet.
void wake(Session& s);
// The window took the view: the next producer wakes it again.
inline void wake_taken(Session& s) { s.wake_pending.exchange(0); }
// Posts the writer's wake.
void writer_post(Session& s);
// Ends a session: SIGHUP to the program, then (after 2 s) SIGKILL; frees it when its threads
// are done. With wait the caller's thread does the finishing, else a thread of its own. A
// session in the session host is closed there.
void session_close(Session* s, bool wait);
// The window lets go of a session: one in the session host that is kept goes on running there
// (the next window attaches to it); any other is closed.
void session_let_go(Session* s, bool wait);
// Waits for the threads (killing the program after 2 s), then frees the session.
void session_finish(Session* s);
// Frees a session whose threads are gone (or never started).
void session_free(Session* s);
// Parks the reader and writer (for a hand-over) and returns when both are parked.
void session_pause(Session& s);
void session_resume(Session* s);
// Thread bodies started by session_start.
void reader_loop(Session* s);
void writer_main(Session* s);
void child_wait(Session* s);
// Takes the pending size and applies it: reflow under the lock (the selection is cleared when
// the size changed), then the pseudo-terminal's window size, then a wake.
void reflow_main(Session& s);

// ---- record.cpp ----
// Opens "session-<pid>-<n>.vtrec" in `folder` (made when missing), the user's alone; none on
// failure or when another file or a link stands at that name.
Recording* record_open(const std::string& folder, int64_t cols, int64_t rows);
void record_write(Recording& r, std::string_view bytes);
void record_close(Recording* r);

// ---- pty_posix.cpp ----
struct Start_Result {
    Session* session = nullptr;
    std::string error; // empty on success
};
Start_Result session_start(const Session_Config& config);
// Starts config's program on a new pseudo-terminal for the session s (its terminal made);
// empty on success, else the failure text.
std::string pty_start(Session& s);
std::string default_shell();
// Our environment with TERM, COLORTERM and TERM_PROGRAM set, then `extra` applied in order.
std::vector<std::string> env_list(std::span<const std::string> extra);
// NAME=value replaces every NAME and goes to the end; NAME alone removes every NAME.
void apply(std::vector<std::string>& list, std::string_view entry);

// ---- path_posix.cpp ----
// The first executable non-folder "<element>/<name>" on PATH (empty element: "."); empty for
// names holding "/" and when nothing is found.
std::string path_search(std::string_view name);
// Why `program` cannot be run ("/no/such: no such file or folder", "nosuch: not found in any
// folder of PATH", "/etc/passwd: not executable"), for a caller that wants to say so: a
// session started on such a program runs and ends at once with status 127. Empty when it
// can run; an empty program (the default shell) is never refused here.
std::string program_problem(const std::string& program);

// ---- session_ops.cpp: input ----
bool session_key(Session& s, Key_Event ev, Key_Mods mods);
void session_text(Session& s, std::string_view text);
void session_paste(Session& s, std::string_view text);
void session_focus(Session& s, bool focused);
bool session_mouse(Session& s, const Mouse_Event& ev);
// Several events' reports as one piece of input, so that a click the window held back reaches
// the program in one read, in order; false when none of them is reported.
bool session_mouse_events(Session& s, std::span<const Mouse_Event> events);
// The one road for typed input: stamps the input time, returns the view to the live screen,
// queues the bytes. time_ns 0 means now.
void session_send(Session& s, std::string_view bytes, int64_t time_ns);

// ---- session_ops.cpp: view, size and terminal changes ----
void session_select(Session& s, const Select_Op& op);
void session_scroll_lines(Session& s, int64_t lines);
void session_scroll_bottom(Session& s);
void session_scroll_to(Session& s, int64_t lines_back);
void session_resize(Session& s, int64_t cols, int64_t rows, int64_t cell_w, int64_t cell_h);
void session_wheel(Session& s, int64_t lines, int64_t column, int64_t row, Key_Mods mods);
void session_scrollback_limit(Session& s, int64_t lines, int64_t bytes);
void session_flag_set(Session& s, uint8_t on);
// Replaces the words the session's output lines are marked by (none: no marks).
void session_mark_words_set(Session& s, std::shared_ptr<const Mark_Words> words);
void session_colors_set(Session& s, uint32_t fg, uint32_t bg, uint32_t cursor,
                        const uint32_t palette[256]);
// Whether text is selected (a session in the host: as its last frame showed).
bool session_selection_active(Session& s);
// Per-frame takers: empty when the terminal lock is busy; nothing is lost.
std::string session_clipboard_take(Session& s);
std::string session_link(Session& s, uint16_t id);
// The command events the terminal made since the last take; empty when its lock is busy.
// With wait, a busy terminal is waited for rather than left for the next call (for threads
// that must not leave events behind, such as the host's sender).
std::vector<Cmd_Event> session_commands_take(Session& s, bool wait = false);
// The program's current folder as it last said (empty when it never did or the terminal is
// busy this instant).
std::string session_folder(Session& s);
// The selection's text, after the queued view operations; under the session's lock.
std::string remote_selection_text(Session& s);
// The last `lines` lines of the session's text (scroll-back and screen), under its lock.
std::string remote_tail_text(Session& s, int64_t lines);
// Applies the queued view operations; call with terminal_lock held.
void view_apply(Session& s);

} // namespace term
