// Start-up of the window program in its order, the main loop and the shutdown in its order.
// Covered by src/app/program/test/start_test.cpp (loop and shutdown with recorded parts) and
// src/app/program/test/kivoterm_test.cpp (the built program).
#include "src/app/program/start.h"
#include "src/app/frame/bench.h"
#include "src/app/frame/frame.h"
#include "src/app/history/recorder.h"
#include "src/app/input/input.h"
#include "src/app/input/mouse.h"
#include "src/app/program/cmdline.h"
#include "src/app/windows/host_restart.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <malloc.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "base/file.h"
#include "base/text.h"
#include "kivopdf/pdf/font_embed.h"
#include "localchan/localchan.h"
#include "media/confined/fetch.h"
#include "sandbox/picture.h"
#include "settings/numbers.h"
#include "settings/settings.h"
#include "src/app/ctl/exec.h"
#include "src/app/jobs/agents.h"
#include "src/app/platform/folders.h"
#include "src/app/platform/platform.h"
#include "src/app/program/terminfo.h"
#include "src/app/settings/bridge.h"
#include "src/app/settings/change.h"
#include "src/app/windows/manage.h"
#include "src/app/windows/piped_input.h"

namespace app {

namespace {

// Above this, a hang is a hang: the main loop never waits so long on its own.
constexpr double hang_threshold_s = 8;
// The allocator's arenas, however many threads allocate (see app_main).
constexpr int max_malloc_arenas = 1;
// Blocks from this size on are mapped of their own and given back when freed, and free memory
// at the heap's top beyond the trim size is given back (see app_main).
constexpr int own_mapping_bytes = 256 << 10, heap_trim_bytes = 1 << 20;
// A test hang starts this long after the hang detector was armed.
constexpr int64_t hang_test_delay_ns = 3 * ns_per_s;
// How long --after-pid waits for the process it names.
constexpr int64_t after_pid_wait_ns = 15 * ns_per_s;

void sleep_s(double s) {
    struct timespec left = {(time_t)s, (long)((s - (double)(time_t)s) * 1e9)};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {}
}

void say(FILE* f, const std::string& text) {
    if (!text.empty()) std::fputs(text.c_str(), f);
    std::fflush(f);
}

// The program's own file: the kernel's link, else argument 0 made absolute; empty when neither
// is known.
std::string resolve_exe(const char* arg0) {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) return std::string(buf, (size_t)n);
    if (!arg0 || !*arg0) return {};
    if (arg0[0] == '/') return arg0;
    if (!::getcwd(buf, sizeof buf)) return {};
    return std::string(buf) + "/" + arg0;
}

// Waits while signal 0 reaches the process, at most 15 s, in steps of 20 ms.
void wait_for_pid(const std::string& word) {
    char* end = nullptr;
    long pid = std::strtol(word.c_str(), &end, 10);
    if (word.empty() || *end != 0 || pid <= 0) return;
    int64_t t0 = monotonic_ns();
    while (::kill((pid_t)pid, 0) == 0 && monotonic_ns() - t0 < after_pid_wait_ns) sleep_s(0.02);
}

bool is_folder(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Settings hooks of the window program.
Settings_Host window_settings_host(App& app) {
    Settings_Host h;
    h.user = &app;
    h.config_dir = [](Settings_Ctx&) { return app_dir_parts(App_Dir_Kind::Config); };
    h.event = [](Settings_Ctx& ctx, int kind, uint64_t split, std::string_view extra) {
        ctl::event(static_cast<App*>(ctx.host.user)->ctl.hub, (ctl::Event_Kind)kind, (int64_t)split,
                   extra);
    };
    return h;
}

void settings_start(App& app) {
    app.settings.host = window_settings_host(app);
    std::string path = settings_file_path(app.settings);
    // The time before the read: an edit racing the read is seen again by the watcher, and the
    // text it then hands over is applied or found equal.
    app.settings_loaded_mtime_ns = file_mtime_ns(path);
    settings_load_start(app.settings, Load_Consent::Hold_For_Person);
    if (app.sub.features.effects_register) app.sub.features.effects_register(app);
}

void call(void (*proc)(App&), App& app) {
    if (proc) proc(app);
}

} // namespace

namespace {

// Ends the process as the signal's default action would, from the calling thread.
void signal_default_end(int sig) {
    signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(sig);
}

} // namespace

void sigterm_wait(App* app) {
    Thread_Start started("sigterm");
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, s);
    for (;;) {
        int sig = 0;
        while (sigwait(&set, &sig) != 0) {}
        if (app->st.host_mode.load()) {
            app->st.stop_signal.store(sig);
        } else if (sig != SIGTERM || app->st.sub_command.load()) {
            // Only the session host takes these, and SIGTERM only the window program's loop:
            // anything else ends as it would have.
            signal_default_end(sig);
        }
        if (sig == SIGTERM) {
            app->st.sigterm_seen.store(1);
            main_wake();
        }
        // The window program waits for one SIGTERM; the host keeps taking repeats while it stops.
        if (!app->st.host_mode.load()) return;
    }
}

