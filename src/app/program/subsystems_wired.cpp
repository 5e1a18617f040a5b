// The program's record of its parts (core/subsystems.h) as this build has them: the session
// host, the crash reporter and hang detector, the windows, the features started and ended with
// them, the sub-commands and the process roles, each wired to the part that does it. Tests fill
// the record with recorders instead.
#include <cstdio>
#include <memory>
#include <thread>
#include <unistd.h>

#include "base/file.h"
#include "crash/crash_run.h"
#include "crash/devavuver.h"
#include "crash/report.h"
#include "media/confined/helper.h"
#include "media/video/worker.h"
#include "sandbox/picture.h"
#include "src/app/calendar/calendar.h"
#include "src/app/cards/crash.h"
#include "src/app/core/app.h"
#include "src/app/core/subsystems.h"
#include "src/app/ctl/client.h"
#include "src/app/ctl/command_verb.h"
#include "src/app/ctl/desk_verbs.h"
#include "src/app/effects/effects.h"
#include "src/app/frame/frame.h"
#include "src/app/messages/fetch.h"
#include "src/app/notepanel/notepad.h"
#include "src/app/platform/folders.h"
#include "src/app/platform/platform.h"
#include "src/app/program/bench_headless.h"
#include "src/app/program/config_cmd.h"
#include "src/app/program/leaks.h"
#include "src/app/program/llm_help.h"
#include "src/app/settings/change.h"
#include "src/app/watch/watch.h"
#include "src/app/watchdog/watchdog.h"
#include "term/agent/agent.h"
#include "term/host/host.h"
#include "term/linemark.h"

