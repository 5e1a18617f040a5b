// The terminal's commands over the control port: `command list` (names, keys, palette, labels),
// `command run NAME` as its key would run it, and the `kivoterm command` client.
// Covered by src/app/ctl/test/exec_test.cpp and src/app/program/test/ctl_client_test.cpp.
#include "src/app/ctl/command_verb.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/json.h"
#include "ctl/client.h"
#include "ctl/words.h"
#include "src/app/core/app.h"
#include "src/app/ctl/exec.h"
#include "src/app/input/input.h"
#include "src/app/port/port.h"
#include "src/app/strip/palette.h"
#include "src/app/windows/manage.h"

namespace app {

namespace {

using ctl::Answer;
using ctl::Words;

using ctl::done;
using ctl::failed;

// This is the answer to any request whose shape is wrong: no sub-command, an unknown one, `run`
// without a NAME, or an option without its value. It is sent as the text of a failure, so the
// client prints it as an error and exits with 1.
constexpr char usage[] = "command list [--json] | run NAME [--split N] [--times N] | menu [--json]";

// What a program in a split may not run through its send token alone: the clipboard and the
// selection, agents, and closing or restarting more than a tab.
constexpr std::string_view not_from_split[] = {"copy",
                                               "paste",
                                               "select_all",
                                               "tmux_prefix",
                                               "stop_rules",
                                               "send_to_agent",
                                               "claude_split",
                                               "keep_going",
                                               "close_window",
                                               "start_fresh",
                                               "close_other_tabs",
                                               "close_tabs_right",
                                               "watch_share",
                                               "watch_stop",
                                               "watch_accept",
                                               "watch_decline",
                                               "select_output",
                                               "copy_output",
                                               "copy_command",
                                               "rerun_command",
                                               "restart_keeping",
                                               "restart_host",
                                               "ssh_marks",
                                               "ssh_terminfo"};

// The right-click menu's actions, in the menu's order, and how each is done from the command
// line (empty where a link under the pointer is needed); then the menu's pages that have a way.
// An entry whose command this build does not carry out is not in the menu, so it is not listed
// either.
struct Menu_Way {
    // `way` holds the words to type after `kivoterm`. `needs` left at None means the entry is
    // listed without asking command_built.
    std::string_view name, way;
    Command needs = Command::None;
};
// The check is per row and by `needs`, not by the command named in `way`. An entry that some
// builds lack has to set `needs`, or it is listed there all the same.
constexpr Menu_Way menu_actions[] = {
    {"Report", "command report", Command::Report},
    {"Watch_Share", "watch SPLIT share --to NAME", Command::Watch_Share},
    {"Watch_Stop", "watch SPLIT stop", Command::Watch_Stop},
    {"Restart_Keeping", "command restart_keeping"},
    {"Send_To_Agent", "command send_to_agent"},
    {"Claude_Split", "command claude_split"},
    {"Keep_Going", "command keep_going"},
    {"Copy", "command copy"},
    {"Paste", "command paste"},
    {"Select_All", "command select_all"},
    {"Larger", "command larger"},
    {"Smaller", "command smaller"},
    {"Frame_Times", "command frame_times"},
    {"Start_Fresh", "command start_fresh"},
    {"Split_Right", "command split_right"},
    {"Split_Down", "command split_down"},
    {"Close_Split", "command close_split"},
    {"Zoom_Split", "command zoom_split"},
    {"Keep_Running", "command keep_running"},
    {"Tmux_Keys", "config tmux_keys"},
    {"Right_Alt", "config right_alt"},
    {"AI_Control", "config ai_control"},
    {"Our_Commands", "config our_commands"},
    {"Preferences", "command preferences"},
    {"Palette", "command palette"},
    {"Open_Link", ""},
    {"Copy_Link", ""},
    {"Alarm_Match", "ctl alarm"},
    {"Alarm_Stop", "ctl alarm"},
    {"Find", "command find"},
    {"Tab_New", "command new_tab"},
    {"Tab_Duplicate", "command tab_duplicate"},
    {"Tab_Rename", "command tab_rename"},
    {"Tab_Pin", "command tab_pin"},
    {"Tab_Close", "command close_tab"},
    {"Tab_Close_Others", "command close_other_tabs"},
    {"Tab_Close_Right", "command close_tabs_right"},
    {"Split_To_Tab", "command split_to_tab"},
    {"Arrange_Windows", "command arrange_windows", Command::Arrange_Windows},
    {"Win_New", "command new_window"},
    {"Tab_To_New_Window", "command tab_to_new_window"},
};
// Main, View, Tab_Window and Tab have no way of their own.
constexpr Menu_Way menu_pages[] = {
    {"Theme", "config theme"},    {"Shell", "config shell"},     {"Alarm", "ctl alarm"},
    {"Alarm_Quiet", "ctl alarm"}, {"Alarm_Snooze", "ctl alarm"}, {"Tab_Colour", "ctl tab"},
    {"Tab_Windows", "ctl tab"},
};

// `command menu [--json]`: one line (or object) per action, then one per page.
std::string menu_text(bool json) {
    std::string out = json ? "[" : "";
    // One routine serves both tables: `key` names the JSON field and `page` puts "page:" before
    // the name in the text form, so Theme comes out as "page:Theme", a tab and "config theme".
    auto add = [&](const char* key, const Menu_Way& m, bool page) {
        if (m.needs != Command::None && !command_built(m.needs)) return;
        if (json) {
            // The length, not a row's index, tells whether an entry came before: `out` starts as
            // the single character "[". The comma stays right even when the first rows are skipped
            // because their command is not built in.
            if (out.size() > 1) out += ',';
            out += std::string("{\"") + key + "\":" + base::json_quote(m.name) +
                   ",\"way\":" + base::json_quote(m.way) + "}";
        } else {
            out += std::string(page ? "page:" : "") + std::string(m.name) + "\t" +
                   std::string(m.way) + "\n";
        }
    };
    for (const Menu_Way& m : menu_actions) add("action", m, false);
    for (const Menu_Way& m : menu_pages) add("page", m, true);
    return json ? out + "]" : out;
}

constexpr char command_help[] =
    "kivoterm command: KivoTerm's commands, from the split it runs in\n"
    "  kivoterm command list [--json]        every command: its name, keys, whether the palette "
    "has it, its label\n"
    "  kivoterm command menu [--json]        the right-click menu's actions and how each is "
    "done from the command line\n"
    "  kivoterm command NAME                 run one on this split, as its key would (the split "
    "takes the keyboard)\n"
    "  kivoterm command run NAME [--split N] the same on another split\n"
    "Through the split's own token, no key. Commands that read the clipboard or the selection, "
    "talk to an agent or close more than a tab need a key (KIVOTERM_KEY).";

// Gives the label of the first binding found for command c. A chord whose key is 0 means no
// binding, and gives an empty string, so the list still has its keys column, with nothing in it.
std::string keys_of(App& app, int c) {
    keymap::Chord chord = key_binding_first(app.wins.keys, (Command)c);
    return chord.key == 0 ? std::string() : keymap::label(chord);
}

} // namespace

// The list above names what is refused, so a command added to the program may be run with a
// split's token until its name is put there. A number outside 1 to command_count - 1 is refused,
// which covers 0 and keeps command_name within its range.
bool command_from_split(int c) {
    if (c < 1 || c >= command_count) return false;
    // The match is by the command's exact name. Renaming a command without changing its entry in
    // not_from_split would drop the refusal.
    std::string_view name = command_name(c);
    return std::find(std::begin(not_from_split), std::end(not_from_split), name) ==
           std::end(not_from_split);
}

// Answers all three forms in window w. `list` and `menu` only build text. `run` passes its checks
// in a fixed order: the name, the caller's right to it, the options, whether the command is built
// in, and whether it can run now.
Answer ctl_command(App& app, Window& w, const ctl::Ctl_Request& r) {
    const Words& words = r.words;
    if (words.size() < 2 || (words[1] != "list" && words[1] != "run" && words[1] != "menu"))
        return failed(usage);
    // The size check above makes begin() + 2 valid: with just `command list` it equals end() and
    // the search finds nothing.
    bool json = std::find(words.begin() + 2, words.end(), "--json") != words.end();
    if (words[1] == "list") {
        std::string out = json ? "[" : "";
        // Counting starts at 1 because 0 stands for no command. Nothing is skipped here, unlike in
        // the menu, so `c > 1` is enough to place the commas.
        for (int c = 1; c < command_count; ++c) {
            std::string name(command_name(c)), keys = keys_of(app, c);
            bool palette = palette_offers(c) && command_built((Command)c);
            // This is judged for window w at the moment of asking, so the same command may be
            // reported differently a moment later. It goes into the JSON form alone, as from_split
            // does.
            bool enabled = command_can_run(app, w, (Command)c);
            if (json) {
                if (c > 1) out += ',';
                out += "{\"name\":" + base::json_quote(name) +
                       ",\"label\":" + base::json_quote(command_label(c)) +
                       ",\"keys\":" + base::json_quote(keys) +
                       ",\"palette\":" + (palette ? "true" : "false") +
                       ",\"from_split\":" + (command_from_split(c) ? "true" : "false") +
                       ",\"enabled\":" + (enabled ? "true" : "false") + "}";
            } else {
                out += name + "\t" + keys + "\t" + (palette ? "palette" : "-") + "\t" +
                       std::string(command_label(c)) + "\n";
            }
        }
        return done(json ? out + "]" : out);
    }
    if (words[1] == "menu") return done(menu_text(json));
    if (words.size() < 3) return failed(usage);
    const std::string& name = words[2];
    Command c = command_by_name(name);
    if (c == Command::None || name.empty())
        return failed("no command " + ctl::quoted(name) + " (kivoterm ctl command list)");
    // The caller "(split)" marks a request that came with a split's own token; one sent under a
    // key passes. The test stands before the options are read, so a refused command does not move
    // the focus to another split.
    if (r.caller == "(split)" && !command_from_split((int)c))
        return failed(name + " needs a key: a program in a split may not run it through its token");
    Window* target = &w;
    // Options are read in pairs from the fourth word. In `command run new_tab --times 3 --split
    // 2`, i is 3 for --times and 5 for --split, then 7 ends the loop. A last option without a
    // value gives the usage text.
    for (size_t i = 3; i < words.size(); i += 2) {
        if (i + 1 >= words.size() || (words[i] != "--times" && words[i] != "--split"))
            return failed(usage);
        if (words[i] != "--split") continue;
        Pane* p = split_by_word(app, words[i + 1]);
        if (!p || !window_of(p)) return failed("no split " + words[i + 1]);
        target = window_of(p);
        // command_can_run and command_run below are handed a window, not a split, so the chosen
        // split has to have the focus before either is called.
        split_focus(app, p);
    }
    if (!command_built(c)) return failed(name + " is not built into this KivoTerm yet");
    if (!command_can_run(app, *target, c)) return failed(name + " cannot run now");
    // The loop above only made sure that a word follows --times; its number is taken here from the
    // whole request.
    int64_t times = ctl::times_arg(words);
    for (int64_t i = 0; i < times; ++i) command_run(app, *target, c);
    return done("done");
}

// Exit status: 0 for help or a granted request, 1 when the program is not running or refuses, and
// 2 when there is neither a split's token nor a key to send.
int command_main(const std::vector<std::string>& args, const std::string& socket_path) {
    if (args.empty() || args[0] == "-h" || args[0] == "help" || args[0] == "--help") {
        std::puts(command_help);
        std::fflush(stdout);
        return 0;
    }
    Words words = {"command"};
    // Puts in the word `run` for the short form: `kivoterm command new_tab` is sent as `command
    // run new_tab`. What follows keeps its order, so NAME is at index 2, where ctl_command looks
    // for it.
    if (args[0] != "list" && args[0] != "menu" && args[0] != "run") words.push_back("run");
    words.insert(words.end(), args.begin(), args.end());
    const char* split = std::getenv("KIVOTERM_SPLIT");
    // The split the client runs in becomes the target unless the person named one. With
    // KIVOTERM_SPLIT=4, `command run new_tab` gains `--split 4`. An unset or empty variable adds
    // nothing, since a bare --split would be refused.
    if (words[1] == "run" && !ctl::args_has(words, "--split") && split && *split)
        words.insert(words.end(), {"--split", split});
    std::string first = ctl::port_header();
    if (first.empty()) {
        ctl::print_error("not in one of KivoTerm's splits, and no KIVOTERM_KEY is set; run it "
                         "inside a split or set the key");
        return 2;
    }
    ctl::Port_Answer a =
        ctl::port_call_at(socket_path.empty() ? ctl_socket_path("ctl") : socket_path, first, words);
    // The connection is tested before `ok`, so that a program that is not running is told apart
    // from one that answered with a refusal.
    if (!a.connected) {
        ctl::print_error("KivoTerm is not running. Start it, then try again.");
        return 1;
    }
    if (!a.ok) {
        ctl::print_error(a.text);
        return 1;
    }
    std::printf("%s\n", a.text.c_str());
    std::fflush(stdout);
    return 0;
}

} // namespace app