std::string development_home(const std::string& exe_path) {
    size_t slash = exe_path.rfind('/');
    std::string c = slash == std::string::npos ? "." : exe_path.substr(0, slash);
    if (c.empty()) c.push_back('/'); // the program in the root folder
    for (int i = 0; i < 6; ++i) {
        size_t s = c.rfind('/');
        std::string p = s == std::string::npos ? "." : s == 0 ? "/" : c.substr(0, s);
        if (p == c) break;
        struct stat st;
        if (::stat((p + "/src/app/program/main.cpp").c_str(), &st) == 0) return c + "/dev-home";
        c = p;
    }
    return {};
}

namespace {

// One call into the window system that may hand out a batch of its events: the mouse reports
// among them are kept and sent together at its end (input/mouse.h).
template <class F>
void events_batch(App& app, F&& hand_out) {
    motion_reports_hold(app);
    hand_out();
    motion_reports_end(app);
}

void loop_wait(App& app, double seconds) {
    events_batch(app, [&] { app.ws.wait(seconds); });
}

// A press went to a program this pass (or was held back for it): its release, when on its way,
// is handed out before the rest of the pass, so that the click's reports go out first.
void release_look(App& app) {
    if (!std::exchange(app.wins.release_due, false) || !app.ws.look) return;
    static const long processors = sysconf(_SC_NPROCESSORS_ONLN);
    if (processors <= 1) return;
    events_batch(app, [&] { app.ws.look(monotonic_ns() + release_look_ns); });
}

} // namespace

void main_loop(App& app) {
    Subsystems& sub = app.sub;
    auto beat = [&](bool idle) {
        if (sub.crash.hang_beat) sub.crash.hang_beat(app, idle);
    };
    auto wanted = [&] { return sub.windows.frames_wanted && sub.windows.frames_wanted(app); };
    std::vector<Loop_Window> windows;
    std::vector<Loop_Split> splits;
    while (!app.st.quit_requested) {
        beat(false);
        int64_t now = monotonic_ns();
        if (app.hang_test_s > 0 && !app.hang_test_done &&
            now - app.hang_test_ref_ns > hang_test_delay_ns) {
            app.hang_test_done = true;
            sleep_s(app.hang_test_s);
        }
        windows.clear();
        splits.clear();
        if (sub.windows.loop_state) sub.windows.loop_state(app, &windows, &splits);
        Loop_Inputs in;
        in.now_ns = monotonic_ns();
        in.windows = windows;
        in.splits = splits;
        in.blink_ms = (int)app.settings.vars.blink_ms;
        if (sub.render.state) in.renderer = sub.render.state(app);
        in.bench_running = app.cl.bench.kind != Bench_Kind::None;
        in.pipe_watch_pending = piped_input_following();
        if (sub.crash.offer_poll)
            sub.crash.offer_poll(app, &in.crash_card_shown, &in.offer_scanning);
        // Before the first pass the first window is marked for drawing: no wait then.
        in.work_pending = app.passes == 0 || wanted();
        if (app.cl.test.exit_after_ms >= 0)
            in.global_deadline_ns = app.st.start_ns + app.cl.test.exit_after_ms * 1'000'000;
        // The drawing's trim once what it keeps stays the same (frame.cpp).
        if (app.wins.kept_bytes >= idle_trim_bytes) {
            const int64_t trim_at = app.wins.kept_since_ns + idle_trim_ns;
            if (in.global_deadline_ns <= 0 || trim_at < in.global_deadline_ns)
                in.global_deadline_ns = trim_at;
        }
        Wait_Plan plan = plan_wait(in);
        switch (plan.kind) {
        case Wait_Kind::Resting:
            beat(true);
            loop_wait(app, plan.seconds);
            beat(false);
            events_batch(app, app.ws.poll);
            break;
        case Wait_Kind::Renderer_Busy:
            beat(true);
            loop_wait(app, plan.seconds);
            beat(false);
            break;
        case Wait_Kind::Drawing:
            events_batch(app, app.ws.poll);
            beat(true);
            if (plan.seconds > 0) loop_wait(app, plan.seconds);
            beat(false);
            break;
        case Wait_Kind::Idle:
            beat(true);
            if (!wanted()) loop_wait(app, plan.seconds);
            beat(false);
            events_batch(app, app.ws.poll);
            break;
        }
        release_look(app);
        app.passes++;
        if (sub.windows.frame) sub.windows.frame(app);
        else frame_duties(app);
        // Scripted runs: --exit-after ends the run that many milliseconds after start.
        if (app.cl.test.exit_after_ms >= 0 &&
            monotonic_ns() - app.st.start_ns >= app.cl.test.exit_after_ms * 1'000'000)
            app.st.quit_requested = true;
    }
}