namespace app {

namespace {

// The help of the sub-commands that have no help of their own, for --help (or -h) as their one
// word: printed on standard output, status 0.
constexpr char cal_help[] = "kivoterm cal: the calendar from a terminal\n"
                            "  kivoterm cal                  what is coming in the next week\n"
                            "  kivoterm cal add WORDS...     adds an event, said in words\n";
constexpr char note_help[] =
    "kivoterm note: the notes of the notepad from a terminal\n"
    "  kivoterm note [list]          the notes\n"
    "  kivoterm note show [NAME]     a note's text (without a name, the note Notes)\n"
    "  kivoterm note add WORDS...    adds a line to the note Notes\n";
constexpr char messages_help[] =
    "kivoterm messages: the job messages from KivoMail\n"
    "  kivoterm messages connect     connects this computer to KivoMail\n"
    "  kivoterm messages fetch       fetches the new messages\n";
constexpr char help_help[] =
    "kivoterm help: KivoTerm's own description for AI agents and people\n"
    "  kivoterm help --llm [--json | --markdown]\n"
    "                                KivoTerm and its commands, in one page\n"
    "  kivoterm help --commands [WORD] [--kind KIND] [--names | --count] [--json]\n"
    "                                the commands, or one of them\n";

bool asks_help(const std::vector<std::string>& args) {
    return args.size() == 1 && (args[0] == "--help" || args[0] == "-h");
}

int help_out(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
    return 0;
}

constexpr char w_cal[] = "cal", w_note[] = "note", w_version[] = "version",
               w_messages[] = "messages", w_crash_run[] = "crash-run", w_send_tail[] = "send-tail",
               w_ctl[] = "ctl", w_help[] = "help", w_send[] = "send", w_find[] = "find",
               w_tab[] = "tab", w_command[] = "command", w_arrange[] = "arrange", w_play[] = "play",
               w_last[] = "last", w_errors[] = "errors", w_agents[] = "agents";

// The agent programs the window starts with --agent: the three it knows, on the search path.
std::string agent_program_find(std::string_view name) {
    if (name != "claude" && name != "codex" && name != "gemini") return {};
    return termagent::program_find(name);
}

uint8_t agent_kind(std::string_view name) {
    return name == "claude" ? 1 : name == "codex" ? 2 : name == "gemini" ? 3 : 0;
}

} // namespace

Subsystems subsystems_of_this_build() {
    Subsystems s;
    // The session host; its test mode comes with a test home.
    s.host.host_run = [](App& a, const std::string& resume) {
        term::Host_Options o;
        o.endpoint_override = a.st.host_socket_override;
        o.resume_file = resume;
        o.tools_dir = a.cl.host_tools; // as given, for the next program of a hand-over
        o.tools_set = a.cl.host_tools_set;
        o.test_mode = env_set("KIVOTERM_HOME");
        // Pictures are decoded in the sandboxed helper of the tools folder (the one named after
        // --host, where a name that is no folder leaves none; else the one beside the program),
        // and only there: without one every picture file is refused.
        (void)sandbox::picture_pool_set_tools(a.cl.host_tools_set ? tools_dir_given(a.cl.host_tools)
                                                                  : tools_dir_beside(a.exe_path));
        o.picture_decoder = sandbox::picture_decode;
        // Line marks as the settings have them by default (on, with the built-in words), then
        // as the settings file has them, followed by a thread of their own.
        o.mark_words = std::make_shared<const term::Mark_Words>();
        static term::Mark_Words_Feed feed; // the follower never ends: it outlives the host
        o.mark_words_feed = &feed;
        const std::string kivorc = app_dir_parts(App_Dir_Kind::Config) + "/kivorc";
        try {
            std::thread([kivorc] { tint_host_follow(feed, kivorc); }).detach();
        } catch (...) {
            // No thread: the words stay the defaults.
        }
        o.stop_signal = &a.st.stop_signal;
        term::Host_End end = term::host_run(o);
        sandbox::picture_pool_free();
        if (!end.message.empty()) std::fprintf(stderr, "kivoterm: %s\n", end.message.c_str());
        return end.status;
    };
    s.host.carry_check = [](const std::string& file) { return term::carry_check(file); };
    s.host.program_find = agent_program_find;
    s.host.agent_kind = agent_kind;
    // The crash reporter and its crash test.
    s.crash.install = [](App&, const Words& args) { return devavuver::install(args); };
    s.crash.crash_test = [](App&, std::string_view kind, size_t arg_count) {
        return devavuver::crash_test(kind, arg_count);
    };
    s.crash.offer_start = [](App& app) { crash_offer_start(app); };
    s.crash.offer_stop = [](App& app) { crash_offer_stop(app); };
    s.crash.offer_poll = [](App&, bool* up, bool* scanning) {
        *up = crash_card_up();
        *scanning = crash_offer_scanning();
    };
    s.features.effects_register = [](App& app) { effects_start(app); };
    s.features.watchdog_start = [](App& app) { watchdog_start(app, app.st.host_mode.load() == 1); };
    s.features.watch_end = [](App& app) { watch_end(app); };
    s.features.features_end = [](App& app) { watchdog_end(app); };
    s.crash.hang_start = [](App&, double threshold_s) { crashreport::hang_start(threshold_s); };
    s.crash.hang_beat = [](App&, bool idle) { crashreport::hang_beat(idle); };
    s.crash.hang_alive = [](App&) { crashreport::hang_alive(); };
    s.crash.hang_stop = [](App&) { crashreport::hang_stop(); };
    // The leak tracker.
    s.leaks.init = leaks_start;
    s.leaks.report = leaks_exit_report;
    // Windows, tabs, splits, the frame and the CPU renderer.
    windows_hooks_fill(s);
    // The sub-commands, each run by its part.
    s.commands = {
        {w_cal,
         [](App&, const Words& args) {
             return asks_help(args) ? help_out(cal_help) : cal_main(args);
         }},
        {w_note,
         [](App&, const Words& args) {
             return asks_help(args) ? help_out(note_help) : note_main(args);
         }},
        {w_version, [](App&, const Words&) { return version_main(client_env()); }},
        {w_messages,
         [](App&, const Words& args) {
             return asks_help(args) ? help_out(messages_help) : messages_main(args);
         }},
        {w_crash_run, [](App&, const Words& args) { return crashrun::run(args, stdout, stderr); }},
        {w_send_tail, [](App&, const Words& args) { return send_tail_main(args, client_env()); }},
        {"config", [](App&, const Words& args) { return settings_config_run(args); }},
        {w_ctl, [](App&, const Words& args) { return ctl_main(args, client_env()); }},
        {w_help,
         [](App&, const Words& args) {
             return asks_help(args) ? help_out(help_help) : help_main(args);
         }},
        {w_send, [](App&, const Words& args) { return send_main(args, client_env()); }},
        {w_find, [](App&, const Words& args) { return find_main(args, client_env()); }},
        {w_tab, [](App&, const Words& args) { return tab_main(args, client_env()); }},
        {w_command, [](App&, const Words& args) { return command_main(args); }},
        {w_arrange, [](App&, const Words& args) { return arrange_main(args); }},
        {w_play, [](App&, const Words& args) { return play_main(args, client_env()); }},
        {w_last,
         [](App&, const Words& args) { return split_read_main("last", args, client_env()); }},
        {w_errors,
         [](App&, const Words& args) { return split_read_main("errors", args, client_env()); }},
        {w_agents, [](App&, const Words& args) { return agents_main(args, client_env()); }},
    };
    // A locked-in process cannot run the exit handlers (the leak checker's among them): it ends
    // at once.
    s.media_helper_main = []() -> int { _exit(confined::helper_main(video::worker)); };
    s.bench_headless = [](App&, const std::string& file) { return bench_headless_run(file); };
    return s;
}

} // namespace app
