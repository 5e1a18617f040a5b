// ssh splits: a shell's command block that runs ssh is noticed, its destination, host and the
// options scp needs are remembered, and once the remote prompt shows the terminal offers to
// add its prompt marks to the remote shell (typed as a short script, then wiped from the
// screen); the session is forgotten when the ssh command ends. `ssh SPLIT [--answer N]`.
// Main thread. Entry points: ssh_words, ssh_tick, ssh_answer, ctl_ssh.
// Covered by src/app/ctl/test/ssh_test.cpp and src/app/program/test/agent_splits_test.py.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ctl/server.h"
#include "src/app/port/split_state.h"

namespace app {

struct App;
struct Pane;

// What a command line says of an ssh session; empty host when it is not one.
struct Ssh_Words {
    std::string dest, host;
    std::vector<std::string> scp_args;
};
Ssh_Words ssh_words(std::string_view command);

// The lines typed into a remote bash or zsh so that it sends prompt marks.
extern const std::vector<std::string_view> ssh_marks_script;

// Once a frame for every split with a session: detection, the end, the offer, the typing.
void ssh_tick(App& app);
// Answers the question waiting in the split (numbered from 1).
void ssh_answer(App& app, Pane& p, int answer);
// `ssh SPLIT [--answer N]`; `may_run` tells whether the caller holds the Run scope.
ctl::Answer ctl_ssh(App& app, Pane& p, const ctl::Words& words, bool may_run);

} // namespace app
