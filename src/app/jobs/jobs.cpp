// Jobs handed to agents: the list and its state step, the announcements, "jobs.json", the
// sending of a job, and the `jobs` control command.
// Covered by src/app/ctl/test/exec_test.cpp and src/app/program/test/ctl_window_test.py.
#include "src/app/jobs/jobs.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "base/clock.h"
#include "base/file.h"
#include "base/json.h"
#include "base/json_read.h"
#include "base/number.h"
#include "base/text.h"
#include "ctl/audit.h"
#include "ctl/words.h"
#include "src/app/cards/notice_post.h"
#include "src/app/cards/toasts.h"
#include "src/app/core/app.h"
#include "src/app/jobs/agents.h"
#include "src/app/platform/folders.h"
#include "src/app/platform/platform.h"
#include "src/app/windows/manage.h"
#include "src/app/windows/session_file.h"
#include "term/session/session.h"

namespace app {

using ctl::Answer;
using ctl::done;
using ctl::failed;
using ctl::Words;
using termagent::Agent;

// The enum's number picks the label; a number past the end falls to the last one, "Closed". A new
// state needs an entry here and in job_word at the same place.
std::string_view job_label(Job_State s) {
    static constexpr std::string_view labels[] = {"Starting", "Working", "Needs you",
                                                  "Done",     "Stopped", "Closed"};
    return labels[std::min<size_t>(size_t(s), 5)];
}

// These words are an interface: `jobs list`, its JSON and `jobs seed` use them. jobs_text hands
// data() to %s, which works because the views cover whole string literals, ending in a zero byte.
std::string_view job_word(Job_State s) {
    static constexpr std::string_view words[] = {"Starting", "Working", "Needs_You",
                                                 "Done",     "Stopped", "Gone"};
    return words[std::min<size_t>(size_t(s), 5)];
}

// Finished jobs may be dropped by job_add, are left out by jobs_save and cannot be stopped through
// `jobs stop`. Done is not final, though: job_step moves it back to Working when the agent is busy
// again.
bool job_finished(Job_State s) {
    return s == Job_State::Done || s == Job_State::Stopped || s == Job_State::Gone;
}

Job& job_add(Job_List& list, const Job_Identity& who, int64_t split, std::string_view agent,
             std::string_view folder, std::string_view message, Tab* own_tab, int64_t now) {
    // At the limit the oldest finished job gives way. When none is finished nothing is erased and
    // the list grows past jobs_max, so no unfinished job is lost.
    if (list.jobs.size() >= jobs_max) {
        auto old = std::find_if(list.jobs.begin(), list.jobs.end(),
                                [](const Job& j) { return job_finished(j.state); });
        if (old != list.jobs.end()) list.jobs.erase(old);
    }
    ++list.counter;
    Job j;
    j.id = who.id.empty() ? "job-" + std::to_string(list.counter) : who.id;
    j.title = who.title;
    j.from = who.from;
    j.folder = folder;
    j.message = message;
    j.agent = agent;
    j.split = split;
    j.own_tab = own_tab;
    j.started_ns = now;
    list.jobs.push_back(std::move(j));
    // The reference points into the vector and holds only until the next job is added or erased.
    return list.jobs.back();
}

std::string job_finished_text(int64_t ns) {
    int64_t s = std::max<int64_t>(0, ns / 1'000'000'000);
    if (s >= 60)
        return base::str_printf("Finished in %lld min %lld s.", (long long)(s / 60),
                                (long long)(s % 60));
    return base::str_printf("Finished in %lld s.", (long long)s);
}

// Grants a look and uses it up in the same call, since the time is noted here. Ask only when the
// look will really be made, or the next one is put off for nothing.
bool job_look_due(Job& j, int64_t now) {
    if (now - j.asked_at_ns < job_look_every_ns) return false;
    j.asked_at_ns = now;
    return true;
}

bool job_step(Job& j, const Job_Facts& f, bool look, int64_t now, std::string* announce) {
    announce->clear();
    if (j.state == Job_State::Gone) return false;
    // A vanished split ends the job from whatever state it had, even with text still waiting, and
    // without an announcement. Nothing leads out of Gone again.
    if (!f.split_exists) {
        j.state = Job_State::Gone;
        j.own_tab = nullptr;
        j.state_at_ns = now;
        return true;
    }
    if (f.sends_waiting) return false; // the agent has not had the text yet
    Job_State next = j.state;
    // The order decides: Stopped stays even if the agent is busy after the Escape, busy beats a
    // question on the screen, and a question beats silence. Asking and quiet time count only on a
    // look, because jobs_tick fills them in only then.
    if (j.state == Job_State::Stopped) next = Job_State::Stopped;
    else if (f.agent_busy) next = Job_State::Working;
    else if (look && f.asking) next = Job_State::Needs_You;
    else if (look && f.quiet_ns > job_quiet_done_ns) next = Job_State::Done;
    if (next == j.state) return false;
    j.state = next;
    if (next == Job_State::Done) j.state_at_ns = now;
    // Remembers only the last announced state. Needs_You, Working, Needs_You is told once, so a
    // prompt that comes and goes does not repeat its toast; Needs_You, Done, Needs_You is told
    // three times.
    if ((next == Job_State::Needs_You || next == Job_State::Done) && next != j.announced) {
        j.announced = next;
        *announce = next == Job_State::Done
                        ? job_finished_text(now - j.started_ns)
                        : (j.agent.empty() ? std::string("The agent") : j.agent) +
                              " has a question for you.";
    }
    return true;
}

bool screen_asks(std::string_view screen) {
    std::vector<std::string> lines;
    for (std::string_view rest = screen; !rest.empty();) {
        size_t nl = rest.find('\n');
        std::string line(rest.substr(0, nl));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    // Only the last 12 lines count, so an older question higher up is not taken for an open one:
    // of 40 lines, those with index 28 to 39 are read.
    size_t from = lines.size() > 12 ? lines.size() - 12 : 0;
    for (size_t i = from; i < lines.size(); ++i) {
        std::string low = lines[i];
        for (char& c : low) c = (char)std::tolower((unsigned char)c);
        for (std::string_view q : {"do you want to", "would you like to proceed", "(y/n)", "[y/n]"})
            if (low.find(q) != std::string::npos) return true;
    }
    return false;
}

bool pane_asking(const Pane& p) {
    // A lit beacon is the split asking for the person already, whatever its screen shows.
    if (p.fx.beacon) return true;
    term::Session* s = p.session.load();
    return s && screen_asks(screen_text(*s));
}

std::string jobs_text(const Job_List& list, int64_t) {
    std::string out;
    for (const Job& j : list.jobs)
        out +=
            base::str_printf("%s\t%s\t%s\t%s\t%s\t%lld\t%s\n", j.id.c_str(),
                             job_word(j.state).data(), j.title.c_str(), j.from.c_str(),
                             j.folder.c_str(), (long long)j.split, j.own_tab ? "window" : "split");
    return out;
}

std::string jobs_json(const Job_List& list, int64_t now) {
    std::string out = "[";
    for (const Job& j : list.jobs) {
        if (out.size() > 1) out += ',';
        out += "{\"id\":" + base::json_quote(j.id) + ",\"title\":" + base::json_quote(j.title) +
               ",\"from\":" + base::json_quote(j.from) +
               ",\"folder\":" + base::json_quote(j.folder) +
               ",\"agent\":" + base::json_quote(j.agent) + ",\"state\":\"" +
               std::string(job_word(j.state)) + "\",\"split\":" + std::to_string(j.split) +
               ",\"own_window\":" + (j.own_tab ? "true" : "false") +
               ",\"seconds\":" + std::to_string((now - j.started_ns) / 1'000'000'000) + "}";
    }
    return out + "]";
}

// Stores the state as its number and the age instead of the start. Reordering Job_State would thus
// change the meaning of saved files, and a start time would be useless after a restart of the
// machine, as monotonic clocks begin anew.
std::string jobs_saved_json(const std::vector<Job_Saved>& saved) {
    std::string out = "[";
    for (const Job_Saved& s : saved) {
        if (out.size() > 1) out += ',';
        out += "{\"id\":" + base::json_quote(s.id) + ",\"title\":" + base::json_quote(s.title) +
               ",\"from\":" + base::json_quote(s.from) +
               ",\"folder\":" + base::json_quote(s.folder) +
               ",\"message\":" + base::json_quote(s.message) +
               ",\"agent\":" + base::json_quote(s.agent) + ",\"host\":" + std::to_string(s.host) +
               ",\"own\":" + (s.own ? "true" : "false") + ",\"state\":" + std::to_string(s.state) +
               ",\"age_s\":" + std::to_string(s.age_s) + "}";
    }
    return out + "]";
}

// All or nothing: one bad entry returns an empty list, even after good ones were read. A missing
// key is no error and leaves the field at its default.
std::vector<Job_Saved> jobs_saved_parse(std::string_view text) {
    base::Json v;
    if (!base::json_read(text, &v) || v.kind != base::Json::Kind::Array) return {};
    using Kind = base::Json::Kind;
    std::vector<Job_Saved> out;
    for (const base::Json& o : v.items) {
        if (o.kind != Kind::Object) return {};
        Job_Saved s;
        for (const auto& [key, m] : o.members) {
            std::string* text_field = key == "id"        ? &s.id
                                      : key == "title"   ? &s.title
                                      : key == "from"    ? &s.from
                                      : key == "folder"  ? &s.folder
                                      : key == "message" ? &s.message
                                      : key == "agent"   ? &s.agent
                                                         : nullptr;
            int64_t* number_field = key == "host"    ? &s.host
                                    : key == "state" ? &s.state
                                    : key == "age_s" ? &s.age_s
                                                     : nullptr;
            // Unknown keys are refused, so a key added to jobs_saved_json must be added here too,
            // or every saved job is lost at the next start.
            if (text_field && m.kind == Kind::String) *text_field = m.text;
            else if (number_field && m.integral) *number_field = m.integer;
            else if (key == "own" && m.kind == Kind::Bool) s.own = m.flag;
            else return {}; // a key this file never holds, or a value of the wrong kind
        }
        out.push_back(std::move(s));
    }
    return out;
}

// ---- the program's list ----

Job_List& job_list(App& app) { return held_get(app.jobs); }

void jobs_end(App& app) { job_list(app) = Job_List{}; }

std::string jobs_file() {
    std::string dir = app_dir_parts(App_Dir_Kind::Data);
    return dir.empty() ? dir : dir + "/jobs.json";
}

std::vector<Job_Saved> jobs_saved_load() {
    const std::string file = jobs_file();
    if (file.empty()) return {};
    if (auto text = base::read_file(file, 1 << 22)) return jobs_saved_parse(*text);
    // Earlier builds kept the file in the history's data folder (another folder under
    // KIVOTERM_HOME): read there once, and moved here, so no job is lost on the way.
    const std::string dir = data_dir();
    const std::string old = dir.empty() ? dir : dir + "/jobs.json";
    if (old.empty() || old == file) return {};
    // The text is in memory before the rename, so a failed move loses nothing in this run.
    auto text = base::read_file(old, 1 << 22);
    if (!text) return {};
    (void)std::rename(old.c_str(), file.c_str()); // else read there again until one is saved
    return jobs_saved_parse(*text);
}

namespace {

// Compares the pointer without following it, so the pointer of a window that no longer exists may
// be passed. tab_alive works the same way, through the panes.
bool window_alive(App& app, const Window* w) {
    return w &&
           std::find(app.wins.windows.begin(), app.wins.windows.end(), w) != app.wins.windows.end();
}

bool tab_alive(App& app, const Tab* t) {
    for (Pane* p : app.wins.panes)
        if (p->tab == t) return true;
    return false;
}

// A toast and a quiet notice; every window drawn again.
void job_card(App& app, const Job& j, const std::string& text) {
    // Show brings the job's split forward (the toast click handler); a toast with a button
    // stays twelve seconds.
    const uikit::Toast_Action show[2] = {{"Show", 1, true}, {}};
    uikit::toast_push(toasts(app), "job:" + j.id, j.title, show, text, j.from);
    notice_post_quiet(app, j.title, text);
    for (Window* w : app.wins.windows) w->dirty = true;
}

void jobs_window_dirty(App& app) {
    Job_List& list = job_list(app);
    if (window_alive(app, list.window)) list.window->dirty = true;
}

void job_stop(App& app, Job& j) {
    Pane* p = pane_by_id(app, j.split);
    // Escape is sent to the agent's terminal and the split stays open. Without a split or session
    // the job is still marked Stopped.
    if (term::Session* s = p ? p->session.load() : nullptr) term::session_send(*s, "\x1b", 0);
    j.state = Job_State::Stopped;
    j.state_at_ns = base::monotonic_ns();
    j.stop_asked = false;
    ctl::go_audit(app.ctl.server.hooks.audit_path, "job", j.id + ": stopped");
    jobs_window_dirty(app);
}

Job* job_by_id(App& app, std::string_view id) {
    Job_List& list = job_list(app);
    // Searches from the newest, so if two jobs share an id the later one answers. The pointer is
    // good only until the list changes.
    for (auto it = list.jobs.rbegin(); it != list.jobs.rend(); ++it)
        if (it->id == id) return &*it;
    return nullptr;
}

void jobs_restore_tick(App& app, int64_t now) {
    Job_List& list = job_list(app);
    // Runs once, on the first tick. Setting loaded also unlocks jobs_save, and an entry without a
    // host number is dropped because no split could be matched to it.
    if (!list.loaded) {
        list.loaded = true;
        list.first_frame_ns = now;
        for (Job_Saved& s : jobs_saved_load())
            if (s.host != 0) list.restore.push_back(std::move(s));
    }
    if (list.restore.empty()) return;
    // Backwards, because erasing entry k then moves only entries already visited.
    for (size_t k = list.restore.size(); k-- > 0;) {
        const Job_Saved& s = list.restore[k];
        Pane* found = nullptr;
        for (Pane* p : app.wins.panes)
            if (p->host_number == s.host) found = p;
        // Its split may not be there yet; the entry stays and is tried again on the next tick.
        if (!found) continue;
        Job j;
        j.id = s.id;
        j.title = s.title;
        j.from = s.from;
        j.folder = s.folder;
        j.message = s.message;
        j.agent = s.agent;
        j.split = found->id;
        j.own_tab = s.own ? found->tab : nullptr;
        // The number comes from a file, so it is forced into the enum's range: 9 becomes 5, Gone,
        // and -1 becomes 0, Starting.
        j.state = Job_State(std::clamp<int64_t>(s.state, 0, 5));
        // Puts the start back in this run's clock: a job saved at 90 s starts 90 s ago, and its
        // clock runs on from 1:30.
        j.started_ns = now - s.age_s * 1'000'000'000;
        if (j.own_tab && j.own_tab->window) {
            list.window = j.own_tab->window;
            list.window->dirty = true;
        }
        list.jobs.push_back(std::move(j));
        // Last, because s refers to this entry.
        list.restore.erase(list.restore.begin() + (ptrdiff_t)k);
    }
    // After the wait the entries still unmatched are given up, which also ends the search through
    // the panes on every tick.
    if (now - list.first_frame_ns > jobs_restore_wait_ns) list.restore.clear();
}

} // namespace

void jobs_tick(App& app) {
    int64_t now = base::monotonic_ns();
    jobs_restore_tick(app, now);
    Job_List& list = job_list(app);
    // Cleared at once, so a new window that happens to get the same address is not taken for the
    // Jobs window.
    if (!window_alive(app, list.window)) list.window = nullptr;
    // j refers into list.jobs throughout the body, so nothing called from here may add or erase
    // jobs.
    for (Job& j : list.jobs) {
        if (j.state == Job_State::Gone) continue;
        Pane* p = pane_by_id(app, j.split);
        Job_Facts f;
        f.split_exists = p != nullptr;
        bool look = false;
        if (p) {
            Split_Ctl& sc = split_ctl(app.ctl.splits, p->id);
            f.sends_waiting = !sc.pending.empty();
            f.agent_busy = p->fx.busy;
            // The order of the && matters: while text waits, job_look_due is not called and no
            // look is used up. Reading the screen is left to a look rather than done on each tick.
            look = !f.sends_waiting && job_look_due(j, now);
            if (look) {
                f.asking = pane_asking(*p);
                f.quiet_ns = output_quiet_for(app, sc, *p, now);
            }
        }
        std::string text;
        // Noted before job_step, which clears own_tab when the split is gone; otherwise the Jobs
        // window would not be redrawn for that very change.
        bool had_tab = j.own_tab != nullptr;
        if (job_step(j, f, look, now, &text) && (had_tab || j.own_tab)) jobs_window_dirty(app);
        if (!text.empty()) job_card(app, j, text);
        // A finished job's own tab closes a few seconds later when the setting asks for it.
        if (j.state == Job_State::Done && j.own_tab && app.settings.vars.job_close_done &&
            now - j.state_at_ns > job_close_after_ns) {
            // Detached before the tab closes, so this runs once and the job no longer points at a
            // tab that is going away. The tab may have been closed already, hence the check.
            Tab* t = j.own_tab;
            j.own_tab = nullptr;
            if (tab_alive(app, t)) tab_close(app, t, true);
        }
        if (!job_finished(j.state) && j.own_tab) {
            int64_t age = (now - j.started_ns) / 1'000'000'000;
            if (age != j.shown_age) {
                j.shown_age = age;
                jobs_window_dirty(app);
            }
        }
    }
}

void jobs_save(App& app) {
    Job_List& list = job_list(app);
    // Saving earlier would write an empty list over the jobs of the last run.
    if (!list.loaded) return; // the saved jobs were not read yet
    std::vector<Job_Saved> saved;
    int64_t now = base::monotonic_ns();
    for (const Job& j : list.jobs) {
        if (job_finished(j.state)) continue;
        Pane* p = pane_by_id(app, j.split);
        // jobs_restore_tick finds a split by its host number, so a job is worth saving only if its
        // split has one and keeps running; 0 means none.
        if (!p || !p->keep_running || !p->session.load() || p->host_number == 0) continue;
        // Filled by position: the order must follow the fields of Job_Saved. The first six values
        // are all strings, so a swap among them would still compile.
        Job_Saved s{j.id,
                    j.title,
                    j.from,
                    j.folder,
                    j.message,
                    j.agent,
                    p->host_number,
                    j.own_tab != nullptr,
                    int64_t(j.state),
                    (now - j.started_ns) / 1'000'000'000};
        saved.push_back(std::move(s));
    }
    std::string file = jobs_file();
    if (!file.empty())
        write_later(app, file, jobs_saved_json(saved),
                    "The jobs handed to agents are saved again at their next change.");
}

Answer job_send(App& app, const Job_Identity& who, Agent agent, Pane* split,
                const std::string& text, const std::string& prompt, bool enter,
                const std::string& folder, bool own) {
    Job_List& list = job_list(app);
    int64_t now = base::monotonic_ns();
    // Called only after the text was taken or queued, so a failed send leaves no job behind. The
    // split's known agent wins over the one asked for.
    auto record = [&](Pane* p, Tab* own_tab, const std::string& in) {
        Split_Ctl& sc = split_ctl(app.ctl.splits, p->id);
        Agent kind = sc.agent == Agent::None ? agent : sc.agent;
        Job& j = job_add(list, who, p->id, agent_display(kind), in, text, own_tab, now);
        job_card(app, j,
                 base::str_printf("From %s. %s is on it.", j.from.c_str(),
                                  j.agent.empty() ? "The agent" : j.agent.c_str()));
        return j.id;
    };
    // Without a given split or a wish for an own one, the focused split is tried first, then all
    // panes in order; if none fits, the job gets its own split below.
    if (!split && !own) {
        Ctl_Splits& all = app.ctl.splits;
        Window* cw = app.wins.focused;
        // No agent named: a split running any agent in that folder takes it.
        if (cw && cw->focused &&
            norm(split_ctl_find(all, cw->focused->id), cw->focused, agent, folder))
            split = cw->focused;
        for (size_t i = 0; !split && i < app.wins.panes.size(); ++i)
            if (norm(split_ctl_find(all, app.wins.panes[i]->id), app.wins.panes[i], agent, folder))
                split = app.wins.panes[i];
    }
    if (split) {
        Answer a = agent_send(app, agent, split, text, prompt, enter, folder);
        if (!a.ok) return a;
        std::string id = record(split, nullptr, split->folder);
        return done("job " + id + ": " + a.text);
    }
    // A split of its own, in the Jobs window.
    Agent kind = agent == Agent::None ? Agent::Claude : agent;
    // Looked up before any tab or window is made, so a missing program leaves nothing open.
    std::string path = termagent::program_find(agent_program(kind));
    if (path.empty())
        return failed(base::str_printf("%s is not installed. Install it, or add %s to your PATH.",
                                       agent_display(kind).data(), agent_program(kind).data()));
    std::string command = agent_command(kind, path);
    if (!window_alive(app, list.window)) list.window = nullptr;
    Tab* tab = nullptr;
    // The first job opens the Jobs window and takes the tab it comes with; later ones add a tab
    // while that window lives.
    if (list.window) {
        tab = tab_make(app, *list.window, folder, who.title, command, true);
    } else {
        Win_New a;
        a.folder = folder;
        a.title = who.title;
        a.command = command;
        a.from = app.wins.focused;
        Window* made = nullptr;
        std::string why = win_new(app, a, &made);
        if (!made) return failed(why.empty() ? "Could not open a new window." : why);
        list.window = made;
        tab = made->current_tab;
    }
    Pane* p = tab ? tab->focused : nullptr;
    if (!p) return failed("the job's split could not be made");
    if (!folder.empty()) p->folder = folder;
    Split_Ctl& sc = split_ctl(app.ctl.splits, p->id);
    sc.agent = kind;
    // Queued, not sent, since the agent is only starting. While the text waits, job_step leaves
    // the state alone. sc.agent is set before record runs, which reads it for the job's agent
    // name.
    sc.pending.push_back({text, prompt, enter, now, false});
    std::string id = record(p, tab, folder.empty() ? p->folder : folder);
    list.window->dirty = true;
    return done(base::str_printf("job %s: opened split %lld in the Jobs window; the text goes in "
                                 "when it is ready",
                                 id.c_str(), (long long)p->id));
}

bool job_show(App& app, const Job& j) {
    Pane* p = pane_by_id(app, j.split);
    if (!p || !p->tab || !p->tab->window) return false;
    win_focus(app, p->tab->window);
    tab_select(app, p->tab);
    return true;
}

bool jobs_show_newest(App& app) {
    // Unfinished jobs come first, and one whose split cannot be shown is passed over for the next
    // older. The second round takes the newest job that is not Gone and tries that one alone.
    const std::vector<Job>& jobs = job_list(app).jobs;
    for (auto it = jobs.rbegin(); it != jobs.rend(); ++it)
        if (it->state == Job_State::Starting || it->state == Job_State::Working ||
            it->state == Job_State::Needs_You)
            if (job_show(app, *it)) return true;
    for (auto it = jobs.rbegin(); it != jobs.rend(); ++it)
        if (it->state != Job_State::Gone) return job_show(app, *it);
    return false;
}

Answer ctl_jobs(App& app, const Words& words) {
    static constexpr char usage[] =
        "jobs list [--json] | show ID | stop ID | press ID message|stop|keep|close | state";
    Job_List& list = job_list(app);
    int64_t now = base::monotonic_ns();
    std::string sub = words.size() >= 2 ? words[1] : "list";
    if (sub == "list") {
        if (ctl::args_has(words, "--json")) return done(jobs_json(list, now));
        std::string text = jobs_text(list, now);
        if (!text.empty()) text.pop_back();
        return done(text);
    }
    if (sub == "state") {
        bool shown = window_alive(app, list.window);
        std::string out =
            base::str_printf("window %s\njobs %zu\n", shown ? "true" : "false", list.jobs.size());
        if (shown) {
            const Job* on = nullptr;
            for (const Job& j : list.jobs)
                if (j.own_tab && j.own_tab == list.window->current_tab) on = &j;
            out += base::str_printf("tabs %zu\nshowing %s\nband %s\nstopping %s\n",
                                    list.window->tabs.size(), on ? on->id.c_str() : "-",
                                    on && on->show_message ? "true" : "false",
                                    on && on->stop_asked ? "true" : "false");
        }
        out.pop_back();
        return done(out);
    }
    if (sub == "seed" && test_run()) {
        // Test homes only (elsewhere the word is unknown): a job on the focused window's tab,
        // to show its card.
        Window* w = app.wins.focused;
        if (!w || !w->current_tab || words.size() < 3)
            return failed("jobs seed TITLE [SECONDS [STATE [FOLDER]]]");
        int64_t secs = 0;
        if (words.size() > 3 && !base::parse_int(words[3], &secs)) return failed("SECONDS");
        Job_State state = Job_State::Working;
        if (words.size() > 4) {
            // The state's name, in any case.
            auto lower = [](std::string_view t) {
                std::string out(t);
                for (char& ch : out) ch = (char)std::tolower((unsigned char)ch);
                return out;
            };
            int k = 0;
            while (k <= int(Job_State::Gone) && lower(job_word(Job_State(k))) != lower(words[4]))
                ++k;
            if (k > int(Job_State::Gone)) return failed("no job state " + words[4]);
            state = Job_State(k);
        }
        Pane* p = w->focused;
        // The start is moved back by the seconds, so 187 shows 3:07 on a working job's card at
        // once.
        Job& j = job_add(list, {"", words[2], "a test"}, p ? p->id : 0, "test",
                         words.size() > 5 ? words[5] : (p ? p->folder : std::string()),
                         "Seeded by the control port to show the job card.", w->current_tab,
                         now - secs * 1'000'000'000);
        j.state = state;
        // Must come before layout_apply: job_card_height is 0 for a window that is not the Jobs
        // window.
        if (!window_alive(app, list.window)) list.window = w;
        layout_apply(app, *w);
        w->dirty = true;
        return done("ok");
    }
    if ((sub != "show" && sub != "stop" && sub != "press") || words.size() < 3)
        return failed(usage);
    Job* j = job_by_id(app, words[2]);
    if (!j) return failed("no job " + ctl::quoted(words[2]));
    if (sub == "show") return job_show(app, *j) ? done("ok") : failed("its split is gone");
    if (sub == "stop") {
        if (job_finished(j->state)) return failed("it has ended");
        job_stop(app, *j);
        return done("ok");
    }
    if (words.size() != 4 || !j->own_tab || !window_alive(app, list.window)) return failed(usage);
    const std::string& button = words[3];
    // Checked before the tab is selected, so a wrong word changes nothing.
    if (button != "message" && button != "stop" && button != "keep" && button != "close")
        return failed(usage);
    if (list.window->current_tab != j->own_tab && tab_alive(app, j->own_tab))
        tab_select(app, j->own_tab);
    if (button == "message") j->show_message = !j->show_message;
    else if (button == "stop") {
        // The first "stop" only raises the question and the second one stops the job; "keep" takes
        // the question back.
        if (j->stop_asked) job_stop(app, *j);
        else j->stop_asked = true;
    } else if (button == "keep") j->stop_asked = false;
    else {
        // The job stays in the list without a tab. A tab carried into another window is left open;
        // only one still in the Jobs window is closed.
        Tab* t = j->own_tab;
        j->own_tab = nullptr;
        if (tab_alive(app, t) && t->window == list.window) tab_close(app, t, true);
    }
    jobs_window_dirty(app);
    return done("ok");
}

} // namespace app
