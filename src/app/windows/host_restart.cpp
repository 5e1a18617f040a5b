// Restarts that keep every split running: the window program starting itself again, and the
// session host moving to this build or starting over. Covered by
// src/app/program/test/kivoterm_window_splits_test.cpp.
#include "src/app/windows/host_restart.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/file.h"
#include "base/number.h"
#include "base/text.h"
#include "base/utf8.h"
#include "proc/proc.h"
#include "src/app/core/app.h"
#include "src/app/platform/folders.h"
#include "src/app/platform/platform.h"
#include "src/app/windows/manage.h"
#include "src/app/windows/session_file.h"
#include "term/host/link.h"

namespace app {

namespace {

constexpr int64_t host_wait_ns = 30000000000;   // for the session host at start
constexpr int64_t program_wait_ns = 2000000000; // for its program's path
constexpr int64_t host_poll_ns = 200000000;
constexpr int64_t program_poll_ns = 50000000;

std::string last_element(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// What the program file prints for "--wire-version"; empty when it does not run.
std::string wire_version_of(const std::string& program) {
    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0) return {};
    std::vector<std::string> args = {program, "--wire-version"};
    int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_t pid = 0;
    bool ok = proc::spawn(args, nullptr, {}, devnull, pipefd[1], devnull, &pid);
    close(pipefd[1]);
    if (devnull >= 0) close(devnull);
    std::string out;
    char buf[256];
    ssize_t n;
    while (ok && (n = read(pipefd[0], buf, sizeof buf)) != 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || out.size() > 4096) break;
        out.append(buf, (size_t)n);
    }
    close(pipefd[0]);
    if (!ok) return {};
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ' || out.back() == '\t'))
        out.pop_back();
    size_t first = out.find_first_not_of(" \t\n");
    return first == std::string::npos ? std::string() : out.substr(first);
}

void outcome_set(App& app, const std::string& text) {
    std::lock_guard<std::mutex> hold(app.moves.lock);
    app.moves.last = text;
}

// Waits while `wanted` is false, up to `limit_ns`, looking every `poll_ns`; false when the
// program ends meanwhile or the time is up.
template <class F>
bool wait_until(App& app, int64_t limit_ns, int64_t poll_ns, F wanted) {
    for (int64_t start = monotonic_ns(); !app.moves.stop.load();) {
        if (wanted()) return true;
        if (monotonic_ns() - start >= limit_ns) return false;
        std::this_thread::sleep_for(std::chrono::nanoseconds(poll_ns));
    }
    return false;
}

} // namespace

namespace {

constexpr int64_t unkeep_limit_ns = 60000000000; // the new program looks for its splits so long
const char* const unkeep_file = "restart-unkeep";

std::string unkeep_path() {
    std::string dir = app_dir_parts(App_Dir_Kind::Data);
    return dir.empty() ? std::string() : dir + "/" + unkeep_file;
}

// Gives every split asked to be kept for the restart its keep value of before.
void keeping_undo(App& app, const std::vector<Pane*>& asked) {
    for (Pane* p : asked) {
        if (term::Session* s = p->session.load()) term::session_keep_set(*s, p->keep_before);
        p->restart_kept = false;
    }
    mark_all_dirty(app);
}

} // namespace

std::string host_missed_keep_text(App& app) {
    std::string text = "this split runs inside KivoTerm and cannot be kept";
    if (app.settings.vars.sessions_host) {
        std::string why = term::host_unavailable_reason(app.links);
        if (!why.empty()) text += " (" + why + ")";
    }
    return text;
}

