// Jobs: work another party hands to an AI agent in a split (`send --action NAME [--job ID]`).
// The list follows each job's split (starting, working, needs you, done), announces the moments
// that need the person with a toast and a notice, stops jobs, keeps the unfinished ones across
// a restart in "jobs.json", and serves the `jobs` control command. Main thread.
// Entry points: job_add, job_step, job_send, jobs_tick, jobs_save, ctl_jobs, jobs_json,
// jobs_json_parse. Covered by src/app/ctl/test/exec_test.cpp and
// src/app/program/test/ctl_window_test.py.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ctl/answer.h"
#include "term/agent/agent.h"
#include "uikit/paint.h"

namespace app {

struct App;
struct Pane;
struct Tab;
struct Window;

enum class Job_State : uint8_t { Starting = 0, Working, Needs_You, Done, Stopped, Gone };
// "Starting", "Working", "Needs you", "Done", "Stopped", "Closed".
std::string_view job_label(Job_State s);
// "Starting", "Working", "Needs_You", "Done", "Stopped", "Gone": the port's words (the
// states' names).
std::string_view job_word(Job_State s);

struct Job_Identity {
    std::string id, title, from;
};

struct Job {
    std::string id, title, from, folder, message, agent;
    int64_t split = 0;
    Tab* own_tab = nullptr; // its tab in the Jobs window; none when it uses a split that was there
    Job_State state = Job_State::Starting;
    int64_t started_ns = 0, state_at_ns = 0; // monotonic
    bool show_message = false, stop_asked = false;
    Job_State announced = Job_State::Starting;
    int64_t asked_at_ns = 0;
    int64_t shown_age = -1;
};

// One unfinished job as "jobs.json" keeps it.
struct Job_Saved {
    std::string id, title, from, folder, message, agent;
    int64_t host = 0; // the split's session number in the session host
    bool own = false;
    int64_t state = 0, age_s = 0;
};

// The job card's buttons (job_card.cpp) as last drawn.
enum class Job_Action : uint8_t { Message = 0, Stop = 1, Keep_Going = 2, Close = 3 };

struct Job_Hit {
    uikit::Box box;
    Job_Action action = Job_Action::Message;
};

struct Job_List {
    std::vector<Job> jobs;    // oldest first
    int64_t counter = 0;      // of ids made here
    Window* window = nullptr; // the Jobs window, while it exists
    std::vector<Job_Saved> restore;
    bool loaded = false;
    int64_t first_frame_ns = 0;
    std::vector<Job_Hit> card_hits; // the job card's buttons as last drawn
};

// A list of this many drops its oldest finished job before it takes another.
inline constexpr size_t jobs_max = 64;
// Restored jobs wait this long for their splits to come back.
inline constexpr int64_t jobs_restore_wait_ns = 8'000'000'000;
inline constexpr int64_t job_look_every_ns = 500'000'000;
inline constexpr int64_t job_quiet_done_ns = 3'000'000'000;
inline constexpr int64_t job_close_after_ns = 5'000'000'000;

bool job_finished(Job_State s);
// Records a job ("job-N" when it has no id) and returns it; the caller announces it.
Job& job_add(Job_List& list, const Job_Identity& who, int64_t split, std::string_view agent,
             std::string_view folder, std::string_view message, Tab* own_tab, int64_t now);

// What the frame knows of a job's split.
struct Job_Facts {
    bool split_exists = false;
    bool sends_waiting = false; // texts still held for the agent
    bool agent_busy = false;
    bool asking = false;  // a question on its screen (looked at by the caller when due)
    int64_t quiet_ns = 0; // how long its output has not changed
};
// One frame's state step; `*announce` gets the text to announce, when there is one. True
// when the state changed. `look` tells whether the asking and quiet facts were looked at.
bool job_step(Job& j, const Job_Facts& f, bool look, int64_t now, std::string* announce);
// Whether the job's split needs looking at now (at most every 500 ms); notes the look.
bool job_look_due(Job& j, int64_t now);
// "Finished in 75 min 3 s." / "Finished in 59 s.".
std::string job_finished_text(int64_t ns);
// Whether a screen's last 12 lines ask the person something.
bool screen_asks(std::string_view screen);
// Whether the split asks the person something: its beacon is lit, or its screen asks.
bool pane_asking(const Pane& p);

// `jobs list` lines and its JSON form.
std::string jobs_text(const Job_List& list, int64_t now);
std::string jobs_json(const Job_List& list, int64_t now);
// "jobs.json": compact JSON, and its reading (bad JSON gives nothing).
std::string jobs_saved_json(const std::vector<Job_Saved>& saved);
std::vector<Job_Saved> jobs_saved_parse(std::string_view text);
// The saved file's path in the program's data folder; empty when no folder is known.
std::string jobs_file();
// The saved jobs, read once at start: the file in the data folder, else the one an earlier
// build left in the history's folder (then moved to the data folder).
std::vector<Job_Saved> jobs_saved_load();

// The program's list.
Job_List& job_list(App& app);
// Hands a job to an agent: the named split, else a split running that agent in that folder,
// else a new one in the Jobs window (made when missing).
ctl::Answer job_send(App& app, const Job_Identity& who, termagent::Agent agent, Pane* split,
                     const std::string& text, const std::string& prompt, bool enter,
                     const std::string& folder, bool own);
// Once a frame: restores saved jobs whose splits came back, follows the jobs' splits.
void jobs_tick(App& app);
// With every save of the session: the unfinished jobs of kept hosted splits.
void jobs_save(App& app);
// `jobs list [--json] | show ID | stop ID | press ID message|stop|keep|close | state`.
ctl::Answer ctl_jobs(App& app, const ctl::Words& words);
// Raises the job's window and selects the tab of its split; false when the split is gone.
bool job_show(App& app, const Job& j);
// The Jobs command: the newest job still at work (starting, working or waiting for the
// person), else the newest that is not gone; false when none could be shown.
bool jobs_show_newest(App& app);
void jobs_end(App& app);

} // namespace app
