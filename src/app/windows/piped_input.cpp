// Piped input: the road chosen at start, the reader and spooler threads, and the hand-over to
// a split each frame. Entry points in piped_input.h. Covered by
// src/app/program/test/piped_input_test.py.
#include "src/app/windows/piped_input.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "base/clock.h"
#include "proc/hidden.h"
#include "proc/piped.h"
#include "src/app/core/app.h"
#include "src/app/platform/platform.h"
#include "src/app/port/port.h"
#include "src/app/windows/manage.h"
#include "term/agent/agent.h"
#include "term/session/session.h"

namespace app {

namespace {

// How long a follower's output must rest after the text ended before it is stopped.
constexpr int64_t follow_settle_ns = 500 * base::ns_per_ms;
// How long a pipe may stay quiet at start before the program starts without its text.
constexpr int quiet_wait_ms = 200;
constexpr std::string_view buffer_prefix = "kivoterm-buffer";
constexpr std::string_view agent_lead = "What follows is the earlier conversation with this "
                                        "project. Continue the work from where it ends.";
// The small model the agent runs on in test runs.
constexpr std::string_view agent_test_model = "claude-haiku-5-5";

// The program's one piped-input state, shared with its threads (which may outlive shutdown
// while blocked on a pipe that never closes).
struct Piped {
    // Text read whole; for an agent, typed into its split once it is ready.
    bool memory = false;
    bool agent = false;
    bool agent_command_given = false;
    std::string bytes;
    std::atomic<bool> bytes_done{false};
    bool handled = false;
    // A pipe quiet at start, spooled into a file.
    bool spooling = false;
    proc::Spool spool;
    std::string late_folder;
    int64_t late_split = 0;
    int64_t ended_at = 0;
    bool late_done = false;
    std::vector<std::string> files; // removed at shutdown
};

std::shared_ptr<Piped>& piped() {
    static std::shared_ptr<Piped> p;
    return p;
}

std::string spool_file(std::string_view first) {
    return termagent::private_temp_file(buffer_prefix, first);
}

// The family's tool beside the program, quoted for the shell; empty when it is not there.
std::string tool_word(App& app) {
    const std::string& dir = app.wins.tools_dir;
    if (dir.empty()) return {};
    std::string tool = dir + "/kivotool";
    return ::access(tool.c_str(), X_OK) == 0 ? proc::run_quote(tool) : std::string();
}

void memory_tick(App& app, Piped& st) {
    if (!st.memory || st.handled || !st.bytes_done.load() || app.wins.panes.empty()) return;
    st.handled = true;
    Pane* p = app.wins.panes.front();
    if (st.agent) {
        // The earlier conversation, with a lead saying what it is, once the agent is quiet.
        if (!st.bytes.empty())
            split_ctl(app.ctl.splits, p->id)
                .pending.push_back({std::move(st.bytes), std::string(agent_lead), app.st.agent.send,
                                    base::monotonic_ns(), true});
        return;
    }
    if (!st.bytes.empty()) {
        std::string path = termagent::private_temp_file(buffer_prefix, st.bytes);
        if (!path.empty()) {
            st.files.push_back(path);
            std::string tool = tool_word(app);
            p->command =
                tool.empty() ? proc::run_show_file(path) : tool + " cat " + proc::run_quote(path);
            p->stay_open = true;
        }
        std::string().swap(st.bytes);
    }
    pane_start(app, p, p->folder, p->host_number);
}

Window* last_focused(App& app) {
    Window* w = app.wins.focused;
    auto& all = app.wins.windows;
    return w && std::find(all.begin(), all.end(), w) != all.end() ? w : nullptr;
}

void late_tick(App& app, Piped& st) {
    if (!st.spooling || st.late_done) return;
    Window* w = last_focused(app);
    if (!w) return;
    const bool ended = st.spool.ended.load();
    if (st.late_split == 0) {
        if (!st.spool.ready.load()) {
            st.late_done = ended; // the pipe closed without text
            return;
        }
        std::string tool = tool_word(app);
        // Without the tool, cat waits for the whole text.
        if (tool.empty() && !ended) return;
        std::string command = tool.empty()
                                  ? proc::run_show_file(st.spool.path)
                                  : tool + " tail -n +1 -f " + proc::run_quote(st.spool.path);
        st.files.push_back(st.spool.path);
        Tab* t = tab_make(app, *w, st.late_folder, "", command, true);
        Pane* p = t ? t->focused : nullptr;
        if (p) {
            p->stay_open = true;
            st.late_split = p->id;
        }
        if (tool.empty() || !p) st.late_done = true;
        return;
    }
    if (!ended) return;
    int64_t now = base::monotonic_ns();
    if (st.ended_at == 0) st.ended_at = now;
    Pane* p = pane_by_id(app, st.late_split);
    term::Session* s = p ? p->session.load() : nullptr;
    if (!p || p->ended.load() || !s) {
        st.late_done = !p || p->ended.load();
        return;
    }
    int64_t last = std::max(st.ended_at, s->stats.last_output_ns.load());
    if (now - last < follow_settle_ns) return;
    // The follower is stopped; its text stays on the screen. In the session host too: its
    // program is ours all the same, and only the host's view says it ended.
    int32_t pid = s->pid.load();
    if (pid > 0) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
    }
    st.late_done = true;
}

} // namespace

