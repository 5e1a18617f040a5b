// The executor of control requests on the main thread and its index: the port's words, one
// row a word in the usage text's order, each naming the scope a key needs for it, the doors
// without a key that let it in, the window it runs in and its procedure, which lives in the
// file of its area (split_verbs.cpp, program_verbs.cpp, agent_verbs.cpp, settings_verbs.cpp,
// find_verbs.cpp, and the features' own). Covered by src/app/ctl/test/exec_test.cpp and
// src/app/program/test/ctl_window_test.py.
#include "src/app/ctl/exec.h"

#include <algorithm>

#include "base/text.h"
#include "ctl/events.h"
#include "ctl/exec.h"
#include "ctl/scope.h"
#include "ctl/server.h"
#include "ctl/wait.h"
#include "ctl/words.h"
#include "src/app/core/app.h"
#include "src/app/ctl/agent_verbs.h"
#include "src/app/ctl/blocks.h"
#include "src/app/ctl/client.h"
#include "src/app/ctl/find_verbs.h"
#include "src/app/ctl/program_verbs.h"
#include "src/app/ctl/settings_verbs.h"
#include "src/app/ctl/split_verbs.h"
#include "src/app/jobs/agents.h"
#include "src/app/port/port.h"
#include "src/app/port/split_state.h"
#include "src/app/windows/manage.h"
#include "term/host/snapshot.h"
#include "term/session/session.h"