int app_shutdown(App& app) {
    Subsystems& sub = app.sub;
    bool bench = app.cl.bench.kind != Bench_Kind::None;
    // The session first, unless this run was a clean one, then the windows out of sight.
    if (!bench && !app.st.fresh_start) call(sub.windows.session_save, app);
    call(sub.render.glyph_trace, app);
    call(sub.windows.hide_all, app);
    // What other people and programs see of this run: the watch share, then the splits.
    call(sub.features.watch_end, app);
    call(sub.host.splits_stop, app);
    call(sub.render.views_destroy, app);
    // The features, in their order (panels, rules saved, the rest).
    call(sub.features.panels_free, app);
    call(sub.features.rules_save_end, app);
    call(sub.features.features_end, app);
    call(sub.crash.hang_stop, app);
    // The crash offer's threads hash with the crypto library, which the process's end takes down.
    call(sub.crash.offer_stop, app);
    // The threads that serve requests and watch files.
    ctl_stop(app.ctl);
    if (app.watch_started) {
        config_watch_stop(app.watch);
        app.watch_started = false;
    }
    // Before the process's end takes the crypto library down: the cloud's threads use it.
    call(sub.features.account_end, app);
    call(sub.features.history_panel_end, app);
    call(sub.features.workers_stop, app);
    // A test run says how soon folder jumping answered (the first window that asked).
    if (env_set("KIVO_TEST"))
        for (const Window* w : app.wins.windows)
            if (w->jump_first_answer_ms > 0) {
                std::fprintf(stderr,
                             "kivoterm: j list %.1f ms from the line changing to its list, %.1f "
                             "ms to the file index's folders\n",
                             (double)w->jump_first_answer_ms, (double)w->jump_later_answer_ms);
                break;
            }
    sandbox::picture_pool_free();
    // The session host's link, then the renderer and the settings.
    call(sub.host.link_retire, app);
    call(sub.render.stop, app);
    settings_bridge_end(app.settings);
    // The window system last. The leak report comes at the process's very end (app_main):
    // until the program's records are destroyed, they hold their memory by design.
    main_wake_set(nullptr);
    if (app.ws.terminate) app.ws.terminate();
    return 0;
}

namespace {

// SIGTERM (and SIGINT and SIGHUP) are blocked from the start on, in every thread made later.
void sigterm_block() {
    sigset_t term;
    sigemptyset(&term);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&term, s);
    pthread_sigmask(SIG_BLOCK, &term, nullptr);
}

// The one thread that waits for them; a signal that came before it is taken when it starts.
// Once per process.
void sigterm_waiter_start(App& app) {
    static bool started = false;
    if (started) return;
    started = true;
    pthread_t waiter;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    auto body = [](void* a) -> void* {
        sigterm_wait(static_cast<App*>(a));
        return nullptr;
    };
    if (pthread_create(&waiter, &attr, body, &app) != 0) std::abort();
    pthread_attr_destroy(&attr);
}

