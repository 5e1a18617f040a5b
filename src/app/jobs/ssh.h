// ssh splits: a shell's command block that runs ssh is noticed, its destination, host and the
// options scp needs are remembered, and once the remote prompt shows the terminal offers to
// add its prompt marks to the remote shell (typed as a short script, then wiped from the
// screen); the session is forgotten when the ssh command ends. `ssh SPLIT [--answer N]`.
// Offers too to install the terminal's terminfo entry there, to connect again when the
// connection is lost and to copy files dropped on the split to the remote folder with scp.
// Main thread but the copy. Entry points: ssh_words, ssh_tick, ssh_answer, ssh_drop, ctl_ssh,
// ssh_asks_draw, ssh_answer_at, ssh_marks_command, ssh_terminfo_command.
// Covered by src/app/ctl/test/ssh_test.cpp and src/app/program/test/agent_splits_test.py.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ctl/answer.h"
#include "src/app/port/split_state.h"

namespace app {

struct App;
struct Pane;
struct Window;

// What a command line says of an ssh session; empty host when it is not one.
struct Ssh_Words {
    std::string dest, host;
    std::vector<std::string> scp_args;
};
Ssh_Words ssh_words(std::string_view command);

// The lines typed into a remote bash or zsh so that it sends prompt marks.
extern const std::vector<std::string_view> ssh_marks_script;

// What a remote side prints when it lacks the terminal's terminfo entry, and when the
// connection was lost; plain, case-sensitive.
extern const std::vector<std::string_view> ssh_unknown_terminal, ssh_connection_lost;
bool ssh_phrase_in(std::string_view text, const std::vector<std::string_view>& phrases);

// The lines that install the entry's source (comments and blank lines left out) on the remote
// computer: carried in Base64, 40 characters a line, compiled there with tic.
std::vector<std::string> ssh_terminfo_lines(std::string_view source);

// Once a frame for a split with a session: detection, the end, the offers, the typing.
void ssh_split_tick(App& app, Pane& p);
// The same for every split.
void ssh_tick(App& app);
// Delivers the messages of finished copies to their splits; once a frame.
void ssh_copies_tick(App& app);
// Files dropped on the split: true when they were taken as the question whether to copy them
// to the remote folder; false when the caller should paste them.
bool ssh_drop(App& app, Pane& p, const std::vector<std::string>& paths);
// The question waiting in the split and its answers, numbered from 1; empty when none.
struct Ssh_Question {
    std::string text;
    std::vector<std::string> answers;
};
Ssh_Question ssh_question(App& app, Pane& p);

// The question band at the bottom of a split: its answer buttons, in answer order, packed
// from the split's right edge; none without a question.
struct Ssh_Button {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
std::vector<Ssh_Button> ssh_answer_rects(App& app, const Window& w, Pane& p);
// Draws the bands of the window's shown splits.
void ssh_asks_draw(App& app, Window& w);
// The answer (from 1) under a press and its split; 0 when the press is on no band's button.
// A split that shows an ask-to-send question takes no presses on its band.
int ssh_answer_at(App& app, Window& w, float x, float y, int64_t* split);
// The commands ssh_marks and ssh_terminfo on the split: the prompt marks added to the remote
// shell, or the terminfo entry's install typed there; false, doing nothing, when no ssh
// session is recorded in it.
bool ssh_marks_command(App& app, Pane& p);
bool ssh_terminfo_command(App& app, Pane& p);
// Answers the question waiting in the split (numbered from 1).
void ssh_answer(App& app, Pane& p, int answer);
// `ssh SPLIT [--answer N]`; `may_run` tells whether the caller holds the Run scope.
ctl::Answer ctl_ssh(App& app, Pane& p, const ctl::Words& words, bool may_run);

} // namespace app
