// What the control port keeps per split beside the window's own records: the agent found in
// the split, its watch rules and what the rules remember of it, the question to the person shown in
// it and the texts waiting until its agent is ready; and the program-wide queue of further
// questions. Main thread only. Kept by pane number; entries of splits that went are settled and
// dropped once a frame (jobs/agents.cpp). Covered by src/app/ctl/test/exec_test.cpp.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "term/agent/agent.h"

namespace regex {
struct Regex;
}
namespace ctl {
struct Ctl_Request;
}

namespace app {

// A watch rule: when a line matching `pattern` shows on the split, it answers, runs or tells.
struct Ctl_Rule {
    std::string when;
    regex::Regex* pattern = nullptr; // owned
    std::string answer;
    bool enter = false;
    int64_t times = 0; // 0: without limit
    int64_t fired = 0;
    std::string last_line; // the line it acted on last
    std::string run, notify;

    Ctl_Rule() = default;
    Ctl_Rule(const Ctl_Rule&) = delete;
    Ctl_Rule& operator=(const Ctl_Rule&) = delete;
    Ctl_Rule(Ctl_Rule&& o) noexcept;
    Ctl_Rule& operator=(Ctl_Rule&& o) noexcept;
    ~Ctl_Rule();
};

// One question to the person: may `who` send this text to an agent (or, for a rule, run its
// command)?
struct Send_Ask {
    std::string who, text, prompt;
    bool enter = false;
    termagent::Agent agent = termagent::Agent::None; // None: any agent
    ctl::Ctl_Request* waiter = nullptr;              // the request waiting for the answer
    std::string folder;
    int64_t split = 0; // where it is shown
    bool to_split = false;
    std::string action, job; // a job: what it is about and its identity
    std::string command;     // a rule's command line, run in place of a send
    // A rule that hands its text to an agent as a job: 1 + where the job goes (the rule's
    // Trig_Where); 0 for every other ask.
    uint8_t job_flag = 0;
};

// A text held back until the split's agent is ready for it.
struct Pending_Send {
    std::string text, prompt;
    bool enter = false;
    int64_t queued_ns = 0; // when it became the first of its list
    bool quiet_ok = false;
};

// Keep-going: the agent in the split is nudged each time it has been quiet a while, until a
// done line shows, a done command succeeds, or a limit is reached.
struct Auto_Check; // a done command's run on its own thread
struct Auto_State {
    std::string message, done_text;
    regex::Regex* done = nullptr; // owned; null without a done pattern
    std::string done_cmd;
    int64_t idle_ns = 0, rounds = 0;
    double minutes = 0;
    int64_t nudges = 0, started_ns = 0, last_nudge_ns = 0;
    std::shared_ptr<Auto_Check> check; // while a done command runs, and its result after