bool restart_keeping(App& app, bool even_unkept, std::string* message) {
    int64_t kept = 0, unkept = 0;
    std::vector<Pane*> asked;
    std::string ids;
    for (Pane* p : app.wins.panes) {
        term::Session* s = p->session.load();
        if (!s || p->ended.load()) continue;
        uint32_t id = term::session_remote_id(*s);
        if (id == 0) {
            ++unkept;
            continue;
        }
        ++kept;
        ids += std::to_string(id) + "\n";
        if (p->restart_kept) continue;
        // The host keeps it while no window holds it, whatever the split's own keep value.
        p->keep_before = term::session_kept(*s);
        term::session_keep_set(*s, true);
        p->restart_kept = true;
        asked.push_back(p);
    }
    if (unkept > 0 && !even_unkept) {
        keeping_undo(app, asked);
        *message = base::str_printf(
            "%lld split%s run%s inside the window and would end: nothing was restarted (turn "
            "on Preferences > Sessions > the session host, or close %s first)",
            (long long)unkept, unkept == 1 ? "" : "s", unkept == 1 ? "s" : "",
            unkept == 1 ? "it" : "them");
        return false;
    }
    const std::string& program = app.exe_path;
    if (program.empty() || wire_version_of(program) != std::to_string(term::wire_version)) {
        keeping_undo(app, asked);
        *message = "the session host is from a build that speaks another version: the splits "
                   "could not be attached again, so nothing was restarted";
        return false;
    }
    // The new program gives the session host back each split's keep value once it holds it.
    const std::string path = unkeep_path();
    if (!path.empty()) (void)base::write_file_atomic(path, ids, 0644);
    // The new program restores these windows and attaches each split to its kept session.
    state_save_now(app);
    std::vector<std::string> args = {program, "--after-pid", std::to_string(getpid())};
    if (!proc::spawn_detached(args)) {
        keeping_undo(app, asked);
        if (!path.empty()) ::unlink(path.c_str());
        *message = "the new KivoTerm could not be started: nothing was restarted";
        return false;
    }
    app.st.quit_requested = true;
    main_wake();
    *message = base::str_printf("restarting: %lld split%s kept running", (long long)kept,
                                kept == 1 ? "" : "s");
    return true;
}

std::vector<uint32_t> unkeep_ids_parse(std::string_view text) {
    std::vector<uint32_t> ids;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = base::utf8_trim_white_space(line);
        int64_t v = 0;
        if (line.empty() || line.front() == '-' || line.front() == '+' ||
            !base::parse_decimal(line, &v) || v <= 0 || v > (int64_t)UINT32_MAX)
            continue;
        ids.push_back((uint32_t)v);
    }
    return ids;
}

void restart_unkeep_load(App& app) {
    const std::string path = unkeep_path();
    if (path.empty()) return;
    auto text = base::read_file(path, 1 << 20);
    if (!text) return;
    ::unlink(path.c_str());
    app.moves.unkeep = unkeep_ids_parse(*text);
    app.moves.unkeep_read_at = monotonic_ns();
}

void restart_unkeep_tick(App& app) {
    std::vector<uint32_t>& list = app.moves.unkeep;
    if (list.empty()) return;
    if (monotonic_ns() - app.moves.unkeep_read_at > unkeep_limit_ns) {
        std::vector<uint32_t>().swap(list); // sessions not seen by now stay kept
        return;
    }
    for (Pane* p : app.wins.panes) {
        term::Session* s = p->session.load();
        uint32_t id = s ? term::session_remote_id(*s) : 0;
        if (id == 0) continue;
        auto it = std::find(list.begin(), list.end(), id);
        if (it == list.end()) continue;
        // Kept from now on as this program keeps a split it started (the window closing
        // lets go of it as of any other).
        term::session_keep_set(*s, term::session_kept(*s));
        p->restart_kept = false;
        *it = list.back();
        list.pop_back();
        if (Window* w = window_of(p)) w->dirty = true;
        if (list.empty()) break;
    }
    if (list.empty()) std::vector<uint32_t>().swap(list);
}

namespace {

// One request, the asking flag already raised by the caller; it is lowered at the end.
void update_asked(App& app, bool notify, bool again) {
    std::string host_program = term::remote_host_program(app.links);
    // The session host of this build runs from its private copy of the program file (the
    // program file itself when no copy could be made).
    const std::string program =
        app.links.host_command.empty() ? app.exe_path : app.links.host_command.front();
    bool same = !host_program.empty() && last_element(host_program) == last_element(program);
    std::string outcome, reason;
    if (program.empty()) {
        outcome = "this KivoTerm has no session host program";
    } else if (host_program.empty()) {
        outcome = "the session host can't hand its sessions over (an older build)";
    } else if (same && !again) {
        outcome = "the session host is this build";
    } else {
        std::shared_ptr<term::Remote_Link> link = term::remote_link(app.links);
        reason = link ? term::link_upgrade(*link, program) : "no session host";
        outcome = reason.empty() ? (same ? std::string("restarted") : "moved from " + host_program)
                                 : "refused: " + reason;
        if (!reason.empty() && notify) {
            std::lock_guard<std::mutex> hold(app.moves.lock);
            app.moves.notice = "The session host couldn't move to this KivoTerm: " + reason +
                               ". Your splits keep running on the old one.";
        }
    }
    outcome_set(app, outcome);
    app.moves.asking.store(false);
}

// A request asked for by a command or the port, on a thread of its own so the window never
// waits for the host's answer.
bool ask_on_thread(App& app, bool again, std::string* message) {
    if (term::link_host_pid(app.links) == 0) {
        *message = "no session host";
        return false;
    }
    if (app.moves.asking.exchange(true)) {
        *message = "the session host is being asked already: see ctl host";
        return false;
    }
    if (again && term::remote_host_program(app.links).empty()) {
        app.moves.asking.store(false);
        *message = "the session host can't hand its sessions over (an older build)";
        return false;
    }
    // The thread of the request before this one has lowered the flag: it is ending.
    if (app.moves.asked.joinable()) app.moves.asked.join();
    try {
        app.moves.asked = std::thread([&app, again] { update_asked(app, false, again); });
    } catch (...) {
        app.moves.asking.store(false);
        *message = "no thread to ask the session host with";
        return false;
    }
    *message = again ? "asked the session host to start over, every split kept: see ctl host"
                     : "asked the session host to move to this build: see ctl host";
    return true;
}

} // namespace

