// Starting a session: the record and its terminal, then the program on a new pseudo-terminal
// with its environment, then the threads. Also the user's shell and the environment rules.
// Covered by term/session/test/session_test.cpp.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "base/arena.h"
#include "proc/proc.h"
#include "term/session/session.h"

extern char** environ;

namespace term {

namespace {

constexpr int64_t default_scrollback_lines = 1000000; // what a setting of 0 lines means

std::string_view entry_name(std::string_view entry) { return entry.substr(0, entry.find('=')); }

winsize winsize_of(const Terminal& t) {
    winsize ws{};
    ws.ws_row = (unsigned short)std::clamp<int64_t>(t.rows, 1, winsize_max);
    ws.ws_col = (unsigned short)std::clamp<int64_t>(t.cols, 1, winsize_max);
    return ws;
}

bool is_folder(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Starts fn(s) on t; false when no thread could be made.
bool thread_start(std::thread& t, void (*fn)(Session*), Session* s) {
    try {
        t = std::thread(fn, s);
        return true;
    } catch (...) { return false; }
}

} // namespace

void apply(std::vector<std::string>& list, std::string_view entry) {
    std::string_view name = entry_name(entry);
    std::erase_if(list, [&](const std::string& e) {
        return e.find('=') != std::string::npos && entry_name(e) == name;
    });
    if (entry.find('=') != std::string_view::npos) list.emplace_back(entry);
}

std::vector<std::string> env_list(std::span<const std::string> extra) {
    std::vector<std::string> list;
    for (char** e = environ; e && *e; e++) list.emplace_back(*e);
    term::apply(list, "TERM=xterm-256color");
    term::apply(list, "COLORTERM=truecolor");
    term::apply(list, "TERM_PROGRAM=KivoTerm");
    for (const std::string& e : extra) term::apply(list, e);
    return list;
}

std::string default_shell() {
    const char* sh = std::getenv("SHELL");
    if (sh && *sh) return sh;
    passwd pw{};
    passwd* found = nullptr;
    std::vector<char> buf(16384);
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
        found->pw_shell && *found->pw_shell)
        return found->pw_shell;
    return "/bin/sh";
}

std::string pty_start(Session& s) {
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) return "no pseudo terminal (posix_openpt)";
    if (grantpt(master) != 0 || unlockpt(master) != 0) {
        close(master);
        return "the pseudo terminal could not be set up";
    }
    char slave_path[256];
    if (ptsname_r(master, slave_path, sizeof slave_path) != 0) {
        close(master);
        return "the pseudo terminal has no name";
    }
    winsize ws = winsize_of(s.terminal);
    ioctl(master, TIOCSWINSZ, &ws);
    // The slave is opened here and inherited, so it is open from the fork on: the reader can
    // never see the end of output before the program has even started.
    int slave = open(slave_path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        close(master);
        return "the pseudo terminal could not be set up";
    }
    // The writer never blocks in a write: it waits for room with poll instead.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

    const Session_Config& c = s.config;
    std::vector<std::string> argv;
    argv.push_back(c.program.empty() ? default_shell() : c.program);
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // A name without "/" comes from PATH only, never from the starting folder.
    std::string path = argv[0].find('/') != std::string::npos ? argv[0] : path_search(argv[0]);
    std::vector<std::string> env = env_list(c.env);
    std::string folder = !c.dir.empty() && is_folder(c.dir) ? c.dir : std::string();

    base::Arena arena;
    char** args = proc::cstrings(argv, arena).v;
    char** envp = proc::cstrings(env, arena).v;

    // Closed by the program's exec (or its end): the process id is given out once the program
    // runs in its folder, as readers of the process's folder take it for the split's.
    int gate[2] = {-1, -1};
    if (pipe2(gate, O_CLOEXEC) != 0) gate[0] = gate[1] = -1;
    pid_t pid = fork();
    if (pid < 0) {
        for (int g : gate)
            if (g >= 0) close(g);
        close(slave);
        close(master);
        return "could not start the program (fork)";
    }
    if (pid == 0) {
        // Only async-signal-safe calls: everything was prepared before the fork.
        proc::child_signals_default();
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        ioctl(slave, TIOCSWINSZ, &ws);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        if (slave > 2) close(slave);
        close(master);
        if (!folder.empty()) (void)chdir(folder.c_str());
        if (!path.empty()) execve(path.c_str(), args, envp);
        _exit(127);
    }
    close(slave);
    if (gate[1] >= 0) close(gate[1]);
    if (gate[0] >= 0) {
        char byte;
        while (read(gate[0], &byte, 1) < 0 && errno == EINTR) {}
        close(gate[0]);
    }
    s.pid.store(pid);
    s.master = master;
    return {};
}

Start_Result session_start(const Session_Config& config) {
    // No session host is reachable from this build, so a session asked to live there starts
    // here ("no session host" is never recorded as a failure).
    auto* s = new Session;
    s->config = cfg_own(config);
    s->config.cols = std::max<int64_t>(s->config.cols, 1);
    s->config.rows = std::max<int64_t>(s->config.rows, 1);
    int64_t lines = s->config.scrollback_lines == 0  ? default_scrollback_lines
                    : s->config.scrollback_lines < 0 ? 0
                                                     : s->config.scrollback_lines;
    if (!terminal_init(s->terminal, s->config.cols, s->config.rows, lines)) {
        session_free(s);
        return {nullptr, "not enough memory for the terminal"};
    }
    s->terminal.scrollback.max_bytes = s->config.scrollback_bytes;
    // Known before the program runs: it may ask for the cell size (CSI 16 t) at once.
    if (s->config.cell_w > 0 && s->config.cell_h > 0)
        s->terminal.cell_px = {s->config.cell_w, s->config.cell_h, true};
    if (s->config.colors_given)
        std::copy(s->config.colors, s->config.colors + palette_size,
                  s->terminal.colors.default_palette);
    s->terminal.pictures.decoder = s->config.picture_decoder;
    s->terminal.mark_words = s->config.mark_words;
    s->terminal.report_version = s->config.report_version;
    input_modes_store(s->input_modes, input_modes_of(s->terminal));
    if (s->config.bare) return {s, {}};

    s->writer_wake.fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (s->writer_wake.fd < 0) {
        session_free(s);
        return {nullptr, "could not start the session (eventfd)"};
    }
    if (const char* rec = std::getenv("TERM_RECORD"); rec && *rec)
        s->recording = record_open(rec, s->terminal.cols, s->terminal.rows);
    // A program that cannot run still gets its session, whose child ends at once with 127.
    std::string error = pty_start(*s);
    if (!error.empty()) {
        session_free(s);
        return {nullptr, error};
    }
    bool ok = thread_start(s->waiter, child_wait, s);
    ok = ok && thread_start(s->writer, writer_main, s);
    ok = ok && thread_start(s->reader, reader_loop, s);
    if (!ok) {
        // Without all three threads the session cannot run: end the program and clean up
        // through the normal finishing path, which waits only for threads that exist.
        s->quiet.store(1);
        kill(-s->pid.load(), SIGKILL);
        kill(s->pid.load(), SIGKILL);
        if (!s->waiter.joinable()) child_wait(s);
        if (!s->reader.joinable()) s->reader_done.store(1);
        session_finish(s);
        return {nullptr, "could not start the session threads"};
    }
    return {s, {}};
}

} // namespace term
