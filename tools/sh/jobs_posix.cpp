// Job control: the terminal taken by an interactive shell and handed to foreground jobs, stop
// notices, resuming, jobs of processes only, and the jobs, fg and bg built-ins.
// Entry points: jc_start, jc_give_terminal, jc_take_back, pgroup_continue, job_keep_stopped,
// bi_jobs, bi_fg, bi_bg.
// Covered by tools/sh/test/jobs_test.py.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "base/file.h"
#include "tools/sh/expand.h"
#include "tools/sh/jobs.h"
#include "tools/sh/options.h"

namespace kivosh {

namespace {

// Process-wide: whether the shell took the terminal, the descriptor it steers it through, and
// the shell's own group.
struct Job_Control {
    bool taken = false;
    int tty = -1;
    pid_t shell_pgid = 0;
};
Job_Control g_jc;

std::mutex g_text_lock;
// Made when first set: a static string would be filled in at every start.
std::string& command_text() {
    static std::string text;
    return text;
}

// The width of the state field of `jobs` and the notices.
constexpr size_t kState_Width = 24;
constexpr int64_t kStatus_Stopped = kStatus_Signal_Base + SIGTSTP;

// fg, bg and the notices talk to the terminal: descriptor 1 of the process, not a slot.
void raw_write(int fd, std::string_view s) { (void)base::write_all(fd, s); }

std::string trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n'))
        s.remove_suffix(1);
    return std::string(s);
}

std::string padded(std::string_view state) {
    std::string s(state);
    if (s.size() < kState_Width) s.append(kState_Width - s.size(), ' ');
    return s;
}

int64_t status_of(int st) {
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    if (WIFSIGNALED(st)) return kStatus_Signal_Base + WTERMSIG(st);
    if (WIFSTOPPED(st)) return kStatus_Signal_Base + WSTOPSIG(st);
    return 1;
}

// Widens the range [lo, hi) to hold the view when it lies in the text [base, end).
void widen(std::string_view v, const char*& lo, const char*& hi) {
    if (v.empty()) return;
    if (!lo || v.data() < lo) lo = v.data();
    if (!hi || v.data() + v.size() > hi) hi = v.data() + v.size();
}

void node_span(const Syntax_Node* n, const char*& lo, const char*& hi, int depth) {
    if (!n || depth > 64) return;
    for (std::string_view w : n->assignments) widen(w, lo, hi);
    for (std::string_view w : n->words) widen(w, lo, hi);
    for (const Redir& r : n->redirs) widen(r.target, lo, hi);
    for (std::string_view w : n->in_words) widen(w, lo, hi);
    widen(n->subject, lo, hi);
    for (const Syntax_Node* c : n->children) node_span(c, lo, hi, depth + 1);
    node_span(n->body, lo, hi, depth + 1);
    node_span(n->cond, lo, hi, depth + 1);
    node_span(n->else_part, lo, hi, depth + 1);
    for (const Case_Item& it : n->items) node_span(it.body, lo, hi, depth + 1);
}

// Whether the job still has something running (a task or a process).
bool job_alive(Shell_Job& j) {
    if (j.pjob) {
        Pgroup* g = j.pjob->group;
        std::lock_guard<std::mutex> lock(g->lock);
        return g->tasks_done < g->task_count || g->running > 0;
    }
    if (j.processes) return !proc_job_poll(j);
    return false;
}

bool job_stopped(Shell_Job& j) {
    if (j.pjob) {
        Pgroup* g = j.pjob->group;
        std::lock_guard<std::mutex> lock(g->lock);
        return g->stopped > 0;
    }
    return j.processes && j.stopped;
}

int32_t job_pgid(Shell_Job& j) {
    if (j.pjob) {
        Pgroup* g = j.pjob->group;
        std::lock_guard<std::mutex> lock(g->lock);
        if (g->pgid) return g->pgid;
    }
    if (j.pgid) return int32_t(j.pgid);
    return 0;
}

// The job operand of fg and bg: none is the current job.
int64_t job_operand(Shell& sh, std::vector<std::string>& args, size_t i) {
    return job_find(sh, i < args.size() ? std::string_view(args[i]) : std::string_view());
}

void no_job(Shell& sh, const char* who) { shell_error(sh, "%s: no such job", who); }

// Waits for a resumed job of processes in the foreground (its group, reporting stops).
int64_t jc_wait(Shell& sh, Shell_Job j) {
    int64_t status = 0;
    bool stopped = false;
    size_t left = 0;
    for (size_t k = 0; k < j.pids.size(); ++k) left += !j.gone[k];
    while (left > 0 && !stopped) {
        int st = 0;
        pid_t w =
            j.pgid > 0 ? waitpid(-pid_t(j.pgid), &st, WUNTRACED) : waitpid(-1, &st, WUNTRACED);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) break;
        auto it = std::find(j.pids.begin(), j.pids.end(), int64_t(w));
        if (it == j.pids.end()) continue;
        size_t k = size_t(it - j.pids.begin());
        status = status_of(st);
        if (WIFSTOPPED(st)) {
            stopped = true;
        } else if (!j.gone[k]) {
            j.gone[k] = true;
            --left;
            interrupt_newline(sh, status);
        }
    }
    jc_take_back();
    if (stopped) {
        j.stopped = true;
        sh.jobs.push_back(j);
        stop_notice(int64_t(sh.jobs.size()), j.text.view());
        return kStatus_Stopped;
    }
    return status;
}

} // namespace