    Auto_State() = default;
    Auto_State(const Auto_State&) = delete;
    Auto_State& operator=(const Auto_State&) = delete;
    ~Auto_State();
};

// When each line of a split's output came: (line, time) runs ascending by line, each time
// applying up to the next entry; and for the alternate screen, a time per row's content.
struct Line_Stamps {
    std::vector<std::pair<int64_t, int64_t>> lines;
    int64_t next_line = 0;
    std::unordered_map<uint64_t, int64_t> screen;
    uint64_t generation_seen = 0;
};

// A rule's fires in one split: a ring of the last 60 times, how many in all, the last.
struct Trig_Rate {
    int64_t times[60] = {};
    int64_t count = 0, last = 0;
};
// A text a rule typed, waiting until the split is quiet.
struct Trig_Waiting {
    std::string text, rule;
};
// What the rules remember of one split: the rows seen at the last scan (by hash), the texts
// rules typed (so their echo fires nothing), the texts waiting, and per rule its fires and the
// start of its every interval.
struct Trig_Split {
    std::vector<uint64_t> seen;
    bool primed = false;
    uint64_t generation = 0;
    std::string sent[8];
    size_t sent_next = 0;
    std::deque<Trig_Waiting> waiting;
    int64_t typed_ns = 0;
    std::unordered_map<int64_t, Trig_Rate> rates;
    std::unordered_map<int64_t, int64_t> every_started;
    // The agent's state at the last frame, and its screen's question at the last look.
    bool was_working = false, was_asking = false;
    int64_t asked_ns = 0;
};

// What the agent coach knows of one split: the agent's context use from its transcript, the
// compactions counted, the repository's commit and the instruction files' newest time.
struct Coach_Split {
    int64_t tokens = 0, window = 0, compacts = 0;
    std::string head;
    int64_t rules_time = 0;
    std::string transcript;
    int64_t transcript_size = 0;
    bool looked = false;
    bool looking = false; // a look runs on its own thread
    int64_t last_look_ns = 0;
};

// An ssh session noticed in the split: its command line, destination and host, the options
// scp needs too, the block of the ssh command, and the offer made for the remote shell.
enum class Ssh_Ask : uint8_t { None = 0, Marks = 1, Reconnect = 2, Terminfo = 3, Send_Files = 4 };
struct Ssh_Split {
    std::string session, dest, host;
    std::vector<std::string> scp_args;
    int64_t block = 0; // the ssh command's block (its prompt line + 1); 0 none
    int64_t started_ns = 0;
    bool remote_marks = false, marks_offered = false, live = false;
    bool terminfo_asked = false;
    bool back_local = false; // a local folder report arrived while a session was recorded
    Ssh_Ask ask = Ssh_Ask::None;
    int64_t last_end = 0;
    std::deque<std::string> typing;
    int64_t typed_ns = 0;
    std::vector<std::string> files; // dropped, waiting for the answer to send them
    bool copying = false;           // a copy of this split runs
    std::string said;
    int64_t said_ns = 0;
};

// One look of the coach at a split's agent (jobs/coach.h): what was known before, and what
// the look found; and the list the looks' threads hand their findings back through.
struct Coach_Look {
    int64_t split = 0;
    std::string home, folder, transcript;
    int64_t size = -1; // the transcript's size at the previous look; -1 none
    int64_t tokens = 0, compacts = 0, rules_time = 0;
    std::string head;
    bool million = false; // the agent runs with a context of a million tokens
};
struct Coach_Looks {
    std::mutex lock;
    std::vector<std::unique_ptr<Coach_Look>> done;
};

// Copies to an ssh split's remote folder hand their messages back here: split, message.
struct Ssh_Copies {
    std::mutex lock;
    std::vector<std::pair<int64_t, std::string>> done;
};

struct Split_Ctl {
    int64_t split = 0;
    termagent::Agent agent = termagent::Agent::None;
    int64_t agent_pid = 0;
    // The agent's model: as its process, environment or settings give it, and as it last
    // announced it on the screen (looked for at most once a second).
    std::string scanned_model, screen_model;
    int64_t model_looked_ns = 0;
    std::vector<Ctl_Rule> rules;
    Trig_Split trig;
    Coach_Split coach;
    Ssh_Split ssh;
    std::unique_ptr<Send_Ask> ask; // shown in the split
    std::deque<Pending_Send> pending;
    std::unique_ptr<Auto_State> keep_going;
    // The folder report last applied, the session's output stamp seen with it, and the remote
    // folder of a report that named another computer.
    std::string osc7_seen;
    uint64_t output_seen = 0;
    std::string remote_host, remote_dir;
    // The last folder of this computer a report named (the split's folder also follows its
    // shell's working folder, read where it is needed).
    std::string osc7_folder;
    Line_Stamps stamps;
    // The quiet checks' view of the output: the screen's stamp, when it last moved, and when
    // it was looked at.
    uint64_t output_stamp = 0;
    int64_t output_moved_ns = 0, output_looked_ns = 0;
    // The short message of the status line and when it was set (raw monotonic clock).
    std::string flash;
    int64_t flash_ns = 0;
    // The screen as the "screen" event last reported it: its output stamp and size.
    uint64_t screen_stamp = 0;
    int64_t screen_rows = -1, screen_cols = -1;
    // The last command its shell marked, as the command events told it (wall clock; ended 0
    // while it runs): `exec` still sees a command end whose block a cleared screen took away.
    int64_t run_started_ns = 0, run_ended_ns = 0;
    int32_t run_status = -1;
};

// The agent scan's hand-back from its thread.
struct Agent_Scan;

// A pattern of the coach's watch section and the reply to a line it matches.
struct Coach_Watch {
    std::string pattern, reply;
};

// The coach's settings from "agent-coach.ini".
struct Coach_Config {
    std::vector<std::string> busy, compacted; // busy lower-cased; compacted as written
    int64_t window_tokens = 0;
    std::string reminder, compact;
    bool after_commit = true, after_compact = true, when_rules_change = true;
    int64_t every_minutes = 0, gap_seconds = 30, quiet_seconds = 8;
    std::vector<Coach_Watch> watch; // the patterns that compile, in the file's order
    int64_t mtime_ns = -1, looked_ns = 0;
    bool loaded = false;
};

struct Ctl_Splits {
    std::vector<std::unique_ptr<Split_Ctl>> splits;
    Coach_Config coach;
    std::deque<std::unique_ptr<Send_Ask>> waiting; // questions not yet shown, in arrival order
    bool rules_on = true;
    std::shared_ptr<Agent_Scan> scan;
    std::shared_ptr<Ssh_Copies> ssh_copies = std::make_shared<Ssh_Copies>();
    std::shared_ptr<Coach_Looks> coach_looks = std::make_shared<Coach_Looks>();
    int64_t scan_started_ns = 0;
};

// A split's entry, made when missing; find gives null instead.
Split_Ctl& split_ctl(Ctl_Splits& all, int64_t split);
Split_Ctl* split_ctl_find(Ctl_Splits& all, int64_t split);

} // namespace app
