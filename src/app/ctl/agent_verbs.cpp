// The control words on the agents and their work, one procedure a word. Covered by
// src/app/ctl/test/exec_test.cpp.
#include "src/app/ctl/agent_verbs.h"

#include "src/app/core/app.h"
#include "src/app/ctl/exec.h"
#include "src/app/ctl/trigger_verb.h"
#include "src/app/jobs/agents.h"
#include "src/app/jobs/coach.h"
#include "src/app/jobs/jobs.h"
#include "src/app/jobs/keep_going.h"
#include "src/app/jobs/watch_rules.h"

namespace app {

using ctl::Answer;
using ctl::failed;

Answer do_agents(const Verb_Call& c) { return ctl_agents(c.app, c.words); }

Answer do_coach(const Verb_Call& c) { return ctl_coach(c.app, c.words); }

Answer do_jobs(const Verb_Call& c) { return ctl_jobs(c.app, c.words); }

Answer do_send_ask(const Verb_Call& c) { return ctl_send_ask(c.app, c.words); }

Answer do_continue(const Verb_Call& c) { return ctl_continue(c.app, c.p, c.words); }

Answer do_rule_add(const Verb_Call& c) { return ctl_rule_add(c.app.ctl.splits, c.p->id, c.words); }

Answer do_rule_list(const Verb_Call& c) { return ctl_rule_list(c.app.ctl.splits, c.p->id); }

Answer do_rule_remove(const Verb_Call& c) {
    return ctl_rule_remove(c.app.ctl.splits, c.p->id, c.words);
}

Answer do_rules(const Verb_Call& c) { return ctl_rules_switch(c.app.ctl.splits, c.words); }

Answer do_trigger(const Verb_Call& c) { return ctl_trigger(c.app, c.w, c.words); }

bool do_send(App& app, Window* w, ctl::Ctl_Request* r) {
    return w ? send_serve(app, r) : answered(r, failed(no_window));
}
bool do_send_tail(App& app, Window* w, ctl::Ctl_Request* r) {
    return answered(r, w ? send_tail_serve(app, *r) : failed(no_window));
}

} // namespace app