// ---- the terminal ----

void jc_start(Shell& sh) {
    if (g_jc.taken || !sh.interactive || sh.copy.is_copy || !isatty(0)) return;
    pid_t pgrp = getpgrp();
    // A shell started in the background waits until it is brought to the foreground.
    for (int tries = 0; tries < 1000; ++tries) {
        pid_t fg = tcgetpgrp(0);
        if (fg < 0 || fg == pgrp) break;
        kill(-pgrp, SIGTTIN);
        pgrp = getpgrp();
    }
    for (int s : {SIGTSTP, SIGTTIN, SIGTTOU, SIGQUIT, SIGINT}) signal(s, SIG_IGN);
    pid_t me = getpid();
    if (pgrp != me && setpgid(0, me) != 0) return;
    int fd = fcntl(0, F_DUPFD_CLOEXEC, 10);
    if (fd < 0) return;
    if (tcsetpgrp(fd, me) != 0) {
        close(fd);
        return;
    }
    g_jc.tty = fd;
    g_jc.shell_pgid = me;
    g_jc.taken = true;
    sh.opt.monitor = true;
}

bool jc_taken() { return g_jc.taken; }

int jc_tty_fd() { return g_jc.taken ? g_jc.tty : -1; }

void jc_give_terminal(int32_t pgid) {
    if (g_jc.taken && pgid > 0) tcsetpgrp(g_jc.tty, pgid);
}

void jc_take_back() {
    if (g_jc.taken) tcsetpgrp(g_jc.tty, g_jc.shell_pgid);
}

void jc_set_command_text(std::string_view text) {
    std::lock_guard<std::mutex> lock(g_text_lock);
    command_text() = trimmed(text);
}

std::string jc_command_text() {
    std::lock_guard<std::mutex> lock(g_text_lock);
    return command_text();
}

std::string_view node_source(const Syntax_Node* n) {
    const char *lo = nullptr, *hi = nullptr;
    node_span(n, lo, hi, 0);
    if (!lo || hi <= lo) return {};
    return std::string_view(lo, size_t(hi - lo));
}

void interrupt_newline(Shell& sh, int64_t status) {
    if (!g_jc.taken || status != kStatus_Signal_Base + SIGINT) return;
    // The terminal echoed ^C where the job was writing; the prompt starts on a line of its own.
    raw_write(1, "\n");
    // The key was meant for the whole command line, not only for the job it reached.
    interrupt_raise(sh);
}

// ---- groups and jobs ----

void pgroup_continue(Pgroup* g, bool fg) {
    int32_t pgid;
    {
        std::lock_guard<std::mutex> lock(g->lock);
        for (Pgroup::Member& m : g->members) m.stopped = false;
        g->stopped = 0;
        pgid = g->pgid;
        if (pgid != 0) g->foreground = fg;
    }
    g->wake.notify_all();
    if (pgid == 0) return;
    if (fg && g->job_control) jc_give_terminal(pgid);
    kill(-pgid, SIGCONT);
}

