// The interactive loop: for each command line it reports the folder and the prompt's place to
// the terminal, reads the line (and continuation lines) with the line editor, expands `!`
// references, records the line in the history, runs it and reports its end and status.
// Covered by tools/sh/edit/test/interactive_test.py.
#include <cerrno>
#include <csignal>
#include <ctime>
#include <new>
#include <string>
#include <unistd.h>

#include "base/arena.h"
#include "base/base64.h"
#include "base/clock.h"
#include "tools/sh/config.h"
#include "tools/sh/edit/editor.h"
#include "tools/sh/exec.h"
#include "tools/sh/expand.h"
#include "tools/sh/hosted.h"
#include "tools/sh/jobs.h"
#include "tools/sh/reexec.h"
#include "tools/sh/run.h"

namespace kivosh {

namespace {

constexpr const char* kDefault_PS1 =
    "\\[\\e[32m\\]\\u@\\h\\[\\e[0m\\] \\[\\e[34m\\]\\w\\[\\e[0m\\]\\G\\S\\D\\n\\$ ";

void osc(Shell& sh, std::string_view body) {
    std::string s = "\033]";
    s += body;
    s += "\033\\";
    tty_write(sh, s);
}

std::string var(Shell& sh, std::string_view name) {
    std::string v;
    var_lookup(sh, name, &v);
    return v;
}

// A signal that ends the shell while a line is edited leaves the terminal as the shell found it.
void end_signal(int sig) {
    tty_restore_for_signal();
    signal(sig, SIG_DFL);
    raise(sig);
}

void install_end_handlers(Shell& sh) {
    for (int sig : {SIGTERM, SIGHUP}) {
        if (sh.trap.set[sig]) continue;
        struct sigaction sa = {};
        sa.sa_handler = end_signal;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, nullptr);
    }
}

// Reads one command: the first line with PS1 and the marks around it, then continuation lines
// with PS2 while the text is incomplete. False at end of input, at either prompt (the caller
// ends the shell). `interrupted` tells a Ctrl+C.
bool read_command(Shell& sh, std::string* text, bool* interrupted) {
    *interrupted = false;
    osc(sh, "133;A");
    std::string prompt = prompt_render(sh, var(sh, "PS1")) + "\033]133;B\033\\";
    std::string line;
    Edit_Result r = edit_line(sh, prompt, &line);
    if (r == Edit_Result::Eof) return false;
    if (r == Edit_Result::Interrupt) {
        *interrupted = true;
        return true;
    }
    *text = line;
    // The reader's text ends with its newline, which the test needs to know a last token ended.
    while (!text_complete(*text + "\n", sh.dialect)) {
        r = edit_line(sh, prompt_render(sh, var(sh, "PS2")), &line);
        if (r == Edit_Result::Eof) return false;
        if (r == Edit_Result::Interrupt) {
            *interrupted = true;
            return true;
        }
        *text += "\n" + line;
    }
    return true;
}

// After an in-process command crashed: Enter restarts the shell keeping its state, any other
// key (or a failed restart) goes on.
void restart_offer(Shell& sh) {
    tty_write(sh, "kivosh: Enter restarts, keeping all state; any other key goes on.\r\n");
    if (!tty_raw_on(sh)) return;
    char c = 0;
    ssize_t r;
    do r = read(edit_view(sh).tty.in, &c, 1);
    while (r < 0 && errno == EINTR);
    tty_raw_off(sh);
    if (r == 1 && (c == '\r' || c == '\n')) reexec(sh);
}

// The terminal, the Ctrl+C handler, and the [startup] lines of shell.ini; false when one of
// those lines asked to exit.
bool start_up(Shell& sh) {
    jc_start(sh);
    if (jc_taken() && !sh.trap.set[SIGINT]) interrupt_install();
    config_run_startup(sh);
    return sh.flow.ctl != Ctl_Exit;
}

bool blank_text(std::string_view t) {
    for (char c : t)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
    return true;
}

} // namespace

Loop_Stats& loop_stats(Shell& sh) { return edit_own(sh).stats; }

std::string osc7_path(std::string_view pwd) {
    std::string out;
    if (pwd.size() >= 2 && pwd[1] == ':') out += '/';
    static const char kHex[] = "0123456789ABCDEF";
    for (char ch : pwd) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c == '\\') {
            out += '/';
        } else if (c == ' ' || c == '%' || c < 32) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += char(c);
        }
    }
    return out;
}

