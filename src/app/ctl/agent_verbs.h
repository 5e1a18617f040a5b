// The control words on the AI agents in the splits and their work (exec.cpp's rows name
// them): the agents listed, the coach, the jobs, sending to an agent and reading its split
// (served before the executor), the questions a send asks, keep-going, the splits' watch rules
// and the triggers. Main thread. Covered by src/app/ctl/test/exec_test.cpp and
// src/app/ctl/test/coach_test.cpp.
#pragma once

#include "ctl/answer.h"
#include "src/app/ctl/verbs.h"

namespace app {

ctl::Answer do_agents(const Verb_Call& c);
ctl::Answer do_coach(const Verb_Call& c);
ctl::Answer do_jobs(const Verb_Call& c);
ctl::Answer do_send_ask(const Verb_Call& c);
ctl::Answer do_continue(const Verb_Call& c);
ctl::Answer do_rule_add(const Verb_Call& c);
ctl::Answer do_rule_list(const Verb_Call& c);
ctl::Answer do_rule_remove(const Verb_Call& c);
ctl::Answer do_rules(const Verb_Call& c);
ctl::Answer do_trigger(const Verb_Call& c);
bool do_send(App& app, Window* w, ctl::Ctl_Request* r);
bool do_send_tail(App& app, Window* w, ctl::Ctl_Request* r);

} // namespace app