namespace app {

namespace {

using ctl::Answer;
using ctl::failed;
using ctl::Words;

// The answer for a word that has a row in the table but no procedure. The word stays known, so the
// caller learns that this build lacks it and not that it is misspelt.
Answer not_built(std::string_view word) {
    return failed("the " + std::string(word) + " command is not built into this KivoTerm yet");
}

// Falls back on the first window when none has the focus, for instance while the person works in
// another program. The result is null only when there is no window at all, and request_window
// relies on that.
Window* focused_window(App& app) {
    if (app.wins.focused) return app.wins.focused;
    return app.wins.windows.empty() ? nullptr : app.wins.windows.front();
}

// What a key needs for most words: one scope whatever follows. A word with no scope here
// (exec's steps, kivoterm ctl's own words) is refused to every key request.
constexpr ctl::Command_Scope read = ctl::needs(ctl::Scope::Read),
                             type = ctl::needs(ctl::Scope::Type), run = ctl::needs(ctl::Scope::Run),
                             rules = ctl::needs(ctl::Scope::Rules),
                             config = ctl::needs(ctl::Scope::Config),
                             history = ctl::needs(ctl::Scope::History);

// The words whose scope the words after them rule: read for the forms that only read.
ctl::Command_Scope panel_scope(const ctl::Words& w) {
    // Typing is tested first because it needs a scope of its own. `panel type prefs abc` needs
    // type, `panel rows prefs` needs read, and `panel open chat` needs run. A form not named here
    // falls to run, so a new one that only reads has to be added to the list.
    return ctl::second_is(w, {"type"})
               ? ctl::needs(ctl::Scope::Type)
               : ctl::read_or(ctl::alone(w) ||
                                  ctl::second_is(w, {"list", "focus", "rows", "dropdown", "pages"}),
                              ctl::Scope::Run);
}

// The reading forms are the ones listed, so `account email ADDRESS`, `account signout` and any
// form added later need the config scope.
ctl::Command_Scope account_scope(const ctl::Words& w) {
    return ctl::read_or(ctl::alone(w) || ctl::second_is(w, {"status", "list"}), ctl::Scope::Config);
}

// Here the changing forms are listed, the other way round from account_scope: whatever is not
// `take` or `build` passes with read. A new form that changes something must be added, or a key
// that may only read could ask for it.
ctl::Command_Scope notepad_cloud_scope(const ctl::Words& w) {
    return ctl::read_or(!ctl::second_is(w, {"take", "build"}), ctl::Scope::Run);
}

// `notifications act 2` and `notifications dismiss-all` are not among the reading forms and so
// need run, as does an unknown second word.
ctl::Command_Scope notifications_scope(const ctl::Words& w) {
    return ctl::read_or(ctl::alone(w) || ctl::second_is(w, {"list", "state"}), ctl::Scope::Run);
}

// Opening, closing and filling the card all need run; looking at its state needs read. The row has
// no door without a key, so this scope is what decides about each request for it.
ctl::Command_Scope report_scope(const ctl::Words& w) {
    return ctl::read_or(ctl::alone(w) || ctl::second_is(w, {"state"}), ctl::Scope::Run);
}

// Names the changing forms, so a new `fx` form that writes a setting or lights something has to be
// added here to need config. `fx lit 3` passes with read, `fx play 3` does not.
ctl::Command_Scope fx_scope(const ctl::Words& w) {
    return ctl::read_or(!ctl::second_is(w, {"set", "reset", "play"}), ctl::Scope::Config);
}

// Both `save` and `open` fall to run, with a NAME or with --project, because only the second word
// is looked at.
ctl::Command_Scope workspace_scope(const ctl::Words& w) {
    return ctl::read_or(ctl::alone(w) || ctl::second_is(w, {"list"}), ctl::Scope::Run);
}

// Read for the split alone (its state), run for what is done to it.
ctl::Command_Scope split_alone_reads(const ctl::Words& w) {
    // The count includes the word and its split: `beacon 3` is two words and reads, `beacon 3
    // fire` is three and needs run. It suits words whose second place is a split's number, where
    // alone_reads would not do.
    return ctl::read_or(w.size() < 3, ctl::Scope::Run);
}

// `toggle` is the one form that needs run. ctl_quick ignores other second words and just answers
// with the state, so read is enough for them.
ctl::Command_Scope quick_scope(const ctl::Words& w) {
    return ctl::read_or(!ctl::second_is(w, {"toggle"}), ctl::Scope::Run);
}

// Read for the word alone, run for what follows it.
ctl::Command_Scope alone_reads(const ctl::Words& w) {
    // Used for words that take no split: `host` needs read and `host restart` needs run. For a
    // word followed by a split's number split_alone_reads is the one to use, since the number
    // itself is a second word.
    return ctl::read_or(ctl::alone(w), ctl::Scope::Run);
}

// Ending, renicing and clicking are the forms held back for run. The card's --open and --close
// pass with read, as the row's usage line, which names no scope for them, lets a caller expect.
ctl::Command_Scope activity_scope(const ctl::Words& w) {
    return ctl::read_or(!ctl::second_is(w, {"end", "renice", "click"}), ctl::Scope::Run);
}

// Nothing but `list` and `title` passes with read here. This scope is for requests under a key;
// the row's doors decide separately about a split's send token and about `tab new` asked for
// without a key.
ctl::Command_Scope tab_scope(const ctl::Words& w) {
    return ctl::read_or(ctl::second_is(w, {"list", "title"}), ctl::Scope::Run);
}

// Agrees with ctl_command, where `list` and `menu` only build text and `run` acts. A split's token
// comes in by the row's door instead, and ctl_command then refuses it the commands a split may not
// run.
ctl::Command_Scope command_scope(const ctl::Words& w) {
    return ctl::read_or(!ctl::second_is(w, {"run"}), ctl::Scope::Run);
}

ctl::Command_Scope window_scope(const ctl::Words& w) {
    return ctl::read_or(ctl::second_is(w, {"list"}), ctl::Scope::Run);
}

// `jobs stop ID` and `jobs press ID stop` act on a job and need run, as does any form not named
// here.
ctl::Command_Scope jobs_scope(const ctl::Words& w) {
    return ctl::read_or(ctl::alone(w) || ctl::second_is(w, {"list", "state"}), ctl::Scope::Run);
}

ctl::Command_Scope messages_scope(const ctl::Words& w) {
    return ctl::read_or(ctl::alone(w) || ctl::second_is(w, {"list", "state", "links"}),
                        ctl::Scope::Run);
}

// Changing a trigger needs the rules scope, the same as the rule-add row, not the run scope that
// most other words ask for. `trigger add` and `trigger set` fall to it because they are not in the
// list.
ctl::Command_Scope trigger_scope(const ctl::Words& w) {
    return ctl::read_or(ctl::alone(w) || ctl::second_is(w, {"list", "show", "log", "test", "state",
                                                            "open", "spot"}),
                        ctl::Scope::Rules);
}

// The split's number takes the second place, so the form is the third word and second_is would
// look at the wrong one. `alarm 3 status` needs read; `alarm 3 snooze 5` and a bare `alarm 3` need
// run. The size test keeps w[2] within the words.
ctl::Command_Scope alarm_scope(const ctl::Words& w) {
    return ctl::read_or(w.size() >= 3 && w[2] == "status", ctl::Scope::Run);
}

// Lists the two forms that write, so `config list`, `config get KEY` and `config describe KEY`
// pass with read. A further writing form must be named here to need the config scope.
ctl::Command_Scope config_scope(const ctl::Words& w) {
    return ctl::read_or(!ctl::second_is(w, {"set", "reset"}), ctl::Scope::Config);
}

// A line the usage text leaves out: the word's help shows it.
constexpr bool help_only = true;

// The door of the word that a second start of the program asks for: a new tab.
bool second_is_new(const ctl::Words& w) { return ctl::second_is(w, {"new"}); }

// The further forms of words whose usage row names the common ones.
constexpr Usage_Line chat_lines[] = {
    {"chat contacts|list [--json] | read CONV [--json] | outbox | retry ID | drop ID",
     "the same as JSON, and the texts not sent yet: tried again or dropped", help_only},
};
// These lines are text alone. The scope and the procedure come from the row whose `more` names the
// array, so `screen SPLIT --back` needs read and is carried out by do_screen like the row's own
// form.
constexpr Usage_Line screen_lines[] = {
    {"screen SPLIT --back", "how far the view is scrolled back, and how far it could be",
     help_only},
};
constexpr Usage_Line watch_lines[] = {
    {"watch SPLIT status", "the sharing or watching under way", help_only},
};

constexpr Usage_Line window_lines[] = {
    {"window outline [--json]", "how the window's outline is drawn"},
};

// The scopes told in these texts are not checked against the code. They have to agree with
// fx_scope, where `set`, `reset` and `play` need config and the rest need read.
constexpr Usage_Line fx_lines[] = {
    {"fx get|set|reset KEY [VALUE]",
     "an effect's setting read or changed (config scope to change)"},
    {"fx play SPLIT [SECONDS]", "lights the split's working light for a while (config scope)"},
    {"fx lit SPLIT", "whether the split's working light is lit, and its agent working"},
};

// Not attached to the `menu` row itself but to a later row that has `lines_of` and no word, so the
// usage text can show them at that later place while they still belong to `menu`.
constexpr Usage_Line menu_lines[] = {
    {"menu --entries", "the entries of the menu's page, with their kinds"},
    {"menu --focus", "the menu's page and the entry the keyboard is on"},
};

// The scopes written here repeat what panel_scope decides: `open`, `close`, `move` and `click`
// need run, `type` needs type, and `focus`, `rows` and `dropdown` need read. A form moved from one
// to the other has to be changed in both places.
constexpr Usage_Line panel_lines[] = {
    {"panel open NAME [PAGE | --search TEXT] | close NAME | move NAME X,Y,W,H",
     "shows, hides or moves a panel (run scope)"},
    {"panel click NAME X Y", "a click in a panel window at X Y (run scope)"},
    {"panel type prefs TEXT", "types into the focused field of Preferences (type scope)"},
    {"panel focus NAME | panel rows NAME", "the control the keyboard is on; the rows a page shows"},
    {"panel dropdown prefs", "the drop-down list open in Preferences, if any"},
};

// The history row is served on the port by port_history and has one scope for all its forms, so
// reading a command's output asks for no more than searching does.
constexpr Usage_Line history_lines[] = {
    {"history output ID", "what one of them printed (history scope)"},
};

// The scopes told here follow alarm_scope: `status` is the form that passes with read. Setting an
// alarm, stopping it and snoozing it all need run.
constexpr Usage_Line alarm_lines[] = {
    {"alarm SPLIT stop", "stops the alarm that rings (run scope)"},
    {"alarm SPLIT snooze MINUTES", "rings it again later (run scope)"},
    {"alarm SPLIT status", "the alarm's state"},
};

// The port's words, one row each, in the order of the usage text: each row's line where it
// stands, the help-only words beside the rows they go with.
constexpr Verb verb_rows[] = {
    {.word = "splits",
     .scope = read,
     .run = do_splits,
     .usage = {"splits", "every split: number, program, folder, size, state, agent, title, model"}},
    {.word = "menu",
     .scope = read,
     .run = do_menu,
     .usage = {"menu", "whether the window menu is open"}},
    {.word = "palette-state",
     .scope = read,
     .window = Verb_Window::Focused,
     .run = do_palette_state,
     .usage = {"palette-state", "the command palette's state", help_only}},
    {.word = "gpu",
     .scope = read,
     .window = Verb_Window::Focused,
     .run = do_gpu,
     .usage = {"gpu", "the renderer's live objects and how often it rebuilt its swapchains"}},
    {.word = "panel",
     .scope = panel_scope,
     .window = Verb_Window::Focused,
     .run = do_panel,
     .usage = {"panel list", "the panel windows (prefs, question, chat, people) and their state"},
     .more = panel_lines,
     .port = {.audit = ctl::Audit_Form::Panel}},
    {.word = "account",
     .scope = account_scope,
     .run = do_account,
     .usage =
         {"account status [--json] | list [--json] | email ADDRESS | code CODE | choose easy | ack ID|all | signout",
          "the KivoTerm account: its state, its notices (ack takes them off) and the steps of signing in with a code sent by e-mail (config scope)"},
     .port = {.audit = ctl::Audit_Form::Second_Word}},
    {.word = "chat",
     .scope = config,
     .run = do_chat,
     .usage =
         {"chat name NAME | contacts | request NAME | accept ACCOUNT | send NAME TEXT | list | read CONV | status",
          "the chat: your name, contacts, requests and conversations (config scope)"},
     .more = chat_lines,
     .port = {.audit = ctl::Audit_Form::Second_Word}},
    {.word = "people",
     .scope = config,
     .run = do_people,
     .usage = {"people [state] [--json]", "the people panel's state (config scope)", help_only},
     .port = {.audit = ctl::Audit_Form::Second_Word}},
    {.word = "notepad-cloud",
     .scope = notepad_cloud_scope,
     .run = do_notepad_cloud,
     .usage = {"notepad-cloud [state | take | build]",
               "the notepad's sync between your computers (run scope for a round)", help_only}},
    {.word = "action",
     .scope = run,
     .doors = {.open = ctl::more_words},
     .run = do_action,
     .usage = {"action NAME | icon",
               "runs an action of the icon's menu (run scope); icon lists them"}},
    {.word = "icon",
     .scope = read,
     .run = do_icon,
     .usage = {"icon", "the actions the icon's menu offers", help_only}},
    {.word = "notices",
     .scope = read,
     .run = do_notices,
     .usage = {"notices [--json]", "the notices told to the desktop"}},
    {.word = "notifications",
     .scope = notifications_scope,
     .window = Verb_Window::Focused,
     .run = do_notifications,
     .usage = {"notifications [list] | open | close | act N | dismiss N | dismiss-all",
               "the notifications (run scope to change)", help_only}},
    {.word = "report",
     .scope = report_scope,
     .window = Verb_Window::Focused,
     .run = do_report,
     .usage = {"report [open | close | state | post KIND TEXT]",
               "the bug report card (run scope to change); send and post only fill it: a report "
               "leaves with your own press on Send, never at a program's word",
               help_only}},
    // The menu's further lines, where the usage text lists them.
    {.lines_of = "menu", .more = menu_lines},
    {.word = "note",
     .scope = read,
     .run = do_note,
     .usage = {"note", "the note the window shows (empty when none)"}},
    {.word = "fx",
     .scope = fx_scope,
     .run = do_fx,
     .usage = {"fx [list | cost | rows]",
               "the effects, what they cost a frame, or the rows Preferences shows"},
     .more = fx_lines},
    {.word = "marks",
     .split = true,
     .scope = read,
     .run = do_marks,
     .usage = {"marks SPLIT [--fade | --ticks | --go N]",
               "the error and warning lines; --go N scrolls to the Nth"}},
    {.word = "screen",
     .split = true,
     .scope = read,
     .run = do_screen,
     .usage = {"screen SPLIT [--lines N]", "the screen as text, or its last N lines"},
     .more = screen_lines},
    {.word = "pictures",
     .split = true,
     .scope = read,
     .run = do_pictures,
     .usage = {"pictures SPLIT", "the pictures in view, their cells and sizes"}},
    {.word = "blocks",
     .split = true,
     .scope = read,
     .run = do_blocks,
     .usage = {"blocks SPLIT", "the command blocks the shell marked: prompt, output, end, status"}},
    {.word = "exec",
     .split = true,
     .scope = run,
     .served = Verb_Served::Port,
     .usage =
         {"exec SPLIT [--timeout S] [--max-lines N] [--json] [--] COMMAND...",
          "types one command line at the prompt, waits for it to end and answers as last does: its status, time and output (run and type scopes)"},
     .port = {.audit = ctl::Audit_Form::Text, .on_port = ctl::exec_serve}},
    {.word = "exec-start",
     .split = true,
     .run = do_exec_start,
     .usage = {"exec-start SPLIT COMMAND",
               "exec's first step: the command line typed at the prompt", help_only}},
    {.word = "exec-poll",
     .split = true,
     .run = do_exec_poll,
     .usage = {"exec-poll SPLIT STAMP LINES json|text",
               "exec's next steps: the command's end looked for", help_only}},
    {.word = "last",
     .split = true,
     .scope = read,
     .settled_report = true,
     .doors = {.split_token = ctl::more_words},
     .run = do_last,
     .usage = {"last SPLIT [N] [--max-lines M] [--json]",
               "the last finished commands with their status, time and output"}},
    {.word = "errors",
     .split = true,
     .scope = read,
     .settled_report = true,
     .doors = {.split_token = ctl::more_words},
     .run = do_errors,
     .usage = {"errors SPLIT [--max N] [--json]",
               "the errors and warnings the last command printed"}},
    {.word = "agents",
     .scope = read,
     .doors = {.send_token = ctl::any_words},
     .run = do_agents,
     .usage = {"agents [--json]", "the splits running AI agents: agent, model, state, folder"}},
    {.word = "links",
     .split = true,
     .scope = read,
     .run = do_links,
     .usage = {"links SPLIT", "the links on the screen: addresses, and paths with lines"}},
    {.word = "git",
     .split = true,
     .scope = read,
     .run = do_git,
     .usage = {"git SPLIT", "the repository of the split's folder: branch, changes, ahead"}},
    {.word = "notes",
     .scope = run,
     .run = do_notes,
     .usage = {"notes [list|show N|cat [N]|new N|add N TEXT|find TEXT|view off|drawer|big|state]",
               "the notepad's notes: list, read, make, add to, find, show (run scope)"}},
    {.word = "toast",
     .scope = read,
     .run = do_toast,
     .usage = {"toast", "the toasts in the window"}},
    {.word = "workspace",
     .scope = workspace_scope,
     .run = do_workspace,
     .usage = {"workspace [list|save NAME|open NAME|save --project|open --project]",
               "the workspaces, one saved or opened (run scope)"}},
    {.word = "key-mode",
     .split = true,
     .scope = type,
     .run = do_key_mode,
     .usage = {"key-mode SPLIT [--on|--off|keys TEXT]",
               "the key mode's cursor, entered, left or typed into (type scope)"}},
    {.word = "fs-owner",
     .split = true,
     .scope = read,
     .run = do_fs_owner,
     .usage = {"fs-owner SPLIT", "the system whose disk holds the split's folder"}},
    {.word = "play",
     .split = true,
     .scope = run,
     .doors = {.send_token = ctl::more_words},
     .run = do_play,
     .usage = {"play SPLIT FILE", "a film or a sound shown in the split (run scope)"}},
    {.word = "media",
     .split = true,
     .scope = split_alone_reads,
     .doors = {.send_token = ctl::more_words},
     .run = do_media,
     .usage = {"media SPLIT [pause|resume|seek S|volume N|mute|full|normal|luma|close]",
               "the player's state or a key of it (run scope)"}},
    {.word = "watch",
     .split = true,
     .scope = split_alone_reads,
     .run = do_watch,
     .usage =
         {"watch SPLIT [share --to NAME [--minutes N] [--no-mask] [--no-hold] [--earlier] | ask [KEY...] | stop | invites | accept [right|left|above|below] | decline]",
          "sharing the split with a friend, or watching the friend's (run scope)"},
     .more = watch_lines},
    {.word = "beacon",
     .split = true,
     .scope = split_alone_reads,
     .run = do_beacon,
     .usage = {"beacon SPLIT [fire|stop]", "the split's beacon, lit or put out (run scope)"}},
    {.word = "split-mem",
     .split = true,
     .scope = read,
     .run = do_split_mem,
     .usage = {"split-mem SPLIT",
               "the memory and program count of the split's shell tree (config split_memory)",
               false,
               "SPLIT: the memory the split's shell and everything it started hold, and how many "
               "programs (config split_memory)"}},
    {.word = "statusline",
     .split = true,
     .scope = read,
     .run = do_statusline,
     .usage = {"statusline SPLIT",
               "where the split's status line label ends, its meters, what it works at",
               help_only}},
    {.word = "quick",
     .scope = quick_scope,
     .run = do_quick,
     .usage = {"quick [toggle]",
               "the quick terminal's key and window; toggle shows it (run scope)"}},
    {.word = "calendar",
     .scope = read,
     .run = do_calendar,
     .usage = {"calendar [--open|--close]", "the calendar card's state, opened or closed"}},
    {.word = "background",
     .scope = read,
     .run = do_background,
     .usage = {"background", "the background picture asked for and shown"}},
    {.word = "scene",
     .scope = alone_reads,
     .run = do_scene,
     .usage = {"scene [at SECONDS | at off]",
               "the scene behind the splits, or held at a time (run scope)", help_only}},
    {.word = "activity",
     .scope = activity_scope,
     .run = do_activity,
     .usage = {"activity [--open|--close]", "the Activity card's state, opened or closed"}},
    {.word = "watchdog",
     .scope = read,
     .run = do_watchdog,
     .usage = {"watchdog", "the watchdog's state"}},
    {.word = "display",
     .scope = alone_reads,
     .run = do_display,
     .usage = {"display", "whether the displays rest (off, or the session locked)"}},
    {.word = "coach",
     .scope = read,
     .run = do_coach,
     .usage = {"coach SPLIT | coach file", "what the agent coach knows of the split; its file"}},
    {.word = "restart",
     .scope = run,
     .run = do_restart,
     .usage = {"restart [--even-unkept]",
               "starts KivoTerm again, every split kept running (run scope)"}},
    {.word = "host",
     .scope = alone_reads,
     .run = do_host,
     .usage = {"host [upgrade | restart]",
               "the session host: its program, and the last hand-over (run scope to ask one)",
               help_only}},
    {.word = "title-bar",
     .scope = read,
     .run = do_title_bar,
     .usage = {"title-bar", "the items of the window's title"}},
    {.word = "zoom-glide",
     .scope = read,
     .window = Verb_Window::Focused,
     .run = do_zoom_glide,
     .usage = {"zoom-glide", "the text size glide's figures", help_only}},
    {.word = "ssh",
     .split = true,
     .scope = read,
     .run = do_ssh,
     .usage = {"ssh SPLIT [--answer N]",
               "the ssh session seen in the split; --answer answers its offer"}},
    {.word = "timestamps",
     .split = true,
     .scope = read,
     .run = do_timestamps,
     .usage = {"timestamps SPLIT", "when each line of the split came"}},
    {.word = "secrets",
     .split = true,
     .scope = read,
     .run = do_secrets,
     .usage = {"secrets SPLIT", "the rows of the screen masked as secrets"}},
    {.word = "hints",
     .split = true,
     .scope = read,
     .run = do_hints,
     .usage = {"hints SPLIT", "the items on the screen a label picks"}},
    {.word = "hint",
     .split = true,
     .scope = run,
     .run = do_hint,
     .usage = {"hint SPLIT LABEL [--paste|--open]", "copies, pastes or opens one (run scope)"}},
    {.word = "open-link",
     .split = true,
     .scope = run,
     .run = do_open_link,
     .usage = {"open-link SPLIT ROW COL [--dry]",
               "opens the link at that place, from 1 (run scope)"}},
    {.word = "chord",
     .scope = type,
     .window = Verb_Window::Focused,
     .run = do_chord,
     .usage = {"chord ctrl+shift+l", "presses KivoTerm's own keys (type scope)"},
     .port = {.audit = ctl::Audit_Form::Text}},
    {.word = "find",
     .split = true,
     .scope = read,
     .served = Verb_Served::Main,
     .main = do_find,
     .usage = {"find SPLIT TEXT [--regex] [--case] [--word] [--json]",
               "the matches in the scroll-back"},
     .port = {.long_wait = true}},
    {.word = "find-bar",
     .split = true,
     .scope = type,
     .doors = {.send_token = ctl::more_words},
     .run = do_find_bar,
     .usage = {"find-bar SPLIT [TEXT] [--regex] [--case] [--word] [--next|--prev|--close]",
               "the split's find bar, as a person uses it (type scope)"}},
    {.word = "selection",
     .split = true,
     .scope = read,
     .run = do_selection,
     .usage = {"selection SPLIT", "the selected text"}},
    {.word = "clipboard",
     .scope = read,
     .window = Verb_Window::Focused,
     .run = do_clipboard,
     .usage = {"clipboard [set TEXT]", "the clipboard of a test run"}},
    {.word = "select",
     .split = true,
     .scope = type,
     .run = do_select,
     .usage = {"select SPLIT all | clear | ROW COL ROW COL [--block]",
               "selects text (type scope)"}},
    {.word = "mouse",
     .split = true,
     .scope = type,
     .run = do_mouse,
     .usage =
         {"mouse SPLIT press|release|move|click COL ROW [BUTTON] | drag C1 R1 C2 R2 | wheel up|down [COL ROW] [--shift] [--alt] [--count N] [--dy CELLS]",
          "the mouse over the split (type scope)"}},
    {.word = "status",
     .split = true,
     .scope = read,
     .run = do_status,
     .usage = {"status SPLIT", "running, starting, or how it ended"}},
    {.word = "wait",
     .split = true,
     .scope = read,
     .served = Verb_Served::Port,
     .usage = {"wait SPLIT --pattern RE [--timeout S]", "the first screen line that matches"},
     .port = {.on_port = ctl::wait_serve}},
    {.word = "events",
     .scope = ctl::any_key,
     .served = Verb_Served::Port,
     .usage = {"events [KIND...] [--split N]",
               "follows events: frame, setting, panel, split, screen, shot, fx, tab, notice",
               help_only},
     .port = {.on_port = ctl::events_serve}},
    {.word = "type",
     .split = true,
     .scope = type,
     .run = do_type,
     .usage = {"type SPLIT TEXT", "types the text (\\n \\r \\t \\e \\xHH) (type scope)"},
     .port = {.audit = ctl::Audit_Form::Text}},
    {.word = "keys",
     .split = true,
     .scope = type,
     .run = do_keys,
     .usage = {"keys SPLIT KEY...",
               "enter, tab, esc, up, pgdn, f1-f20, ctrl+x, alt+x ... (type scope)"},
     .port = {.audit = ctl::Audit_Form::Text}},
    {.word = "paste",
     .split = true,
     .scope = type,
     .run = do_type,
     .usage = {"paste SPLIT (TEXT | --file F)", "pastes the text (type scope)"},
     .port = {.payload = ctl::Payload::File, .audit = ctl::Audit_Form::Text}},
    {.word = "drop",
     .split = true,
     .scope = type,
     .run = do_drop,
     .usage = {"drop SPLIT PATH...", "drops the paths on the split (type scope)"}},
    {.word = "shot",
     .scope = read,
     .window = Verb_Window::Focused,
     .run = do_shot,
     .usage = {"shot FILE [--window W]", "a picture of the window's next frame"}},
    {.word = "feed",
     .split = true,
     .scope = type,
     .run = do_feed,
     .usage = {"feed SPLIT (--file F | --text T) [--prompt P] [--enter]",
               "a long text as one paste (type scope)"},
     .port = {.payload = ctl::Payload::File_Or_Text, .audit = ctl::Audit_Form::Text}},
    {.word = "run",
     .scope = run,
     .window = Verb_Window::Focused,
     .run = do_run,
     .usage = {"run [--split right|down] [--in SPLIT] COMMAND...",
               "a new split running the command (run scope)"},
     .port = {.audit = ctl::Audit_Form::Text}},
    {.word = "split",
     .split = true,
     .scope = run,
     .run = do_split,
     .usage = {"split SPLIT right|down | close SPLIT | focus SPLIT | keep SPLIT on|off",
               "divides, closes, focuses or keeps a split (run scope)"}},
    {.word = "close",
     .split = true,
     .scope = run,
     .run = do_close,
     .usage = {"close SPLIT", "closes the split (run scope)", help_only}},
    {.word = "focus",
     .split = true,
     .scope = run,
     .run = do_focus,
     .usage = {"focus SPLIT", "gives the split the keyboard (run scope)", help_only}},
    {.word = "keep",
     .split = true,
     .scope = run,
     .run = do_keep,
     .usage = {"keep SPLIT [on | off]",
               "keeps the split running when its window closes (run scope)", help_only}},
    {.word = "tab",
     .scope = tab_scope,
     .doors = {.send_token = ctl::more_words, .open = second_is_new},
     .window = Verb_Window::Tab,
     .run = do_tab,
     .usage =
         {"tab list [--json] | new [--dir D] [--title T] [--colour C] [--pin] [--background] [-e PROGRAM ARGS...] | close TAB [--force] | select TAB\n      | next | prev | rename TAB TITLE | move TAB (--to N | left | right) | pin TAB [--off] | colour TAB NAME | duplicate TAB | arrange [--undo]",
          "the tabs, listed, opened, closed, moved or named (run scope to change)"}},
    {.word = "command",
     .scope = command_scope,
     .doors = {.send_token = ctl::more_words},
     .run = do_command,
     .usage = {"command list [--json] | run NAME [--split N] [--times N] | menu [--json]",
               "KivoTerm's commands and the menu's ways; run runs one (run scope)"}},
    {.word = "arrange",
     .scope = run,
     .doors = {.send_token = ctl::any_words},
     .run = do_arrange,
     .usage = {"arrange [--screen current|all] [--gap N] [--json] | arrange --undo",
               "the windows in a grid, or put back (run scope)"}},
    {.word = "window",
     .scope = window_scope,
     .window = Verb_Window::Focused,
     .run = do_window,
     .usage =
         {"window list [--json] | new [--dir D] [--title T] [-e PROGRAM ARGS...] [--json] | close WINDOW [--force] | focus WINDOW",
          "the windows, listed, opened, closed or focused (run scope to change)"},
     .more = window_lines},
    {.word = "history",
     .scope = history,
     .served = Verb_Served::Port,
     .usage = {"history search QUERY [--output]", "the commands run that match (history scope)"},
     .more = history_lines,
     .port = {.on_port = port_history}},
    {.word = "resize",
     .split = true,
     .scope = run,
     .run = do_resize,
     .usage = {"resize SPLIT PERCENT", "the split's share (10-90, or +N / -N) (run scope)"}},
    {.word = "jobs",
     .scope = jobs_scope,
     .window = Verb_Window::Focused,
     .run = do_jobs,
     .usage = {"jobs list [--json] | show ID | stop ID | press ID message|stop|keep|close | state",
               "the jobs handed to agents, and their card's buttons (run scope)"}},
    {.word = "messages",
     .scope = messages_scope,
     .run = do_messages,
     .usage = {"messages [list | panel]", "the job messages and the panel showing them",
               help_only}},
    {.word = "send",
     .scope = type,
     .doors = {.send_token = ctl::any_words, .ask = ctl::any_words},
     .window = Verb_Window::Focused,
     .served = Verb_Served::Main,
     .main = do_send,
     .usage =
         {"send [--to claude|codex|gemini|agent|SPLIT] [--cwd FOLDER] [--action NAME] [--job ID] (--file F | --text T | stdin) [--prompt P] [--enter]",
          "text to an AI agent's split, opened when none runs (type scope)"},
     .port = {.payload = ctl::Payload::Send, .audit = ctl::Audit_Form::Text, .asks_person = true}},
    {.word = "send-tail",
     .scope = read,
     .doors = {.send_token = ctl::any_words, .ask = ctl::any_words},
     .served = Verb_Served::Main,
     .main = do_send_tail,
     .usage = {"send-tail --cwd FOLDER [--to claude|codex|gemini|agent] [--lines N]",
               "what the agent's split shows"},
     .port = {.asks_person = true}},
    {.word = "send-ask",
     .scope = config,
     .window = Verb_Window::Focused,
     .run = do_send_ask,
     .usage = {"send-ask [SPLIT allow|always|deny]",
               "the questions a send to an agent asks, one answered in a test run (config scope)",
               help_only}},
    {.word = "continue",
     .split = true,
     .scope = run,
     .run = do_continue,
     .usage =
         {"continue SPLIT [--message T] [--done-when RE] [--done-cmd CMD] [--idle S] [--rounds N] [--minutes M] | off",
          "keeps an agent going until it is done (run scope)"}},
    {.word = "rule-add",
     .split = true,
     .scope = rules,
     .run = do_rule_add,
     .usage =
         {"rule-add SPLIT (--when RE | --word TEXT | --preset proceed) (--answer TEXT [--enter] | --run CMD | --notify TEXT)\n           [--times N]",
          "a watch rule that answers, runs or tells (rules scope)"},
     .port = {.audit = ctl::Audit_Form::Text}},
    {.word = "rule-list",
     .split = true,
     .scope = rules,
     .run = do_rule_list,
     .usage = {"rule-list SPLIT | rule-remove SPLIT N | rules on|off",
               "the split's watch rules; remove one; switch all (rules scope)"}},
    {.word = "rule-remove",
     .split = true,
     .scope = rules,
     .run = do_rule_remove,
     .usage = {"rule-remove SPLIT N", "takes a watch rule off the split (rules scope)", help_only}},
    {.word = "rules",
     .scope = rules,
     .window = Verb_Window::Focused,
     .run = do_rules,
     .usage = {"rules [on | off]",
               "switches every watch rule and keep-going on or off (rules scope)", help_only}},
    {.word = "trigger",
     .scope = trigger_scope,
     .window = Verb_Window::Focused,
     .run = do_trigger,
     .usage =
         {"trigger [list] [--json] | open N | show N | add --FIELD VALUE... | set N FIELD VALUE | ...",
          "the triggers (rules scope to change)", help_only}},
    {.word = "alarm",
     .split = true,
     .scope = alarm_scope,
     .run = do_alarm,
     .usage =
         {"alarm SPLIT --bell | --match TEXT | --quiet SECONDS | --wake | --done | --exit | --memory",
          "sets the split's alarm (run scope)"},
     .more = alarm_lines},
    {.word = "options",
     .scope = config,
     .window = Verb_Window::Focused,
     .run = do_options,
     .usage = {"options [--json]", "every setting with its value (config scope)"}},
    {.word = "get",
     .scope = config,
     .window = Verb_Window::Focused,
     .run = do_get_or_set,
     .usage = {"get KEY / set KEY VALUE",
               "a setting read or changed (config scope; some ask the person)"}},
    {.word = "set",
     .scope = config,
     .window = Verb_Window::Focused,
     .run = do_get_or_set,
     .usage = {"set KEY VALUE", "changes a setting (config scope; some ask the person)",
               help_only}},
    {.word = "config",
     .scope = config_scope,
     .window = Verb_Window::Focused,
     .run = do_config,
     .usage = {"config list | get KEY | describe KEY",
               "the settings, as kivoterm config shows them"}},
    // Asked without a key by kivoterm config run in any shell, never by one: a setting that
    // needs consent goes to the person's card, which only the person at the window answers; and
    // the window is told that the config command wrote the settings file, which it then reads
    // (its own writes look the same, and the watcher would pass such a text over as its own).
    {.word = "consent",
     .doors = {.ask = ctl::any_words},
     .served = Verb_Served::Main,
     .main = do_consent,
     .usage = {"consent KEY VALUE",
               "asks the person at the window to agree to a setting kivoterm config sets",
               help_only}},
    {.word = "settings-written",
     .doors = {.ask = ctl::alone},
     .served = Verb_Served::Main,
     .main = do_settings_written,
     .usage = {"settings-written", "tells the window kivoterm config wrote the settings file",
               help_only}},
    {.word = "key-create",
     .served = Verb_Served::Client,
     .client = key_create_main,
     .usage = {"key-create NAME --scopes read,type,run,rules,config,history",
               "(a person at a terminal, typing yes; prints the key once)"}},
    {.word = "key-list",
     .served = Verb_Served::Client,
     .client = key_list_main,
     .usage = {"key-list | key-revoke NAME | on | off",
               "the keys, one revoked, AI control on or off (at a terminal)"}},
    {.word = "key-revoke",
     .served = Verb_Served::Client,
     .client = key_revoke_main,
     .usage = {"key-revoke NAME", "revokes a key (a person at a terminal)", help_only}},
    {.word = "on",
     .served = Verb_Served::Client,
     .client = ai_control_on_main,
     .usage = {"on", "turns AI control on (a person at a terminal, typing yes)", help_only}},
    {.word = "off",
     .served = Verb_Served::Client,
     .client = ai_control_off_main,
     .usage = {"off", "turns AI control off", help_only}},
    {.word = "version",
     .scope = read,
     .doors = {.send_token = ctl::alone, .ask = ctl::alone},
     .window = Verb_Window::Focused,
     .run = do_version,
     .usage = {"version", "the version", help_only},
     .port = {.at_door = ctl::version_serve}},
    {.word = "help",
     .scope = ctl::any_key,
     .served = Verb_Served::Port,
     .usage = {"help", "this text", help_only},
     .port = {.on_port = ctl::usage_serve}},
};

// Every split, shown or not: a hosted one out of sight keeps its window copy current (its
// command blocks, for exec and last, its title, for the agent list), and a screen that changed
// is told as a "screen" event with its size.
void screens_tick(App& app) {
    ctl::Event_Hub& hub = app.ctl.hub;
    for (Pane* p : app.wins.panes) {
        // The pointer is loaded once and that copy is used for the rest of the pass. A split
        // without a session has no screen to follow and is passed over; its remembered stamp and
        // size stay as they were.
        term::Session* s = p->session.load();
        if (!s) continue;
        // Done before the comparison and whether or not anyone follows events, because `last`,
        // `errors` and the exec steps read the split's copy too. Moving it below the listener test
        // would let those copies fall behind.
        term::session_keep_up(*s);
        // Holds what the previous pass saw of this split, kept under its id. The stamp and the
        // size remembered there are what the next lines compare with.
        Split_Ctl& sc = split_ctl(app.ctl.splits, p->id);
        const uint64_t stamp = term::session_output_stamp(*s);
        const Grid_Size g = split_grid_size(app, *p);
        // The size is compared as well as the output, so a split that was only resized is told
        // too. With an unchanged stamp and a change from 24 by 80 to 24 by 100, an event with
        // "rows":24,"cols":100 goes out.
        if (stamp == sc.screen_stamp && g.rows == sc.screen_rows && g.columns == sc.screen_cols)
            continue;
        // Remembered before the listener test below, so changes made while nobody listens count as
        // seen. A listener that joins later hears of the next change and not of an old one.
        sc.screen_stamp = stamp;
        sc.screen_rows = g.rows;
        sc.screen_cols = g.columns;
        // Without a listener the event's text is not even put together. This runs for every split
        // on each pass, so the test spares the formatting in the usual case.
        if (ctl::events_listened(hub))
            ctl::event(hub, ctl::Event_Kind::Screen, p->id,
                       base::str_printf("\"rows\":%lld,\"cols\":%lld", (long long)g.rows,
                                        (long long)g.columns));
    }
}

} // namespace

// A view of the constant table, valid for the whole run of the program. It also holds a row that
// sets `lines_of` and no word, and rows without a procedure that are served on the port or by the
// client, so a caller that walks it must not expect `word` or `run` to be set in each.
std::span<const Verb> verbs() { return verb_rows; }

// Understands three forms: `active` or `focused`, a `w` with the window's id, and a bare number
// for its place in the list from 1. The two numbers differ: after the first window closes, `w2`
// still means the same window, while `2` means the one that moved up into second place. Null when
// nothing matches.
Window* window_by_word(App& app, std::string_view word) {
    if (word == "active" || word == "focused") return focused_window(app);
    const std::vector<Window*>& ws = app.wins.windows;
    if (word.size() >= 2 && word[0] == 'w') {
        auto n = ctl::whole_number(word.substr(1));
        // A word such as `wide` starts with w but has no number after it. It ends here and is not
        // tried as a place in the list.
        if (!n) return nullptr;
        for (Window* w : ws)
            if (w->id == *n) return w;
        return nullptr;
    }
    auto n = ctl::whole_number(word);
    // The range is tested while the number is still signed and before it becomes an index, so 0
    // and negative numbers cannot wrap round. With two windows, `2` gives ws[1], while `0` and `3`
    // give null.
    if (n && *n >= 1 && *n <= (int64_t)ws.size()) return ws[(size_t)*n - 1];
    return nullptr;
}

// Finds the window a request is about: --window first, then --split, then the rule of the word's
// row. A name that fits nothing falls back on the focused window and is not refused here, so the
// result is null only when the program has no window.
Window* request_window(App& app, const Words& words, const Verb* v) {
    Window* focused = focused_window(app);
    // An explicit --window settles the matter, even if --split is given too. In `shot a.png
    // --window w2` the picture is of the window with id 2; if there is none, it is of the focused
    // one.
    if (auto w = ctl::arg_value(words, "--window")) {
        Window* named = window_by_word(app, *w);
        return named ? named : focused;
    }
    if (auto s = ctl::arg_value(words, "--split")) {
        Pane* p = split_by_word(app, *s);
        // A split can exist without being in a window, so both steps are checked: an unknown split
        // and one that no window holds lead to the focused window alike.
        Window* named = p ? window_of(p) : nullptr;
        return named ? named : focused;
    }
    if (words.empty()) return focused;
    // A word without a row is treated like one that names a split, so an unknown word followed by
    // a split's number still gets that split's window.
    switch (v ? v->window : Verb_Window::Split) {
    case Verb_Window::Focused: return focused;
    case Verb_Window::Tab:
        // The search starts at the third word because the first is `tab` and the second its form,
        // as in `tab close t5`. Each later word is compared with the tabs of all windows and the
        // first match wins, so in `tab rename t5 t7` window and tab are found by t5, not by the
        // new title.
        for (size_t i = 2; i < words.size(); ++i) {
            const std::string& t = words[i];
            // Passes over words that cannot be a tab's word before the walk through all windows
            // and tabs. A title such as `test` gets past this test, but matches no tab and is
            // passed over further down.
            if (t.size() < 2 || t[0] != 't') continue;
            for (Window* w : app.wins.windows)
                for (Tab* tab : w->tabs)
                    if (tab_word(tab) == t) return w;
        }
        return focused;
    case Verb_Window::Split:
        // Many rows leave `window` unset and take no split, such as `workspace save NAME`. Their
        // second word is tried here as a split too, and when it names none they run in the focused
        // window.
        if (words.size() >= 2)
            if (Pane* p = split_by_word(app, words[1]))
                if (Window* w = window_of(p)) return w;
        return focused;
    }
    // Each case above returns, so this is reached only if `window` held a value outside the enum;
    // it gives that case a defined result.
    return focused;
}

// For callers that have the words but not the row. The row is looked up by the first word; with no
// words there is nothing to look up, and the other form then gives the focused window.
Window* request_window(App& app, const Words& words) {
    return request_window(app, words, words.empty() ? nullptr : verb_of(words[0]));
}

// Tells the listeners the window's frame count. The split's number is 0 because a frame belongs to
// a window and not to one split. With nobody listening it returns before any text is made.
void frame_event(App& app, const Window& w) {
    ctl::Event_Hub& hub = app.ctl.hub;
    if (!ctl::events_listened(hub)) return;
    ctl::event(hub, ctl::Event_Kind::Frame, 0, base::str_printf("\"n\":%lld", (long long)w.frames));
}

namespace {

// The held reports whose split's copy now holds the prompt after its last command (or whose
// split went, or that waited long enough), answered.
void ctl_reports_check(App& app) {
    // The index moves on only when a report stays held. After an erase the next report has slid
    // into position i, so advancing then would leave it out of this pass.
    std::vector<Port_Report>& held = app.ctl.reports;
    for (size_t i = 0; i < held.size();) {
        // The split is looked up by id on every pass because it may have closed since the request
        // was held; the report keeps the id and no pointer. When it is gone, p stays null and the
        // request is answered below instead of waiting on.
        Pane* p = nullptr;
        for (Pane* q : app.wins.panes)
            if (q->id == held[i].split) p = q;
        if (p && !blocks_report_ready(p)) {
            // Brings the split's copy forward while the report waits, so the prompt it waits for
            // can be in the copy at a later pass.
            term::session_keep_up(*p->session.load());
            ++i;
            continue;
        }
        // The pointer is taken out before the erase, since held[i] is another report afterwards,
        // or none at all.
        ctl::Ctl_Request* r = held[i].request;
        held.erase(held.begin() + (ptrdiff_t)i);
        // The window is worked out again now and not remembered from when the request came, since
        // windows may have closed or the split moved meanwhile. If the split itself has gone, the
        // request goes to the focused window and ctl_do answers that there is no such split.
        Window* w = request_window(app, r->words, verb_of(*r));
        answered(r, w ? ctl_do(app, *w, *r) : failed(no_window));
        if (w) w->dirty = true;
        // Comes last because it hands the request back to the server with its answer already
        // filled in. Nothing here touches r after this call.
        ctl::request_finish(app.ctl.server, r);
    }
}

} // namespace

// Shares its first three steps with ctl_frame_tick and ends with the sends, where that one ends
// with ctl_splits_tick. Held reports and finds are checked in both, so they can be answered from
// either; a further kind of held request would need its check in both as well.
void ctl_requests_tick(App& app) {
    ctl_reports_check(app);
    ctl_finds_check(app);
    screens_tick(app);
    ctl_sends_tick(app);
}

// Held requests come first, so a report whose prompt has arrived is answered before screens_tick
// goes through the splits and tells of changed screens.
void ctl_frame_tick(App& app) {
    ctl_reports_check(app);
    ctl_finds_check(app);
    screens_tick(app);
    ctl_splits_tick(app);
}

// Puts the answer into the request and returns true, the value by which ctl_serve says that a
// request is done. That lets ctl_serve use it in one expression with `main`, which may also return
// false. The text is moved out of the Answer, which is passed by value.
bool answered(ctl::Ctl_Request* r, Answer a) {
    r->answer = std::move(a.text);
    r->ok = a.ok;
    return true;
}

// Serves one request and returns true when its answer is in r. False means the answer comes later:
// r is then still in use, held by its pointer, and must stay alive until request_finish is called
// for it. `user` must be the App.
bool ctl_serve(void* user, ctl::Ctl_Request* r) {
    App& app = *static_cast<App*>(user);
    const Verb* v = verb_of(*r);
    Window* w = request_window(app, r->words, v);
    // Only `last` and `errors` set settled_report. Asked right after a command ends, they could
    // read a copy that does not yet hold the prompt after it, and so an unfinished report. A
    // request without a split's number, or with an unknown one, is not held and gets its refusal
    // from ctl_do.
    if (v && v->settled_report && w && r->words.size() >= 2) {
        Pane* p = split_by_word(app, r->words[1]);
        if (p && !blocks_report_ready(p)) {
            // Keeps the split's id and not the Pane, which may be gone by the time
            // ctl_reports_check looks again. The early return also leaves the window unmarked;
            // that is done when the report is answered.
            app.ctl.reports.push_back({r, p->id});
            return false;
        }
    }
    // A row with `main`, such as `find` or `send`, gets the window even when it is null, fills in
    // its own answer and says by its result whether it is done. Other requests need a window,
    // because ctl_do takes a reference, so without one they fail here.
    const bool now = v && v->main ? v->main(app, w, r)
                                  : answered(r, w ? ctl_do(app, *w, *r) : failed(no_window));
    // The window is marked whatever the word was and also when `main` answers later, since the
    // procedure may already have changed something in it.
    if (w) w->dirty = true;
    return now;
}

// Carries out the words whose row is served by the executor and returns their answer; the callers
// put it into the request. The request must hold at least one word, as the first is read straight
// away. w is the window that request_window chose.
Answer ctl_do(App& app, Window& w, const ctl::Ctl_Request& r) {
    const Words& words = r.words;
    const std::string& first = words[0];
    const Verb* v = verb_of(r);
    // False for a word without a row and for rows served on the port, by `main` or by the client.
    // Unbuilt rows count as the executor's, so that they get the not-built answer instead of
    // "unknown command".
    bool executor = v && (v->served == Verb_Served::Executor || v->served == Verb_Served::Unbuilt);
    // Rows that do not set `split` get a null pane, so their procedures must not use it. If such a
    // word takes a split further on, as `coach SPLIT` does, the procedure has to find it in the
    // words itself.
    if (executor && !v->split)
        return v->run ? v->run({app, w, nullptr, r, words}) : not_built(first);
    // From here on the second word has to name a split. Asking for it first keeps words[1] within
    // the request for a call such as `status` with nothing after it.
    if (words.size() < 2) return failed(first + " needs a split's number (kivoterm ctl splits)");
    Pane* p = split_by_word(app, words[1]);
    if (!p) return failed("no split " + words[1]);
    // Tested after the split, so `nonsense 99` with no split 99 is told about the split, and
    // `nonsense 3` with a split 3 that it is an unknown command.
    if (!executor) return failed("unknown command");
    // The pane is not null here, so a procedure whose row sets `split` can use it without a check
    // of its own. That makes `split` in the table part of what such a procedure relies on.
    return v->run ? v->run({app, w, p, r, words}) : not_built(first);
}

} // namespace app
