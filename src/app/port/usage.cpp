// The usage text of kivoterm ctl: the port answers it to a key request without words and to
// "help". Covered by src/app/ctl/test/exec_test.cpp.
#include "src/app/port/port.h"

namespace app {

namespace {

// Two separate help texts live here. ctl_word_help builds the short help of one word from a row of
// word_helps, while ctl_usage_text returns one long text written out by hand that never reads the
// table. A word shown in both, such as exec, therefore has its form and meaning spelled twice, and
// a change to one must be carried over to the other. The long text leaves out many words the table
// has, for example beacon and calendar, so a new row adds help for that word alone.
struct Word_Help {
    // The three views own nothing, so a row must point at text that lives as long as the program,
    // as the string literals do. `word` is the bare key that is compared, `form` is printed after
    // "kivoterm ctl ", and `meaning` goes on a line of its own after two spaces. A form may hold a
    // line break, but then it must bring its own indent: alarm's second line starts with two
    // spaces and repeats "alarm", because the "kivoterm ctl " prefix is put before the first line
    // only.
    std::string_view word, form, meaning;
};

// One line of help for each word the port and the client know.
constexpr Word_Help word_helps[] = {
    {"chord", "chord KEYS [--hold | --let-go] [--panel NAME]",
     "presses the terminal's own keys (type scope)"},
    {"splits", "splits", "every split: number, program, folder, size, state"},
    {"rules", "rules [on|off]", "the watch rules switched on or off"},
    {"config", "config list | get KEY | describe KEY | set KEY VALUE | reset KEY",
     "the settings, as kivoterm config has them"},
    {"fx", "fx [list | cost | rows] | fx get KEY | fx set KEY VALUE | fx reset",
     "the effects' state, or a change"},
    {"clipboard", "clipboard [set TEXT...]", "the clipboard of a test run"},
    {"options", "options [--json]", "every setting with its value"},
    {"menu", "menu [--focus | --entries]",
     "whether the window menu is open; its focus; its entries"},
    {"note", "note", "the note the window shows (empty when none)"},
    {"get", "get KEY", "a setting's value"},
    {"set", "set KEY VALUE", "changes a setting (config scope; some ask the person)"},
    {"run", "run [--split right|down] [--in SPLIT] COMMAND...", "a new split running the command"},
    {"tab",
     "tab list [--json] | new ... | close TAB [--force] | select TAB | rename TAB TITLE | ...",
     "the tabs (kivoterm tab --help says more)"},
    {"arrange", "arrange [--screen current|all] [--gap N] [--undo]",
     "arranges the windows in a grid"},
    {"panel", "panel open|close|type|shot|click|focus NAME ...",
     "the panel windows (prefs, question, chat, people)"},
    {"notices", "notices [--json]", "the notices told to the desktop"},
    {"workspace", "workspace [list | save NAME | save --project | open NAME | open --project]",
     "the workspaces"},
    {"quick", "quick [toggle]", "the quick terminal's state, or shows and hides it"},
    {"toast", "toast TEXT... | toast press ...", "a toast in the window"},
    {"calendar", "calendar [--open | --close ...]", "the calendar card's state"},
    {"scene", "scene [at SECONDS | at off]", "the scene behind the splits"},
    {"background", "background", "the background's state"},
    {"activity", "activity [...]", "the Activity card"},
    {"watchdog", "watchdog", "the watchdog's state"},
    {"display", "display [off | on | lock | unlock]", "the display's rest state"},
    {"host", "host [upgrade | restart]", "the session host's state"},
    {"coach", "coach SPLIT | coach file", "the coach's state"},
    {"notes", "notes [...]", "the notepad"},
    {"messages", "messages [list | panel]", "the job messages"},
    {"notepad-cloud", "notepad-cloud [state | take | build]", "the notepad's sync"},
    {"restart", "restart [--even-unkept]", "starts the program again, keeping the splits"},
    {"title-bar", "title-bar", "the title's items"},
    {"action", "action new_window|new_tab|arrange_windows|preferences", "runs the action"},
    {"icon", "icon", "the icon menu's offers"},
    {"account", "account [...]", "the KivoTerm account"},
    {"chat", "chat status | outbox | retry N | drop N | ...", "the chat"},
    {"people", "people ...", "the people panel"},
    {"send-ask", "send-ask [SPLIT allow|always|deny]", "the question a send to an agent asks"},
    {"version", "version", "the version"},
    {"zoom-glide", "zoom-glide", "the zoom glide's figures"},
    {"notifications", "notifications [list] | open | close | act N | dismiss N | dismiss-all",
     "the notifications"},
    {"trigger",
     "trigger [list] [--json] | open N | show N | add --FIELD VALUE... | set N FIELD VALUE | ...",
     "the triggers"},
    {"report", "report [open | close | state | post KIND TEXT]", "the bug report card"},
    {"palette-state", "palette-state", "the command palette's state"},
    {"jobs", "jobs [...]", "the jobs"},
    {"command", "command list [--json] | run NAME [--split N] [--times N]", "KivoTerm's commands"},
    {"gpu", "gpu", "the drawing's state"},
    {"window",
     "window list | new [--dir D] [--title T] [-e PROGRAM ARGS...] [--json] | close WINDOW [--force] | focus WINDOW | size WxH",
     "the windows"},
    {"shot", "shot FILE [--window W]", "a picture of the window"},
    {"agents", "agents [--json]", "the splits running AI agents"},
    {"history", "history QUERY [--limit N]", "searches the command history (history scope)"},
    {"send", "send SPLIT TEXT", "sends text to the agent in a split"},
    {"send-tail", "send-tail SPLIT", "the text sent to an agent lately"},
    {"exec", "exec SPLIT [--timeout S] [--max-lines N] [--json] [--] COMMAND...",
     "runs one command line at the prompt (run and type scopes)"},
    {"exec-start", "exec-start SPLIT ...", "starts a command line at the prompt"},
    {"exec-poll", "exec-poll SPLIT ...", "the started command line's state"},
    {"last", "last SPLIT [N] [--max-lines M] [--json]",
     "the last finished commands and their output"},
    {"errors", "errors SPLIT [--max N] [--json]", "the problems the last command printed"},
    {"pictures", "pictures SPLIT", "the pictures in view"},
    {"blocks", "blocks SPLIT", "the command blocks"},
    {"links", "links SPLIT", "the links on the screen"},
    {"hints", "hints SPLIT", "the items on the screen a label picks"},
    {"secrets", "secrets SPLIT", "the rows masked as secrets"},
    {"ssh", "ssh SPLIT [--answer N]", "the ssh state of the split"},
    {"timestamps", "timestamps SPLIT", "the lines' times"},
    {"git", "git SPLIT", "the repository of the split's folder"},
    {"hint", "hint SPLIT LABEL [--paste | --open]", "copies, pastes or opens one (run scope)"},
    {"open-link", "open-link SPLIT ROW COL [--dry]", "opens the link at that place (from 1)"},
    {"screen", "screen SPLIT [--lines N | --back]", "the screen as text, or the last N lines"},
    {"selection", "selection SPLIT", "the selected text"},
    {"select", "select SPLIT all | clear | ROW COL ROW COL [--block]", "selects text"},
    {"mouse", "mouse SPLIT press|release|move|click|drag|wheel|pinch|icon ...",
     "the mouse over the split"},
    {"resize", "resize SPLIT PERCENT", "the split's share (10-90, or +N / -N)"},
    {"continue", "continue SPLIT [...] | continue SPLIT off", "keeps an agent going"},
    {"play", "play SPLIT [--beside] FILE", "a film or a sound in the split"},
    {"watch", "watch SPLIT share|stop|ask|invites|accept|decline|status ...",
     "watching the split from elsewhere"},
    {"media", "media SPLIT [...]", "the player's state"},
    {"beacon", "beacon SPLIT [fire | stop]", "the split's beacon"},
    {"split-mem", "split-mem SPLIT", "the split's memory"},
    {"fs-owner", "fs-owner SPLIT [PATH]", "the system that owns the folder"},
    {"key-mode", "key-mode SPLIT [...]", "the key mode's state"},
    {"statusline", "statusline SPLIT",
     "the split's status line: where its label ends, its meters, what it works at"},
    {"status", "status SPLIT", "running, starting, or how it ended"},
    {"type", "type SPLIT TEXT", "types the text (\\n \\r \\t \\e \\xHH)"},
    {"paste", "paste SPLIT (TEXT | --file F)", "pastes the text"},
    {"marks", "marks SPLIT [--fade | --ticks | --go N]", "the lines marked as errors and warnings"},
    {"drop", "drop SPLIT PATH...", "drops the paths on the split"},
    {"keys", "keys SPLIT KEY...", "enter, tab, esc, up, pgdn, f1-f20, ctrl+x, alt+x ..."},
    {"feed", "feed SPLIT (--file F | --text T) [--prompt P] [--enter]", "a long text as one paste"},
    {"split", "split SPLIT [right | down]", "a new split beside it"},
    {"close", "close SPLIT", "closes the split"},
    {"focus", "focus SPLIT", "gives the split the keyboard"},
    {"keep", "keep SPLIT [on | off]", "keeps the split running after the window closes"},
    {"alarm",
     "alarm SPLIT --bell | --match TEXT | --quiet SECONDS | --wake | --done | --exit | --memory\n  alarm SPLIT stop | snooze MINUTES | status",
     "the split's alarm: set, stopped, snoozed, or its state"},
    {"find-bar", "find-bar SPLIT [TEXT] [--regex] [--case] [--word] [--next | --prev | --close]",
     "the split's find bar, as the person uses it"},
    {"find", "find SPLIT TEXT [--regex] [--case] [--word] [--json]", "matches in the scroll-back"},
    {"wait", "wait SPLIT --pattern RE [--timeout S]", "the first screen line that matches"},
    {"rule-add", "rule-add SPLIT ...", "adds a watch rule to the split"},
    {"rule-list", "rule-list SPLIT", "the split's watch rules"},
    {"rule-remove", "rule-remove SPLIT N", "removes a watch rule"},
    {"events", "events [KIND...] [--split N]",
     "follows events: frame, setting, panel, split, screen, shot, fx, tab, notice"},
    {"key-create", "key-create NAME --scopes read,type,run,rules,config,history",
     "makes a key (a person at a terminal, typing yes; prints the key once)"},
    {"key-list", "key-list", "the keys"},
    {"key-revoke", "key-revoke NAME", "revokes a key"},
    {"on", "on", "turns AI control on"},
    {"off", "off", "turns AI control off"},
};

} // namespace

// The text is handed out by reference, so a call after the first costs neither a build nor a copy.
// The referred string stays the same object until the program's static objects are destroyed at
// exit, so a caller may keep the reference while the program runs but must copy the string before
// adding to it. The function takes no word and looks nothing up: the answer is the same whatever
// was asked, and the help for one word comes from ctl_word_help.
const std::string& ctl_usage_text() {
    // Built on the first call; the language makes other threads that arrive meanwhile wait until
    // it is done. The adjacent literals join into one, so only a written \n ends a line of output:
    // "(run and " and "type scopes)" come out on one line. The meanings are lined up with spaces
    // inside the literals, and a form too long for its column is followed by three spaces, as with
    // find, or has its meaning on the next line, as with exec. A doubled backslash prints as one,
    // so the person reads \n and \xHH as typed.
    static const std::string text =
        "kivoterm ctl: KivoTerm from scripts and AI agents (a key with scopes; every call in "
        "the audit log)\n"
        "\n"
        "A person makes a key once: kivoterm ctl key-create NAME --scopes read,type,run. Give "
        "it to the program in KIVOTERM_KEY. AI control must be on (the menu, Preferences > AI, "
        "or kivoterm ctl on).\n"
        "\n"
        "Scopes: read (look), type (keys and text into splits), run (open, close and arrange), "
        "rules (watch rules), config (settings), history (the command history).\n"
        "\n"
        "Splits are named by their numbers (KIVOTERM_SPLIT in their shells; kivoterm ctl splits "
        "lists them), tabs by t and a number, windows by w and a number.\n"
        "\n"
        "Commands:\n"
        "  splits                                     every split: number, program, folder, size, state\n"
        "  screen SPLIT [--lines N]                   the screen as text, or the last N lines\n"
        "  status SPLIT                               running, starting, or how it ended\n"
        "  wait SPLIT --pattern RE [--timeout S]      the first screen line that matches\n"
        "  find SPLIT TEXT [--regex] [--case] [--word] [--json]   matches in the scroll-back\n"
        "  last SPLIT [N] [--max-lines M] [--json]    the last finished commands and their output\n"
        "  errors SPLIT [--max N] [--json]            the problems the last command printed\n"
        "  exec SPLIT [--timeout S] [--max-lines N] [--json] [--] COMMAND...\n"
        "                                             runs one command line at the prompt (run and "
        "type scopes)\n"
        "  type SPLIT TEXT                            types the text (\\n \\r \\t \\e \\xHH)\n"
        "  keys SPLIT KEY...                          enter, tab, esc, up, pgdn, f1-f20, ctrl+x, "
        "alt+x ...\n"
        "  paste SPLIT (TEXT | --file F)              pastes the text\n"
        "  feed SPLIT (--file F | --text T) [--prompt P] [--enter]   a long text as one paste\n"
        "  select SPLIT all | clear / selection SPLIT the selection, and its text\n"
        "  chord ctrl+shift+l                         the terminal's own keys (type scope)\n"
        "  run [--split right|down] [--in SPLIT] COMMAND...   a new split running the command\n"
        "  split SPLIT right|down | close SPLIT | focus SPLIT | keep SPLIT on|off\n"
        "  resize SPLIT PERCENT                       the split's share (10-90, or +N / -N)\n"
        "  tab list [--json] | new [--dir D] [--title T] [--colour C] [--pin] [--background] [-e "
        "PROGRAM ARGS...]\n"
        "      | close TAB [--force] | select TAB | next | prev | rename TAB TITLE | move TAB (--to "
        "N | left | right | --to-window WINDOW|new [--at N])\n"
        "      | pin TAB [--off] | colour TAB NAME | duplicate TAB | arrange [--undo]\n"
        "  window list | new [--dir D] [--title T] [-e PROGRAM ARGS...] [--json] | close WINDOW "
        "[--force] | focus WINDOW | size WxH\n"
        "  command list [--json] | run NAME [--split N] [--times N]\n"
        "  action new_window|new_tab|arrange_windows|preferences\n"
        "  hints SPLIT                                the items on the screen a label picks\n"
        "  hint SPLIT LABEL [--paste | --open]        copies, pastes or opens one (run scope)\n"
        "  notices [--json]                           the notices told to the desktop\n"
        "  agents [--json]                            the splits running AI agents\n"
        "  options / get KEY / set KEY VALUE          settings (config scope; some ask the person)\n"
        "  config list | get KEY | describe KEY | set KEY VALUE | reset KEY\n"
        "  events [KIND...] [--split N]               follows events: frame, setting, panel, split, "
        "screen, shot, fx, tab, notice\n"
        "  version | help\n"
        "  key-create NAME --scopes read,type,run,rules,config,history   (a person at a terminal, "
        "typing yes; prints the key once)\n"
        "  key-list | key-revoke NAME | on | off\n"
        "\n"
        "Answers are text; a failure begins \"error: \". Add --window W or --split N to aim a "
        "request at a window.\n";
    // The text already ends with a line break, as do the answers of ctl_word_help, so a caller can
    // print either one without adding its own. Returning the static itself is what keeps the
    // reference valid after the function ends; a local string without `static` would be gone by
    // then, and the reference would dangle.
    return text;
}

// Returns a new string that the caller owns, and `word` is read only during the call, so a view of
// a temporary is fine as the argument. For "splits" the answer is "kivoterm ctl splits", a line
// break, two spaces, "every split: number, program, folder, size, state" and a last line break.
// The form and the meaning are turned into strings first because the joining with + is done on
// std::string, not on a string_view.
std::string ctl_word_help(std::string_view word) {
    // A plain walk through the table that stops at the first row whose word is equal in full,
    // letter case included. "split" thus finds its own row and not the one of "splits", and "tab
    // list" finds nothing, since the row's word is just "tab"; the caller has to cut off the
    // arguments first. The order of the rows does not change an answer as long as each word stands
    // in the table once; with a second row for the same word, the later one would never be
    // reached.
    for (const Word_Help& h : word_helps)
        if (h.word == word)
            return "kivoterm ctl " + std::string(h.form) + "\n  " + std::string(h.meaning) + "\n";
    // An empty string means that the table has no such word. It cannot be mistaken for an answer,
    // because a found row gives at least the "kivoterm ctl " prefix and its line breaks. The word
    // "help" ends here too: the long usage text mentions it, but it has no row, so a caller that
    // wants a text for it has to take ctl_usage_text instead.
    return {};
}

} // namespace app