Stdin_Kind stdin_kind(int fd, int wait_ms) {
    struct stat sb;
    if (::isatty(fd) || ::fstat(fd, &sb) != 0) return Stdin_Kind::Nothing;
    const bool stream = S_ISFIFO(sb.st_mode) || S_ISSOCK(sb.st_mode);
    if (!stream && !S_ISREG(sb.st_mode)) return Stdin_Kind::Nothing; // /dev/null and the like
    if (stream) {
        pollfd pf{fd, POLLIN, 0};
        int n;
        do n = ::poll(&pf, 1, wait_ms);
        while (n < 0 && errno == EINTR);
        if (n == 0) return Stdin_Kind::Quiet;
        if (n < 0) return Stdin_Kind::Nothing;
    }
    // Ready with nothing to read is an end (a closed pipe, an empty file).
    int waiting = 0;
    if (::ioctl(fd, FIONREAD, &waiting) != 0 || waiting <= 0) return Stdin_Kind::Nothing;
    return Stdin_Kind::Waiting;
}

void piped_input_begin(App& app) {
    Start_State& st = app.st;
    if (!st.from_file.empty()) return;
    Stdin_Kind k = stdin_kind(STDIN_FILENO, quiet_wait_ms);
    // An agent waits for the whole text, even from a pipe that is quiet at start.
    if (k == Stdin_Kind::Waiting || (k == Stdin_Kind::Quiet && !st.agent.name.empty()))
        st.agent.piped = true;
    else if (k == Stdin_Kind::Quiet) st.pipe_watch = true;
}

void piped_input_start(App& app) {
    Start_State& st = app.st;
    const bool agent = !st.agent.name.empty();
    if (agent && app.sub.host.program_find) {
        // The first split's command: the agent's program and the words given after "--".
        st.agent.command = proc::run_quote(app.sub.host.program_find(st.agent.name));
        const char* test = std::getenv("KIVO_TEST");
        const char* home = std::getenv("KIVOTERM_HOME");
        if (st.agent.kind == 1 && test && *test && home && *home)
            st.agent.command += " --model " + std::string(agent_test_model);
        for (const std::string& a : st.agent.args) st.agent.command += " " + proc::run_quote(a);
    }
    if (!st.agent.piped && !st.pipe_watch && !agent) return;
    auto state = std::make_shared<Piped>();
    piped() = state;
    state->agent = agent;
    if (st.agent.piped) {
        state->memory = true;
        st.fresh_start = true;
        int fd = STDIN_FILENO;
        if (!st.from_file.empty()) fd = ::open(st.from_file.c_str(), O_RDONLY | O_CLOEXEC);
        auto read = [state, fd, own = fd != STDIN_FILENO] {
            Thread_Start started("piped-read");
            if (fd >= 0) state->bytes = proc::piped_read_all(fd);
            if (own && fd >= 0) ::close(fd);
            state->bytes_done.store(true);
            main_wake();
        };
        try {
            std::thread(read).detach();
        } catch (...) {
            read(); // no thread to be had: read it here
        }
    } else if (st.pipe_watch) {
        state->spooling = true;
        char here[4096];
        state->late_folder = ::getcwd(here, sizeof here) ? here : "";
        try {
            // Detached: a pipe that never closes keeps it waiting until the program ends.
            std::thread([state] {
                Thread_Start started("piped-spool");
                proc::piped_spool(
                    STDIN_FILENO, state->spool, spool_file, [](void*) { main_wake(); }, nullptr);
            }).detach();
        } catch (...) { state->spooling = false; }
    }
}

bool piped_input_first_split(App& app, Pane* p) {
    const std::shared_ptr<Piped>& st = piped();
    if (!st || app.wins.panes.empty() || p != app.wins.panes.front()) return false;
    if (st->agent) {
        if (!st->agent_command_given) p->command = app.st.agent.command;
        st->agent_command_given = true;
        return false;
    }
    return st->memory && !st->handled;
}

void piped_input_tick(App& app) {
    if (const std::shared_ptr<Piped>& st = piped()) {
        memory_tick(app, *st);
        late_tick(app, *st);
    }
}

bool piped_input_following() {
    const std::shared_ptr<Piped>& st = piped();
    return st && st->spooling && st->late_split != 0 && !st->late_done;
}

void piped_input_end(App&) {
    std::shared_ptr<Piped> st = std::move(piped());
    if (!st) return;
    for (const std::string& f : st->files) ::unlink(f.c_str());
    // A spool file made after the tab was given up on.
    if (st->spool.ready.load() &&
        std::find(st->files.begin(), st->files.end(), st->spool.path) == st->files.end())
        ::unlink(st->spool.path.c_str());
}

} // namespace app
