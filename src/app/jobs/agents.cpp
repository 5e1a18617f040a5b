// AI agents in the splits, sending to them and asking the person. Covered by
// src/app/ctl/test/exec_test.cpp and src/app/program/test/ctl_window_test.py.
#include "src/app/jobs/agents.h"

#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "base/file.h"
#include "base/json.h"
#include "base/text.h"
#include "ctl/audit.h"
#include "ctl/words.h"
#include "src/app/cards/notice_post.h"
#include "src/app/core/app.h"
#include "src/app/core/layer.h"
#include "src/app/history/recorder.h"
#include "src/app/jobs/coach.h"
#include "src/app/jobs/jobs.h"
#include "src/app/jobs/keep_going.h"
#include "src/app/jobs/ssh.h"
#include "src/app/jobs/triggers.h"
#include "src/app/jobs/watch_rules.h"
#include "src/app/links/links.h"
#include "src/app/platform/platform.h"
#include "src/app/prompt/prompt.h"
#include "src/app/prompt/repo.h"
#include "src/app/settings/themes.h"
#include "src/app/windows/manage.h"
#include "src/app/windows/pointer_text.h"
#include "src/app/windows/stamps.h"
#include "src/app/windows/status_line.h"
#include "src/app/windows/status_prompt.h"
#include "term/host/snapshot.h"
#include "term/session/session.h"