std::vector<int64_t> pjob_ids(Pgroup* g) {
    std::lock_guard<std::mutex> lock(g->lock);
    std::vector<int64_t> ids;
    for (const Pgroup::Member& m : g->members) ids.push_back(m.pid);
    return ids;
}

void stop_notice(int64_t number, std::string_view text) {
    std::string s = "\n[" + int_text(number) + "]+  " + padded("Stopped");
    s.append(text);
    s += '\n';
    raw_write(1, s);
}

// Whether all of a running job's work has ended; its status is collected when it has.
bool job_finished(Shell_Job& j) {
    if (j.stopped || !j.pjob) return !j.stopped && proc_job_poll(j);
    if (!tasks_idle(j.pjob)) return false;
    j.status = pjob_collect(j.pjob, nullptr);
    j.pjob = nullptr;
    return true;
}

// Reports the jobs that have ended and takes them out of the table, each numbered by where it
// stands once the ones reported before it have left.
void jobs_report_done(Shell& sh) {
    std::string out;
    for (size_t i = 0; i < sh.jobs.size();) {
        if (!job_finished(sh.jobs[i])) {
            ++i;
            continue;
        }
        out += "[" + int_text(int64_t(i) + 1) + "]+  " + padded("Done");
        out.append(sh.jobs[i].text.view());
        out += '\n';
        sh.jobs.erase(sh.jobs.begin() + int64_t(i));
    }
    if (g_jc.taken && !out.empty()) raw_write(1, out);
}

int64_t job_keep_stopped(Shell& sh, Pjob* job) {
    Shell_Job j;
    j.pids = pjob_ids(job->group);
    j.text = Str(jc_command_text());
    j.stopped = true;
    {
        std::lock_guard<std::mutex> lock(job->group->lock);
        j.pgid = job->group->pgid;
    }
    j.pjob = job;
    sh.jobs.push_back(std::move(j));
    stop_notice(int64_t(sh.jobs.size()), sh.jobs.back().text.view());
    return kStatus_Stopped;
}

int64_t job_keep_stopped_program(Shell& sh, int32_t pid, int32_t pgid) {
    Shell_Job j;
    j.pids.push_back(pid);
    j.gone.push_back(false);
    j.text = Str(jc_command_text());
    j.stopped = true;
    j.pgid = pgid;
    j.processes = true;
    sh.jobs.push_back(std::move(j));
    stop_notice(int64_t(sh.jobs.size()), sh.jobs.back().text.view());
    return kStatus_Stopped;
}

bool proc_job_poll(Shell_Job& j) {
    if (!j.processes) return true;
    if (j.gone.size() != j.pids.size()) j.gone.resize(j.pids.size(), false);
    bool all = true;
    for (size_t k = 0; k < j.pids.size(); ++k) {
        if (j.gone[k]) continue;
        int st = 0;
        pid_t w = waitpid(pid_t(j.pids[k]), &st, WNOHANG | WUNTRACED | WCONTINUED);
        if (w == 0) {
            all = false;
            continue;
        }
        if (w < 0) {
            if (errno == EINTR) {
                all = false;
                continue;
            }
            j.gone[k] = true; // not a child (any more): nothing to wait for
            continue;
        }
        if (WIFSTOPPED(st)) {
            j.stopped = true;
            all = false;
        } else if (WIFCONTINUED(st)) {
            j.stopped = false;
            all = false;
        } else {
            j.gone[k] = true;
            j.status = status_of(st);
        }
    }
    if (all) {
        j.processes = false;
        j.stopped = false;
    }
    return all;
}

int64_t proc_job_wait(Shell_Job& j) {
    if (!j.processes) return j.status;
    if (j.gone.size() != j.pids.size()) j.gone.resize(j.pids.size(), false);
    for (size_t k = 0; k < j.pids.size(); ++k) {
        if (j.gone[k]) continue;
        int st = 0;
        pid_t w;
        do { w = waitpid(pid_t(j.pids[k]), &st, 0); } while (w < 0 && errno == EINTR);
        j.gone[k] = true;
        j.status = w < 0 ? kStatus_Not_Found : status_of(st);
    }
    j.processes = false;
    j.stopped = false;
    return j.status;
}