// The process before the command line: the program's own file (after an upgrade
// /proc/self/exe names a deleted file), a development home when it runs from a build folder
// of its source tree.
void process_prepare(App& app, const char* arg0) {
    app.exe_path = resolve_exe(arg0);
    if (!env_set("KIVOTERM_HOME")) {
        std::string dev = development_home(app.exe_path);
        if (!dev.empty()) setenv("KIVOTERM_HOME", dev.c_str(), 1);
    }
}

// What the command line asks for when it is not the window program: the exit code; -1 when
// the window program is to start.
int other_modes_run(App& app) {
    Subsystems& sub = app.sub;
    Command_Line& cl = app.cl;
    switch (cl.mode) {
    case Run_Mode::Exit:
        say(stdout, cl.out_text);
        say(stderr, cl.err_text);
        return cl.exit_code;
    case Run_Mode::Sub_Command:
        // A SIGTERM the waiter took before it knew this one ends the run now.
        app.st.sub_command.store(1);
        if (app.st.sigterm_seen.load()) signal_default_end(SIGTERM);
        for (const Sub_Command& c : sub.commands) {
            if (cl.sub != c.word) continue;
            int code = c.main(app, cl.sub_args);
            return cl.sub == "version" ? 0 : code;
        }
        return 1;
    case Run_Mode::Install_Terminfo: terminfo_install(); return 0;
    case Run_Mode::Host_Resume_Check: return sub.host.carry_check(cl.host_resume_check);
    case Run_Mode::Host:
        app.st.host_mode.store(1);
        call(sub.features.watchdog_start, app);
        return sub.host.host_run(app, cl.host_resume);
    case Run_Mode::Bench_Headless: return sub.bench_headless(app, cl.bench_headless_file);
    case Run_Mode::Window: break;
    }
    return -1;
}

// The window program's options taken into the start state and checked: the agent's program,
// a readable --from file, an existing --dir. Benchmarks, agents, --dir and test splits make a
// clean session. The exit code of a refused option; -1 when all are taken.
int window_options_take(App& app) {
    Subsystems& sub = app.sub;
    Command_Line& cl = app.cl;
    Start_State& st = app.st;
    st.startup_command = cl.startup_command;
    st.tab = cl.tab;
    // --title alone names the first tab as --tab's title would.
    if (cl.title_set && !st.tab.set) {
        st.tab.title = cl.title;
        st.tab.set = true;
    }
    st.agent = cl.agent;
    st.from_file = cl.from_file;
    st.workspace_name = cl.workspace;
    st.overlay = cl.overlay;
    st.fresh_start = cl.fresh || cl.bench.kind != Bench_Kind::None;
    if (!st.agent.name.empty()) {
        std::string path = sub.host.program_find(st.agent.name);
        if (path.empty()) {
            std::fprintf(stderr, "kivoterm: Agent program \"%s\" was not found on this computer.\n",
                         st.agent.name.c_str());
            return 1;
        }
        st.agent.kind = sub.host.agent_kind ? sub.host.agent_kind(st.agent.name) : 0;
        st.fresh_start = true;
    }
    if (!st.from_file.empty()) {
        auto r = base::read_file(st.from_file, 1);
        if (!r && r.error().code != EFBIG) {
            std::fprintf(stderr, "kivoterm: Could not read the file %s: %s.\n",
                         st.from_file.c_str(), std::strerror(r.error().code));
            return 1;
        }
        st.agent.piped = true;
    }
    piped_input_begin(app);
    if (cl.dir_set) {
        std::string dir = absolute_path(cl.dir);
        if (!is_folder(dir)) {
            std::fprintf(stderr, "kivoterm: %s is not a folder that exists.\n", cl.dir.c_str());
            return 1;
        }
        st.start_folder = dir;
        st.fresh_start = true;
    }
    bench_start(app);
    // Piped input and agents start in the folder the program was started in.
    if ((st.agent.piped || !st.agent.name.empty()) && !cl.dir_set)
        st.start_folder = absolute_path(".");
    piped_input_start(app);
    return -1;
}

// How long a start waits for a running window program's answer: one that is stopped or hung
// answers nothing, and this start is not held by it.
constexpr int64_t running_probe_ms = 2000;