namespace app {

using ctl::Answer;
using ctl::done;
using ctl::failed;
using ctl::Words;
using termagent::Agent;

// The hand-off between agent_scan_tick and its detached worker thread. The lock guards the flags
// and the result lists. running holds from just before the thread starts until its results are
// stored; ready holds from then until a tick takes them. splits, found and models are read by the
// same index, so entry i of each speaks of one split.
struct Agent_Scan {
    std::mutex lock;
    bool running = false, ready = false;
    std::vector<int64_t> splits, pids;
    std::vector<termagent::Agent_Found> found;
    std::vector<std::string> models; // for each found agent, its model where it tells one
};

namespace {

struct Agent_Names {
    std::string_view program, display;
};
// The index is the numeric value of Agent, with the empty pair standing for None. A new agent
// needs a row here at its enum value, and the bounds in agent_by_name (4) and in agent_program and
// agent_display (5) have to grow with it.
constexpr Agent_Names agent_names[] = {{"", ""},
                                       {"claude", "Claude Code"},
                                       {"codex", "Codex"},
                                       {"gemini", "Gemini CLI"},
                                       {"fakellm", "the test agent"}};

// With no focused window the first one stands in, so a request from outside still finds a place to
// go. Null only when there are no windows at all.
Window* current_window(App& app) {
    if (app.wins.focused) return app.wins.focused;
    return app.wins.windows.empty() ? nullptr : app.wins.windows.front();
}

// Backslashes become "/", and trailing "/" go (but "/" stays).
std::string folder_key(std::string_view f) {
    // Text only, for the comparison in norm: "/src/app/" and "/src/app" give the same key, but
    // links and ".." are not resolved, so two spellings of one folder can still differ.
    std::string s(f);
    std::replace(s.begin(), s.end(), '\\', '/');
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

std::string lower(std::string_view s) {
    std::string out(s);
    // std::tolower is undefined for negative values other than EOF, and bytes of UTF-8 text are
    // negative where char is signed; hence the cast.
    for (char& c : out) c = (char)std::tolower((unsigned char)c);
    return out;
}

// Matches the program's name without regard to case: "Claude" gives Claude, while the display name
// "Claude Code" gives None. None comes back both for the general word "agent" and for an unknown
// word, so callers test for "agent" themselves.
Agent agent_by_name(std::string_view name) {
    std::string l = lower(name);
    for (int a = 1; a <= 4; ++a)
        if (l == agent_names[a].program) return (Agent)a;
    return Agent::None;
}

// Types the text (behind the prompt) into the split; the answer of a send. Text typed into an
// agent on someone's behalf shows in the split for a moment and leaves an audit line.
Answer type_into(App& app, Pane* p, const std::string& text, const std::string& prompt,
                 bool enter) {
    // The session can be gone while the split is still there; then, or when feed_prepare reports
    // an error, nothing is typed and no audit line is written.
    term::Session* s = p->session.load();
    if (!s) return failed("the split is not running");
    termagent::Feed f = termagent::feed_prepare(text, prompt);
    if (!f.error.empty()) return failed(f.error);
    term::session_paste(*s, f.typed);
    // The return follows the paste as typed text and is not part of it: a program using bracketed
    // paste takes a return inside the paste as more text and would not submit.
    if (enter) term::session_text(*s, "\r");
    flash(app, *p, "text sent");
    // The audit line holds the length of the text and the place, not the text itself. The length
    // is that of the caller's text, without the prompt put before it.
    ctl::go_audit(app.ctl.server.hooks.audit_path, "send",
                  base::str_printf("split %lld: %zu bytes (%s)%s", (long long)p->id, text.size(),
                                   f.place.c_str(), enter ? ", entered" : ""));
    return done(base::str_printf("sent %zu bytes to split %lld (%s)", text.size(), (long long)p->id,
                                 f.place.c_str()));
}

// A split running the agent in the folder (empty: the focused split's), opened to the right of
// the current window's focused split; null when the agent is not installed.
Pane* agent_split_open(App& app, Agent agent, const std::string& folder) {
    std::string path = termagent::program_find(agent_program(agent));
    Window* w = current_window(app);
    if (path.empty() || !w || !w->focused) return nullptr;
    // The path and the folder go to the shell quoted, as words.
    std::string command = agent_command(agent, path);
    // For the folder "/a b" and Codex at /usr/bin/codex the command is: cd '/a b' &&
    // "/usr/bin/codex". Because of the && the agent does not start in some other folder when the
    // cd fails.
    if (!folder.empty()) command = "cd " + run_line({folder}, 0) + " && " + command;
    // The command is passed to the new split through this shared field, set just before the split
    // is made and cleared right after, so that a split opened later does not start the agent as
    // well.
    app.wins.pending_command = command;
    Pane* before = w->focused;
    split_focused(app, *w, arrange::Split::Right);
    app.wins.pending_command.clear();
    // split_focused gives no result that is read here; a new split is known by the focus having
    // moved to it. Unchanged focus means none was made.
    if (w->focused == before) return nullptr;
    Pane* p = w->focused;
    if (!folder.empty()) p->folder = folder;
    // Written before any scan has seen the process, so a further send already finds this split
    // through norm. agent_scan_tick leaves the value alone while a text is pending, which covers
    // the time the agent takes to start.
    split_ctl(app.ctl.splits, p->id).agent = agent;
    p->fx.agent_split = true;
    return p;
}

// The common end of a send, with three outcomes: the text is typed at once, it queues behind texts
// already held for the split, or a new split is opened and the text held until pending_tick finds
// it ready. A null p means "choose one": the focused split if it matches, else the first match in
// pane order.
Answer send_to_agent(App& app, Agent agent, Pane* p, const std::string& text,
                     const std::string& prompt, bool enter, const std::string& folder) {
    Ctl_Splits& all = app.ctl.splits;
    if (!p) {
        Window* w = current_window(app);
        if (w && w->focused && norm(split_ctl_find(all, w->focused->id), w->focused, agent, folder))
            p = w->focused;
        for (size_t i = 0; !p && i < app.wins.panes.size(); ++i) {
            Pane* q = app.wins.panes[i];
            if (norm(split_ctl_find(all, q->id), q, agent, folder)) p = q;
        }
    }
    if (!p) {
        // When any agent would do and none is running, Claude is the one started.
        Agent open = agent == Agent::None ? Agent::Claude : agent;
        Pane* q = agent_split_open(app, open, folder);
        if (!q)
            return failed(
                base::str_printf("%s is not installed. Install it, or add %s to your PATH.",
                                 agent_display(open).data(), agent_program(open).data()));
        // The first held text gets its waiting clock now. quiet_ok may stay false, since
        // agent_split_open has already recorded the split's agent and pending_tick accepts that
        // instead.
        split_ctl(all, q->id).pending.push_back({text, prompt, enter, monotonic_ns(), false});
        return done(base::str_printf("opened split %lld running %s; the text goes in when it is "
                                     "ready",
                                     (long long)q->id, agent_program(open).data()));
    }
    if (!p->session.load()) return failed("the split is not running");
    Split_Ctl& sc = split_ctl(all, p->id);
    // Typing now would overtake the texts already held, so a new one joins the end. Its time stays
    // 0 until pending_tick moves it to the front and starts its clock; quiet_ok is taken over from
    // the text at the front.
    if (!sc.pending.empty()) {
        sc.pending.push_back({text, prompt, enter, 0, sc.pending.front().quiet_ok});
        return done(base::str_printf("split %lld is getting ready; the text goes in after what is "
                                     "waiting",
                                     (long long)p->id));
    }
    return type_into(app, p, text, prompt, enter);
}

// Adds the caller as a line of its own to the file send_allowed reads, unless it is there already.
// With no caller name or no config folder nothing is remembered, and the next send asks again.
void allow_for_good(App& app, const std::string& who) {
    std::string file = send_allowed_file(app);
    if (who.empty() || file.empty() || send_allowed(file, who)) return;
    // A new file is readable and writable by its owner alone, and O_NOFOLLOW makes the open fail
    // when the file's name is a symbolic link. O_APPEND keeps earlier entries.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return; // the "always" is lost; the ask still goes through
    std::string line = who + "\n";
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
}

// Carries out or refuses a question the person has answered, and takes ownership of it. What was
// asked decides the road: a command to run, a trigger's job, a job with an action, or a plain
// send. The refusal set first stands unless one of these replaces it.
void send_finish(App& app, std::unique_ptr<Send_Ask> ask, bool allowed) {
    Answer a = failed("the person said no");
    Pane* shown_in = pane_by_id(app, ask->split);
    if (allowed && !ask->command.empty()) {
        if (shown_in) trig_run(*shown_in, ask->command);
        a = {"ran it", shown_in != nullptr};
    } else if (allowed && ask->job_flag) {
        // job_flag is a Trig_Where plus one, so that 0 can mean "no trigger's job"; a flag of 1
        // stands for the Trig_Where of value 0.
        if (!shown_in) a = failed("no split " + std::to_string(ask->split));
        else
            a = trig_job_send(app, ask->action, ask->agent, (Trig_Where)(ask->job_flag - 1),
                              *shown_in, ask->text);
    } else if (allowed) {
        // ask->split is where the question was shown, which is the target only if to_split is set.
        // Otherwise the target stays null and the send picks its split afresh, as things stand
        // when the answer comes.
        Pane* target = ask->to_split ? shown_in : nullptr;
        if (ask->to_split && !target) a = failed("no split " + std::to_string(ask->split));
        else if (!ask->action.empty())
            a = job_send(app, {ask->job, ask->action, ask->who}, ask->agent, target, ask->text,
                         ask->prompt, ask->enter, ask->folder, false);
        else
            a = send_to_agent(app, ask->agent, target, ask->text, ask->prompt, ask->enter,
                              ask->folder);
    }
    if (ask->waiter) {
        // The request has been held open since send_serve returned false. Its answer and ok must
        // be filled in before request_finish gives it back to the server. Questions without a
        // waiter have nobody to tell.
        ask->waiter->answer = std::move(a.text);
        ask->waiter->ok = a.ok;
        ctl::request_finish(app.ctl.server, ask->waiter);
    }
}

void redraw_split(App& app, int64_t split) {
    if (Pane* p = pane_by_id(app, split))
        if (Window* w = window_of(p)) w->dirty = true;
}

// Questions of splits that went are denied; entries of such splits are dropped.
void splits_settle(App& app) {
    Ctl_Splits& all = app.ctl.splits;
    for (size_t i = 0; i < all.splits.size();) {
        if (pane_by_id(app, all.splits[i]->split)) {
            ++i;
            continue;
        }
        int64_t gone = all.splits[i]->split;
        // Denying one question makes send_answer bring up the next one queued for the same split,
        // so this repeats until none is left and the requests behind them get their answer. The
        // entry is looked up anew each time, as send_answer may change it.
        while (split_ctl_find(all, gone) && split_ctl_find(all, gone)->ask)
            send_answer(app, gone, 3);
        // The next entry slides into place i, so i is not advanced here.
        all.splits.erase(all.splits.begin() + (ptrdiff_t)i);
    }
}

// The model a Claude agent announces on its screen ("Set model to ..."): the last one found
// stands until another is.
void agent_model_watch(App& app) {
    int64_t now = monotonic_ns();
    for (Pane* p : app.wins.panes) {
        Split_Ctl* sc = split_ctl_find(app.ctl.splits, p->id);
        if (!sc || sc->agent != Agent::Claude) continue;
        term::Session* s = p->session.load();
        // This runs on each tick, and copying and searching a whole screen costs too much for
        // that; the time kept per split spaces the looks out.
        if (!s || now - sc->model_looked_ns < model_look_every_ns) continue;
        sc->model_looked_ns = now;
        const std::string screen = screen_text(*s);
        std::vector<std::string> lines;
        for (std::string_view text = screen; !text.empty();) {
            size_t nl = text.find('\n');
            std::string_view line = text.substr(0, nl);
            if (line.ends_with('\r')) line.remove_suffix(1);
            lines.emplace_back(line);
            text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        }
        std::string model = termagent::model_from_output(lines);
        // An empty result means that the announcement is not on the screen now, for instance
        // because it scrolled away, so the known model is kept. An unchanged one causes no redraw.
        if (model.empty() || model == sc->screen_model) continue;
        sc->screen_model = std::move(model);
        if (Window* w = window_of(p)) w->dirty = true;
    }
}

// Two halves: first take in what a finished scan found, then start the next one if it is due. The
// process lookups run on a worker thread, so the tick does not wait for them; at most one scan
// runs at a time.
void agent_scan_tick(App& app) {
    Ctl_Splits& all = app.ctl.splits;
    int64_t now = monotonic_ns();
    std::shared_ptr<Agent_Scan> scan = all.scan;
    if (scan) {
        std::vector<int64_t> splits;
        std::vector<termagent::Agent_Found> found;
        std::vector<std::string> models;
        {
            // The results are swapped out under the lock and applied after it is let go, so the
            // worker is not held up by the layout work below.
            std::lock_guard<std::mutex> held(scan->lock);
            if (scan->ready) {
                scan->ready = false;
                splits.swap(scan->splits);
                found.swap(scan->found);
                models.swap(scan->models);
            }
        }
        for (size_t i = 0; i < splits.size() && i < found.size(); ++i) {
            // The split may have closed since the scan began. It is found again by its id, and its
            // result is dropped if it is gone.
            Pane* p = pane_by_id(app, splits[i]);
            if (!p) continue;
            Split_Ctl& sc = split_ctl(all, p->id);
            Agent a = found[i].agent;
            if (a == Agent::None) {
                // The name the split keeps for its program, not a title the program set: a
                // shell's title often names a folder ("me@host: ~/claude-notes").
                const std::string name = lower(p->program_name);
                // Used when the scan saw no agent process: a name such as "claude" in the split's
                // program name still counts. Failing that, a split with a held text keeps its
                // agent, because an agent just started may not be visible yet; without this the
                // text would lose its sign of readiness.
                a = name.find("claude") != std::string::npos   ? Agent::Claude
                    : name.find("codex") != std::string::npos  ? Agent::Codex
                    : name.find("gemini") != std::string::npos ? Agent::Gemini
                    : !sc.pending.empty()                      ? sc.agent
                                                               : Agent::None;
            }
            // The split's lights and working time read its agent's own working line.
            p->fx.agent_split = a != Agent::None;
            // A new pid counts as a change even for the same kind of agent: the model read from
            // the screen belonged to the earlier process and must not be shown for the new one.
            if (a != sc.agent || found[i].pid != sc.agent_pid) {
                // The time-stamp column can come or go with the agent: the grid follows.
                bool column = (a == Agent::None) != (sc.agent == Agent::None) &&
                              app.settings.vars.timestamps == 1;
                sc.agent = a;
                sc.agent_pid = found[i].pid;
                sc.screen_model.clear();
                if (Window* w = window_of(p)) {
                    w->dirty = true;
                    if (column) layout_refresh(app, *w);
                }
            }
            std::string model = i < models.size() ? models[i] : std::string();
            if (model != sc.scanned_model) {
                sc.scanned_model = std::move(model);
                if (Window* w = window_of(p)) w->dirty = true;
            }
        }
        // A scan can take longer than the interval between scans. Leaving here while one runs
        // keeps a second thread from writing to the same results.
        std::lock_guard<std::mutex> held(scan->lock);
        if (scan->running) return;
    }
    if (now - all.scan_started_ns < agent_scan_every_ns) return;
    // Set before the check for splits, so a round with nothing to scan also waits out the whole
    // interval. The interval counts from start to start.
    all.scan_started_ns = now;
    if (!scan) all.scan = scan = std::make_shared<Agent_Scan>();
    std::vector<int64_t> splits, pids;
    std::vector<std::string> folders;
    for (Pane* p : app.wins.panes)
        if (term::Session* s = p->session.load())
            if (int32_t pid = s->pid.load(); pid > 0) {
                // Three lists filled in step: the worker gets plain copies and does not touch App
                // or its panes, which may change or go while it runs.
                splits.push_back(p->id);
                pids.push_back(pid);
                folders.push_back(p->folder);
            }
    if (splits.empty()) return;
    {
        std::lock_guard<std::mutex> held(scan->lock);
        // Set before the thread exists. If the thread set it itself, a tick could come first, see
        // false and start another.
        scan->running = true;
    }
    // The thread holds its own reference: the program may end while it reads /proc.
    std::thread([scan, splits = std::move(splits), pids = std::move(pids),
                 folders = std::move(folders)] {
        // The slow part, done without the lock. The lock is taken afterwards just to store the
        // results and turn both flags together, so a tick cannot see ready with half the lists.
        std::vector<termagent::Agent_Found> found = termagent::agents_found(pids);
        std::vector<std::string> models(found.size());
        for (size_t i = 0; i < found.size() && i < folders.size(); ++i)
            if (found[i].agent != Agent::None)
                models[i] = termagent::model_resolve(found[i], folders[i]).name;
        std::lock_guard<std::mutex> held(scan->lock);
        scan->splits = splits;
        scan->found = std::move(found);
        scan->models = std::move(models);
        scan->ready = true;
        scan->running = false;
    }).detach();
}

// Held texts go in once their split is ready: one per split per frame.
void pending_tick(App& app) {
    int64_t now = monotonic_ns();
    for (auto& sc : app.ctl.splits.splits) {
        if (sc->pending.empty()) continue;
        Pane* p = pane_by_id(app, sc->split);
        if (!p) continue;
        Pending_Send& first = sc->pending.front();
        // Age is counted from the time the text came to the front of the queue, not from when it
        // was asked for.
        int64_t age = now - first.queued_ns;
        term::Session* s = p->session.load();
        if (!s) {
            // Without a session there is nothing to type into; the text waits for one to appear
            // and is dropped undelivered after send_last_wait_ns. Dropping it does not restart the
            // clock of the text behind it.
            if (age >= send_last_wait_ns) sc->pending.pop_front();
            continue;
        }
        bool quiet = output_quiet_for(app, *sc, *p, now) > send_quiet_ns;
        // A quiet screen is a sign of readiness just for a known agent or a text marked quiet_ok;
        // an unknown program that says nothing may still be starting. Such a split gets its text
        // when the longest wait is over, quiet or not.
        bool wait_quiet = sc->agent != Agent::None || first.quiet_ok;
        bool deliver =
            age >= send_last_wait_ns || (wait_quiet && age > send_first_wait_ns && quiet);
        if (!deliver) continue;
        (void)type_into(app, p, first.text, first.prompt, first.enter);
        // first refers into the queue, so the pop must come after the text is typed. The text goes
        // even if typing failed; there is no second try.
        sc->pending.pop_front();
        // The next text may carry the time 0 it was queued with. Left so, its age would be
        // enormous and it would be typed on the next frame, without waiting for the agent to
        // finish with this one.
        if (!sc->pending.empty()) sc->pending.front().queued_ns = now;
        if (Window* w = window_of(p)) w->dirty = true;
    }
}

} // namespace

std::string agent_model_shown(const Split_Ctl& sc) {
    // The model announced on the screen wins over the one the scan resolved, since it tells of a
    // switch made while the agent runs. agent_scan_tick clears it when the agent changes.
    const std::string& m = sc.screen_model.empty() ? sc.scanned_model : sc.screen_model;
    return m.empty() ? std::string() : termagent::model_pretty(m);
}

std::string agent_label(const Split_Ctl& sc) {
    if (sc.agent == Agent::None) return {};
    std::string label(agent_display(sc.agent)), model = agent_model_shown(sc);
    return model.empty() ? label : label + " \xC2\xB7 " + model;
}

// Nanoseconds since the screen's text was last seen to change, told by comparing hashes of it.
// Looks are spaced by output_look_every_ns; between them the result just grows, so a change shows
// up at the next look and is dated then.
int64_t output_quiet_for(App& app, Split_Ctl& sc, Pane& p, int64_t now) {
    term::Session* s = p.session.load();
    if (s && now - sc.output_looked_ns >= output_look_every_ns) {
        sc.output_looked_ns = now;
        uint64_t stamp = std::hash<std::string>{}(screen_text(*s));
        // The test for 0 makes the first look count as a change, so a new split starts with no
        // quiet time behind it instead of one reaching back to the clock's zero.
        if (stamp != sc.output_stamp || sc.output_moved_ns == 0) {
            sc.output_stamp = stamp;
            sc.output_moved_ns = now;
        }
    }
    return now - sc.output_moved_ns;
}

// Takes any Claude split, whatever its folder, and opens one if there is none. No return is sent,
// so the text waits in the agent's input. No split, no session or an empty selection does nothing.
void send_selection_to_agent(App& app, Pane* p) {
    term::Session* s = p ? p->session.load() : nullptr;
    std::string text = s ? term::remote_selection_text(*s) : std::string();
    if (!text.empty()) (void)send_to_agent(app, Agent::Claude, nullptr, text, {}, false, {});
}

void claude_split_open(App& app) {
    Window* w = current_window(app);
    if (!w || !w->focused) return;
    // Looked up here first so the person can be told why nothing opens: agent_split_open finds the
    // same and returns null without a message.
    if (termagent::program_find(agent_program(Agent::Claude)).empty()) {
        flash(app, *w->focused, "Claude Code is not installed (no claude on PATH)");
        return;
    }
    (void)agent_split_open(app, Agent::Claude, pane_folder(app, w->focused));
}

// A value past the table gives the empty pair of None. The views cover whole string literals,
// which is why callers may hand their data() to %s.
std::string_view agent_program(Agent a) { return agent_names[(int)a < 5 ? (int)a : 0].program; }
std::string_view agent_display(Agent a) { return agent_names[(int)a < 5 ? (int)a : 0].display; }

// Whether a split runs the wanted agent in the wanted folder. Agent::None asks for any agent, but
// a split without one still does not match; an empty folder matches every folder. A null entry or
// pane gives false, so results of split_ctl_find can be passed straight in.
bool norm(const Split_Ctl* sc, const Pane* p, Agent agent, std::string_view folder) {
    if (!sc || !p || sc->agent == Agent::None) return false;
    if (agent != Agent::None && sc->agent != agent) return false;
    return folder.empty() || folder_key(p->folder) == folder_key(folder);
}

// Looks for the caller as a whole line, as it stands or trimmed: "bot" does not match a line
// "bot2". An empty name, no file or one that cannot be read means not allowed, and then the person
// is asked.
bool send_allowed(const std::string& file, std::string_view who) {
    if (who.empty() || file.empty()) return false;
    auto text = base::read_file(file, 1u << 20);
    if (!text) return false;
    std::string_view rest(*text);
    while (!rest.empty()) {
        size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        if (line == who || ctl::trim_space(line) == who) return true;
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    return false;
}

std::string send_allowed_file(App& app) {
    const std::string& dir = app.ctl.config_dir;
    return dir.empty() ? std::string() : dir + "/send-allowed";
}

// The question as the person reads it, such as "bot (review) wants to send 12 bytes of text to
// Codex in /src". A command is shown in full, but of a text to send just the length is given.
std::string agent_ask_text(const Send_Ask& ask) {
    if (!ask.command.empty())
        return base::str_printf("%s wants to run a command: %s", ask.who.c_str(),
                                ask.command.c_str());
    std::string agent =
        ask.agent == Agent::None ? std::string("the agent") : std::string(agent_display(ask.agent));
    std::string who = ask.action.empty() ? ask.who : ask.who + " (" + ask.action + ")";
    std::string text = base::str_printf("%s wants to send %zu bytes of text to %s", who.c_str(),
                                        ask.text.size(), agent.c_str());
    if (!ask.folder.empty()) text += " in " + ask.folder;
    return text;
}

std::string agent_command(Agent agent, const std::string& path) {
    // The double quotes keep a path with spaces one word for the shell.
    std::string command = "\"" + path + "\"";
    if (agent == Agent::Claude && test_run()) command += " --model claude-haiku-5-5";
    return command;
}

Answer agent_send(App& app, Agent agent, Pane* p, const std::string& text,
                  const std::string& prompt, bool enter, const std::string& folder) {
    return send_to_agent(app, agent, p, text, prompt, enter, folder);
}

void ctl_sends_tick(App& app) {
    splits_settle(app);
    pending_tick(app);
}

void agents_tick(App& app) {
    // The scan goes first: on a change of agent it clears the screen's model, and the watch after
    // it can then fill in the new agent's.
    agent_scan_tick(app);
    agent_model_watch(app);
}

// The order matters in places: splits_settle drops the entries of closed splits before the steps
// that walk them, and pending_tick comes after the scan so that it judges readiness by the agent
// just found.
void ctl_splits_tick(App& app) {
    prompt_style_tick(app);
    for (Pane* p : app.wins.panes) osc7_split(app, p);
    prompt_git_tick(app);
    links_tick(app);
    stamps_tick(app);
    splits_settle(app);
    agents_tick(app);
    pending_tick(app);
    rules_tick(app);
    coach_tick(app);
    ssh_tick(app);
    ssh_copies_tick(app);
    trig_tick(app);
    auto_tick(app);
    notices_tick(app);
    jobs_tick(app);
}

// Serves a send request. True means r has its answer now. False means the person is being asked: r
// is then held by the question's waiter pointer and must stay alive until send_finish completes
// it.
bool send_serve(App& app, ctl::Ctl_Request* r) {
    const Words& w = r->words;
    auto answer = [&](Answer a) {
        r->answer = std::move(a.text);
        r->ok = a.ok;
        return true;
    };
    std::string to = ctl::arg_value(w, "--to").value_or("agent");
    std::string prompt = ctl::unescape(ctl::arg_value(w, "--prompt").value_or(""));
    bool enter = ctl::args_has(w, "--enter");
    std::string folder = ctl::arg_value(w, "--cwd").value_or("");
    Agent agent = agent_by_name(to);
    Pane* split = nullptr;
    // A word that is neither "agent" nor an agent's name has to name a split.
    if (agent == Agent::None && to != "agent") {
        split = split_by_word(app, to);
        if (!split)
            return answer(failed("no split or agent " + ctl::quoted(to) +
                                 ". Use claude, codex, gemini, agent, or a split's number."));
    }
    if (split && !folder.empty())
        return answer(failed("--cwd goes with an agent's name, not with a split's number"));
    struct stat st;
    if (!split && !folder.empty() && (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
        return answer(failed("no such folder: " + folder));
    Ctl_Splits& all = app.ctl.splits;
    if (r->ask && !send_allowed(send_allowed_file(app), r->caller)) {
        // Picks the split to show the question in: the named target, else the focused split if it
        // matches, else the first match, else simply the focused one. In that last case the split
        // may have nothing to do with the agent.
        Pane* in = split;
        Window* cw = current_window(app);
        if (!in && cw && cw->focused &&
            norm(split_ctl_find(all, cw->focused->id), cw->focused, agent, folder))
            in = cw->focused;
        for (size_t i = 0; !in && i < app.wins.panes.size(); ++i)
            if (norm(split_ctl_find(all, app.wins.panes[i]->id), app.wins.panes[i], agent, folder))
                in = app.wins.panes[i];
        if (!in && cw) in = cw->focused;
        if (!in) return answer(failed("no split to ask in"));
        auto ask = std::make_unique<Send_Ask>();
        ask->who = r->caller;
        ask->text = r->payload;
        ask->prompt = prompt;
        ask->enter = enter;
        ask->agent = agent;
        ask->waiter = r;
        ask->folder = folder;
        ask->split = in->id;
        // Records whether the caller named the split. If not, the split just hosts the question,
        // and send_finish chooses the target itself.
        ask->to_split = split != nullptr;
        ask->action = ctl::arg_value(w, "--action").value_or("");
        ask->job = ctl::arg_value(w, "--job").value_or("");
        Split_Ctl& sc = split_ctl(all, in->id);
        // A split shows one question at a time. Further ones go to a list shared by all splits and
        // limited to send_waiting_max; past that the request is refused at once instead of being
        // held open.
        if (!sc.ask) {
            sc.ask = std::move(ask);
        } else if (all.waiting.size() >= send_waiting_max) {
            return answer(failed("too many are waiting for an answer"));
        } else {
            all.waiting.push_back(std::move(ask));
        }
        if (Window* win = window_of(in)) win->dirty = true;
        return false;
    }
    if (auto action = ctl::arg_value(w, "--action"))
        return answer(job_send(app, {ctl::arg_value(w, "--job").value_or(""), *action, r->caller},
                               agent, split, r->payload, prompt, enter, folder, false));
    return answer(send_to_agent(app, agent, split, r->payload, prompt, enter, folder));
}

namespace {

// What send-tail reads of an agent's split: 40 lines unless asked for 1 to 2000.
constexpr int64_t send_tail_default_lines = 40, send_tail_max_lines = 2000;

// The last n lines of the text, its blanks and line ends cut from both ends first.
std::string tail_lines(std::string_view text, int64_t n) {
    auto cut = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && cut(text.front())) text.remove_prefix(1);
    while (!text.empty() && cut(text.back())) text.remove_suffix(1);
    std::vector<std::string_view> lines;
    // The <= lets the piece after the last newline count as a line, and an empty text give one
    // empty line. With n = 2, "a\nb\nc" gives the lines a, b, c, then first = 1 and the result
    // "b\nc". n must be positive; the caller clamps it.
    for (size_t at = 0; at <= text.size();) {
        size_t nl = std::min(text.find('\n', at), text.size());
        std::string_view line = text.substr(at, nl - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        at = nl + 1;
    }
    std::string out;
    const size_t first = lines.size() > (size_t)n ? lines.size() - (size_t)n : 0;
    for (size_t i = first; i < lines.size(); ++i) {
        if (i > first) out += '\n';
        out += lines[i];
    }
    return out;
}

} // namespace

Answer send_tail_serve(App& app, const ctl::Ctl_Request& r) {
    const Words& w = r.words;
    // Reading puts no question to the person. A caller that needs permission must already be in
    // the list written by an "always" answer to an earlier send.
    if (r.ask && !send_allowed(send_allowed_file(app), r.caller))
        return failed(r.caller + " may not read that yet: allow it with Always the next time it "
                                 "sends");
    std::string folder = ctl::arg_value(w, "--cwd").value_or("");
    if (folder.empty()) return failed("send-tail needs --cwd FOLDER");
    std::string to = ctl::arg_value(w, "--to").value_or("agent");
    Agent agent = agent_by_name(to);
    if (agent == Agent::None && to != "agent")
        return failed("no agent " + ctl::quoted(to) + ". Use claude, codex, gemini or agent.");
    // The focused split first, then the first of every split.
    Pane* p = nullptr;
    Window* cw = current_window(app);
    if (cw && cw->focused &&
        norm(split_ctl_find(app.ctl.splits, cw->focused->id), cw->focused, agent, folder))
        p = cw->focused;
    for (Pane* q : app.wins.panes)
        if (!p && norm(split_ctl_find(app.ctl.splits, q->id), q, agent, folder)) p = q;
    if (!p) return failed("no split of that agent in " + folder);
    term::Session* s = p->session.load();
    if (!s) return failed("the split is not running");
    // Words that are not a whole number leave the default of 40; 0 becomes 1 and 5000 becomes
    // 2000.
    int64_t n = send_tail_default_lines;
    if (auto words = ctl::arg_value(w, "--lines"))
        if (auto v = ctl::whole_number(*words)) n = std::clamp<int64_t>(*v, 1, send_tail_max_lines);
    // The tail asked for holds the screen's rows too: the lines that end the output may be
    // blank rows of it, cut off below.
    const int64_t rows = split_grid_size(app, *p).rows;
    // With n = 40 on a screen of 24 rows 64 lines are read, so 24 blank rows at the end can be cut
    // and 40 lines of output still remain.
    const std::string tail = term::remote_tail_text(*s, n + std::max<int64_t>(rows, 0));
    // ctl_redact gets the longer tail, before it is cut to n lines, so it also sees the text above
    // the cut.
    return done(tail_lines(ctl_redact(app, tail), n));
}

// Settles the question shown in a split: 1 allows it once, 2 allows it and remembers the caller,
// anything else denies it. Afterwards the oldest question queued for the split takes its place.
void send_answer(App& app, int64_t split, int answer) {
    Ctl_Splits& all = app.ctl.splits;
    Split_Ctl* sc = split_ctl_find(all, split);
    if (!sc || !sc->ask) return;
    // Taken out of the entry before it is acted on. Carrying it out can open a split and so change
    // the list of entries, which is why sc is not used again below.
    std::unique_ptr<Send_Ask> ask = std::move(sc->ask);
    if (answer == 2) {
        allow_for_good(app, ask->who);
        // Copied, because ask is moved away on the next line and the name is still needed by the
        // loop.
        std::string who = ask->who;
        send_finish(app, std::move(ask), true);
        // "Always" also settles what the same caller has waiting, for whichever split. Questions
        // already on show in other splits are not in this list and stay there for their own
        // answer.
        for (size_t i = 0; i < all.waiting.size();) {
            if (all.waiting[i]->who != who) {
                ++i;
                continue;
            }
            std::unique_ptr<Send_Ask> same = std::move(all.waiting[i]);
            // Removed before it is carried out, so the list holds no emptied entry while
            // send_finish runs.
            all.waiting.erase(all.waiting.begin() + (ptrdiff_t)i);
            send_finish(app, std::move(same), true);
        }
    } else {
        send_finish(app, std::move(ask), answer == 1);
    }
    // The split's entry may have gone with a split a send opened: look it up again.
    if (Split_Ctl* again = split_ctl_find(all, split)) {
        for (size_t i = 0; i < all.waiting.size(); ++i)
            if (all.waiting[i]->split == split) {
                again->ask = std::move(all.waiting[i]);
                all.waiting.erase(all.waiting.begin() + (ptrdiff_t)i);
                break;
            }
    }
    redraw_split(app, split);
}

Answer ctl_send_ask(App& app, const Words& words) {
    // Works just with KIVO_TEST set. Otherwise a program could use this command to grant its own
    // request.
    if (env_text("KIVO_TEST").empty()) return failed("that answer is the person's");
    Ctl_Splits& all = app.ctl.splits;
    // The command word alone lists the questions: those on show by split number, then the queued
    // ones.
    if (words.size() == 1) {
        std::string out;
        for (Pane* p : app.wins.panes)
            if (Split_Ctl* sc = split_ctl_find(all, p->id); sc && sc->ask)
                out += base::str_printf("%lld\t%s\n", (long long)p->id,
                                        agent_ask_text(*sc->ask).c_str());
        for (const auto& ask : all.waiting)
            out += base::str_printf("queued\t%lld\t%s\n", (long long)ask->split,
                                    agent_ask_text(*ask).c_str());
        return done(out);
    }
    // The order gives send_answer's codes: place plus one, so allow is 1, always 2 and deny 3.
    static constexpr std::string_view answers[] = {"allow", "always", "deny"};
    const std::string_view* which =
        words.size() == 3 ? std::find(std::begin(answers), std::end(answers), words[2]) : nullptr;
    if (!which || which == std::end(answers)) return failed("send-ask [SPLIT allow|always|deny]");
    auto n = ctl::whole_number(words[1]);
    Split_Ctl* sc = n ? split_ctl_find(all, *n) : nullptr;
    if (!sc || !sc->ask || !pane_by_id(app, *n)) return failed("nothing is asked there");
    send_answer(app, *n, (int)(which - std::begin(answers)) + 1);
    return done("ok");
}

// Lists the splits with an agent, as JSON or as tab-separated lines of split, program, model,
// state and folder, with "-" for an unknown model. With no agents the JSON is "[]", while the
// plain form says so in words.
Answer ctl_agents(App& app, const Words& words) {
    bool json = ctl::args_has(words, "--json");
    std::string out = json ? "[" : "";
    bool any = false;
    for (Pane* p : app.wins.panes) {
        Split_Ctl* sc = split_ctl_find(app.ctl.splits, p->id);
        if (!sc || sc->agent == Agent::None) continue;
        std::string_view name = agent_program(sc->agent);
        std::string model = agent_model_shown(*sc);
        term::Session* s = p->session.load();
        // Any progress state but 0 counts as working; a split without a session is idle.
        const char* state = s && term::session_progress_state(*s) != 0 ? "working" : "idle";
        if (json) {
            out +=
                base::str_printf("%s{\"split\":%lld,\"agent\":", any ? "," : "", (long long)p->id);
            out += base::json_quote(name) + ",\"model\":" + base::json_quote(model) +
                   ",\"folder\":" + base::json_quote(p->folder) + ",\"state\":\"" + state + "\"}";
        } else {
            out += base::str_printf("%lld\t%s\t%s\t%s\t%s\n", (long long)p->id,
                                    std::string(name).c_str(), model.empty() ? "-" : model.c_str(),
                                    state, p->folder.c_str());
        }
        any = true;
    }
    if (json) return done(out + "]");
    return done(any ? out : "no agents in any split");
}

namespace {

// The agent's question takes the status line of its split; a waiting clipboard question goes
// first, and a split lower than the line shows neither.
bool ask_shown(const App& app, const Window& w, const Pane* p) {
    // Drawing and hit testing both ask this, so a button can be pressed just where it is drawn.
    // With the status line on, the split must be at least 24 scaled pixels high: at a scale of
    // 1.25 that is 30, so one from y 100 to 120 shows no question. With it off the height is not
    // checked.
    return !p->rect.empty() && p->clip_asks == 0 &&
           (!app.settings.vars.status_line ||
            p->rect.y1 - std::round(24 * w.ui_scale) >= p->rect.y0);
}

} // namespace

void send_asks_draw(App& app, Window& w) {
    if (!w.current_tab) return;
    const Theme& t = theme_ui_colours_kept(app.settings.vars.theme);
    for (Pane* p : panes_of(app, w.current_tab)) {
        Split_Ctl* sc = split_ctl_find(app.ctl.splits, p->id);
        if (!sc || !sc->ask || !ask_shown(app, w, p)) continue;
        // The button under the pointer is worked out anew on each draw, from the same rectangles
        // that send_ask_button_at tests.
        int lit = prompt_button_at(prompt_buttons(app, *p, w.ui_scale), w.pointer_x, w.pointer_y);
        status_prompt_draw(app, w, w.batch, *p, t, agent_ask_text(*sc->ask), lit);
    }
}

// Returns the button's number, which questions_pointer passes to send_answer as the answer, or 0
// for no button. split is written just on a hit.
int send_ask_button_at(App& app, Window& w, float x, float y, int64_t* split) {
    if (!w.current_tab) return 0;
    for (Pane* p : panes_of(app, w.current_tab)) {
        Split_Ctl* sc = split_ctl_find(app.ctl.splits, p->id);
        if (!sc || !sc->ask || !ask_shown(app, w, p)) continue;
        if (int i = prompt_button_at(prompt_buttons(app, *p, w.ui_scale), x, y)) {
            *split = p->id;
            return i;
        }
    }
    return 0;
}

// Joins the words from index from on into one command line, quoting where needed. From 1, the
// words run, echo and it's give: echo 'it'\''s'.
std::string run_line(const Words& words, size_t from) {
    std::string line;
    for (size_t i = from; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (i > from) line += ' ';
        // An empty word needs quotes too, or it would vanish from the line and the words after it
        // would move up a place.
        bool plain = !w.empty() && w.find_first_of(" \t\"&|<>^%()'") == std::string::npos;
        if (plain) {
            line += w;
            continue;
        }
        line += '\'';
        for (char c : w) {
            // A single quote cannot be escaped inside single quotes: the string is closed, an
            // escaped quote added, and the string opened again.
            if (c == '\'') line += "'\\''";
            else line += c;
        }
        line += '\'';
    }
    return line;
}

namespace {

// A question to the person shown in a split (a sent command's, an ssh split's) takes a press
// on its buttons; the ssh question band's releases go no further either.
void questions_draw(App& app, Window& w, const Theme&, float, float) {
    // A program's clipboard question is not drawn here, though its buttons are answered in
    // questions_pointer.
    send_asks_draw(app, w);
    ssh_asks_draw(app, w);
}
bool questions_pointer(App& app, Window& w, int button, int action, int, float x, float y) {
    // A program's clipboard question comes first, then an agent's, then the ssh one's; a left
    // press on a button answers, other buttons and releases over one go no further, but for the
    // release that ends a selection drag, which is the selection's.
    if (action != action_press && w.mouse.selecting) return false;
    // Separates answering from swallowing: an event over a button is taken in any case, so it does
    // not reach the split beneath, but just a left press gives an answer.
    const bool answers = is_left_press(button, action);
    Pane* clip = nullptr;
    if (int answer = clip_ask_button_at(app, w, x, y, &clip)) {
        if (answers) clip_answer(app, *clip, answer);
        return true;
    }
    int64_t asked = 0;
    if (int answer = send_ask_button_at(app, w, x, y, &asked)) {
        if (answers) send_answer(app, asked, answer);
        return true;
    }
    // ssh_answer_at comes last and reuses asked for its split. The pane is then looked up by that
    // id, and the event is swallowed even if the pane is gone.
    int answer = ssh_answer_at(app, w, x, y, &asked);
    if (!answer) return false;
    if (answers)
        if (Pane* p = pane_by_id(app, asked)) ssh_answer(app, *p, answer);
    return true;
}

} // namespace

constexpr Layer split_questions_layer = {.name = "split questions",
                                         .draw = questions_draw,
                                         .pointer = questions_pointer,
                                         .covers = splits_box};

} // namespace app
