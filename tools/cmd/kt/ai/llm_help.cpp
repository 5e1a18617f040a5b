// `kivotool ai help`: the one page an AI agent reads to learn what it can do in the terminal (as
// text, Markdown or one JSON object) and `--command-rows`, the flat listing of every command that
// `kivoterm help --commands` builds on. Entry points ai_help_main, llm_help_page, llm_sections,
// llm_rules, llm_commands_rows. Covered by tools/cmd/test/ai_test.cpp.
#include "tools/cmd/kt/ai/llm_help.h"

#include <algorithm>

#include "base/text_rows.h"

#include "tools/cmd/kt/ai/ai.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/table.h"

namespace kt {

namespace {

constexpr int markdown_id = 9101;

struct Fixed_Row {
    std::string_view name, scope, meaning, help;
};

// The tables are text blocks with offsets (base/text_rows.h): the shell, which links this file,
// relocates nothing in them at start.

constexpr Fixed_Row shell_rows_source[] = {
    {"POSIX", "", "POSIX shell scripts run as they are (sh, #!/bin/sh)", ""},
    {"bash mode", "",
     "bash scripts: [[ ]], arrays, brace expansion, every parameter expansion, (( )), "
     "here-strings, mapfile, shopt; on when kivosh is started as bash, for a script with a bash "
     "shebang (#!/bin/bash, #!/usr/bin/env bash), or with `set -o bash`",
     ""},
    {"ksh mode", "",
     "ksh93 scripts on top of bash mode: print, whence, typeset -L -R -Z -F -E, integer, float, "
     "nameref, set -A, floating point arithmetic and math functions, compound variables, .sh.* "
     "variables, disciplines, coprocesses (|& with print -p and read -p), ${ cmd; }, counted "
     "patterns {n,m}(p), function name { } with its own scope; the last part of a pipeline runs "
     "in the shell itself. On when kivosh is started as ksh, for a script with a #!/bin/ksh "
     "line, or with set -o ksh.",
     ""},
    {"&> &>> |&", "", "redirect both outputs to a file, append both, pipe both (bash mode)", ""},
    {"set -o pipefail", "", "a pipeline fails when any of its commands fails", ""},
    {"device paths", "",
     "/dev/null /dev/stdin /dev/stdout /dev/stderr /dev/fd/N /dev/tty /dev/zero /dev/urandom "
     "work on Windows, macOS and Linux alike",
     ""},
};
constexpr auto shell_rows = base::text_rows<shell_rows_source, &Fixed_Row::name, &Fixed_Row::scope,
                                            &Fixed_Row::meaning, &Fixed_Row::help>();

constexpr Fixed_Row terminal_rows_source[] = {
    {"kivoterm send", "", "text to an AI agent (Claude Code, Codex, Gemini CLI) in KivoTerm",
     "kivoterm send --help"},
    {"kivoterm config", "",
     "the settings from a terminal: list, get, set, reset, describe; a running KivoTerm applies "
     "them at once",
     "kivoterm config help"},
    {"kivoterm find", "",
     "TEXT [--regex] [--case] [--word] [--next|--prev|--close]: the find card in this split, "
     "through its own token (no key)",
     ""},
    {"kivoterm tab", "",
     "list|new|close|select|next|prev|go|rename|move|pin|colour|duplicate: the tabs of this "
     "window, through the split's own token (no key); `kivoterm tab --help` lists the options",
     "kivoterm tab --help"},
    {"kivoterm --tab", "",
     "[--dir FOLDER] [--title TITLE] [--colour NAME] [--pin] [-e PROGRAM ARGS...]: open a new "
     "tab in the running KivoTerm (from one of its splits, or with KIVOTERM_KEY); starts "
     "KivoTerm with that tab when none runs",
     ""},
    {"kivoterm command", "",
     "NAME | run NAME [--split N] | list [--json] | menu [--json]: KivoTerm's commands from the "
     "split it runs in, as their keys would run them, through the split's own token (no key); "
     "what touches the clipboard or an agent needs a key",
     ""},
    {"kivoterm play", "",
     "[--beside] FILE: plays a film or a sound in the split this runs in, through the split's "
     "own token (no key needed)",
     ""},
    {"kivoterm arrange", "",
     "[--screen current|all] [--gap N] [--json]: Arrange KivoTerm windows in a grid on screen, "
     "through the split's own token (no key); with no KivoTerm to ask it moves the windows "
     "itself",
     ""},
    {"kivoterm ctl", "",
     "KivoTerm from scripts and AI agents: the commands below, each needing a key with a scope",
     "kivoterm ctl help"},
    {"kivoterm last", "",
     "[N] [--max-lines M] [--json]: the last commands of the split this runs in that ended, "
     "with their output (needs Preferences > History > AI splits may read history, or a key "
     "with the read scope)",
     ""},
    {"kivoterm errors", "",
     "[--max N] [--json]: the problems the last command of this split printed (the same "
     "permission as kivoterm last)",
     ""},
    {"kivoterm agents", "",
     "[--json]: the splits an AI agent runs in, through the split's own token (no key)", ""},
    {"kivoterm crash-run", "",
     "[--json] [--] PROGRAM ARGS...: the program under KivoTerm's own small debugger; on a "
     "crash or fail-fast, the code in words, the crashing thread's stack with source lines, "
     "every other thread where it is in the program; exit code the program's (Windows and "
     "macOS; on Linux the signal in words, no stack yet)",
     "kivoterm crash-run --help"},
    {"kivoterm help --llm", "", "this page (--json: as data, --markdown: as Markdown)", ""},
    {"kivoterm help --commands", "",
     "[WORD] [--kind tool|builtin|ai|kivoterm|ctl|window] [--names | --count] [--json]: every "
     "command there is, one per line: the programs, the shell's built-ins, the agents' "
     "commands, kivoterm's own, the control port's and the window's; WORD keeps only the "
     "commands with that word in the name or the summary",
     ""},
};
constexpr auto terminal_rows =
    base::text_rows<terminal_rows_source, &Fixed_Row::name, &Fixed_Row::scope, &Fixed_Row::meaning,
                    &Fixed_Row::help>();

// The control port's commands in the port's own table order, with the scope a key needs.
constexpr Fixed_Row ctl_rows_source[] = {
    {"ctl splits", "read", "the splits: number (* focused), shell, folder, size, state, title", ""},
    {"ctl drop", "type", "SPLIT FILE...: drops files on a split as a drag from the desktop would",
     ""},
    {"ctl menu", "read", "the window menu's pages and items", ""},
    {"ctl note", "read", "SPLIT: the note kept with a split", ""},
    {"ctl fx list|cost|rows|get|lit|head|clock", "read", "the screen effects and what they cost",
     ""},
    {"ctl gpu", "read", "the renderer in use and why it was chosen", ""},
    {"ctl send-tail", "read", "SPLIT: the text sent to an agent lately", ""},
    {"ctl jobs", "read", "the jobs handed to agents", ""},
    {"ctl trigger", "read", "the watch rules that fired lately", ""},
    {"ctl notifications", "read", "the notices of this session", ""},
    {"ctl palette-state", "read", "the command palette: open, its text and its rows", ""},
    {"ctl zoom-glide", "read", "the text-size glide in progress", ""},
    {"ctl version", "read", "KivoTerm's version and the port's", ""},
    {"ctl panel list", "read", "the panels open in the window", ""},
    {"ctl marks", "read", "SPLIT: the command marks beside the prompts", ""},
    {"ctl screen", "read", "SPLIT [--lines N]: the screen as text, or the last N lines", ""},
    {"ctl pictures", "read", "SPLIT: the pictures shown in the split", ""},
    {"ctl links", "read", "SPLIT: the links on the screen", ""},
    {"ctl git", "read", "SPLIT: the folder's git branch and state", ""},
    {"ctl title-bar", "read", "the window's title bar: its text and items", ""},
    {"ctl timestamps", "read", "SPLIT: the time each line arrived", ""},
    {"ctl ssh", "read", "SPLIT: the remote computer the split is logged in to", ""},
    {"ctl messages", "read", "the chat messages", ""},
    {"ctl notepad-cloud", "read", "the notes' cloud copy and its state", ""},
    {"ctl coach", "read", "the tips the coach shows", ""},
    {"ctl activity", "read", "the programs running in the splits and what they use", ""},
    {"ctl calendar", "read", "the calendar's coming events", ""},
    {"ctl toast", "read", "the toasts on screen", ""},
    {"ctl quick", "read", "the quick actions the window offers", ""},
    {"ctl fs-owner", "read", "PATH: which split's program holds a file open", ""},
    {"ctl split-mem", "read",
     "SPLIT: the memory the split's shell and everything it started hold, and how many "
     "programs (config split_memory)",
     ""},
    {"ctl watchdog", "read", "threads kept busy too long, and their stacks", ""},
    {"ctl display", "read", "the screens, their sizes and scale", ""},
    {"ctl host", "read", "the session host: its version, sessions and memory", ""},
    {"ctl beacon", "read", "the splits asking for attention", ""},
    {"ctl media", "read", "the films and sounds playing", ""},
    {"ctl watch", "read", "SPLIT: the watch on a split's output", ""},
    {"ctl background", "read", "the window's background picture", ""},
    {"ctl scene", "read", "the window's layout as data: tabs, splits, panels", ""},
    {"ctl secrets", "read", "SPLIT: the lines masked as secret", ""},
    {"ctl hints", "read", "SPLIT: the items on the screen a label picks", ""},
    {"ctl blocks", "read", "SPLIT: the commands seen in the split, with status and lines", ""},
    {"ctl last", "read",
     "SPLIT [N] [--max-lines M] [--json]: the last N commands that ended, with their status, "
     "time and output",
     ""},
    {"ctl errors", "read", "SPLIT [--max N] [--json]: the problems the last command printed", ""},
    {"ctl agents", "read", "[--json]: the splits running AI agents", ""},
    {"ctl find", "read",
     "SPLIT TEXT [--regex] [--case] [--word] [--json]: matches in the "
     "scroll-back",
     ""},
    {"ctl tab list", "read", "[--json]: the tabs of every window", ""},
    {"ctl status", "read", "SPLIT: running, starting, or how it ended", ""},
    {"ctl statusline", "read", "the status row's items", ""},
    {"ctl wait", "read", "SPLIT --pattern RE [--timeout S]: the first screen line that matches",
     ""},
    {"ctl events", "read",
     "[KIND...] [--split N]: follows events: frame, setting, panel, split, screen, shot, fx, "
     "tab, notice",
     ""},
    {"ctl shot", "read", "FILE.png: a picture of the window", ""},
    {"ctl selection", "read", "SPLIT: the selected text", ""},
    {"ctl clipboard", "read", "the clipboard's text", ""},
    {"ctl alarm status", "read", "the alarms set on splits", ""},
    {"ctl config list|get|describe", "read", "the settings, one setting, or what it means", ""},
    {"ctl panel focus", "read", "the panel that has the keys", ""},
    {"ctl panel rows", "read", "PANEL: the rows a panel shows", ""},
    {"ctl account status", "read", "the signed-in account", ""},
    {"ctl account list", "read", "the accounts known", ""},
    {"ctl icon", "read", "the window's icon and its badge", ""},
    {"ctl notices", "read", "[--json]: the notices told to the desktop", ""},
    {"ctl command list", "read", "[--json]: the window's commands and their keys", ""},
    {"ctl command menu", "read", "[--json]: the window's commands as the menu groups them", ""},
    {"ctl key-mode", "type", "SPLIT: the key encoding a program asked for", ""},
    {"ctl find-bar", "type", "SPLIT TEXT: opens the find bar with the text", ""},
    {"ctl type", "type", "SPLIT TEXT: types the text (\\n \\r \\t \\e \\xHH)", ""},
    {"ctl keys", "type", "SPLIT KEY...: enter, tab, esc, up, pgdn, f1-f20, ctrl+x, alt+x ...", ""},
    {"ctl paste", "type", "SPLIT (TEXT | --file F): pastes the text", ""},
    {"ctl feed", "type",
     "SPLIT (--file F | --text T) [--prompt P] [--enter]: a long text as one paste", ""},
    {"ctl send", "type", "SPLIT TEXT: sends text to the agent in a split", ""},
    {"ctl select", "type", "SPLIT all | clear: selects the split's text or clears it", ""},
    {"ctl mouse", "type", "SPLIT ACTION X Y: a mouse press, release, move or wheel", ""},
    {"ctl chord", "type", "CHORD: the terminal's own keys, as ctrl+shift+l", ""},
    {"ctl panel type", "type", "PANEL TEXT: types into a panel", ""},
    {"ctl report", "run", "a report of the window's state for a bug", ""},
    {"ctl panel open|close|move|click", "run", "opens, closes, moves or presses a panel", ""},
    {"ctl open-link", "run", "SPLIT URL: opens a link as Ctrl+click would", ""},
    {"ctl restart", "run", "restarts KivoTerm, keeping every split", ""},
    {"ctl notes", "run", "opens the notes", ""},
    {"ctl activity end", "run", "PID: ends a program running in a split", ""},
    {"ctl activity renice", "run", "PID N: changes a program's priority", ""},
    {"ctl workspace", "run", "NAME: saves or opens a set of windows, tabs and splits", ""},
    {"ctl host upgrade", "run", "hands the sessions to a newer session host", ""},
    {"ctl host restart", "run", "restarts the session host, keeping the sessions", ""},
    {"ctl play", "run", "SPLIT FILE: plays a film or a sound in a split", ""},
    {"ctl hint", "run", "SPLIT LABEL [--paste | --open]: copies, pastes or opens one", ""},
    {"ctl exec", "run",
     "SPLIT [--timeout S] [--max-lines N] [--json] [--] COMMAND...: runs one command line at "
     "the prompt (run and type scopes)",
     ""},
    {"ctl run", "run",
     "[--split right|down] [--in SPLIT] COMMAND...: a new split running the "
     "command",
     ""},
    {"ctl split", "run", "SPLIT right|down: splits a split", ""},
    {"ctl close", "run", "SPLIT: closes a split", ""},
    {"ctl focus", "run", "SPLIT: gives a split the keys", ""},
    {"ctl tab", "run",
     "new|close|select|next|prev|rename|move|pin|colour|duplicate|arrange: the tabs", ""},
    {"ctl action", "run", "new_window|new_tab|arrange_windows|preferences", ""},
    {"ctl command run", "run", "NAME [--split N] [--times N]: runs a window command", ""},
    {"ctl arrange", "run", "arranges the windows in a grid on screen", ""},
    {"ctl window", "run", "list | new | close WINDOW | focus WINDOW | size WxH: the windows", ""},
    {"ctl keep", "run", "SPLIT on|off: keeps a split running when its window closes", ""},
    {"ctl resize", "run", "SPLIT PERCENT: the split's share (10-90, or +N / -N)", ""},
    {"ctl continue", "run", "SPLIT: lets an agent that stopped go on", ""},
    {"ctl alarm", "run", "SPLIT on-end|on-text TEXT|off: an alarm on a split", ""},
    {"ctl people", "config", "the people chat knows", ""},
    {"ctl fx set|reset|play", "config", "changes, resets or plays a screen effect", ""},
    {"ctl chat", "config", "sends a chat message", ""},
    {"ctl account", "config", "signs an account in or out", ""},
    {"ctl rule-add", "rules", "RULE: adds a watch rule", ""},
    {"ctl rule-list", "rules", "the watch rules", ""},
    {"ctl rule-remove", "rules", "N: removes a watch rule", ""},
    {"ctl rules", "rules", "the watch rules and how often each fired", ""},
    {"ctl history", "history", "QUERY: searches the command history", ""},
    {"ctl options", "config", "the settings a key may change", ""},
    {"ctl get", "config", "KEY: a setting's value", ""},
    {"ctl set", "config", "KEY VALUE: changes a setting (some ask the person)", ""},
    {"ctl config set|reset", "config", "KEY [VALUE]: changes a setting or resets it", ""},
    {"ctl key-create", "person",
     "NAME --scopes read,type,run,rules,config,history: a person at a terminal types yes; not "
     "for agents",
     ""},
    {"ctl key-list", "person", "the keys and their scopes", ""},
    {"ctl key-revoke", "person", "NAME: ends a key", ""},
    {"ctl on", "person", "turn AI control on (a person types yes)", ""},
    {"ctl off", "person", "turn AI control off", ""},
};
constexpr auto ctl_rows = base::text_rows<ctl_rows_source, &Fixed_Row::name, &Fixed_Row::scope,
                                          &Fixed_Row::meaning, &Fixed_Row::help>();

constexpr std::string_view builtins_source[] = {
    ":",        ".",       "[",        "alias",   "bg",    "bind",   "break", "cd",    "command",
    "continue", "echo",    "eval",     "exec",    "exit",  "export", "false", "fg",    "getopts",
    "hash",     "history", "j",        "jc",      "jo",    "jobs",   "kill",  "local", "printf",
    "pwd",      "read",    "readonly", "return",  "set",   "shift",  "test",  "times", "trap",
    "true",     "type",    "umask",    "unalias", "unset", "wait",
};
constexpr auto builtins = base::text_rows<builtins_source, base::whole_row>();
constexpr std::string_view bash_builtins_source[] = {"declare", "let",    "mapfile", "readarray",
                                                     "shopt",   "source", "typeset"};
constexpr auto bash_builtins = base::text_rows<bash_builtins_source, base::whole_row>();
constexpr std::string_view ksh_builtins_source[] = {"autoload",  "builtin", "compound", "float",
                                                    "functions", "hist",    "integer",  "nameref",
                                                    "print",     "ulimit",  "whence"};
constexpr auto ksh_builtins = base::text_rows<ksh_builtins_source, base::whole_row>();

constexpr char intro[] =
    "KivoTerm is a terminal program for you, the AI agent, to work in. Its own shell (kivosh) "
    "and its commands behave the same on Windows, macOS and Linux. Everything below works from "
    "the command line, and each command lists its full options with `COMMAND --help` (the "
    "`kivotool ai` commands also as `--help --json`). Output is plain text by default; use "
    "`--json` where structure helps you.";
constexpr char summary[] =
    "what an AI agent can do in KivoTerm's terminal: its commands, its shell and how to act on "
    "the terminal";
constexpr char footer[] =
    "Find this page again with `kivoterm help --llm`, or through the environment variable "
    "KIVOTERM_HELP.";
constexpr std::string_view markdown_head =
    "<!-- Made by `kivoterm help --llm --markdown > docs/AI-COMMANDS.md`; do not edit by hand. "
    "-->\n\n";

struct Pair {
    std::string_view a, b;
};

constexpr Pair usage_forms_source[] = {
    {"kivoterm help --llm", "this page as text"},
    {"kivoterm help --llm --json", "this page as data"},
    {"kivoterm help --llm --markdown", "this page as Markdown"},
    {"kivotool ai help", "the same page, from the commands' program"},
    {"kivoterm help --commands", "every command, one per line (--names, --count, --kind KIND, "
                                 "--json)"},
};
constexpr auto usage_forms = base::text_rows<usage_forms_source, &Pair::a, &Pair::b>();

constexpr Pair environment_source[] = {
    {"KIVOTERM_HELP", "the command that prints this page; set in every split's shell"},
    {"KIVOTERM_SEND_TOKEN", "lets a program in a split send text to an agent with kivoterm "
                            "send, no key needed; set in every split's shell"},
    {"KIVOTERM_SPLIT", "the number of the split the shell runs in"},
    {"KIVOTERM_SPLIT_TOKEN", "lets a program in a split read that split's own last commands and "
                             "their output with kivoterm last and errors; set in every split's "
                             "shell"},
    {"KIVOTERM_KEY", "the key kivoterm ctl uses, when --key is not given"},
};
constexpr auto environment = base::text_rows<environment_source, &Pair::a, &Pair::b>();

std::string padded_to(std::string_view s, size_t width) {
    std::string out(s);
    if (out.size() < width) out.append(width - out.size(), ' ');
    return out;
}

std::string page_text(const std::vector<Llm_Topic>& topics) {
    std::string b(intro);
    b += '\n';
    for (const Llm_Topic& t : topics) {
        b += "\n" + t.title + "\n" + t.intro + "\n";
        size_t name_w = 0, scope_w = 0;
        for (const Llm_Item& i : t.items) {
            name_w = std::max(name_w, i.name.size());
            scope_w = std::max(scope_w, i.scope.size());
        }
        for (const Llm_Item& i : t.items) {
            b += "  " + padded_to(i.name, name_w);
            if (scope_w) b += "  " + padded_to(i.scope, scope_w);
            b += "  " + i.meaning + "\n";
        }
        for (const std::string& n : t.notes) b += n + "\n";
    }
    b += "\nRules\n";
    for (const std::string& r : llm_rules()) b += "- " + r + "\n";
    b += "\n" + std::string(footer) + "\n";
    return b;
}

std::string page_markdown(const std::vector<Llm_Topic>& topics) {
    std::string b(markdown_head);
    b += std::string(intro) + "\n";
    for (const Llm_Topic& t : topics) {
        b += "\n## " + t.title + "\n\n" + t.intro + "\n\n";
        for (const Llm_Item& i : t.items) {
            b += "- `" + i.name + "`";
            if (!i.scope.empty()) b += " (" + i.scope + ")";
            b += ": " + i.meaning + "\n";
        }
        if (!t.items.empty()) b += "\n";
        for (const std::string& n : t.notes) b += n + "\n\n";
    }
    b += "## Rules\n\n";
    for (const std::string& r : llm_rules()) b += "- " + r + "\n";
    b += "\n" + std::string(footer) + "\n";
    return b;
}

// The name, version and address are the help document's plain strings: control bytes and DEL
// escaped, every other byte as it is; the other strings take the agent commands' form.
constexpr unsigned Help_Plain_Json = base::Json_Escape_Del | base::Json_Bytes_As_Is;

std::string page_json(const std::vector<Llm_Topic>& topics) {
    std::string b = "{\"schema\":1,\"name\":";
    base::json_quote(b, "kivoterm", Help_Plain_Json);
    b += ",\"version\":";
    base::json_quote(b, Tool_Version, Help_Plain_Json);
    b += ",\"url\":";
    base::json_quote(b, Product_Url, Help_Plain_Json);
    b += ",\"summary\":";
    base::json_quote(b, summary, Ai_Json);
    auto pairs = [&](std::string_view key, const auto& rows, std::string_view k1,
                     std::string_view k2) {
        b += ",\"" + std::string(key) + "\":[";
        for (size_t i = 0; i < rows.size(); ++i) {
            b += i ? ",{\"" : "{\"";
            b += std::string(k1) + "\":";
            base::json_quote(b, rows[i].a, Ai_Json);
            b += ",\"" + std::string(k2) + "\":";
            base::json_quote(b, rows[i].b, Ai_Json);
            b += "}";
        }
        b += "]";
    };
    auto strings = [&](const std::vector<std::string>& list) {
        for (size_t i = 0; i < list.size(); ++i) {
            if (i) b += ",";
            base::json_quote(b, list[i], Ai_Json);
        }
    };
    pairs("usage", usage_forms, "form", "meaning");
    b += ",\"intro\":";
    base::json_quote(b, intro, Ai_Json);
    b += ",\"topics\":[";
    for (size_t t = 0; t < topics.size(); ++t) {
        const Llm_Topic& topic = topics[t];
        b += t ? ",{\"id\":" : "{\"id\":";
        base::json_quote(b, topic.id, Ai_Json);
        b += ",\"title\":";
        base::json_quote(b, topic.title, Ai_Json);
        b += ",\"intro\":";
        base::json_quote(b, topic.intro, Ai_Json);
        b += ",\"items\":[";
        for (size_t i = 0; i < topic.items.size(); ++i) {
            const Llm_Item& item = topic.items[i];
            b += i ? ",{\"name\":" : "{\"name\":";
            base::json_quote(b, item.name, Ai_Json);
            b += ",\"scope\":";
            base::json_quote(b, item.scope, Ai_Json);
            b += ",\"meaning\":";
            base::json_quote(b, item.meaning, Ai_Json);
            b += ",\"help\":";
            base::json_quote(b, item.help, Ai_Json);
            b += "}";
        }
        b += "],\"notes\":[";
        strings(topic.notes);
        b += "]}";
    }
    b += "],\"rules\":[";
    strings(llm_rules());
    b += "],\"footer\":";
    base::json_quote(b, footer, Ai_Json);
    b += ",\"exit_codes\":[{\"code\":0,\"meaning\":";
    base::json_quote(b, "success; other codes are listed per command", Ai_Json);
    b += "}]";
    pairs("environment", environment, "name", "meaning");
    b += "}\n";
    return b;
}

Llm_Item item_of(const Fixed_Row& r) {
    return {std::string(r.name), std::string(r.scope), std::string(r.meaning), std::string(r.help)};
}

} // namespace

std::vector<Llm_Topic> llm_sections() {
    std::vector<Llm_Topic> t(5);
    t[0] = {"commands",
            "Commands (our own, first on PATH)",
            "These programs ship with KivoTerm and are found first on PATH.",
            {},
            {"`COMMAND --help` gives every option."}};
    for (const Tool_Cmd& c : tool_table())
        t[0].items.push_back(
            {std::string(c.name), "", std::string(c.summary), std::string(c.name) + " --help"});
    t[1] = {"shell",
            "The shell (kivosh: POSIX, and bash mode for bash scripts)",
            "kivosh runs POSIX shell scripts as they are. It switches to bash mode for bash "
            "scripts and to ksh mode for ksh scripts.",
            {},
            {}};
    for (const Fixed_Row& r : shell_rows) t[1].items.push_back(item_of(r));
    t[2] = {"ai",
            "Commands for agents (`kivotool ai ...`)",
            "Use these to read and edit code exactly and with few tokens.",
            {},
            {"`kivotool ai SUBCOMMAND --help --json` gives its options and its JSON fields."}};
    for (size_t i = 0; i < ai_count(); i++) {
        Ai_Cmd r = ai_row(i);
        t[2].items.push_back({std::string(r.name), "", std::string(r.summary),
                              "kivotool ai " + std::string(r.name) + " --help --json"});
    }
    t[3] = {"terminal",
            "Acting on this terminal (find, alarms, splits, settings, through `kivoterm` and "
            "`kivoterm ctl`)",
            "Use these to search the terminal, set alarms, split panes and change settings, "
            "through `kivoterm` and `kivoterm ctl`.",
            {},
            {"Run a control command as `kivoterm ctl COMMAND ...`; `kivoterm ctl help` shows each "
             "command's arguments.",
             "Every `kivoterm ctl` command except the ones for a person needs a key with the "
             "scope shown: pass --key KEY or set KIVOTERM_KEY. AI control must be on in "
             "KivoTerm; only a person makes a key (`kivoterm ctl key-create NAME --scopes "
             "read,type,run,rules,config,history`).",
             "Every split's shell has KIVOTERM_SEND_TOKEN and KIVOTERM_SPLIT in its environment "
             "(the split's own number), so `kivoterm send` needs no key from inside a split; "
             "KIVOTERM_HELP holds the command that prints this page."}};
    for (const Fixed_Row& r : terminal_rows) t[3].items.push_back(item_of(r));
    for (const Fixed_Row& r : ctl_rows) t[3].items.push_back(item_of(r));
    t[4] = {"conventions",
            "Conventions (exit codes, --json, token budgets, cloud-only files never read)",
            "Exit code 0 means success; other codes are listed per command. Keep output small by "
            "asking only for the lines, fields or matches you need. Cloud-only files are shown "
            "with a cloud mark and are never read.",
            {},
            {}};
    return t;
}

std::vector<std::string> llm_rules() {
    return {
        "Never read a cloud-only file; it is shown with a cloud mark, and reading it would "
        "download it.",
        "Prefer `kivotool ai` commands for reading and editing code; they are exact and cheap in "
        "tokens."};
}

std::string llm_help_page(Llm_Format format) {
    std::vector<Llm_Topic> topics = llm_sections();
    switch (format) {
    case Llm_Format::Json: return page_json(topics);
    case Llm_Format::Markdown: return page_markdown(topics);
    case Llm_Format::Text: break;
    }
    return page_text(topics);
}

std::string llm_commands_rows() {
    std::string b;
    auto line = [&](std::string_view kind, std::string_view prefix, std::string_view name,
                    std::string_view scope, std::string_view meaning) {
        b.append(kind).append("\t").append(prefix).append(name).append("\t");
        b.append(scope).append("\t").append(meaning).append("\n");
    };
    for (const Tool_Cmd& c : tool_table()) line("tool", "", c.name, "", c.summary);
    for (std::string_view n : builtins) line("builtin", "", n, "", "built into the shell");
    for (std::string_view n : bash_builtins)
        line("builtin", "", n, "", "built into the shell, in bash mode");
    for (std::string_view n : ksh_builtins)
        line("builtin", "", n, "", "A built-in command of ksh mode, as in ksh93.");
    for (size_t i = 0; i < ai_count(); i++) {
        Ai_Cmd r = ai_row(i);
        line("ai", "kivotool ai ", r.name, "", r.summary);
    }
    for (const Fixed_Row& r : terminal_rows) line("kivoterm", "", r.name, "", r.meaning);
    for (const Fixed_Row& r : ctl_rows) line("ctl", "kivoterm ", r.name, r.scope, r.meaning);
    return b;
}

size_t llm_terminal_row_count() { return std::size(terminal_rows); }
size_t llm_ctl_row_count() { return std::size(ctl_rows); }

int ai_help_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    if (args.size() == 1 && args[0] == "--command-rows") {
        out_bytes(cx, llm_commands_rows());
        return 0;
    }
    static constexpr Opt_Spec specs[] = {{0, "markdown", Opt_Arg::None, markdown_id}};
    Ai_Parsed p;
    if (!ai_parse(cx, "help", args, specs, false, p)) return 1;
    if (p.help) return 0;
    bool markdown = !p.found.empty();
    if (!p.operands.empty() || (markdown && p.json)) {
        fail(cx, "takes only --json or --markdown, not both and no other words.");
        return 1;
    }
    out_bytes(cx, llm_help_page(markdown ? Llm_Format::Markdown
                                : p.json ? Llm_Format::Json
                                         : Llm_Format::Text));
    return 0;
}

} // namespace kt