// The signals a person stops a program with end this one at once while it waits for the
// running one (nothing of its own is there to save yet); blocked again afterwards, for the
// waiter thread of the window program.
struct Stoppable_Wait {
    sigset_t set;
    Stoppable_Wait() {
        sigemptyset(&set);
        for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, s);
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    }
    ~Stoppable_Wait() { pthread_sigmask(SIG_BLOCK, &set, nullptr); }
};

// A window program of this home runs already (it has the control port and the saved session):
// this start runs beside it as a clean session, keeping nothing in the session host when it
// closes, so the two never take up the same saved splits; so does a start whose question it
// leaves unanswered (stopped or hung).
void beside_running(App& app) {
    // Nothing listens (no window program runs here, the common start): no wait, and a SIGTERM
    // that came meanwhile still waits for the window program's own ending in order.
    localchan::Conn* listening = localchan::connect(ctl_socket_path("ctl"), running_probe_ms);
    if (!listening) return;
    localchan::free(listening);
    Stoppable_Wait stoppable;
    Port_Answer probe = port_call("ask kivoterm", {"version"}, running_probe_ms);
    if (!probe.connected) return;
    if (probe.timed_out)
        std::fprintf(stderr, "kivoterm: the running KivoTerm window does not answer; this one "
                             "opens beside it with a clean session\n");
    app.st.fresh_start = true;
}

// The display went away under the running program: the session is kept for the next start
// (the session host keeps the splits' programs), with no crash report.
void display_lost(void* user) {
    App& app = *static_cast<App*>(user);
    app.wins.display_gone = true; // nothing more is asked of it
    if (app.cl.bench.kind == Bench_Kind::None && !app.st.fresh_start)
        call(app.sub.windows.session_save, app);
}

// The window system, and Shift held at start: a clean session this once.
bool window_system_start(App& app) {
    if (!app.ws.init || !app.ws.init()) {
        std::fprintf(stderr, "kivoterm: the window system would not start\n");
        return false;
    }
    // GLFW's start clears the whole of its state, some 130 KB of zeroed data, of which a
    // window uses a few pages; nothing else writes there (the renderer's connection thread
    // has an X connection of its own).
    library_zeroes_release("libglfw");
    main_wake_set(app.ws.post_empty);
    if (app.ws.display_lost_set) app.ws.display_lost_set(display_lost, &app);
    if (app.ws.shift_held && app.ws.shift_held()) {
        app.st.fresh_start = true;
        std::fprintf(stderr,
                     "kivoterm: Shift held at start: a clean session this once (the saved one is "
                     "kept)\n");
    }
    memtrace("glfw");
    return true;
}

} // namespace

void tab_startup_apply(App& app) {
    const Start_Tab& want = app.st.tab;
    Wins& ws = app.wins;
    if (!want.set || ws.windows.empty()) return;
    Window& w = *ws.windows.front();
    if (w.tabs.empty()) return;
    // A tab that only gets a name is the one in view; one given a program, a pin or a colour
    // is the first, as a new tab of its own would have been.
    const bool own = !want.run_args.empty() || want.pinned || !want.colour.empty();
    Tab* t = own || !w.current_tab ? w.tabs.front() : w.current_tab;
    if (!want.title.empty()) {
        t->name = tabs_one_line(want.title);
        if (t == w.current_tab) title_update(app, w);
    }
    // A name that is no colour leaves the tab's colour; no name leaves a restored tab's too.
    std::string colour;
    for (char c : want.colour) colour += (char)std::tolower((unsigned char)c);
    for (int i = 0; i < tag_count && !colour.empty(); ++i)
        if (colour == tag_name((Tag)i)) t->tag = (Tag)i;
    if (want.pinned) tab_set_pinned(app, t, true);
    if (!want.run_args.empty())
        if (Pane* p = t == w.current_tab ? w.focused : t->focused)
            p->command = run_line(want.run_args, 0);
    w.dirty = w.state_dirty = true;
}

