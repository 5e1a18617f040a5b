// AI agents in the splits as the control port sees them: which split runs which agent (a scan
// of the splits' processes every 1.5 s, the title as a fallback), texts sent to an agent's
// split (`send`), held back while a new agent split gets ready, and asked of the person first
// when the sender is no split of this terminal ("send-allowed" keeps the names allowed for
// good); what an agent's split shows (`send-tail`); the agent list. Main thread, from the
// frame's control service. Entry points: ctl_splits_tick, ctl_splits_end, send_serve,
// send_tail_serve, ctl_send_ask, ctl_agents, send_answer, send_asks_draw, send_ask_button_at,
// agent_ask_text, send_allowed, norm. Covered by src/app/ctl/test/exec_test.cpp and
// src/app/program/test/ctl_window_test.py.
#pragma once

#include <string>
#include <string_view>

#include "ctl/answer.h"
#include "src/app/core/app.h"
#include "src/app/port/split_state.h"

namespace ctl {
struct Ctl_Request;
}

namespace app {

struct Layer;
struct Ctl_Port;

// Further questions wait behind the one a split shows, at most this many.
inline constexpr size_t send_waiting_max = 32;
// A new agent split gets the text once quiet this long, after at least the first wait, and at
// the latest after the last.
inline constexpr int64_t send_quiet_ns = 800'000'000;
inline constexpr int64_t send_first_wait_ns = 1'500'000'000;
inline constexpr int64_t send_last_wait_ns = 30'000'000'000;
inline constexpr int64_t agent_scan_every_ns = 1'500'000'000;
// A Claude agent's screen is read for the model it announces at most this often.
inline constexpr int64_t model_look_every_ns = 1'000'000'000;
// The screen is compared with its last look at most this often for the quiet checks.
inline constexpr int64_t output_look_every_ns = 200'000'000;

// How long the split's screen has shown nothing new (looked at every 200 ms).
int64_t output_quiet_for(App& app, Split_Ctl& sc, Pane& p, int64_t now);

// "claude", "codex", "gemini", "fakellm"; empty for None.
std::string_view agent_program(termagent::Agent a);
// "Claude Code", "Codex", "Gemini CLI", "the test agent"; empty for None.
std::string_view agent_display(termagent::Agent a);
// The split's agent's model, made readable: the one it announced on its screen, else the one
// its process tells; empty when neither is known.
std::string agent_model_shown(const Split_Ctl& sc);
// The agent's display name, with " · " and its model when that is known ("Claude Code · Opus
// 4.1"); empty when the split runs no agent.
std::string agent_label(const Split_Ctl& sc);

// Once a frame: splits that went (their questions denied), the agent scan, held texts
// delivered, the watch rules.
void ctl_splits_tick(App& app);
// Its parts the frame runs on their own: the splits that went and the held texts delivered
// (with the control requests), and the agent scan with the agents' models.
void ctl_sends_tick(App& app);
void agents_tick(App& app);

// A `send` request: true when answered now, false while it waits for the person.
bool send_serve(App& app, ctl::Ctl_Request* r);
ctl::Answer send_tail_serve(App& app, const ctl::Ctl_Request& r);
// `send-ask [SPLIT allow|always|deny]` (test runs only).
ctl::Answer ctl_send_ask(App& app, const ctl::Words& words);
// `agents [--json]`.
ctl::Answer ctl_agents(App& app, const ctl::Words& words);

// The shell line that starts the agent's program found at path.
std::string agent_command(termagent::Agent agent, const std::string& path);
// Text to the agent in the split (none: one running it in the folder, else a new one).
ctl::Answer agent_send(App& app, termagent::Agent agent, Pane* p, const std::string& text,
                       const std::string& prompt, bool enter, const std::string& folder);

// The Send_To_Agent command: the split's selection to a Claude split (opened when none runs).
void send_selection_to_agent(App& app, Pane* p);
// The Claude_Split command: a split running Claude beside the focused one, in its folder.
void claude_split_open(App& app);

// Answers the question shown in the split: 1 allow once, 2 always, 3 (or 0) deny.
void send_answer(App& app, int64_t split, int answer);
// The question's text.
std::string agent_ask_text(const Send_Ask& ask);
// Whether the name is a line of the "send-allowed" file in the configuration folder.
bool send_allowed(const std::string& file, std::string_view who);
// "send-allowed" in the configuration folder; empty when there is none.
std::string send_allowed_file(App& app);
// Whether the split can take text for that agent (None: any) in that folder (empty: any).
bool norm(const Split_Ctl* sc, const Pane* p, termagent::Agent agent, std::string_view folder);

// Draws the questions of the window's shown splits: a band at the split's foot with "Allow",
// "Always" and "Deny".
void send_asks_draw(App& app, Window& w);
// The button under a point of the window (window pixels): 1 to 3 with the split, 0 for none.
int send_ask_button_at(App& app, Window& w, float x, float y, int64_t* split);

// The command line of the words after -e: words quoted for the shell where they need it.
std::string run_line(const ctl::Words& words, size_t from);

// The questions shown in the splits: its row among the window's layers (src/app/input/layers.cpp
// orders them).
extern const Layer split_questions_layer;

} // namespace app