void host_update_run(App& app, bool notify, bool again) {
    if (app.moves.asking.exchange(true)) return;
    update_asked(app, notify, again);
}

bool host_restart_ask(App& app, std::string* message) { return ask_on_thread(app, true, message); }

ctl::Answer ctl_host(App& app, const ctl::Words& words) {
    if (words.size() >= 2) {
        std::string message;
        if (words[1] == "restart" || words[1] == "upgrade") {
            bool ok = ask_on_thread(app, words[1] == "restart", &message);
            return {message, ok};
        }
        return ctl::failed("usage: ctl host [upgrade | restart]");
    }
    int64_t pid = term::link_host_pid(app.links);
    std::string host_program = pid ? term::remote_host_program(app.links) : std::string();
    const std::string& program =
        app.links.host_command.empty() ? app.exe_path : app.links.host_command.front();
    std::string same = pid == 0 || host_program.empty()                      ? "-"
                       : last_element(host_program) == last_element(program) ? "yes"
                                                                             : "no";
    std::string last;
    {
        std::lock_guard<std::mutex> hold(app.moves.lock);
        last = app.moves.last.empty() ? "-" : app.moves.last;
    }
    if (app.moves.asking.load()) last += " (asking now)";
    return ctl::done(base::str_printf(
        "pid %lld\nprogram %s\nthis build %s\nsame %s\nhand-over %s\nupdate %s\nlast %s",
        (long long)pid, host_program.empty() ? "-" : host_program.c_str(),
        program.empty() ? "-" : program.c_str(), same.c_str(), host_program.empty() ? "no" : "yes",
        app.settings.vars.host_update_auto ? "auto" : "off", last.c_str()));
}

void host_update_tick(App& app) {
    if (!app.moves.host_failed_told && app.moves.host_failed.load()) {
        app.moves.host_failed_told = true;
        arrange_note_show(app,
                          "Splits can't be kept running right now: the session host didn't "
                          "start. They work as usual but close with the window.",
                          {});
    }
    std::string notice;
    {
        std::unique_lock<std::mutex> hold(app.moves.lock, std::try_to_lock);
        if (!hold.owns_lock() || app.moves.notice.empty()) return;
        notice = std::exchange(app.moves.notice, std::string());
    }
    arrange_note_show(app, notice, {});
}

void host_update_auto_start(App& app) {
    if (!app.settings.vars.sessions_host || app.exe_path.empty()) return;
    try {
        app.moves.automatic = std::thread([&app] {
            if (!wait_until(app, host_wait_ns, host_poll_ns,
                            [&] { return term::link_host_pid(app.links) != 0; }))
                return;
            if (!app.settings.vars.host_update_auto) return;
            // A host too old to tell its program is still asked: its outcome goes to `last`.
            (void)wait_until(app, program_wait_ns, program_poll_ns,
                             [&] { return !term::remote_host_program(app.links).empty(); });
            if (app.moves.stop.load()) return;
            host_update_run(app, true, false);
        });
    } catch (...) {} // no thread: the host stays on its build
}

void host_moves_end(App& app) {
    app.moves.stop.store(true);
    if (app.moves.automatic.joinable()) app.moves.automatic.join();
    if (app.moves.asked.joinable()) app.moves.asked.join();
}

} // namespace app