namespace {

// Settings, the saved session and the first window with its tabs and splits as records; the
// renderer for it, the fonts and the views; then the splits' programs and the callbacks.
// False when the program cannot go on.
bool first_window_start(App& app) {
    Subsystems& sub = app.sub;
    settings_start(app);
    // --theme: this run starts in that theme (an id the theme list knows).
    if (!app.cl.test.theme.empty())
        if (const Setting_Desc* d = setting_find("theme"))
            (void)setting_set(app.settings, *d, app.cl.test.theme);
    if (!app.st.fresh_start) call(sub.windows.state_load, app);
    if (sub.windows.win_start && !sub.windows.win_start(app)) {
        std::fprintf(stderr, "kivoterm: no window\n");
        return false;
    }
    memtrace("window");
    call(sub.features.prompt_files_write, app);
    call(sub.windows.layout_restore, app);
    tab_startup_apply(app);
    // The slow chores (fonts, shells, the session host's command, the first split's start) go
    // on beside the renderer's start; nothing draws text before they are done.
    call(sub.features.startup_worker, app);
    std::string log_line;
    bool drawn = !sub.render.start || sub.render.start(app, &log_line);
    call(sub.features.startup_worker_join, app);
    if (!log_line.empty()) std::fprintf(stderr, "kivoterm: %s\n", log_line.c_str());
    if (!drawn) return false;
    memtrace("gfx_start");
    call(sub.render.fonts_start, app);
    call(sub.render.views_init, app);
    memtrace("view_init");
    call(sub.windows.splits_start, app);
    memtrace("shell");
    call(sub.windows.callbacks_set, app);
    // Splits asked for on the command line are not saved.
    if (!app.cl.test.split_dirs.empty()) app.st.fresh_start = true;
    return true;
}

// Everything that serves the running program: notices, the account, the control port, the
// workers, the settings-file watcher, the further saved windows, the crash-report offer, the
// hang detector (test runs may shorten it or ask for a test hang) and the watchdog.
void services_start(App& app) {
    Subsystems& sub = app.sub;
    // Videos and sounds are decoded in helpers that are this program run with "--media-helper".
    confined::config_fill(app.exe_path);
    call(sub.features.notices_init, app);
    std::string config = app_dir_parts(App_Dir_Kind::Config);
    if (!config.empty() && is_folder(config + "/cloud")) call(sub.features.account_begin, app);
    Ctl_Start port;
    port.config_dir = config;
    port.data_dir = app_dir_parts(App_Dir_Kind::Data);
    port.ai_control = &app.settings.vars.ai_control;
    port.hist_ai = &app.settings.vars.hist_ai;
    port.wake = main_wake;
    port.history = [](void* a, const ctl::Words& words) {
        return ctl_history(*static_cast<App*>(a), words);
    };
    port.history_user = &app;
    port.words = port_rows();
    port.usage_text = ctl_usage_text();
    app.ctl.hub.origin_ns = app.st.start_ns;
    (void)ctl_start(app.ctl, ctl_socket_path("ctl"), port);
    call(sub.features.workers_start, app);
    config_watch_start(app.watch, config, app.settings_loaded_mtime_ns, main_wake);
    app.watch_started = true;
    call(sub.windows.other_windows, app);
    call(sub.windows.show, app);
    if (app.cl.bench.kind == Bench_Kind::None) call(sub.crash.offer_start, app);
    double threshold = hang_threshold_s;
    if (env_text("KIVO_TEST") == "1") {
        double v;
        if (settings::parse_finite(env_text("KIVOTERM_HANG_SECONDS"), &v) && v > 0) threshold = v;
        if (settings::parse_finite(env_text("KIVOTERM_HANG_TEST"), &v) && v > 0) {
            app.hang_test_s = v;
            app.hang_test_ref_ns = monotonic_ns();
        }
    }
    if (sub.crash.hang_start) sub.crash.hang_start(app, threshold < 0.05 ? 0.05 : threshold);
    call(sub.features.watchdog_start, app);
}

} // namespace

