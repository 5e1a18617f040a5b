// What the control port keeps per split beside the window's own records: the agent found in
// the split, its watch rules, the question to the person shown in it and the texts waiting
// until its agent is ready; and the program-wide queue of further questions. Main thread only.
// Kept by pane number; entries of splits that went are settled and dropped once a frame
// (ctl_agent.cpp). Covered by src/app/test/ctl_exec_test.cpp.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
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

// One question to the person: may `who` send this text to an agent?
struct Send_Ask {
    std::string who, text, prompt;
    bool enter = false;
    termagent::Agent agent = termagent::Agent::None; // None: any agent
    ctl::Ctl_Request* waiter = nullptr;              // the request waiting for the answer
    std::string folder;
    int64_t split = 0; // where it is shown
    bool to_split = false;
};

// A text held back until the split's agent is ready for it.
struct Pending_Send {
    std::string text, prompt;
    bool enter = false;
    int64_t queued_ns = 0; // when it became the first of its list
    bool quiet_ok = false;
};

struct Split_Ctl {
    int64_t split = 0;
    termagent::Agent agent = termagent::Agent::None;
    int64_t agent_pid = 0;
    std::vector<Ctl_Rule> rules;
    std::unique_ptr<Send_Ask> ask; // shown in the split
    std::deque<Pending_Send> pending;
    // Output seen last by the pending sends' quiet check: the screen's change stamp and when it
    // last moved.
    uint64_t output_stamp = 0;
    int64_t output_moved_ns = 0;
};

// The agent scan's hand-back from its thread.
struct Agent_Scan;

struct Ctl_Splits {
    std::vector<std::unique_ptr<Split_Ctl>> splits;
    std::deque<std::unique_ptr<Send_Ask>> waiting; // questions not yet shown, in arrival order
    bool rules_on = true;
    std::shared_ptr<Agent_Scan> scan;
    int64_t scan_started_ns = 0;
};

// A split's entry, made when missing; find gives null instead.
Split_Ctl& split_ctl(Ctl_Splits& all, int64_t split);
Split_Ctl* split_ctl_find(Ctl_Splits& all, int64_t split);

} // namespace app