namespace {

// One command line: reported, read, expanded, recorded and run. False when the shell is to end.
bool one_command(Shell& sh) {
    if (hosted_restart_offered()) {
        hosted_restart_clear();
        restart_offer(sh);
    }
    config_apply(sh, false);
    jobs_report_done(sh);
    run_pending_traps(sh);
    const char* host = getenv("HOSTNAME");
    osc(sh, "7;file://" + std::string(host ? host : "") + osc7_path(var(sh, "PWD")));
    std::string text;
    bool ctrl_c = false;
    if (!read_command(sh, &text, &ctrl_c)) {
        tty_write(sh, "exit\r\n");
        sh.flow.ctl = Ctl_Exit;
        return false;
    }
    if (ctrl_c) {
        sh.status = 130;
        loop_stats(sh).last_status = 130;
        return sh.flow.ctl != Ctl_Exit;
    }
    if (blank_text(text)) return sh.flow.ctl != Ctl_Exit;
    if (sh.opt.histexpand) {
        Hist_Expansion x = hist_expand(sh, text);
        if (!x.error.empty()) {
            tty_write(sh, "kivosh: " + x.error + "\r\n");
            sh.status = 1;
            loop_stats(sh).last_status = 1;
            return sh.flow.ctl != Ctl_Exit;
        }
        if (x.changed) {
            std::string shown;
            for (char c : x.text) shown += c == '\n' ? std::string("\r\n") : std::string(1, c);
            tty_write(sh, shown + "\r\n");
            text = x.text;
        }
        if (x.print_only) {
            history_add(sh, text);
            return true;
        }
    }
    history_add(sh, text);
    // A line led by a blank is kept out of the history (it may hold a secret): its record is
    // one blank, which the terminal keeps out of its history too.
    if (!var(sh, "KIVOTERM_RECORDS_HISTORY").empty()) {
        if (text[0] == ' ' || text[0] == '\t') osc(sh, "6973;cmd;IA==");
        else osc(sh, "6973;cmd;" + base::base64_encode(text));
    }
    osc(sh, "133;C");
    int64_t t0 = base::monotonic_ns();
    jc_set_command_text(text);
    interrupt_clear();
    const Top_Level top = top_level_save(sh);
    run_text(sh, text + "\n", 1, "");
    if (sh.flow.out_of_memory) {
        // The command was torn down: back to where it started, the shell goes on.
        top_level_restore(sh, top);
        sh.status = 2;
    }
    if (interrupted()) {
        // Ctrl+C left the line: a fresh prompt, with the status of an interrupt.
        if (interrupt_clear()) tty_write(sh, "\n");
        sh.status = kStatus_Signal_Base + SIGINT;
        if (sh.flow.ctl == Ctl_Abandon) sh.flow.ctl = Ctl_None;
    }
    Loop_Stats& stats = loop_stats(sh);
    stats.last_duration_ns = base::monotonic_ns() - t0;
    stats.commands_run++;
    stats.last_status = sh.status;
    osc(sh, "133;D;" + std::to_string(sh.status));
    if (sh.flow.ctl == Ctl_Exit) return false;
    sh.flow.ctl = Ctl_None;
    return true;
}

} // namespace

void interactive_loop(Shell& sh) {
    sh.opt.histexpand = true;
    history_load(sh);
    config_apply(sh, true);
    if (!ps1_given() && !config_gave_ps1()) var_set(sh, "PS1", kDefault_PS1, false);
    if (!start_up(sh)) return;
    install_end_handlers(sh);
    for (;;) {
        try {
            if (!one_command(sh)) return;
        } catch (const std::bad_alloc&) {
            // Memory ran out outside a command (reading the line, the history): it is dropped.
            tty_raw_off(sh);
            out_of_memory(sh);
            sh.flow = Flow_State{};
        }
        base::arena_reset(base::scratch());
    }
}

void interactive_services(Shell_Services& services) {
    services.interactive_loop = interactive_loop;
    services.interactive_builtin = [](std::string_view name) -> Builtin_Found {
        if (name == "history") return Builtin_Found{bi_history, false};
        if (name == "bind") return Builtin_Found{bi_bind, true};
        if (name == "j" || name == "jc" || name == "jo") return Builtin_Found{bi_jump, false};
        return {};
    };
    services.folder_visited = jump_record_visit;
    services.history_count = [](Shell& sh) { return int64_t(hist_list(sh).size()); };
    services.history_add = history_add;
}

} // namespace kivosh