int app_main_with(App& app, int argc, char** argv) {
    Subsystems& sub = app.sub;
    // The media helper: nothing else is set up for it.
    if (argc == 2 && std::string_view(argv[1]) == "--media-helper")
        return sub.media_helper_main ? sub.media_helper_main() : 1;
    if (argc < 1) std::abort();
    sigterm_block();
    app.st.start_ns = monotonic_ns();
    memtrace_start(app.st.start_ns);
    process_prepare(app, argc > 0 ? argv[0] : nullptr);
    Words args(argv + 1, argv + argc);
    // The crash reporter, then the crash test it serves.
    app.st.stderr_kept = sub.crash.install ? sub.crash.install(app, args) : true;
    for (size_t i = 0; i < args.size(); ++i)
        if (args[i] == "--crash-test") {
            sigterm_waiter_start(app);
            return sub.crash.crash_test(app, i + 1 < args.size() ? args[i + 1] : "null",
                                        args.size());
        }
    if (env_set("KIVOTERM_MEMTRACK") && sub.leaks.init) sub.leaks.init();
    // The command line: sub-commands, the session host and the benches end here.
    app.cl = cmdline_decide(args, cmdline_env());
    // The window program makes no thread before the window system has started: once a
    // process has a second thread every character the C library reads takes a lock, and
    // opening the input method reads the locale's whole compose table a character at a time
    // (a fifth of the window system's start). A wait for another process is a thread's.
    if (app.cl.mode != Run_Mode::Window || !app.cl.after_pids.empty()) sigterm_waiter_start(app);
    for (const std::string& pid : app.cl.after_pids) wait_for_pid(pid);
    if (env_set("KIVOTERM_HOME")) app.st.host_socket_override = ctl_socket_path("host-test");
    app.links.endpoint_override = app.st.host_socket_override;
    if (int code = other_modes_run(app); code >= 0) return code;
    if (int code = window_options_take(app); code >= 0) return code;
    beside_running(app);
    // The program before a restart names the sessions it had kept for this one.
    restart_unkeep_load(app);
    if (!window_system_start(app)) return 1;
    sigterm_waiter_start(app);
    // The faces the program carries join the installed ones in the scan for further scripts.
    std::span<const pdf::Carried_Font> carried = pdf::carried_faces();
    if (carried.empty())
        std::fprintf(stderr, "kivoterm: the faces file beside the program (kivoterm-faces) is "
                             "missing or damaged: text uses the installed faces alone\n");
    pdf::carried_fonts_use(carried);
    // The font family is read while the settings load and the window is made.
    call(sub.features.fonts_ahead, app);
    if (!first_window_start(app)) {
        if (app.fonts_ahead.joinable()) app.fonts_ahead.join();
        if (app.host_warm.joinable()) app.host_warm.join();
        host_moves_end(app);
        return 1;
    }
    services_start(app);
    // Further saved windows come with the windows; the loop begins.
    main_loop(app);
    const int code = app_shutdown(app);
    return code != 0 ? code : app.st.run_failed.load();
}

int app_main(int argc, char** argv) {
    // Some 25 threads run a second after start (drawing workers, the session link, watchers);
    // each that allocates would get an allocator arena of its own, whose first pages stay
    // resident. One serves them all: small blocks come from each thread's own cache without
    // the arena's lock anyway, and every further arena cost about 0.1-0.2 MB a second after
    // start with no gain in a flood through one or four splits.
    mallopt(M_ARENA_MAX, max_malloc_arenas);
    // Fixed, where the allocator would raise both after the first large block is freed (up to
    // 32 MB and twice that): a feature's buffers (a film's pictures, Preferences' window, a
    // flood's batches) then stayed resident for good after it closed.
    mallopt(M_MMAP_THRESHOLD, own_mapping_bytes);
    mallopt(M_TRIM_THRESHOLD, heap_trim_bytes);
    // Made before the App, so destroyed after it: the leak report sees what the program's
    // records left once they are gone, and asks for its exit code then.
    static struct Leaks_At_Exit {
        int (*report)() = nullptr;
        ~Leaks_At_Exit() {
            if (!report || !env_set("KIVOTERM_MEMTRACK")) return;
            if (int code = report(); code != 0) {
                std::fflush(nullptr);
                _exit(code);
            }
        }
    } leaks_at_exit;
    static App app; // lives as long as the threads that may still look at it
    app.sub = subsystems_of_this_build();
    leaks_at_exit.report = app.sub.leaks.report;
    hooks_fill(app.hooks);
    frame_hooks_fill(app.hooks);
    app.hooks.terminfo_entry = terminfo_entry;
    app.ws = glfw_window_system();
    return app_main_with(app, argc, argv);
}

} // namespace app