bool proc_job_signal(Shell_Job& j, int sig) {
    if (!j.processes || proc_job_poll(j)) return false;
    bool sent = false;
    if (j.pgid > 0) sent = kill(-pid_t(j.pgid), sig) == 0;
    if (!sent)
        for (size_t k = 0; k < j.pids.size(); ++k)
            if (!j.gone[k] && kill(pid_t(j.pids[k]), sig) == 0) sent = true;
    // A stopped job cannot act on a signal that should end it until it runs again.
    if (sent && j.stopped && sig != SIGKILL && sig != SIGCONT && sig != SIGSTOP && sig != SIGTSTP) {
        if (j.pgid > 0) kill(-pid_t(j.pgid), SIGCONT);
        else
            for (size_t k = 0; k < j.pids.size(); ++k)
                if (!j.gone[k]) kill(pid_t(j.pids[k]), SIGCONT);
        j.stopped = false;
    }
    return sent;
}

// ---- built-ins ----

int64_t bi_jobs(Shell& sh, std::vector<std::string>&) {
    int64_t count = int64_t(sh.jobs.size());
    std::string out;
    for (int64_t k = 0; k < count; ++k) {
        Shell_Job& j = sh.jobs[size_t(k)];
        bool alive = !job_finished(j);
        bool stopped = alive && job_stopped(j);
        out += "[" + int_text(k + 1) + "]";
        out += k == count - 1 ? '+' : k == count - 2 ? '-' : ' ';
        out += "  ";
        out += padded(stopped ? "Stopped" : alive ? "Running" : "Done");
        out.append(j.text.view());
        if (alive && !stopped) out += " &";
        out += '\n';
    }
    // Ended jobs stay in the table: the report before the next prompt takes them out.
    fd_write(sh, 1, out);
    return 0;
}

int64_t bi_fg(Shell& sh, std::vector<std::string>& args) {
    int64_t k = job_operand(sh, args, 1);
    if (k < 0) {
        no_job(sh, "fg");
        return 1;
    }
    // A job that has ended comes to the foreground as one that ends at once: its status.
    if (!job_alive(sh.jobs[size_t(k)]) && sh.jobs[size_t(k)].pjob) jobs_reap_finished(sh);
    Shell_Job j = std::move(sh.jobs[size_t(k)]);
    sh.jobs.erase(sh.jobs.begin() + k);
    raw_write(1, std::string(j.text.view()) + "\n");
    std::string outer = jc_command_text();
    jc_set_command_text(j.text.view());
    int64_t status;
    if (j.pjob) {
        Pjob* pj = j.pjob;
        pgroup_continue(pj->group, true);
        bool stopped = pgroup_wait(pj->group);
        jc_take_back();
        if (stopped) status = job_keep_stopped(sh, pj);
        else status = pjob_collect(pj, bash_rules(sh) ? &sh.pipestatus : nullptr);
        interrupt_newline(sh, status);
    } else if (j.processes) {
        j.stopped = false;
        int32_t pgid = int32_t(j.pgid);
        if (pgid > 0) {
            jc_give_terminal(pgid);
            kill(-pgid, SIGCONT);
        } else {
            for (size_t p = 0; p < j.pids.size(); ++p)
                if (!j.gone[p]) kill(pid_t(j.pids[p]), SIGCONT);
        }
        status = jc_wait(sh, std::move(j));
    } else {
        status = j.status;
    }
    jc_set_command_text(outer);
    return status;
}

int64_t bi_bg(Shell& sh, std::vector<std::string>& args) {
    int64_t k = job_operand(sh, args, 1);
    if (k < 0) {
        no_job(sh, "bg");
        return 1;
    }
    Shell_Job& j = sh.jobs[size_t(k)];
    j.stopped = false;
    // An ended job has nothing to continue, and its group id may belong to others by now.
    bool alive = job_alive(j);
    if (alive && j.pjob) {
        pgroup_continue(j.pjob->group, false);
    } else if (alive && j.processes) {
        int32_t pgid = job_pgid(j);
        if (pgid > 0) kill(-pgid, SIGCONT);
        else
            for (size_t p = 0; p < j.pids.size(); ++p)
                if (!j.gone[p]) kill(pid_t(j.pids[p]), SIGCONT);
    }
    raw_write(1, "[" + int_text(k + 1) + "]+ " + std::string(j.text.view()) + " &\n");
    return 0;
}

} // namespace kivosh
