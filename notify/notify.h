// Which of the program's notices reach the desktop and when: kinds with switches, keys refused
// for a day, notices of a kind folded together for a few seconds, at most 30 an hour (and a
// per-kind number) shown, the rest summed up an hour later; the last 50 kept for the notices
// view; the desktop step that shows one through notify-send on a thread of its own; and the
// probe that asks whether the desktop silences notifications.
// Entry points: make_notifier, post, take_due, waiting, deliver_show, deliver_clean, deliver_argv,
// quiet_ask. Covered by notify/test/notify_test.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace notify {

struct Notice {
    uint64_t kind = 0;
    std::string key; // empty: never a duplicate
    // Notices of one thread (a conversation's new messages) keep one place in the history: a
    // later one takes the place of the one before. Empty: none.
    std::string thread;
    std::string title, body;
    std::string split; // the split that raised it, as decimal text
    int64_t time = 0;  // seconds since 1970, set by post
    uint64_t extra = 0;
};

struct Notice_Kind {
    std::string name;
    bool on = true;
    bool urgent = false;   // passes the switches, the quiet desktop, folding and the limits
    int64_t window = 5;    // seconds notices of this kind are folded for; 0 shows them at once
    int64_t per_hour = 20; // 0: no limit
};

// The program's kinds, in this order.
enum Kind : uint64_t { Command = 0, Agent = 1, Rule = 2, Alarm = 3, Account = 4 };
std::vector<Notice_Kind> terminal_kinds();

enum class Post_Result : uint8_t { Shown = 0, Batched = 1, Held = 2, Refused = 3 };

// A notice to show now: with how many it stands for, and whether it sums up held ones.
struct Due {
    Notice notice;
    int64_t count = 1;
    bool summary = false;
};

inline constexpr size_t history_max = 50;
// The desktop gets at most this many notices an hour, whatever their kinds.
inline constexpr size_t shown_per_hour_max = 30;
inline constexpr int64_t hour_secs = 3600, day_secs = 86400;
// The desktop's quiet state is asked again at most this often.
inline constexpr int64_t quiet_probe_every_ns = 3'000'000'000;

struct Notifier {
    std::vector<Notice_Kind> kinds;
    std::string program; // what desktop notices carry with -a
    bool on = true;
    std::vector<bool> kind_on;
    std::deque<Notice> history; // oldest first
    std::vector<std::pair<std::string, int64_t>> seen;
    // The notices that reached the desktop in the last hour, oldest first.
    std::deque<int64_t> shown_times;
    std::deque<uint64_t> shown_kinds;
    struct Slot {
        bool open = false;
        int64_t opened = 0, count = 0;
        Notice latest;
    };
    std::vector<Slot> slots; // one a kind
    int64_t held_count = 0, held_first = 0;
    Notice held_latest;
};

Notifier make_notifier(std::vector<Notice_Kind> kinds, std::string program);
// `now` in wall-clock seconds; `quiet` while the desktop silences notifications.
Post_Result post(Notifier& n, Notice notice, int64_t now, bool quiet);
// Once a frame: the folded and summed-up notices whose time has come.
std::vector<Due> take_due(Notifier& n, int64_t now, bool quiet);
// Whether take_due may yet show something (notices folded or held): only then does it need
// the desktop's quiet state.
bool waiting(const Notifier& n);
void tidy(Notifier& n, int64_t now);
void note_shown(Notifier& n, uint64_t kind, int64_t now);
void hold(Notifier& n, const Notice& notice, int64_t now);

// ---- the desktop ----

// Shared by the caller and the desktop threads; it must outlive them (the program keeps it for
// its whole run). A click on a notice sets `clicked` after the payload and calls `wake`.
struct Deliver_State {
    void (*wake)(void* ctx) = nullptr;
    void* wake_ctx = nullptr;
    std::atomic<bool> clicked{false};
    std::mutex lock;
    char payload[255] = {};
    size_t payload_len = 0;
    // Threads still waiting for their notice to close; none starts past the limit.
    std::atomic<int> running{0};
    // The program run for each notice ("notify-send" on the search path).
    std::string program = "notify-send";
};
// notify-send waits as long as its notice stays on screen: this many may wait at once.
inline constexpr int deliver_threads_max = 32;

// The text made fit for one line of a notice: control characters, U+FFFD (and so invalid
// bytes), U+007F..U+009F, U+2028 and U+2029 dropped at both ends and folded into one space
// between wanted characters; at most `limit` characters kept, not counting those spaces.
std::string deliver_clean(std::string_view text, size_t limit);
// "&", "<" and ">" written for the desktop's markup.
std::string markup_escape(std::string_view text);
// The arguments of notify-send for a cleaned title and body: the waiting run with its one
// action, or the plain run for an older notify-send.
std::vector<std::string> deliver_argv(std::string_view program_name, std::string_view title,
                                      std::string_view body, bool waiting);
// Shows the notice from a thread of its own and returns at once; false when too many wait.
bool deliver_show(Deliver_State& d, std::string_view program_name, std::string_view title,
                  std::string_view body, std::string_view payload = {});
// The desktop's run for one notice, on the calling thread: true when it was clicked.
bool deliver_run(Deliver_State& d, std::string_view program_name, std::string_view title,
                 std::string_view body, std::string_view payload);

// Starts fn on a thread that is never joined and takes no signals: they stay the program's
// other threads' to handle.
void detached_start(std::function<void()> fn);

// ---- whether the desktop silences notifications ----

struct Quiet_State {
    std::atomic<bool> quiet{false}; // the last answer; false until a probe has ended
    std::atomic<bool> probing{false};
    int64_t last_start = -quiet_probe_every_ns - 1; // wall-clock ns, the asking thread's own
};
// The asking side: the last answer at once; a probe on a thread of its own starts when the last
// began more than quiet_probe_every_ns ago and none runs. The state must outlive the probes.
bool quiet_ask(Quiet_State& q, int64_t now_ns);
// One probe, on the calling thread: banners switched off in GNOME's settings, else the
// notification service saying it is inhibited.
bool quiet_probe();

} // namespace notify
