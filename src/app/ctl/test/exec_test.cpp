// The executor without a display: the window a request runs in, the words that need a split,
// tab and split commands on the window model, status, the screen as text, and the usage text.
#include "src/app/ctl/exec.h"

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "base/file.h"
#include "base/text.h"
#include "ctl/client.h"
#include "ctl/scope.h"
#include "regex/regex.h"

#include "base/clock.h"
#include "src/app/account/account.h"
#include "src/app/calendar/calendar.h"
#include "src/app/cards/calendar_card.h"
#include "src/app/ctl/blocks.h"
#include "src/app/ctl/window_verbs.h"
#include "src/app/input/input.h"
#include "src/app/jobs/agents.h"
#include "src/app/jobs/watch_rules.h"
#include "src/app/port/port.h"
#include "src/app/scenes/scenes.h"
#include "src/app/settings/change.h"
#include "src/app/settings/desc.h"
#include "src/app/windows/manage.h"
#include "src/app/windows/test/windows_fixture.h"
#include "term/agent/agent.h"
#include "term/ops.h"
#include "term/terminal.h"
#include "test/support/scratch.h"

namespace {

// The word of the first command this build does not carry out; empty when every one is built.
std::string unbuilt_command() {
    // Counting starts at 1, so the enum's value 0 is left out of the search. The first unbuilt
    // command in enum order wins, and the Commands test uses its word both to look up a listed
    // entry and to choose which refusal it expects.
    for (int c = 1; c < app::command_count; ++c)
        if (!app::command_built((app::Command)c)) return std::string(app::command_name(c));
    return {};
}

using ctl::Words;

// Sends one request through the two steps the tests here share: the window is chosen from the
// words, then the request is carried out in that window. The answer comes back as it is, so a
// refusal is an ordinary result with ok false and not a test failure.
ctl::Answer run(kivo_test::One_Window& o, Words words) {
    ctl::Ctl_Request r;
    // The caller's name matters to some words: the Commands test shows that "(split)" is refused
    // things another caller may do. "test" is an ordinary name, so nothing run through this helper
    // meets that limit.
    r.caller = "test";
    r.words = std::move(words);
    // The window is worked out from r.words, because words has been moved from two lines above and
    // may no longer hold anything.
    app::Window* w = app::request_window(o.app, r.words);
    EXPECT_NE(w, nullptr);
    return app::ctl_do(o.app, *w, r);
}

// The rows share one window and run from top to bottom, so a row may rest on the one before it:
// "scene at 0" holds the clock, and "scene at off" after it lets it run again. A row put in
// between sees the state the earlier ones left.
TEST(Ctl_Exec, CommonAnswers) {
    kivo_test::One_Window o;
    const int64_t first = o.w->focused->id;
    // The number of a split that exists. With it a word gets past the split lookup and gives its
    // own answer, while 99, 999 and x stop at "no split ...". That is why {"bogus", one} answers
    // "unknown command" and {"bogus", "99"} answers "no split 99".
    const std::string one = std::to_string(first);
    const struct {
        Words words;
        bool ok;
        // Compared as the start of the answer, not the whole of it. An empty string therefore fits
        // any text, and a row such as {"screen", one} checks just that the request is accepted.
        std::string answer;
    } cases[] = {
        {{"version"}, true, app::version_text()},
        {{"status"}, false, "status needs a split's number (kivoterm ctl splits)"},
        {{"status", "99"}, false, "no split 99"},
        {{"status", "x"}, false, "no split x"},
        {{"status", one}, true, "starting"},
        {{"bogus", one}, false, "unknown command"},
        {{"bogus", "99"}, false, "no split 99"},
        {{"type", one, "x"}, false, "the split's shell is not running"},
        {{"screen", one, "--lines", "3"}, false, "the split is not running"},
        {{"screen", one}, true, ""},
        {{"action"}, false, "action NAME"},
        {{"action", "fly"}, false, "no action \"fly\""},
        {{"tab"}, false, "tab list [--json] | new"},
        {{"tab", "select", "t99"}, false, "no tab t99 (tab list shows them)"},
        {{"tab", "new", "--colour", "mauve"}, false, "no colour \"mauve\""},
        {{"fx"}, true, "planetarium="},
        {{"fx", "list", "now"}, true, "planetarium="},
        {{"fx", "bogus"}, false, "fx [list | cost | rows] | fx get KEY"},
        {{"fx", "cost"}, true, "no frames yet"},
        {{"fx", "play"}, false, "fx [list | cost | rows] | fx get KEY"},
        {{"fx", "play", one, "0"}, false, "fx play: seconds from 0 to 600"},
        {{"fx", "play", "999"}, false, "no split 999"},
        {{"fx", "get", "theme"}, false, "no effect setting \"theme\" (kivoterm ctl fx list)"},
        {{"fx", "lit", one}, true, "dark idle"},
        {{"marks", one}, true, ""},
        {{"marks", one, "--go", "0"}, false, "no mark 0 (of 0)"},
        {{"marks", one, "--go", "x"}, false, "no mark x (of 0)"},
        {{"gpu"}, true, "swapchains rebuilt 0; buffers "},
        {{"menu"}, true, "closed"},
        {{"menu", "--focus"}, true, "closed"},
        {{"menu", "--entries"}, true, "closed"},
        {{"palette-state"}, true, "open false\nsel 0\nquery "},
        {{"note"}, true, ""},
        {{"title-bar"}, true, "KivoTerm"},
        {{"shot"}, false, "shot FILE [--window W]"},
        {{"host"}, true, "pid 0\nprogram -\n"},
        {{"host", "restart"}, false, "no session host"},
        {{"host", "upgrade"}, false, "no session host"},
        {{"host", "sideways"}, false, "usage: ctl host [upgrade | restart]"},
        {{"display"}, true, "display: on\nsession: unlocked\nresting: no\nresting_for: 0.0 s"},
        {{"drop", one}, false, "the split's shell is not running"},
        {{"pictures", one}, true, "no pictures in view"},
        {{"fs-owner", one}, true, ""},
        {{"blocks", one}, true, "no commands seen (the shell sends no prompt marks)"},
        {{"scene"}, true, "scene off"},
        {{"scene", "at"}, true, "scene off"},
        {{"scene", "at", "-1"}, false, "scene at SECONDS (0 or more) or scene at off"},
        {{"scene", "at", "soon"}, false, "scene at SECONDS (0 or more) or scene at off"},
        {{"scene", "at", "0"}, true, "held at 0.0 s"},
        {{"scene", "at", "off"}, true, "running"},
    };
    for (const auto& c : cases) {
        // The trace holds the first word alone, so rows of the same word, such as the many of fx,
        // are told apart by the answer printed on a failure.
        SCOPED_TRACE(c.words[0]);
        ctl::Answer a = run(o, c.words);
        EXPECT_EQ(a.ok, c.ok);
        EXPECT_TRUE(a.text.starts_with(c.answer)) << a.text;
    }
    // An ended split says how it ended.
    o.w->focused->ended = true;
    // 130 is 128 + 2, the shell's way of reporting a program ended by signal 2, which is SIGINT.
    // The status text turns the number back into the signal's name.
    o.w->focused->exit_code = 130;
    EXPECT_EQ(run(o, {"status", one}).text, "ended 130 (killed by SIGINT (interrupted, Ctrl+C))");
    // A message goes between the number and the signal's explanation; the number and the
    // explanation stay as they were without one.
    o.w->focused->exit_message = "it crashed";
    EXPECT_EQ(run(o, {"status", one}).text,
              "ended 130: it crashed (killed by SIGINT (interrupted, Ctrl+C))");
    o.w->focused->ended = false;
}

// The word table: each row is served by the executor with a procedure or by someone else
// without one, and routes as its kind says; words on a split carry SPLIT in their forms; the
// words served on the port's thread have their procedure there; a word let in without a key,
// or run in a window of its own choosing, reaches the main thread; a row of lines names a word
// of the table, whose help shows them.
TEST(Ctl_Exec, WordTable) {
    kivo_test::One_Window o;
    const std::string one = std::to_string(o.w->focused->id);
    // The words met so far. Each is counted here before it is added, so a count other than 0 means
    // that an earlier row has the same word.
    std::vector<std::string_view> seen;
    for (const app::Verb& v : app::verbs()) {
        // A row without a word holds nothing but further usage lines for the word in lines_of. It
        // is checked for that and skipped, since the checks further down all need a word to send.
        if (v.word.empty()) {
            SCOPED_TRACE(std::string("lines of ") + std::string(v.lines_of));
            // An assertion and not an expectation, because the help of lines_of is read below and
            // means nothing without its row. A failure here ends the whole test, not just this
            // row's turn.
            ASSERT_NE(app::verb_of(v.lines_of), nullptr);
            // No procedure and no door may stand on such a row, or the word would be served or let
            // in from two places.
            EXPECT_TRUE(!v.run && !v.main && !v.client && !v.port.on_port && !v.doors.send_token &&
                        !v.doors.split_token && !v.doors.ask && !v.doors.open);
            ASSERT_FALSE(v.more.empty());
            for (const app::Usage_Line& u : v.more)
                EXPECT_NE(app::ctl_word_help(v.lines_of).find(u.form), std::string::npos);
            continue;
        }
        const std::string word(v.word);
        SCOPED_TRACE(word);
        EXPECT_EQ(std::count(seen.begin(), seen.end(), v.word), 0);
        seen.push_back(v.word);
        // These four lines compare two truths each, so they fail both ways: a row said to be
        // served by the executor but lacking a procedure, and a procedure on a row served by
        // someone else. An Unbuilt row must have all four empty.
        EXPECT_EQ(v.run != nullptr, v.served == app::Verb_Served::Executor);
        EXPECT_EQ(v.port.on_port != nullptr, v.served == app::Verb_Served::Port);
        EXPECT_EQ(v.main != nullptr, v.served == app::Verb_Served::Main);
        EXPECT_EQ(v.client != nullptr, v.served == app::Verb_Served::Client);
        // Unbuilt counts as the main thread's here, because its refusal comes from the executor,
        // as the answer checked further down shows.
        const bool on_main = v.served == app::Verb_Served::Executor ||
                             v.served == app::Verb_Served::Unbuilt ||
                             v.served == app::Verb_Served::Main;
        if (v.doors.send_token || v.doors.split_token || v.doors.ask || v.doors.open) {
            EXPECT_TRUE(on_main);
        }
        // A row that picks its window other than by its split needs the main thread as well, so
        // such a row cannot be one of the port's or the client's.
        if (v.window != app::Verb_Window::Split) { EXPECT_TRUE(on_main); }
        // The shortest request that gets past the split lookup: the word alone, or the word with a
        // real split's number where the row asks for one.
        Words alone = v.split ? Words{word, one} : Words{word};
        std::string help = app::ctl_word_help(v.word);
        EXPECT_TRUE(help.starts_with("kivoterm ctl " + word)) << help;
        EXPECT_FALSE(v.usage.meaning.empty());
        if (v.split) {
            // The blank before SPLIT keeps a longer word that merely ends in those letters from
            // passing. The further lines of the row are held to the same rule, so a form without a
            // split needs a row of its own.
            EXPECT_NE(v.usage.form.find(" SPLIT"), std::string_view::npos) << v.usage.form;
            for (const app::Usage_Line& u : v.more)
                EXPECT_NE(u.form.find(" SPLIT"), std::string_view::npos) << u.form;
        }
        // A word on a split is looked up first; one served elsewhere is unknown here.
        bool elsewhere =
            v.served != app::Verb_Served::Executor && v.served != app::Verb_Served::Unbuilt;
        // The executor looks for a split before it says a word is unknown to it. A word served on
        // the port's thread or by the client thus asks for a split's number here even when its own
        // row takes no split.
        if (v.split || elsewhere) {
            EXPECT_EQ(run(o, {word}).text, word + " needs a split's number (kivoterm ctl splits)");
            EXPECT_EQ(run(o, {word, "999"}).text, "no split 999");
        }
        // The refusal of an unbuilt word is asked for with alone, since a word on a split would
        // otherwise stop at the missing number and not reach this answer.
        if (v.served == app::Verb_Served::Unbuilt) {
            EXPECT_EQ(run(o, alone).text,
                      "the " + word + " command is not built into this KivoTerm yet");
        } else if (elsewhere) {
            // With a split that exists the lookup passes, and what is left is that the executor
            // has no procedure for the word.
            EXPECT_EQ(run(o, {word, one}).text, "unknown command");
        }
    }
    EXPECT_EQ(app::verb_of("no-such-word"), nullptr);
    // A word missing from the table behaves like one served elsewhere: with a real split it is
    // unknown, and its help is empty text rather than an error.
    EXPECT_EQ(run(o, {"no-such-word", one}).text, "unknown command");
    EXPECT_EQ(app::ctl_word_help("no-such-word"), "");
}

// The scope a key needs for a request, by its first word's row: most by the word alone, a few
// by the words after it (reading forms need Read, changing forms more).
TEST(Ctl_Exec, ScopesByTheirRows) {
    using ctl::Scope;
    // The words after the first can change the scope, so many words appear more than once. A bare
    // word differs from row to row: "tab" and "window" alone need Run, while "panel", "trigger",
    // "account", "fx" and "quick" alone need Read.
    const struct {
        Words words;
        ctl::Scope_Need need;
        // Compared only where need is Needs. In the None and Unknown rows the Read stands there to
        // fill the field and says nothing about the word.
        Scope scope;
    } cases[] = {
        {{"screen", "2"}, ctl::Scope_Need::Needs, Scope::Read},
        {{"type", "2", "x"}, ctl::Scope_Need::Needs, Scope::Type},
        {{"tab", "list"}, ctl::Scope_Need::Needs, Scope::Read},
        {{"tab", "new"}, ctl::Scope_Need::Needs, Scope::Run},
        {{"tab"}, ctl::Scope_Need::Needs, Scope::Run},
        {{"panel", "type", "prefs", "x"}, ctl::Scope_Need::Needs, Scope::Type},
        {{"panel"}, ctl::Scope_Need::Needs, Scope::Read},
        {{"panel", "open"}, ctl::Scope_Need::Needs, Scope::Run},
        {{"alarm", "3", "status"}, ctl::Scope_Need::Needs, Scope::Read},
        {{"alarm", "3", "stop"}, ctl::Scope_Need::Needs, Scope::Run},
        {{"alarm", "3"}, ctl::Scope_Need::Needs, Scope::Run},
        {{"trigger"}, ctl::Scope_Need::Needs, Scope::Read},
        {{"trigger", "show", "2"}, ctl::Scope_Need::Needs, Scope::Read},
        {{"trigger", "remove", "2"}, ctl::Scope_Need::Needs, Scope::Rules},
        {{"exec", "2"}, ctl::Scope_Need::Needs, Scope::Run},
        {{"history", "search"}, ctl::Scope_Need::Needs, Scope::History},
        {{"account"}, ctl::Scope_Need::Needs, Scope::Read},
        {{"account", "sign-in"}, ctl::Scope_Need::Needs, Scope::Config},
        {{"fx"}, ctl::Scope_Need::Needs, Scope::Read},
        {{"fx", "set", "k", "v"}, ctl::Scope_Need::Needs, Scope::Config},
        {{"config", "get", "k"}, ctl::Scope_Need::Needs, Scope::Read},
        {{"config", "set", "k", "v"}, ctl::Scope_Need::Needs, Scope::Config},
        {{"window"}, ctl::Scope_Need::Needs, Scope::Run},
        {{"window", "list"}, ctl::Scope_Need::Needs, Scope::Read},
        {{"media", "2"}, ctl::Scope_Need::Needs, Scope::Read},
        {{"media", "2", "pause"}, ctl::Scope_Need::Needs, Scope::Run},
        {{"quick"}, ctl::Scope_Need::Needs, Scope::Read},
        {{"quick", "toggle"}, ctl::Scope_Need::Needs, Scope::Run},
        {{"send-ask", "3", "always"}, ctl::Scope_Need::Needs, Scope::Config},
        {{"rules", "off"}, ctl::Scope_Need::Needs, Scope::Rules},
        {{"help", "x"}, ctl::Scope_Need::None, Scope::Read},
        {{"events", "tab"}, ctl::Scope_Need::None, Scope::Read},
        // Words no key request may ask: exec's own steps and kivoterm ctl's words.
        {{"exec-start", "2", "x"}, ctl::Scope_Need::Unknown, Scope::Read},
        {{"key-create", "x"}, ctl::Scope_Need::Unknown, Scope::Read},
        {{"consent", "ai_control", "on"}, ctl::Scope_Need::Unknown, Scope::Read},
    };
    // The rows as the port is handed them.
    ctl::Server port;
    // The server is not started: setting the rows is enough for the lookup, so this test opens no
    // socket and needs no key.
    port.hooks.words = app::port_rows();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words[0] + (c.words.size() > 1 ? " " + c.words[1] : ""));
        // The row is found by the first word alone; the whole request goes to its scope
        // afterwards, since the later words can change the answer.
        const ctl::Word_Row* row = ctl::row_of(port, c.words[0]);
        // Words that no key may ask still have a row, so a null here is a different matter from
        // Unknown. Without the stop the next line would read through a null pointer.
        ASSERT_NE(row, nullptr);
        ctl::Command_Scope got = row->scope.of(c.words);
        EXPECT_EQ(got.need, c.need);
        if (c.need == ctl::Scope_Need::Needs) { EXPECT_EQ(got.scope, c.scope); }
    }
    // A word in no row gives a null row, and not a row whose need is Unknown.
    EXPECT_EQ(ctl::row_of(port, "bogus"), nullptr);
}

// The usage text, row for row: its first line, then the rows in their order, each the form
// after two blanks with its meaning from the 44th column (or after blanks behind a long form,
// or on the next line behind one too long), meanings carried on at that column, and the tab
// and rule-add rows carrying on their forms.
TEST(Ctl_Exec, UsageTextRowForRow) {
    // The order counts: the loop below walks this list in step with the text, so a usage row added
    // in the middle of the table needs its form at the same place here. One entry covers one form,
    // however many lines its meaning takes.
    static const char* const forms[] = {
        "splits",
        "menu",
        "gpu",
        "panel list",
        "panel open NAME [PAGE | --search TEXT] | close NAME | move NAME X,Y,W,H",
        "panel click NAME X Y",
        "panel type prefs TEXT",
        "panel focus NAME | panel rows NAME",
        "panel dropdown prefs",
        "account status [--json] | list [--json] | email ADDRESS | code CODE | choose easy | ack "
        "ID|all | signout",
        "chat name NAME | contacts | request NAME | accept ACCOUNT | send NAME TEXT | list | read "
        "CONV | status",
        "action NAME | icon",
        "notices [--json]",
        "menu --entries",
        "menu --focus",
        "note",
        "fx [list | cost | rows]",
        "fx get|set|reset KEY [VALUE]",
        "fx play SPLIT [SECONDS]",
        "fx lit SPLIT",
        "marks SPLIT [--fade | --ticks | --go N]",
        "screen SPLIT [--lines N]",
        "pictures SPLIT",
        "blocks SPLIT",
        "exec SPLIT [--timeout S] [--max-lines N] [--json] [--] COMMAND...",
        "last SPLIT [N] [--max-lines M] [--json]",
        "errors SPLIT [--max N] [--json]",
        "agents [--json]",
        "links SPLIT",
        "git SPLIT",
        "notes [list|show N|cat [N]|new N|add N TEXT|find TEXT|view off|drawer|big|state]",
        "toast",
        "workspace [list|save NAME|open NAME|save --project|open --project]",
        "key-mode SPLIT [--on|--off|keys TEXT]",
        "fs-owner SPLIT",
        "play SPLIT FILE",
        "media SPLIT [pause|resume|seek S|volume N|mute|full|normal|luma|close]",
        "watch SPLIT [share --to NAME [--minutes N] [--no-mask] [--no-hold] [--earlier] | ask "
        "[KEY...] | stop | invites | accept [right|left|above|below] | decline]",
        "beacon SPLIT [fire|stop]",
        "split-mem SPLIT",
        "quick [toggle]",
        "calendar [--open|--close]",
        "background",
        "activity [--open|--close]",
        "watchdog",
        "display",
        "coach SPLIT | coach file",
        "restart [--even-unkept]",
        "title-bar",
        "ssh SPLIT [--answer N]",
        "timestamps SPLIT",
        "secrets SPLIT",
        "hints SPLIT",
        "hint SPLIT LABEL [--paste|--open]",
        "open-link SPLIT ROW COL [--dry]",
        "chord ctrl+shift+l",
        "find SPLIT TEXT [--regex] [--case] [--word] [--json]",
        "find-bar SPLIT [TEXT] [--regex] [--case] [--word] [--next|--prev|--close]",
        "selection SPLIT",
        "clipboard [set TEXT]",
        "select SPLIT all | clear | ROW COL ROW COL [--block]",
        "mouse SPLIT press|release|move|click COL ROW [BUTTON] | drag C1 R1 C2 R2 | wheel "
        "up|down [COL ROW] [--shift] [--alt] [--count N] [--dy CELLS]",
        "status SPLIT",
        "wait SPLIT --pattern RE [--timeout S]",
        "type SPLIT TEXT",
        "keys SPLIT KEY...",
        "paste SPLIT (TEXT | --file F)",
        "drop SPLIT PATH...",
        "shot FILE [--window W]",
        "feed SPLIT (--file F | --text T) [--prompt P] [--enter]",
        "run [--split right|down] [--in SPLIT] COMMAND...",
        "split SPLIT right|down | close SPLIT | focus SPLIT | keep SPLIT on|off",
        "tab list [--json] | new [--dir D] [--title T] [--colour C] [--pin] [--background] [-e "
        "PROGRAM ARGS...] | close TAB [--force] | select TAB",
        "command list [--json] | run NAME [--split N] [--times N] | menu [--json]",
        "arrange [--screen current|all] [--gap N] [--json] | arrange --undo",
        "window list [--json] | new [--dir D] [--title T] [-e PROGRAM ARGS...] [--json] | close "
        "WINDOW [--force] | focus WINDOW",
        "window outline [--json]",
        "history search QUERY [--output]",
        "history output ID",
        "resize SPLIT PERCENT",
        "jobs list [--json] | show ID | stop ID | press ID message|stop|keep|close | state",
        "send [--to claude|codex|gemini|agent|SPLIT] [--cwd FOLDER] [--action NAME] [--job ID] "
        "(--file F | --text T | stdin) [--prompt P] [--enter]",
        "send-tail --cwd FOLDER [--to claude|codex|gemini|agent] [--lines N]",
        "continue SPLIT [--message T] [--done-when RE] [--done-cmd CMD] [--idle S] [--rounds N] "
        "[--minutes M] | off",
        "rule-add SPLIT (--when RE | --word TEXT | --preset proceed) (--answer TEXT [--enter] | "
        "--run CMD | --notify TEXT)",
        "rule-list SPLIT | rule-remove SPLIT N | rules on|off",
        "alarm SPLIT --bell | --match TEXT | --quiet SECONDS | --wake | --done | --exit | --memory",
        "alarm SPLIT stop",
        "alarm SPLIT snooze MINUTES",
        "alarm SPLIT status",
        "options [--json]",
        "get KEY / set KEY VALUE",
        "config list | get KEY | describe KEY",
        "key-create NAME --scopes read,type,run,rules,config,history",
        "key-list | key-revoke NAME | on | off",
    };
    const std::string& text = app::ctl_usage_text();
    // The text ends without a line break, which is why one is added before it is cut into lines
    // below.
    EXPECT_FALSE(text.ends_with('\n'));
    std::vector<std::string> lines = kivo_test::lines_of(text + "\n");
    // The headline, the 95 forms listed above and 19 lines that carry on a meaning or a form make
    // 115. A new word, or a meaning grown by a line, changes this number.
    ASSERT_EQ(lines.size(), 115u);
    EXPECT_EQ(lines[0], "kivoterm ctl: KivoTerm from scripts and AI agents (a key with scopes; "
                        "every call in the audit log)");
    // 43 blanks fill the columns before the 44th, which is index 43 when counted from 0.
    const std::string margin(43, ' ');
    // The number of forms matched so far, and so also the index of the next one expected. Lines
    // that carry something on leave it alone.
    size_t row = 0;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        SCOPED_TRACE(l);
        if (l.starts_with(margin)) {
            // The margin has just been matched, so the index is in range even for a line of
            // exactly 43 characters: std::string then gives the null character, which is not a
            // blank. A line indented deeper than the margin fails here.
            EXPECT_NE(l[43], ' '); // a meaning carried on, at the 44th column
            continue;
        }
        // A form carried on starts with fewer blanks than the margin, so the test above does not
        // catch it. It is recognised by its own text and must be skipped before the line is taken
        // for a new form.
        if (l.starts_with("      | next | prev") || l.starts_with("           [--times N]")) {
            // The row count has already moved past the form being carried on, so 73 means that the
            // 73rd form, index 72, was the last one matched: the tab row. Adding a form above the
            // tab row moves this number too.
            EXPECT_TRUE(lines[i - 1].starts_with(row == 73 ? "  tab list" : "  rule-add"));
            continue;
        }
        // Stops the test before the list is read past its end when the text has more rows than
        // forms.
        ASSERT_LT(row, std::size(forms));
        const std::string form = std::string("  ") + forms[row++];
        EXPECT_TRUE(l.starts_with(form)) << form;
        // substr throws when its start lies beyond the end. The smaller of the two lengths keeps a
        // line shorter than the form at an empty rest, so the failure reported is the mismatch one
        // line above and not an exception.
        std::string_view after = std::string_view(l).substr(std::min(l.size(), form.size()));
        // The meaning follows at the 44th column, or after two or three blanks, or on the next
        // line; nothing else follows the form.
        if (!after.empty() && form.size() + 2 <= 43) {
            // A form of up to 41 characters, its two leading blanks included, leaves at least two
            // blanks before the meaning. "  splits" has 8, so the search starts at index 8 and
            // must meet nothing but blanks until index 43.
            EXPECT_EQ(l.find_first_not_of(' ', form.size()), 43u);
        } else if (!after.empty()) {
            // A form too long for the column has its meaning two or three blanks behind it on the
            // same line. A longer gap, or further text in place of the gap, fails.
            EXPECT_TRUE((after.starts_with("  ") && after[2] != ' ') ||
                        (after.starts_with("   ") && after[3] != ' '));
        }
    }
    // The loop alone would not notice rows missing at the end of the text; this does, by asking
    // that every form was used.
    EXPECT_EQ(row, std::size(forms));
    // One example of each layout a long form can take. The exec form ends its own line and its
    // meaning starts on the next one after the margin; the key-create form below keeps its meaning
    // on the same line, two blanks behind.
    EXPECT_NE(text.find("\n  exec SPLIT [--timeout S] [--max-lines N] [--json] [--] COMMAND...\n" +
                        margin),
              std::string::npos);
    EXPECT_NE(text.find("(run and type scopes)"), std::string::npos);
    EXPECT_NE(
        text.find("\n  key-create NAME --scopes read,type,run,rules,config,history  (a person "
                  "at a terminal, typing yes; prints the key once)\n"),
        std::string::npos);
}

// A word is one row and one procedure: added to the table it is scoped, let in by the doors
// its row names (the splits' send token, a split's own token), served on the main thread in
// the window of its split, written to the audit log in its row's form and listed in the usage
// text; the program's own table does not know it, and a word without doors is let in by none.
TEST(Ctl_Exec, AWordIsOneRow) {
    // Three things are needed to reach the word: a table with the row added, a server that listens
    // on a real socket, and this thread serving as the main thread. The app and its window come
    // from the fixture, so the split the word acts on is a real one.
    kivo_test::One_Window o;
    kivo_test::Temp_Dir dir;
    // A copy of the program's table. The added row lives in the copy, so the program's own lookup,
    // checked below, stays as it was and no other test meets the word.
    std::vector<app::Verb> table(app::verbs().begin(), app::verbs().end());
    table.push_back({.word = "zz-echo",
                     .split = true,
                     .scope = ctl::needs(ctl::Scope::Type),
                     .doors = {.send_token = ctl::more_words, .split_token = ctl::more_words},
                     .run =
                         [](const app::Verb_Call& c) {
                             // c.p is the split that word 1 names, found before the procedure is
                             // called because the row says split. Word 2 is the text: "zz-echo 1
                             // hi" gives "echo hi in split 1".
                             return ctl::done("echo " + c.words[2] + " in split " +
                                              std::to_string(c.p->id));
                         },
                     .usage = {"zz-echo SPLIT TEXT", "answers the text (type scope)"},
                     .port = {.audit = ctl::Audit_Form::Text}});
    // The row was added last, so it is listed last and the text can be checked by its end. The
    // form takes 20 characters with its indent, and 23 blanks bring the meaning to the 44th
    // column.
    EXPECT_TRUE(app::usage_text_of(table).ends_with(
        "\n  zz-echo SPLIT TEXT                       answers the text (type scope)"));
    EXPECT_EQ(app::verb_of("zz-echo"), nullptr);
    // The server learns of the word from these rows and from nowhere else. An answer from the echo
    // procedure therefore shows that the rows carry what is needed to reach it, since the
    // program's own lookup does not know the word.
    const std::vector<ctl::Word_Row> rows = app::port_rows_of(table);

    // Static, so the hook below can give it back without a capture; the hooks take a void pointer
    // and capture nothing.
    static const std::string send_token = "ks_" + std::string(48, 'a');
    ctl::Server s;
    s.hooks.ai_control = [](void*) { return true; };
    s.hooks.hist_ai = [](void*) { return true; };
    s.hooks.send_token = [](void*) { return send_token; };
    s.hooks.words = rows;
    // Keys and audit log both go into the scratch folder, so the test reads back a log that holds
    // its own calls and touches none of the user's files.
    s.hooks.keys_path = dir.path + "/ai-keys";
    s.hooks.audit_path = dir.path + "/ai-audit.log";
    const std::string reader = "kc_" + std::string(48, '1'), typer = "kc_" + std::string(48, '2');
    // The file gets the SHA-256 of each key and not the key itself, so the clear text used in the
    // requests below exists just in this test. The scopes are bits joined in one byte: reader has
    // Read, typer has Read and Type, and the echo word asks for Type.
    ASSERT_TRUE(ctl::keys_save(
        s.hooks.keys_path,
        {{"reader", ctl::scope_bit(ctl::Scope::Read), ctl::sha256_hex(reader), ""},
         {"typer", (uint8_t)(ctl::scope_bit(ctl::Scope::Read) | ctl::scope_bit(ctl::Scope::Type)),
          ctl::sha256_hex(typer), ""}}));
    ASSERT_TRUE(ctl::server_start(s, dir.path + "/ctl.sock"));
    const std::string one = std::to_string(o.w->focused->id);
    // Makes one call as a program outside would. The call waits for its answer, and the answer is
    // made on the main thread, so the call needs a thread of its own: made from here directly it
    // would wait for a tick that nobody runs.
    auto ask = [&](const std::string& first, const Words& words) {
        ctl::Port_Answer a;
        std::thread client([&] { a = ctl::port_call_at(dir.path + "/ctl.sock", first, words); });
        // The test's thread is the main thread: it serves what comes, as the program's does,
        // until the answer is back.
        for (int i = 0; i < 5000 && !a.connected; ++i) {
            // Each round serves what has arrived and then sleeps 1 ms, so 5000 rounds give the
            // call about five seconds or more before the loop gives up. An answer that comes at
            // once ends the loop after a few rounds.
            ctl::server_tick(s, app::ctl_serve, &o.app);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The thread fills a through a reference, so it must have ended before a is returned. A
        // std::thread destroyed without a join would also end the whole program.
        client.join();
        return a;
    };
    // The refusal for a word that has no door for the way the caller came in. The list in it names
    // the program's own words, so the added row does not appear even though its doors let a send
    // token in.
    const std::string keyless = "without a key, only send, send-tail, find-bar, tab, command, "
                                "arrange, play and media are allowed";
    const struct {
        // The line that opens the connection and says who is calling: a key, a token, or a name
        // that wants to ask the person. The words follow it separately.
        std::string first;
        Words words;
        bool ok;
        std::string answer;
    } cases[] = {
        {"key " + typer, {"zz-echo", one, "hi"}, true, "echo hi in split " + one},
        {"key " + reader, {"zz-echo", one, "hi"}, false, "this key has no \"type\" scope"},
        {"token " + send_token, {"zz-echo", one, "hi"}, true, "echo hi in split " + one},
        {"token " + ctl::split_token(send_token, one),
         {"zz-echo", one, "hi"},
         true,
         "echo hi in split " + one},
        {"token " + send_token, {"zz-echo"}, false, keyless},
        {"token ks_" + std::string(48, 'b'),
         {"zz-echo", one, "hi"},
         false,
         "that send token is not this KivoTerm's"},
        {"ask a script", {"zz-echo", one, "hi"}, false, keyless},
        {"token " + send_token, {"screen", one}, false, keyless},
    };
    // Reading the rows: the typer key passes and the reader key lacks the scope; both tokens pass
    // because the row names both doors. The word alone is refused, since its doors want more words
    // after it. An unknown token has a refusal of its own, and "ask" and "screen" fail because no
    // door was named for them.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first + " " + ctl::words_line(c.words));
        ctl::Port_Answer a = ask(c.first, c.words);
        EXPECT_EQ(a.ok, c.ok);
        EXPECT_TRUE(a.text.starts_with(c.answer)) << a.text;
    }
    // The server is stopped before the log is read, so no call is still being served while the
    // lines are checked.
    ctl::server_stop(s);
    // At most 64 KiB are read. A log that cannot be read becomes empty text, so the searches below
    // fail with an ordinary message and nothing throws.
    std::string log = base::read_file(s.hooks.audit_path, 1 << 16).value_or("");
    // The text itself is not logged: the row's Text form writes its length, and "hi" is 2 bytes.
    // The split's number stays readable.
    EXPECT_NE(log.find("\ttyper\tzz-echo " + one + " (2 bytes)\tok\n"), std::string::npos) << log;
    // A call refused for its scope is logged too, under the name of the key that made it.
    EXPECT_NE(log.find("\treader\tzz-echo " + one + " (2 bytes)\trefused or failed\n"),
              std::string::npos)
        << log;
    // A caller with a token has no key name, so the log gives it as "(split)". The Commands test
    // uses the same name to act as such a caller.
    EXPECT_NE(log.find("\t(split)\tzz-echo " + one + " (2 bytes)\tok\n"), std::string::npos) << log;
}

// The calendar card's state read, opened and closed through the port, with the status line's
// next-item words; the notepad sync's state, and its asks refused until it has started.
TEST(Ctl_Exec, CalendarAndNotepadCloud) {
    // Two places hold calendar rows here: the card's state, from which the listing is made, and
    // the windows' own calendar, from which the status line's words come. Both are filled by hand,
    // so no account and no network are needed.
    kivo_test::One_Window o;
    app::Calendar_State& c = app::calendar_state(o.app);
    // Nanoseconds cut down to whole seconds, the unit of the start and end times in the rows.
    const int64_t now = base::wall_ns() / base::ns_per_s;
    {
        // The lock is held for the filling alone. The block ends before the first request, so a
        // command that wants the same lock is not kept waiting by the thread it runs on.
        std::lock_guard<std::mutex> l(c.lock);
        c.rows.push_back({.heading = "Today"});
        // The tab inside the title is there on purpose. The listing parts its fields with tabs, so
        // a title must come out with a blank in its place, or "Stand" and "up" would read as two
        // fields.
        c.rows.push_back({.title = "Stand\tup", .start_utc = now + 600, .end_utc = now + 1200});
        // The field and the confirmation are left in use, so the first plain reading shows them as
        // true and the --open after it can be seen to clear them.
        c.field_open = true;
        c.field_text = "lunch at 1";
        c.delete_armed = true;
    }
    {
        // The second set of rows has a lock of its own. Its event starts 600 seconds from now,
        // which is where "in 10 min" in the expected text comes from.
        std::lock_guard<std::mutex> l(o.app.wins.calendar.lock);
        o.app.wins.calendar.rows = {{0, 0, "Today", true}, {now + 600, now + 1200, "Stand up"}};
    }
    const std::string event =
        "event\t" + std::to_string(now + 600) + "\t" + std::to_string(now + 1200) + "\tStand up\n";
    const std::string rows = "day\tToday\n" + event + "chip Stand up in 10 min";
    const std::string not_started = "the notepad sync has not started";
    const std::string usage = "notepad-cloud [state | take | build]";
    // The calendar rows run in order and each starts from the state the last one left. With both
    // switches in one request the later one decides: "--close --open" ends open and "--open
    // --close" ends closed. A word that is neither, such as "later", changes nothing and still
    // answers with the state.
    const struct {
        Words words;
        bool ok;
        std::string answer;
    } cases[] = {
        {{"calendar"},
         true,
         "open false\nrows 2\nselected -1\nfield true\nfield-text lunch at 1\nediting "
         "false\ndelete-armed true\nstatus \n" +
             rows},
        // Opening starts the field and the confirmation over, as a press on the button does.
        {{"calendar", "--open"},
         true,
         "open true\nrows 2\nselected -1\nfield false\nfield-text \nediting false\n"
         "delete-armed false\nstatus \n" +
             rows},
        {{"calendar", "--open"}, true, "open true\n"},
        {{"calendar", "--close", "--open"}, true, "open true\n"},
        {{"calendar", "--open", "--close"}, true, "open false\n"},
        {{"calendar", "later"}, true, "open false\n"},
        {{"calendar", "--close"}, true, "open false\n"},
        // The notepad sync before it has started.
        {{"notepad-cloud"}, true, "enabled true\nstarted false\nround false\nrounds 0\n"},
        {{"notepad-cloud", "state"}, true, "enabled true\nstarted false\n"},
        {{"notepad-cloud", "take"}, false, not_started},
        {{"notepad-cloud", "build"}, false, not_started},
        {{"notepad-cloud", "build", "now"}, false, usage},
        {{"notepad-cloud", "send"}, false, usage},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(ctl::words_line(k.words));
        ctl::Answer a = run(o, k.words);
        EXPECT_EQ(a.ok, k.ok);
        // The first two rows give the whole state up to the status line's words; the later ones
        // stop after "open ..." because the opening and closing is all they are about.
        EXPECT_TRUE(a.text.starts_with(k.answer)) << a.text;
    }

    // Started over a notes folder: build makes the document of what the folder holds now, take
    // asks for a round (which looks at the folder again before it begins), and nothing is asked
    // with the sync off.
    kivo_test::Temp_Dir dir;
    // The same state object the command reads, reached directly so that the sync can be started
    // over a scratch folder.
    app::Cloud_State& cs = app::cloud_state(o.app);
    notecloud::nc_begin(cs.notes, &cs.account, dir.path, dir.path);
    // Written after nc_begin, so a document that holds this note shows that build reads the folder
    // when asked and does not give back what was there at the start.
    ASSERT_TRUE(base::write_file_atomic(dir.path + "/plan.md", "buy milk", 0600));
    ctl::Answer built = run(o, {"notepad-cloud", "build"});
    EXPECT_TRUE(built.ok);
    // The note's title is its file's name without ".md", and its text is the file's content.
    EXPECT_NE(built.text.find("\"plan\""), std::string::npos) << built.text;
    EXPECT_NE(built.text.find("\"buy milk\""), std::string::npos) << built.text;
    EXPECT_EQ(run(o, {"notepad-cloud", "take"}).text, "a round begins");
    // take does not read the folder itself. It leaves this flag set, and the folder is looked at
    // when the round comes to begin.
    EXPECT_TRUE(cs.notes.file.changed);
    EXPECT_TRUE(run(o, {"notepad-cloud"}).text.starts_with("enabled true\nstarted true\n"));
    // Written straight into the settings. The answers change at once, while "started" stays true:
    // switching the sync off refuses new rounds but does not undo the start.
    o.app.settings.vars.notepad_cloud = false;
    EXPECT_EQ(run(o, {"notepad-cloud", "take"}).text, "notepad_cloud is off");
    EXPECT_TRUE(run(o, {"notepad-cloud"}).text.starts_with("enabled false\nstarted true\n"));
}

// The scenes held at a time through the port draw and report that moment until let go.
TEST(Ctl_Exec, SceneHold) {
    // No frame is drawn in this test, so no clock moves by itself. Every time the scene reports
    // comes from the hold, which is what makes the exact places and percentages below repeatable.
    kivo_test::One_Window o;
    app::Setting_Vars& v = o.app.settings.vars;
    v.scene = app::Scene::Planetarium;
    v.scene_camera = app::Scene_Camera::Tour;
    // The stay decides what the held times below mean. At 10 s the camera is still at the first
    // body; 170 s is 20 s past the stay of 150 and reads as half of the way; 190.25 s is just past
    // the arrival at the next one.
    v.scene_stay = 150;
    const struct {
        const char* at;
        // The time is given with one decimal. 190.25 is held exactly by a double and lies halfway
        // between two such values; it reads 190.2 and not 190.3.
        const char* held;
        const char* where; // the camera line's start
    } cases[] = {
        {"10", "held at 10.0 s", "camera at Earth, settled"},
        {"170", "held at 170.0 s", "camera travelling from Earth to Moon (50 %), settled"},
        {"190.25", "held at 190.2 s", "camera at Moon, settled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at);
        EXPECT_EQ(run(o, {"scene", "at", c.at}).text, c.held);
        // A separate request without "at" reads the state back, so the hold has to outlast the
        // request that set it.
        const std::string text = run(o, {"scene"}).text;
        EXPECT_NE(text.find(c.where), std::string::npos) << text;
    }
    // The scene is changed without letting go of the hold first; a new "scene at" simply replaces
    // the held time with 600.
    v.scene = app::Scene::Black_Hole;
    run(o, {"scene", "at", "600"});
    EXPECT_NE(run(o, {"scene"}).text.find("horizon radii out, 600 s in\n"), std::string::npos);
    // The hold outlives the scene being switched off and on.
    v.scene = app::Scene::None;
    // The setting is written directly here, so the switch has to be reported by hand for the scene
    // code to act on it, once for off and once for on.
    app::scene_switched(o.app);
    v.scene = app::Scene::Black_Hole;
    app::scene_switched(o.app);
    EXPECT_NE(run(o, {"scene"}).text.find(", 600 s in\n"), std::string::npos);
    // Letting go brings back the scene's own clock. That clock is still at 0, so the report falls
    // from 600 to 0 instead of going on from the held time.
    EXPECT_EQ(run(o, {"scene", "at", "off"}).text, "running");
    EXPECT_NE(run(o, {"scene"}).text.find(", 0 s in\n"), std::string::npos)
        << "the clock has not started: no frame was drawn";
}

// One window goes through making, listing, choosing, dividing and closing, and each step builds on
// the tabs the steps before it left. The numbers are taken from the objects themselves, so the
// test does not depend on which number the first tab or split gets.
TEST(Ctl_Exec, TabsAndSplits) {
    kivo_test::One_Window o;
    app::Tab* first = o.w->current_tab;
    std::string t1 = "t" + std::to_string(first->id);
    ctl::Answer a = run(o, {"tab", "new", "--title", "Build logs", "--colour", "Cherry", "--pin"});
    ASSERT_TRUE(a.ok) << a.text;
    app::Tab* made = o.w->current_tab;
    // A new tab answers with its number behind a t, the form in which later requests name it. A
    // tab not made in the background is also the current one, so it can be read from the window.
    EXPECT_EQ(a.text, "t" + std::to_string(made->id));
    EXPECT_EQ(made->name, "Build logs");
    // "Cherry" is the colour's name for people, and the tag behind it is Red. The list further
    // down says "red", and TabChanges shows that either word is taken.
    EXPECT_EQ(made->tag, app::Tag::Red);
    EXPECT_TRUE(made->pinned);
    // A tab in the background goes right after the current one.
    a = run(o, {"tab", "new", "--background", "--json"});
    EXPECT_EQ(o.w->current_tab, made);
    // The background tab is expected at index 1, so the size is settled before that index is read.
    ASSERT_EQ(o.w->tabs.size(), 3u);
    // In JSON the window is a bare number, while the tab is a string with its t.
    EXPECT_EQ(a.text, "{\"window\":" + std::to_string(o.w->id) + ",\"tab\":\"t" +
                          std::to_string(o.w->tabs[1]->id) + "\"}");
    // The list, in strip order: the pinned tab first.
    std::vector<std::string> lines = kivo_test::lines_of(run(o, {"tab", "list"}).text);
    ASSERT_EQ(lines.size(), 3u);
    // The star behind the number marks the current tab, and the place in the strip follows it,
    // counted from 1.
    EXPECT_EQ(lines[0], "t" + std::to_string(made->id) + "*\t1\tBuild logs\t1\tpinned\tred\t-");
    // The first tab is third now: the new pinned tab went to the front, and the background tab was
    // put between them.
    EXPECT_TRUE(lines[2].starts_with(t1 + "\t3\t")) << lines[2];
    // A number without a t is a place in the strip and not a tab's number. Place 3 is the first
    // tab, and the answer gives its real name.
    EXPECT_EQ(run(o, {"tab", "select", "3"}).text, t1);
    EXPECT_EQ(o.w->current_tab, first);
    EXPECT_EQ(run(o, {"tab", "next"}).text, "t" + std::to_string(made->id)); // wraps

    // A request naming a tab of a window runs in that window; --window picks one outright.
    EXPECT_EQ(app::request_window(o.app, {"tab", "select", t1}), o.w);
    // A window can be named with or without its w. Words that name none, such as "w" without
    // digits, "0" or a number past the last window, give null and do not fall back on the window
    // in use.
    EXPECT_EQ(app::window_by_word(o.app, "w" + std::to_string(o.w->id)), o.w);
    EXPECT_EQ(app::window_by_word(o.app, "1"), o.w);
    for (const char* none : {"w", "wx", "w99", "0", "2"})
        EXPECT_EQ(app::window_by_word(o.app, none), nullptr) << none;

    // Splits: divided, focused, closed.
    run(o, {"tab", "select", t1});
    // Read again after the tab was chosen, because the focused split belongs to the current tab
    // and that has changed several times.
    std::string one = std::to_string(o.w->focused->id);
    // "down" divides one above the other; any other word, or none, side by side.
    const struct {
        ctl::Words words;
        arrange::Split kind;
    } divisions[] = {
        {{"split", one, "right"}, arrange::Split::Right},
        {{"split", one, "left"}, arrange::Split::Right},
        {{"split", one}, arrange::Split::Right},
        {{"split", one, "down"}, arrange::Split::Down},
    };
    for (const auto& d : divisions) {
        SCOPED_TRACE(d.words.size() > 2 ? d.words[2] : "(none)");
        // The answer is kept in a on purpose: after the loop it still holds the number of the last
        // split made, which the close further down needs.
        a = run(o, d.words);
        ASSERT_TRUE(a.ok) << a.text;
        // The new split takes the focus, so its number can be checked against the window.
        EXPECT_EQ(a.text, std::to_string(o.w->focused->id));
        const arrange::Layout_Node* made = arrange::find_leaf(o.w->root, o.w->focused);
        // A split that fills its tab alone has no parent in the layout. After a division the new
        // split must have one, and that parent says which way the two lie.
        ASSERT_TRUE(made && made->parent);
        EXPECT_EQ(made->parent->kind, d.kind);
        // The splits made side by side are closed again, so each row divides a split that has its
        // tab to itself. The last row, "down", is left open and gives the focus and listing checks
        // below a second split.
        if (d.kind == arrange::Split::Right) {
            EXPECT_EQ(run(o, {"close", a.text}).text, "closed");
        }
    }
    // The division moved the focus to the new split, so this request has something to change.
    EXPECT_EQ(run(o, {"focus", one}).text, "focused");
    EXPECT_EQ(std::to_string(o.w->focused->id), one);
    std::vector<std::string> rows = kivo_test::lines_of(run(o, {"splits"}).text);
    // The list covers the splits of the whole program and not just the current tab's: one line for
    // each pane that exists.
    EXPECT_EQ(rows.size(), o.app.wins.panes.size());
    EXPECT_EQ(run(o, {"close", a.text}).text, "closed");
    // A closed split's number finds nothing any more, so a script that kept it is told so instead
    // of reaching another split.
    EXPECT_EQ(app::split_by_word(o.app, a.text), nullptr);
    EXPECT_EQ(run(o, {"tab", "close", t1, "--force"}).text, "closed");
    EXPECT_EQ(o.w->tabs.size(), 2u);
}

// Each output is drawn on a real terminal and the screen is read back. Blanks at a line's end and
// empty lines below the last text are dropped, empty lines above text stay, and each line kept
// ends in a line break, so a screen with nothing but blanks gives empty text.
TEST(Ctl_Exec, ScreenText) {
    const struct {
        const char* output;
        const char* text;
    } cases[] = {
        {"", ""},
        {"   \r\n  ", ""},
        {"hello   \r\nworld", "hello\nworld\n"},
        {"\r\n\r\nthird", "\n\nthird\n"},
        {"wide \xE4\xB8\xAD|", "wide \xE4\xB8\xAD|\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        term::Terminal t;
        // A new terminal of 20 columns and 5 rows for each case, so nothing from one output is
        // left on the next screen.
        ASSERT_TRUE(term::terminal_init(t, 20, 5, 10));
        // The line breaks in the outputs are "\r\n" because the bytes go straight to the terminal:
        // a line feed alone moves down without going back to the first column.
        term::parse_bytes(t, c.output);
        // The rows are laid out one behind another, row r starting at cell r * 20, which is the
        // form screen_text reads with its counts of rows and columns.
        std::vector<term::Cell> cells(20 * 5);
        for (int64_t r = 0; r < 5; ++r) term::row_expand(t.screen->rows[r], &cells[r * 20], 20);
        // The last case holds a character that takes two cells. It must come out once, with no
        // blank for its second cell, so the bar follows it directly.
        EXPECT_EQ(app::screen_text(cells.data(), 5, 20, t.graphemes), c.text);
        term::terminal_destroy(t);
    }
}

} // namespace

namespace {

// The rows change the strip one after another, so their order is part of the test. Pinning the
// second tab puts it first and the first tab second; from there "--to 1" stops at 2, "right" gives
// 3, "left" gives 2, and a second "left" stays at 2.
TEST(Ctl_Exec, TabChanges) {
    kivo_test::One_Window o;
    app::Tab* first = o.w->current_tab;
    const std::string t1 = "t" + std::to_string(first->id);
    // Both new tabs go right behind the current one, so the later one stands at place 2 and the
    // earlier one is pushed to place 3.
    ASSERT_TRUE(run(o, {"tab", "new", "--background"}).ok);
    ASSERT_TRUE(run(o, {"tab", "new", "--background"}).ok);
    ASSERT_EQ(o.w->tabs.size(), 3u);
    // Fixed as a number now, because the places change below while t2 has to go on meaning the
    // same tab.
    const std::string t2 = "t" + std::to_string(o.w->tabs[1]->id);
    const struct {
        ctl::Words words;
        bool ok;
        std::string answer;
    } cases[] = {
        {{"tab", "rename", "2", "Build"}, true, t2},
        {{"tab", "rename", "Logs", "here"}, true, t1}, // no tab "Logs": the default tab
        {{"tab", "rename"}, false, "tab rename TAB TITLE (an empty title goes back"},
        {{"tab", "colour", "red"}, true, "Cherry"},
        {{"tab", "colour", t2, "RED"}, true, "Cherry"},
        {{"tab", "colour", t2, "Sky"}, true, "Sky"},
        {{"tab", "colour", "mauve"}, false, "no colour \"mauve\""},
        {{"tab", "pin", t2}, true, "pinned"},
        {{"tab", "move", t1, "--to", "1"}, true, "2"}, // unpinned tabs stay after pinned ones
        {{"tab", "move", t1, "--to", "0"}, false, "move TAB --to N (from 1)"},
        {{"tab", "move", t1}, false, "move TAB --to N | left | right"},
        // Without a TAB the default tab moves; the pinned tab keeps the first place.
        {{"tab", "move", "right"}, true, "3"},
        {{"tab", "move", "left"}, true, "2"},
        {{"tab", "move", "left"}, true, "2"},
        {{"tab", "pin", t2, "--off"}, true, "unpinned"},
        {{"tab", "select", "t999"}, false, "no tab t999"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words[1] + " " + (c.words.size() > 2 ? c.words[2] : ""));
        ctl::Answer a = run(o, c.words);
        EXPECT_EQ(a.ok, c.ok);
        EXPECT_TRUE(a.text.starts_with(c.answer)) << a.text;
    }
    // The rename by place 2 reached this tab, which went to the front when it was pinned. Taking
    // the pin off later did not move it back.
    EXPECT_EQ(o.w->tabs[0]->name, "Build");
    // The first word named no tab, so it became part of the title for the default tab, and the
    // words were joined with a blank.
    EXPECT_EQ(first->name, "Logs here");
    // The window's title, which names its current tab.
    ctl::Answer title = run(o, {"tab", "title"});
    EXPECT_TRUE(title.ok);
    EXPECT_TRUE(title.text.starts_with("Logs here")) << title.text;
    // The tag shows which tab a request without a TAB meant: the current one, which is still the
    // first.
    EXPECT_EQ(first->tag, app::Tag::Red);
    // This tab was coloured twice, and the later colour holds: "Sky" is the name for the Blue tag.
    EXPECT_EQ(o.w->tabs[0]->tag, app::Tag::Blue);
    ctl::Answer dup = run(o, {"tab", "duplicate", t1});
    ASSERT_TRUE(dup.ok);
    EXPECT_EQ(o.w->tabs.size(), 4u);
}

// Key mode turned on for a split of a tab in the background shows that tab with the split
// focused, so the keys typed next reach the split's key mode.
TEST(Ctl_Exec, KeyModeOnShowsTheSplitsTab) {
    kivo_test::One_Window o;
    app::Tab* first = o.w->current_tab;
    // Taken before the new tab is made, since the focus moves to the new tab's split and this one
    // goes to the background.
    app::Pane* split = o.w->focused;
    ASSERT_TRUE(run(o, {"tab", "new"}).ok);
    // Checks that the split's tab is really hidden. Otherwise the check for the current tab after
    // the request would pass without anything having been shown.
    ASSERT_NE(o.w->current_tab, first);
    const std::string word = std::to_string(split->id);
    ctl::Answer a = run(o, {"key-mode", word, "--on"});
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_TRUE(a.text.starts_with("on true\n")) << a.text;
    EXPECT_EQ(o.w->current_tab, first);
    EXPECT_EQ(o.w->focused, split);
    run(o, {"key-mode", word, "--off"});
}

// The alarm of each split in the tab list: "off", "set" while a kind is armed, "firing" while it
// rings; a tab whose split rings has the alarm mark, before its done mark. A split's agent is
// named with its model, and the tab of an agent at work has the agent mark, unless an alarm
// rings there.
TEST(Ctl_Exec, TabListMarks) {
    kivo_test::One_Window o;
    ASSERT_TRUE(run(o, {"tab", "new", "--background"}).ok);
    ASSERT_EQ(o.w->tabs.size(), 2u);
    app::Tab* hidden = o.w->tabs[1];
    // Set by hand and left in place for all the rows, so the done mark has to appear each time
    // behind whatever comes before it.
    hidden->mark = app::Tab_Mark::Done_Ok;
    std::vector<app::Pane*> panes = app::panes_of(o.app, hidden);
    ASSERT_EQ(panes.size(), 1u);
    app::Pane& p = *panes[0];
    // The split's own record in the executor's state, kept as a reference so each row can set it
    // anew. The requests below read the same record.
    app::Split_Ctl& sc = app::split_ctl(o.app.ctl.splits, p.id);
    const struct {
        // One bit for each kind of alarm. That a kind is armed and that the alarm rings are
        // separate facts: bits without ringing read "set", and with ringing "firing".
        uint8_t kinds;
        bool ringing, agent;
        // What to expect in three places: the split's alarm word in the JSON, the tab's two flags
        // in the JSON, and the last column of the plain list.
        const char *split, *marks, *listed;
    } cases[] = {
        {0, false, false, "off", "\"agent_working\":false,\"alarm\":false", "done-ok"},
        {1u << 1, false, false, "set", "\"agent_working\":false,\"alarm\":false", "done-ok"},
        {1u << 1 | 1u << 2, true, false, "firing", "\"agent_working\":false,\"alarm\":true",
         "alarm,done-ok"},
        {0, false, true, "off", "\"agent_working\":true,\"alarm\":false", "agent,done-ok"},
        {1u << 1 | 1u << 2, true, true, "firing", "\"agent_working\":false,\"alarm\":true",
         "alarm,done-ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.split << c.agent);
        p.alarm_kinds = c.kinds;
        p.alarm_run.ringing = c.ringing;
        sc.agent = c.agent ? termagent::Agent::Test : termagent::Agent::None;
        // An agent counts as at work when its output moved a short time ago. The present time
        // makes it so, and 0 means that no output has been seen.
        sc.output_moved_ns = c.agent ? base::monotonic_ns() : 0;
        sc.screen_model = c.agent ? "test-model-1" : "";
        std::string json = run(o, {"tab", "list", "--json"}).text;
        // Finds where this split's entry begins. The searches below start from there, so they
        // cannot be met by the other tab's split, which comes earlier in the list.
        size_t at = json.find(base::str_printf("{\"id\":%lld,", (long long)p.id));
        ASSERT_NE(at, std::string::npos) << json;
        // The expected model name is made with the same function the program uses, so this test
        // checks that the name is shown and leaves its wording to that function.
        const std::string agent = c.agent ? ",\"agent\":\"fakellm\",\"model\":\"" +
                                                termagent::model_pretty("test-model-1") + "\""
                                          : ",\"agent\":\"\",\"model\":\"\"";
        EXPECT_NE(json.find(agent + ",\"alarm\":\"" + c.split + "\",\"running\"", at),
                  std::string::npos)
            << json;
        // In the last row the agent is at work and the alarm rings, yet agent_working is false:
        // the ringing alarm takes the place of the agent's mark and is not shown next to it.
        EXPECT_NE(json.find(c.marks, at), std::string::npos) << json;
        std::vector<std::string> lines = kivo_test::lines_of(run(o, {"tab", "list"}).text);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_TRUE(lines[1].ends_with(std::string("\t") + c.listed)) << lines[1];
        // The first tab has no marks, which the list shows as "-". It also proves that the state
        // set on the hidden tab's split does not leak to another tab.
        EXPECT_TRUE(lines[0].ends_with("\t-")) << lines[0];
    }
    sc.agent = termagent::Agent::None;
}

// Three tabs of the first window are spread over three windows. The first move leaves t2 and t3
// behind, the move to "new" takes t2, and so w1 has one tab and cannot be arranged while w2 has
// two and can.
TEST(Ctl_Exec, TabsBetweenWindowsAndArranged) {
    kivo_test::One_Window o;
    ASSERT_TRUE(run(o, {"tab", "new", "--background"}).ok);
    ASSERT_TRUE(run(o, {"tab", "new", "--background"}).ok);
    auto word = [](const app::Tab* t) { return "t" + std::to_string(t->id); };
    const std::string w1 = "w" + std::to_string(o.w->id);
    const std::string t1 = word(o.w->tabs[0]), t2 = word(o.w->tabs[1]), t3 = word(o.w->tabs[2]);
    app::Win_New args;
    app::Window* two = nullptr;
    // win_new answers with empty text when it worked and otherwise says why not; the new window
    // comes back through the last argument.
    ASSERT_EQ(app::win_new(o.app, args, &two), "");
    // Requests that name no window run in the focused one, so the first window is set as that
    // before the rows begin.
    o.app.wins.focused = o.w;
    // The third window does not exist yet. Its number is foretold as the one after the second's,
    // which holds as long as no other window is made in between.
    const std::string w2 = "w" + std::to_string(two->id), w3 = "w" + std::to_string(two->id + 1);
    const struct {
        ctl::Words words;
        bool ok;
        std::string answer;
    } cases[] = {
        {{"tab", "move", t1, "--to-window", "w99"},
         false,
         "No window named w99. List the windows with kivoterm ctl window list."},
        {{"tab", "move", t1, "--to-window", w2, "--at", "0"},
         false,
         "move TAB --to-window WINDOW|new --at N (from 1)"},
        {{"tab", "move", t1, "--to-window", w2, "--json"},
         true,
         "{\"window\":\"" + w2 + "\",\"tab\":\"" + t1 + "\",\"index\":2}"},
        {{"tab", "move", t3, "--to-window", w1, "--at", "1"}, true, w1}, // its own window
        {{"tab", "move", t2, "--to-window", "new", "--window", w1}, true, w3},
        {{"tab", "move", t2, "--to-window", "new", "--window", w3}, true, w3}, // its only tab
        {{"tab", "arrange", "--window", w1},
         false,
         "This window has only one tab, so there is nothing to arrange."},
        {{"tab", "arrange", "--window", w2}, true, "2 splits in "},
        {{"tab", "arrange", "--undo"}, true, "put back"},
        {{"tab", "arrange", "--undo"}, false, "nothing to put back"},
    };
    // Two rows look like moves but change little: t3 goes to the window it is already in, where
    // just its place changes, and t2 is sent to "new" when it is its window's only tab, so it
    // stays in w3 and no fourth window is made. The arrangement is undone once; a second undo has
    // nothing left.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words[1] + " " + (c.words.size() > 3 ? c.words[3] : ""));
        ctl::Answer a = run(o, c.words);
        EXPECT_EQ(a.ok, c.ok);
        EXPECT_TRUE(a.text.starts_with(c.answer)) << a.text;
    }
    EXPECT_EQ(o.w->tabs.size(), 1u);
    EXPECT_EQ(word(o.w->tabs[0]), t3);
    EXPECT_EQ(two->tabs.size(), 2u);
    // The first window, the second one and the one made for t2.
    EXPECT_EQ(o.app.wins.windows.size(), 3u);
}

TEST(Ctl_Exec, WindowsAndSettings) {
    kivo_test::One_Window o;
    const std::string w1 = "w" + std::to_string(o.w->id);
    // The star marks the window in use, as it marks the current tab in the tab list.
    EXPECT_TRUE(run(o, {"window", "list"}).text.starts_with(w1 + "*\t1\t"));
    // A window is listed by its name: its current tab's name, else its program's title, else
    // "KivoTerm" (the tab's own automatic title is not the window's).
    static term::Snapshot shown;
    // Gives every split the same screen, whose title the rows below set. The snapshot is static
    // because the hook has no capture to reach it by.
    o.app.wins.view.snapshot = [](app::App&, const app::Pane&) -> const term::Snapshot* {
        return &shown;
    };
    const struct {
        const char *name, *program, *want;
    } names[] = {{"", "", "KivoTerm"},
                 {"", "make: building", "make: building"},
                 {"Build box", "make: building", "Build box"}};
    for (const auto& c : names) {
        SCOPED_TRACE(c.want);
        // The name is set in each row, and an empty one clears it. With both given, the tab's name
        // wins over the program's title.
        tab_set_name(o.app, o.w->current_tab, c.name);
        shown.title = c.program;
        const std::string want = c.want;
        EXPECT_TRUE(run(o, {"window", "list"}).text.starts_with(w1 + "*\t1\t" + want + "\t1 tabs"));
        EXPECT_NE(run(o, {"window", "list", "--json"}).text.find("\"title\":\"" + want + "\","),
                  std::string::npos);
    }
    // Taken out again, so the rest of the test runs without the made-up screen.
    o.app.wins.view.snapshot = nullptr;
    EXPECT_EQ(run(o, {"window", "focus", "w99"}).text,
              "No window named w99. List the windows with kivoterm ctl window list.");
    EXPECT_EQ(run(o, {"window", "focus", w1}).text, "focused");
    // A size too small is answered with the usage line and not rounded up to one that fits;
    // 800x600 after it is taken.
    EXPECT_TRUE(run(o, {"window", "size", "100x100"}).text.starts_with("window list"));
    EXPECT_EQ(run(o, {"window", "size", "800x600"}).text, "ok");
    EXPECT_FALSE(run(o, {"window"}).ok);

    // The rows follow one setting through its life: padding starts at 8, two refused values leave
    // it there, 5 is kept and read back through "config get", and reset returns it to 8. The two
    // ways of naming a setting, "get" and "config get", read the same value.
    const struct {
        ctl::Words words;
        bool ok;
        std::string answer;
    } cases[] = {
        {{"get", "padding"}, true, "8"},
        {{"get", "padding", "x"}, false, "get KEY"},
        // A refused value: the setting's description says what it takes.
        {{"set", "padding", "x"}, false, "padding does not take \"x\" (padding ("},
        {{"set", "padding", "33"}, false, "padding does not take \"33\" (padding ("},
        {{"set", "cursor", "round"}, false, "cursor does not take \"round\" (cursor ("},
        {{"set", "padding", "5"}, true, "padding=5"},
        {{"config", "get", "padding"}, true, "5"},
        {{"config", "get"}, false, "config get KEY"},
        {{"config", "reset", "padding"}, true, "padding=8"},
        {{"config", "get", "nope"}, false, "no setting \"nope\""},
        {{"config", "set", "window_outline_width", "2"},
         false,
         "window_outline_width is read-only now: it is an alias for border_width."},
        {{"config", "frob"}, false, "no config command \"frob\""},
        {{"config"}, false, "config list | get KEY"},
        // A setting that needs the person is only asked about.
        {{"set", "ai_control", "on"}, true, "asked the person in KivoTerm's window"},
        {{"get", "ai_control"}, true, "off"},
        {{"clipboard"}, false, "the clipboard is only shared in a test run"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words[0] + " " + (c.words.size() > 1 ? c.words[1] : ""));
        ctl::Answer a = run(o, c.words);
        EXPECT_EQ(a.ok, c.ok);
        EXPECT_TRUE(a.text.starts_with(c.answer)) << a.text;
    }
    // The request to turn ai_control on was answered with ok, which means no more than that the
    // question was put. The question is still on show and the setting is still off, so a script
    // must not read ok as "done".
    EXPECT_TRUE(app::confirm_shown(o.app.settings));
    EXPECT_FALSE(o.app.settings.vars.ai_control);

    // options: a line a setting, the value as it stands now; --json the settings' list.
    ASSERT_TRUE(run(o, {"set", "padding", "5"}).ok);
    ctl::Answer listed = run(o, {"options"});
    ASSERT_TRUE(listed.ok);
    EXPECT_NE(listed.text.find("\npadding\t"), std::string::npos) << listed.text.substr(0, 400);
    // The line break in front ties the match to the start of a line, so a setting whose name
    // merely ends in "padding" is not taken for it.
    size_t at = listed.text.find("\npadding\t");
    // Cuts out the one line: from behind the line break that was matched, up to the next one. The
    // values checked below are then this setting's and not those of a later line.
    std::string row = listed.text.substr(at + 1, listed.text.find('\n', at + 1) - at - 1);
    EXPECT_NE(row.find("\tdefault 8\tvalue 5\t"), std::string::npos) << row;
    ctl::Answer json = run(o, {"options", "--json"});
    EXPECT_TRUE(json.ok && json.text.starts_with("{\"schema\":1,\"settings\":[")) << json.text;
}

// With two windows: a word on the focused window runs there even where its second word reads
// as another window's split (a file name, a key or a value that is a number), and only
// --window or --split moves it; a word on a split runs in that split's window, and tab in the
// window of the tab a later word names.
TEST(Ctl_Exec, TheWindowARequestRunsIn) {
    kivo_test::One_Window o;
    app::Win_New args;
    app::Window* two = nullptr;
    ASSERT_EQ(app::win_new(o.app, args, &two), "");
    ASSERT_TRUE(two && two->focused);
    // The second window must not be the focused one, or both kinds of row would expect the same
    // window and prove nothing.
    o.app.wins.focused = o.w;
    const std::string theirs = std::to_string(two->focused->id);
    // The numbers of splits are shared by all windows, so a number alone is enough to say which
    // window is meant.
    ASSERT_NE(o.w->focused->id, two->focused->id);
    const std::string their_tab = "t" + std::to_string(two->tabs[0]->id);
    const std::string their_window = "w" + std::to_string(two->id);
    const struct {
        Words words;
        bool focused; // else the second window's
    } cases[] = {
        {{"palette-state", theirs}, true},
        {{"gpu", theirs}, true},
        {{"panel", "open", theirs}, true},
        {{"notifications", theirs}, true},
        {{"report", theirs}, true},
        {{"zoom-glide", theirs}, true},
        {{"chord", theirs}, true},
        {{"clipboard", theirs}, true},
        {{"shot", theirs}, true},
        {{"run", theirs}, true},
        {{"window", theirs}, true},
        {{"jobs", theirs}, true},
        {{"send-ask", theirs, "allow"}, true},
        {{"rules", theirs}, true},
        {{"trigger", theirs}, true},
        {{"options", theirs}, true},
        {{"get", theirs}, true},
        {{"set", theirs, "1"}, true},
        {{"config", theirs}, true},
        {{"version", theirs}, true},
        {{"send", theirs}, true},
        {{"shot", theirs, "--window", their_window}, false},
        {{"gpu", "--split", theirs}, false},
        {{"screen", theirs}, false},
        {{"type", theirs, "x"}, false},
        {{"menu", theirs}, false},
        {{"tab", "close", their_tab}, false},
        {{"tab", "list"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words[0] + " " + c.words[1]);
        // Only the choice of the window is asked for and nothing is carried out. That is why words
        // such as "set", "shot" and "run" can stand here with arguments that make no sense for
        // them.
        EXPECT_EQ(app::request_window(o.app, c.words), c.focused ? o.w : two);
    }
}

TEST(Ctl_Exec, KeyNames) {
    using term::Key;
    const struct {
        const char* word;
        Key key;
        // Stands for something only when the key is Char; for a named key the 0 is not compared.
        int32_t ch;
        // The modifiers are bits: shift is 1, alt is 2 and ctrl is 4. Ctrl+Shift is then 4 + 1 = 5
        // and alt+shift is 2 + 1 = 3.
        uint8_t mods;
    } cases[] = {
        {"enter", Key::Enter, 0, 0},
        {"Return", Key::Enter, 0, 0},
        {"ctrl+c", Key::Char, 'c', 4},
        {"Ctrl+Shift+F13", Key::F13, 0, 5},
        {"alt+shift+x", Key::Char, 'x', 3},
        {"A", Key::Char, 'a', 0},
        {"space", Key::Char, ' ', 0},
        {"pgdn", Key::Page_Down, 0, 0},
        {"del", Key::Delete, 0, 0},
        {"f20", Key::F20, 0, 0},
        {"alt++", Key::Char, '+', 2},
        // One character of several bytes is that character.
        {"\xc3\xa9", Key::Char, 0xe9, 0},
        {"alt+\xe2\x82\xac", Key::Char, 0x20ac, 2},
    };
    // Names are read without regard to case, and a single capital becomes its small letter without
    // adding shift, so "A" is a with no modifier. In "alt++" the first plus parts the words and
    // the second is the key.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        auto k = app::key_of_name(c.word);
        // The value is read on the next lines, so a name that was not understood has to stop the
        // test here.
        ASSERT_TRUE(k.has_value());
        // The two characters of several bytes show that the value is the decoded character and not
        // a byte: c3 a9 is U+00E9, and e2 82 ac is U+20AC.
        EXPECT_EQ(k->event.key, c.key);
        if (c.key == Key::Char) { EXPECT_EQ(k->event.ch, c.ch); }
        EXPECT_EQ(k->mods, c.mods);
    }
    // What is refused: an unknown name, function keys outside 1 to 20, a modifier without a key,
    // empty text, two characters, a character cut off after its first byte, and a byte that can
    // begin none.
    for (const char* bad : {"bogus", "f21", "f0", "ctrl+", "", "\xc3\xa9x", "\xc3", "\xff"})
        EXPECT_FALSE(app::key_of_name(bad).has_value()) << bad;
}

} // namespace

namespace {

// A long output keeps its beginning and its end and says how much was left out between them, so
// the command's first words and its final error both stay.
TEST(Ctl_Blocks, OutputTrimmed) {
    std::string thousand;
    // The line break goes before each number but the first, so the text has exactly 1000 lines and
    // no empty one at the end.
    for (int i = 1; i <= 1000; ++i) thousand += (i > 1 ? "\n" : "") + std::to_string(i);
    int64_t lines = 0;
    bool cut = false;
    // Of the 10 lines allowed, 4 come from the start and 6 from the end, which leaves 1000 - 10 =
    // 990 out. The line that says so is not counted among the 10.
    EXPECT_EQ(app::output_trim(thousand, 10, &lines, &cut),
              "1\n2\n3\n4\n... 990 lines not shown ...\n995\n996\n997\n998\n999\n1000");
    // The count is of the whole output and not of what was kept.
    EXPECT_EQ(lines, 1000);
    EXPECT_TRUE(cut);
    // An output of exactly the limit is given whole. The flag still held true from the call
    // before, so this also shows that it is written each time.
    EXPECT_EQ(app::output_trim("a\nb", 2, &lines, &cut), "a\nb");
    EXPECT_FALSE(cut);
    // Empty text has 0 lines, not one empty line.
    EXPECT_EQ(app::output_trim("", 2, &lines, &cut), "");
    EXPECT_EQ(lines, 0);
}

TEST(Ctl_Blocks, PlacesOnALine) {
    const struct {
        const char* line;
        const char* file;
        // Lines and columns count from 1, so 0 in col means that the text named no column.
        int64_t row, col;
    } cases[] = {
        {"src/a.c:12:5: error: bad", "src/a.c", 12, 5},
        {"main.go:7 something", "main.go", 7, 0},
        {"  File \"/x/y.py\", line 3, in f", "/x/y.py", 3, 0},
        {"warning: at (lib/m.rs:40:2)", "lib/m.rs", 40, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The same function reads several styles: FILE:LINE:COLUMN, FILE:LINE, the form with File
        // "..." and line N, and a place in parentheses, where the bracket must not become part of
        // the file's name.
        auto p = app::problem_place(c.line);
        ASSERT_TRUE(p.has_value());
        EXPECT_EQ(p->file, c.file);
        EXPECT_EQ(p->line, c.row);
        EXPECT_EQ(p->column, c.col);
    }
    // Near misses: text without a place, a time of day, a line number of 0, and an address whose
    // colon is followed by no number.
    for (const char* none : {"error: no place", "time 12:30", "a.c:0: zero", "http://x"})
        EXPECT_FALSE(app::problem_place(none).has_value()) << none;
}

} // namespace

namespace {

// Like run, but the caller is chosen and the window is always the fixture's. The caller's name is
// what decides whether a command is refused to a program that came in with a split's token.
ctl::Answer run_as(kivo_test::One_Window& o, std::string caller, ctl::Words words) {
    ctl::Ctl_Request r;
    r.caller = std::move(caller);
    r.words = std::move(words);
    return app::ctl_do(o.app, *o.w, r);
}

TEST(Ctl_Exec, Commands) {
    kivo_test::One_Window o;
    std::vector<std::string> rows = kivo_test::lines_of(run(o, {"command", "list"}).text);
    // The number of commands, which a command added to the program changes. The fixed places used
    // below, such as 42 for tab_1, may move with it.
    ASSERT_EQ(rows.size(), 104u);
    EXPECT_TRUE(rows[0].starts_with("copy\t")) << rows[0];
    EXPECT_TRUE(rows[0].ends_with("\tpalette\tCopy"));
    // A command that the palette does not offer has "-" where others have "palette". It is listed
    // all the same and can be run by its name.
    EXPECT_TRUE(rows[42].starts_with("tab_1\t") && rows[42].ends_with("\t-\tGo to tab 1"))
        << rows[42];
    EXPECT_TRUE(rows.back().ends_with("\tBlack hole behind the splits"));
    std::string json = run(o, {"command", "list", "--json"}).text;
    EXPECT_TRUE(json.starts_with("[{\"name\":\"copy\",\"label\":\"Copy\",\"keys\":"));
    EXPECT_NE(json.find("\"name\":\"paste\",\"label\":\"Paste\",\"keys\":\""), std::string::npos);
    EXPECT_NE(json.find(",\"palette\":false,\"from_split\":true,\"enabled\":true}"),
              std::string::npos);

    // A command this build does not carry out is listed, neither offered nor enabled; the
    // report card is carried out.
    size_t report = json.find("{\"name\":\"report\",");
    ASSERT_NE(report, std::string::npos);
    // Cuts out the entry from its opening brace to the first closing one. That is the whole entry
    // because entries have no braces inside them.
    EXPECT_EQ(json.substr(report, json.find('}', report) + 1 - report),
              "{\"name\":\"report\",\"label\":\"Report a bug or a wish\",\"keys\":\"\","
              "\"palette\":true,\"from_split\":true,\"enabled\":true}");
    // Depends on the build: with all commands carried out the word is empty and there is no entry
    // to look for. The run rows below make the same choice.
    const std::string unbuilt = unbuilt_command();
    if (!unbuilt.empty()) {
        size_t at = json.find("{\"name\":\"" + unbuilt + "\",");
        ASSERT_NE(at, std::string::npos);
        EXPECT_NE(json.substr(at, json.find('}', at) + 1 - at).find("\"enabled\":false}"),
                  std::string::npos);
    }
    // Chat is carried out but needs the account, which this home has not.
    auto entry = [&](const char* name) {
        // The brace and the comma around the name keep it whole, so a command whose name merely
        // begins with the one asked for is not found. A missing entry gives empty text, which
        // fails the check that uses it.
        size_t at = json.find("{\"name\":\"" + std::string(name) + "\",");
        return at == std::string::npos ? std::string()
                                       : json.substr(at, json.find('}', at) + 1 - at);
    };
    EXPECT_TRUE(entry("chat").ends_with("\"palette\":true,\"from_split\":true,\"enabled\":false}"))
        << entry("chat");

    // The menu: its 41 actions in order (the report card and watching first), the two link
    // actions with no way, the alarms' through ctl alarm, then the seven pages with a way.
    std::vector<std::string> menu = kivo_test::lines_of(run(o, {"command", "menu"}).text);
    // 41 actions and 7 pages make 48, so the pages begin at index 41 and the last is at 47.
    ASSERT_EQ(menu.size(), 48u);
    EXPECT_EQ(menu[0], "Report\tcommand report");
    EXPECT_EQ(menu[1], "Watch_Share\twatch SPLIT share --to NAME");
    EXPECT_EQ(menu[2], "Watch_Stop\twatch SPLIT stop");
    EXPECT_EQ(menu[3], "Restart_Keeping\tcommand restart_keeping");
    // An action without a way still has its line, with nothing behind the tab. Whoever reads the
    // list sees that it exists and that no request does it.
    EXPECT_EQ(menu[25], "Open_Link\t");
    EXPECT_EQ(menu[26], "Copy_Link\t");
    EXPECT_EQ(menu[27], "Alarm_Match\tctl alarm");
    EXPECT_EQ(menu[28], "Alarm_Stop\tctl alarm");
    EXPECT_EQ(menu[38], "Arrange_Windows\tcommand arrange_windows");
    EXPECT_EQ(menu[40], "Tab_To_New_Window\tcommand tab_to_new_window");
    EXPECT_EQ(menu[41], "page:Theme\tconfig theme");
    EXPECT_EQ(menu[43], "page:Alarm\tctl alarm");
    EXPECT_EQ(menu[45], "page:Alarm_Snooze\tctl alarm");
    EXPECT_EQ(menu[47], "page:Tab_Windows\tctl tab");
    std::string menu_json = run(o, {"command", "menu", "--json"}).text;
    EXPECT_TRUE(menu_json.starts_with("[{\"action\":\"Report\",\"way\":\"command report\"},"
                                      "{\"action\":\"Watch_Share\","));
    EXPECT_NE(menu_json.find("{\"action\":\"Copy_Link\",\"way\":\"\"}"), std::string::npos);
    EXPECT_TRUE(menu_json.ends_with(",{\"page\":\"Tab_Windows\",\"way\":\"ctl tab\"}]"));
    // One opening brace for each entry, so this counts the same 48 entries as the plain list.
    EXPECT_EQ(std::count(menu_json.begin(), menu_json.end(), '{'), 48);

    const std::string one = std::to_string(o.w->focused->id);
    const struct {
        // "k" stands for a caller with a key, and "(split)" for a program that came in through its
        // split's token.
        std::string caller;
        ctl::Words words;
        bool ok;
        std::string answer;
    } cases[] = {
        {"k", {"command"}, false, "command list [--json] | run NAME"},
        {"k", {"command", "run"}, false, "command list [--json] | run NAME"},
        {"k", {"command", "run", "fly"}, false, "no command \"fly\" (kivoterm ctl command list)"},
        {"k", {"command", "run", "New_Tab"}, false, "no command \"New_Tab\""},
        {"(split)",
         {"command", "run", "paste"},
         false,
         "paste needs a key: a program in a split may not run it through its token"},
        {"k", {"command", "run", "new_tab", "--split", "99"}, false, "no split 99"},
        {"k", {"command", "run", "new_tab", "--bogus", "1"}, false, "command list"},
        {"(split)", {"command", "run", "new_tab", "--split", one, "--times", "2"}, true, "done"},
        // Refused rather than reported as done: a command this build has not, and ones that
        // have nothing to act on now (no account; the split's shell sent no prompt marks).
        {"k",
         {"command", "run", unbuilt.empty() ? "copy_output" : unbuilt},
         false,
         unbuilt.empty() ? "copy_output cannot run now"
                         : unbuilt + " is not built into this KivoTerm yet"},
        {"k", {"command", "run", "chat"}, false, "chat cannot run now"},
        {"k", {"command", "run", "people"}, false, "people cannot run now"},
        {"k", {"command", "run", "copy_output"}, false, "copy_output cannot run now"},
        {"k", {"command", "run", "rerun_command"}, false, "rerun_command cannot run now"},
    };
    // Names are matched exactly, so New_Tab is unknown while new_tab runs. A split's token may run
    // new_tab but not paste, and a missing split or an unknown switch is refused before anything
    // is done.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words.back());
        ctl::Answer a = run_as(o, c.caller, c.words);
        EXPECT_EQ(a.ok, c.ok);
        EXPECT_TRUE(a.text.starts_with(c.answer)) << a.text;
    }
    // The one row that succeeded ran new_tab twice, which makes 1 + 2 tabs. The refused rows, some
    // of them for new_tab as well, made none.
    EXPECT_EQ(o.w->tabs.size(), 3u);
}

} // namespace

namespace {

TEST(Ctl_Exec, RunResizeKeep) {
    kivo_test::One_Window o;
    const std::string one = std::to_string(o.w->focused->id);
    // A share needs a second split to take from or give to. With one split the request is refused
    // even though 50 is a good value, so the shares are tried after the runs below have made more.
    EXPECT_EQ(run(o, {"resize", one, "50"}).text,
              "this is the only split, so there is nothing to share");
    // The words become one line for a shell. A word with a blank, a quote or nothing in it is put
    // in single quotes, and a quote inside is written as '\'' so that it's becomes 'it'\''s'. A
    // single word is taken as a finished line, so "make all" stays unquoted and runs make with one
    // argument.
    const struct {
        ctl::Words words;
        std::string command;
    } runs[] = {
        {{"run", "ls", "-l", "/tmp"}, "ls -l /tmp"},
        {{"run", "--split", "down", "--in", one, "echo", "a b", "it's", ""},
         "echo 'a b' 'it'\\''s' ''"},
        {{"run", "make all"}, "make all"},
    };
    for (const auto& c : runs) {
        SCOPED_TRACE(c.command);
        ctl::Answer a = run(o, c.words);
        ASSERT_TRUE(a.ok) << a.text;
        // The answer is the new split's number, which leads to the pane whose command can be
        // compared.
        app::Pane* made = app::split_by_word(o.app, a.text);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->command, c.command);
        // The split has its command in its own field by now. Nothing may be left waiting in the
        // shared one.
        EXPECT_TRUE(o.app.wins.pending_command.empty());
    }
    // The missing command is noticed first, so the answer is the usage line and not "no split 99".
    EXPECT_EQ(run(o, {"run", "--in", "99"}).text,
              "run [--split right|down] [--in SPLIT] COMMAND ...");
    // A "--in" or "--split" in the last place is passed over, not taken as the command's.
    for (const char* last : {"--in", "--split"}) {
        ctl::Answer a = run(o, {"run", "make", last});
        ASSERT_TRUE(a.ok) << a.text;
        app::Pane* made = app::split_by_word(o.app, a.text);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->command, "make") << last;
    }
    EXPECT_EQ(run(o, {"run", "--split"}).text, "run [--split right|down] [--in SPLIT] COMMAND ...");
    const struct {
        std::string share, answer;
    } shares[] = {
        {"50%", "split " + one + " now has 50%"}, {"50", "split " + one + " now has 50%"},
        {"+10", "split " + one + " now has 60%"}, {"95", "split " + one + " now has 90%"},
        {"-90", "split " + one + " now has 10%"}, {"x", "not a share: \"x\""},
        {"inf", "not a share: \"inf\""},          {"1_0", "split " + one + " now has 10%"},
    };
    // The order matters, because a share with a sign is added to the present one: +10 makes 60 of
    // 50. Results are held between 10 and 90, so 95 gives 90, and -90 from there would be 0 and
    // gives 10. "inf" is refused like "x", though it can be read as a number.
    for (const auto& c : shares) EXPECT_EQ(run(o, {"resize", one, c.share}).text, c.answer);
    // Asking to stop keeping a split that is not kept succeeds, so a script may send it without
    // looking first.
    EXPECT_EQ(run(o, {"keep", one, "off"}).text, "not kept");
    // A split that the session host does not hold cannot be kept: the reason is the answer.
    ctl::Answer keep = run(o, {"keep", one});
    EXPECT_FALSE(keep.ok);
    EXPECT_TRUE(keep.text.starts_with("this split runs inside KivoTerm and cannot be kept"))
        << keep.text;
}

} // namespace

namespace {

TEST(Ctl_Exec, Agents) {
    kivo_test::One_Window o;
    // Without agents the plain form is a sentence and the JSON form an empty list, so a program
    // can read the JSON without a special case.
    EXPECT_EQ(run(o, {"agents"}).text, "no agents in any split");
    EXPECT_EQ(run(o, {"agents", "--json"}).text, "[]");
    // Makes a split for the agent; its number in the answer leads to the record that is changed
    // next. The split alone does not count as an agent's until that record says so.
    ctl::Answer made = run(o, {"run", "fakellm", "--fast"});
    ASSERT_TRUE(made.ok);
    // As the scan of the split's processes finds it.
    app::split_ctl(o.app.ctl.splits, std::stoll(made.text)).agent = termagent::Agent::Test;
    // An agent whose model is not known has "-" here and an empty string in the JSON. It is idle
    // because no output of it has been seen.
    EXPECT_EQ(run(o, {"agents"}).text, made.text + "\tfakellm\t-\tidle\t/tmp\n");
    EXPECT_EQ(run(o, {"agents", "--json"}).text,
              "[{\"split\":" + made.text +
                  ",\"agent\":\"fakellm\",\"model\":\"\",\"folder\":\"/tmp\",\"state\":\"idle\"}]");
}

// The line that starts an agent: its program's path in double quotes, nothing inside escaped;
// in a test run Claude gets the small model.
TEST(Ctl_Exec, AgentStartLine) {
    const struct {
        termagent::Agent agent;
        std::string path;
        // The value of KIVO_TEST while the line is made; null leaves the variable out. It affects
        // the Claude rows alone: Codex gets the same bare path in a test run.
        const char* test;
        std::string line;
    } cases[] = {
        {termagent::Agent::Codex, "/opt/a b/codex", "1", "\"/opt/a b/codex\""},
        {termagent::Agent::Claude, "/x/$HOME/claude", nullptr, "\"/x/$HOME/claude\""},
        {termagent::Agent::Claude, "/x/claude", "1", "\"/x/claude\" --model claude-haiku-5-5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Both variables hold for this turn of the loop and are put back at its end, so one row's
        // test run does not reach the next row.
        kivo_test::Env_Scope test("KIVO_TEST", c.test), home("KIVOTERM_HOME", "/tmp");
        EXPECT_EQ(app::agent_command(c.agent, c.path), c.line);
    }
}

TEST(Ctl_Exec, SendingToAgents) {
    kivo_test::One_Window o;
    app::Pane* p = o.w->focused;
    // A record made here and not the one kept for the split, so the matching can be tried without
    // the window's requests seeing an agent.
    app::Split_Ctl sc;
    sc.agent = termagent::Agent::Claude;
    const struct {
        termagent::Agent agent;
        std::string folder;
        bool takes;
    } norms[] = {
        {termagent::Agent::None, "", true},        {termagent::Agent::Claude, "/tmp/", true},
        {termagent::Agent::Claude, "\\tmp", true}, {termagent::Agent::Codex, "", false},
        {termagent::Agent::None, "/tmpx", false},
    };
    // An agent of None and an empty folder ask for nothing in particular and so fit. Folders are
    // compared whole, with a slash at the end ignored and a backslash read as a slash: "/tmp/" and
    // "\tmp" fit the split in /tmp, and "/tmpx" does not.
    for (const auto& n : norms) {
        SCOPED_TRACE(n.folder);
        EXPECT_EQ(app::norm(&sc, p, n.agent, n.folder), n.takes);
    }
    sc.agent = termagent::Agent::None;
    // None in the request means any agent, but there has to be one: a split without an agent takes
    // nothing.
    EXPECT_FALSE(app::norm(&sc, p, termagent::Agent::None, ""));

    app::Send_Ask ask;
    ask.who = "tool";
    ask.text = "hi";
    // The question gives the size of the text and not the text. Without a chosen agent it says
    // "the agent", and the folder and the action appear only when they are set.
    EXPECT_EQ(app::agent_ask_text(ask), "tool wants to send 2 bytes of text to the agent");
    ask.agent = termagent::Agent::Codex;
    ask.folder = "/src";
    EXPECT_EQ(app::agent_ask_text(ask), "tool wants to send 2 bytes of text to Codex in /src");
    ask.action = "Review";
    EXPECT_EQ(app::agent_ask_text(ask),
              "tool (Review) wants to send 2 bytes of text to Codex in /src");
    ask.action.clear();

    kivo_test::Temp_Dir dir;
    std::string file = dir.path + "/send-allowed";
    // The file does not exist yet, which means that nobody has been allowed.
    EXPECT_FALSE(app::send_allowed(file, "tool"));
    FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // Written untidily on purpose, with a Windows line end, and with blanks around a name. Both
    // names must still be found.
    std::fputs("other\r\n  tool \n", f);
    std::fclose(f);
    EXPECT_TRUE(app::send_allowed(file, "tool"));
    EXPECT_TRUE(app::send_allowed(file, "other"));
    // An empty name is refused, and so is "too", which is just the beginning of an allowed name: a
    // whole line has to match.
    EXPECT_FALSE(app::send_allowed(file, ""));
    EXPECT_FALSE(app::send_allowed(file, "too"));

    const std::string one = std::to_string(p->id);
    {
        // With the variable taken out, even the bare word is refused, since answering for the
        // person is possible in a test run alone. The block puts the variable back before it is
        // set to 1 below.
        kivo_test::Env_Scope test("KIVO_TEST", nullptr);
        EXPECT_EQ(run(o, {"send-ask"}).text, "that answer is the person's");
    }
    kivo_test::Env_Scope test("KIVO_TEST", "1");
    const struct {
        Words words;
        bool ok;
        std::string answer;
    } cases[] = {
        {{"send-ask"}, true, ""},
        {{"send-ask", one, "allow"}, false, "nothing is asked there"},
        {{"send-ask", "x", "deny"}, false, "nothing is asked there"},
        {{"send-ask", one, "maybe"}, false, "send-ask [SPLIT allow|always|deny]"},
        {{"send-ask", one}, false, "send-ask [SPLIT allow|always|deny]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        ctl::Answer a = run(o, c.words);
        EXPECT_EQ(a.ok, c.ok);
        // Compared whole, unlike most tables here, so the empty answer of the bare word means that
        // nothing is waiting and not that anything would do.
        EXPECT_EQ(a.text, c.answer);
    }
    // The command that opens a Claude split, without claude on the search path, opens nothing
    // and says why in the split.
    kivo_test::Temp_Dir nowhere;
    // The search path is one empty folder, so claude is not found even on a machine that has it.
    // The old path returns when the test ends.
    kivo_test::Env_Scope path("PATH", nowhere.path.c_str());
    const size_t splits = o.app.wins.panes.size();
    app::command_run(o.app, *o.w, app::Command::Claude_Split);
    // The count is compared with the one taken before the command, so a split opened and left
    // empty would show.
    EXPECT_EQ(o.app.wins.panes.size(), splits);
    EXPECT_EQ(app::split_ctl(o.app.ctl.splits, p->id).flash,
              "Claude Code is not installed (no claude on PATH)");
}

// The rows build one list of rules and then take from it. Numbers are places in the list: when
// rule 1 is removed, the one that was 2 is listed as 1. The refused rows add nothing, so the first
// rule that is accepted gets number 1.
TEST(Ctl_Exec, WatchRules) {
    kivo_test::One_Window o;
    const std::string one = std::to_string(o.w->focused->id);
    const struct {
        Words words;
        bool ok;
        std::string answer;
    } cases[] = {
        {{"rule-list", one}, true, "no rules\n"},
        {{"rule-add", one, "--preset", "yes", "--answer", "y"},
         false,
         "the only preset is proceed"},
        {{"rule-add", one, "--when", "(x", "--answer", "y"}, false, "the pattern does not parse: "},
        {{"rule-add", one, "--when", "x"}, false, "rule-add <split> (--when REGEX"},
        {{"rule-add", one, "--answer", "y"}, false, "rule-add <split> (--when REGEX"},
        {{"rule-add", one, "--word", "a.b", "--answer", "y", "--times", "x"},
         true,
         "rule 1 added to split " + one},
        {{"rule-add", one, "--preset", "proceed", "--answer", "y", "--enter", "--times", "2"},
         true,
         "rule 2 added to split " + one},
        {{"rule-list", one},
         true,
         "1\twhen \"a\\\\.b\"\tanswer \"y\"\tfired 0\n2\twhen \"Do you want to"},
        {{"rule-remove", one, "3"}, false, "rule-remove <split> <number>"},
        {{"rule-remove", one, "0"}, false, "rule-remove <split> <number>"},
        {{"rule-remove", one, "1"}, true, "removed"},
        {{"rule-list", one}, true, "1\twhen \"Do you want to"},
        {{"rules", "maybe"}, true, "rules on"},
        {{"rules", "off"}, true, "rules off"},
        {{"rules"}, true, "rules off"},
        {{"continue", one, "off"}, true, "it was not keeping going"},
        {{"continue", one, "--done-when", "(x"}, false, "the done pattern does not parse: "},
        {{"continue", one, "--idle", "x"}, true, "split " + one + " keeps going until done"},
        {{"rules"}, true, "rules on"}, // keep-going turns them on
        {{"continue", one, "off"}, true, "off"},
    };
    // A --word is matched as plain text, so the dot in a.b is escaped in its pattern, and the list
    // escapes that backslash once more. A --times that is not a number counts as no limit. "rules
    // maybe" changes nothing and reports how things stand.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words[0] + " " + (c.words.size() > 2 ? c.words[2] : ""));
        ctl::Answer a = run(o, c.words);
        EXPECT_EQ(a.ok, c.ok);
        EXPECT_TRUE(a.text.starts_with(c.answer)) << a.text;
    }
    // The rule that is left was added with --enter and a limit of 2, and the list shows both.
    // Without a limit the "of 2" is missing, as in the row above.
    EXPECT_TRUE(run(o, {"rule-list", one}).text.ends_with("+enter\tfired 0 of 2\n"));
    // A limit below 0 is kept as given: the rule is listed without one and never acts.
    ASSERT_TRUE(run(o, {"rule-add", one, "--when", "^x$", "--answer", "y", "--times", "-1"}).ok);
    // A reference to the split's live list, so the check below acts on the same rules that the
    // requests have added.
    std::vector<app::Ctl_Rule>& rules = app::split_ctl(o.app.ctl.splits, o.w->focused->id).rules;
    EXPECT_TRUE(run(o, {"rule-list", one}).text.ends_with("answer \"y\"\tfired 0\n"));
    (void)app::rules_check(rules, "x\n");
    // The screen text fits ^x$, so it is the limit below 0 that kept the rule from acting, and not
    // the pattern.
    EXPECT_EQ(rules.back().fired, 0);
    // Keep-going's rounds are kept as given (its audit line shows them); below 0 is no limit.
    ASSERT_TRUE(run(o, {"continue", one, "--rounds", "-3"}).ok);
    const app::Split_Ctl& sc = app::split_ctl(o.app.ctl.splits, o.w->focused->id);
    // The record exists only while the split is kept going. The next line reads through it, so its
    // absence must stop the test.
    ASSERT_TRUE(sc.keep_going);
    EXPECT_EQ(sc.keep_going->rounds, -3);
    (void)run(o, {"continue", one, "off"});
}

TEST(Ctl_Exec, WindowOutline) {
    kivo_test::One_Window o;
    app::Setting_Vars& v = o.app.settings.vars;
    // Sizes are given in logical units and drawn in whole pixels. At 1.25 a border of 2 is 2.5 and
    // becomes 3, the side_px and top_line_px of the first row.
    o.w->content_scale = 1.25f;
    const struct {
        uint8_t outline;
        int64_t border;
        // The frame decides who draws the outline. With System the system does and the window's
        // own lines are 0 pixels; with Themed the window draws them itself. An outline of 0 turns
        // both off, whatever the border's width is.
        app::Window_Frame frame;
        std::string starts;
    } cases[] = {
        {2, 2, app::Window_Frame::Themed,
         "outline=clear title_bar=true possible=false whole_window=false system_border=false "
         "side_px=3 top_line_px=3 inset_px=0 colour=#"},
        {1, 1, app::Window_Frame::System,
         "outline=subtle title_bar=true possible=false whole_window=true system_border=true "
         "side_px=0 top_line_px=0 "},
        {0, 4, app::Window_Frame::None,
         "outline=off title_bar=true possible=true whole_window=false system_border=false "
         "side_px=0 top_line_px=0 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.starts);
        v.window_outline = c.outline;
        v.border_width = c.border;
        v.window_frame = c.frame;
        ctl::Answer a = run(o, {"window", "outline"});
        EXPECT_TRUE(a.ok);
        EXPECT_TRUE(a.text.starts_with(c.starts)) << a.text;
    }
    // Off still reports the subtle colour, whose contrast reaches 1.6 where the theme allows.
    std::string json = run(o, {"window", "outline", "--json"}).text;
    EXPECT_TRUE(json.starts_with("{\"outline\":\"off\",\"title_bar\":true,")) << json;
    // The contrast is the last field, so it starts behind the last colon. stod stops at the
    // closing brace by itself.
    double contrast = std::stod(json.substr(json.rfind(':') + 1));
    EXPECT_GE(contrast, 1.6);
    v.window_outline = 1;
    // Turning the outline on must give the colour that was reported while it was off. The 10 skips
    // the characters of "colour":" and the 7 takes the # with its six digits; the 4 takes the
    // contrast with two decimals.
    EXPECT_EQ(run(o, {"window", "outline"})
                  .text.substr(run(o, {"window", "outline"}).text.find("colour=")),
              "colour=" + json.substr(json.find("\"colour\":\"") + 10, 7) +
                  " system_border_colour=none contrast=" + json.substr(json.rfind(':') + 1, 4));
}

TEST(Ctl_Blocks, ListAndDurations) {
    const struct {
        int64_t ns;
        std::string text;
    } durations[] = {
        {999'999'999, "999 ms"},          {1'000'000'000, "1.0 s"},
        {2'345'000'000, "2.3 s"},         {9'999'999'999, "10.0 s"},
        {10'000'000'000, "10 s"},         {59'999'999'999, "59 s"},
        {60'000'000'000, "1 min 0 s"},    {3'599'999'999'999, "59 min 59 s"},
        {3'600'000'000'000, "1 h 0 min"}, {7'830'000'000'000, "2 h 10 min"},
    };
    // The values lie at the edges where the form changes. Under a second the rest is cut off, so
    // 999,999,999 ns is 999 ms; up to 10 s there is one rounded decimal, so 9,999,999,999 ns reads
    // 10.0 s; from 10 s on it is cut to whole seconds. Hours drop the seconds: 7,830 s is 2 h 10
    // min and 30 s, shown as 2 h 10 min.
    for (const auto& d : durations) EXPECT_EQ(app::duration_text(d.ns), d.text) << d.ns;
    std::vector<term::Command_Block> blocks(4);
    // A finished command. 3.5 s less 1.0 s gives the 2.5 s in the text, and the blanks at the end
    // of the command line are dropped.
    blocks[0] = {10, 10, 2, 11, 13, 130, 1'000'000'000, 3'500'000'000, false, false, "sleep 9  "};
    // A line that looks like it holds a password is replaced as a whole, while its places and
    // status are still shown. Times of 0 mean that none were taken, so the duration is "-".
    blocks[1] = {13, 13, 2, 14, 15, 0, 0, 0, false, false, "export PASSWORD=hunter22-secret"};
    // Output has begun and no end is known, so the command is running. The start time alone gives
    // no duration.
    blocks[2] = {15, 15, 2, 16, -1, -1, 5, 0, false, false, "make"};
    // A prompt with no output yet, so the shell is waiting for a command and the line's text is
    // empty.
    blocks[3] = {17, -1, 0, -1, -1, -1, 0, 0, false, false, ""};
    EXPECT_EQ(app::blocks_text(blocks, {}),
              "prompt 10\toutput 11\tend 13\tstatus 130 (killed by SIGINT (interrupted, Ctrl+C))"
              "\t2.5 s\tsleep 9\n"
              "prompt 13\toutput 14\tend 15\tstatus 0\t-\t[line left out: it looks like a secret]\n"
              "prompt 15\toutput 16\tend -1\trunning\t-\tmake\n"
              "prompt 17\toutput -1\tend -1\twaiting\t-\t\n");
}

TEST(Ctl_Rules, ScreenChecks) {
    std::vector<app::Ctl_Rule> rules(2);
    for (int i = 0; i < 2; ++i) {
        // Compiled here because the list is made by hand, without the rule-add request that does
        // it otherwise. Rule 0 watches for questions, rule 1 for a line that is exactly "done".
        regex::Compiled c = regex::compile(i == 0 ? app::proceed_pattern : "^done$", {});
        ASSERT_NE(c.regex, nullptr);
        rules[i].pattern = c.regex;
    }
    // A limit of 2, so the third chance in the steps below must pass without it. Rule 0 has no
    // limit set.
    rules[1].times = 2;
    rules[1].run = "true";
    std::string twelve;
    // Twelve lines, as many as a check looks at. Put behind "done" they push it just out of view.
    for (int i = 0; i < 12; ++i) twelve += "line\n";
    // Each screen in turn, with the rules that act on it.
    const struct {
        std::string screen;
        std::vector<size_t> acting;
    } steps[] = {
        {"$ ask\nGo on? [y/N] \r\n", {0}},
        {"$ ask\nGo on? [y/N] \n", {}},  // the same line again
        {"$ ask\nGo on? [y/N] y\n", {}}, // the answer echoed after it
        {"done\n$\n", {1}},              // the question went; the other rule acts
        {"done\n" + twelve, {}},         // scrolled above the last 12 lines: forgotten
        {"done\n", {1}},                 // shown again after a check without it
        {"$\n", {}},
        {"done\n", {}},             // its two times are used up
        {"Continue? (y/n)\n", {0}}, // a new question
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.screen);
        // The rules remember between the calls which line they last acted on, so the steps cannot
        // be reordered or run alone. A line that stays on screen acts once, and it acts anew only
        // after a check in which it was gone.
        std::vector<app::Rule_Fired> fired = app::rules_check(rules, step.screen);
        std::vector<size_t> acting;
        for (const app::Rule_Fired& f : fired) acting.push_back(f.rule);
        EXPECT_EQ(acting, step.acting);
    }
    // Two of the steps made rule 1 act. The step in which it matched after its limit was reached
    // did not raise the count.
    EXPECT_EQ(rules[1].fired, 2);
    EXPECT_EQ(app::rules_check(rules, "done\n").size(), 0u);
}

TEST(Ctl_Exec, Chords) {
    kivo_test::One_Window o;
    // Gives the app the built-in keys by reading an empty key file. The last row needs them, since
    // a chord does something only where a key is bound to it.
    o.app.wins.keys = app::keymaps_read("", false).keys;
    const struct {
        ctl::Words words;
        bool ok;
        std::string answer;
    } cases[] = {
        {{"chord"}, false, "chord ctrl+shift+l | alt+shift+x"},
        {{"chord", "f5"}, false, "chord: a letter, digit, symbol or name"},
        {{"chord", "ctrl+"}, false, "chord: a letter, digit, symbol or name"},
        {{"chord", "a", "--hold"}, false, "chord MODIFIER --hold | --let-go: only a modifier"},
        {{"chord", "ctrl+alt", "--hold"}, false, "chord MODIFIER --hold | --let-go: one modifier"},
        {{"chord", "alt", "--hold"}, true, "ok"},
        {{"chord", "alt", "--let-go"}, true, "ok"},
        {{"chord", "ctrl+shift+t"}, true, "pressed"},
    };
    // Some of these are keys elsewhere and still refused here: "f5" is one that key_of_name takes
    // but chord does not. --hold and --let-go want exactly one modifier, so a plain letter and
    // "ctrl+alt" are both turned away.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words.back());
        ctl::Answer a = run(o, c.words);
        EXPECT_EQ(a.ok, c.ok);
        EXPECT_TRUE(a.text.starts_with(c.answer)) << a.text;
    }
    // Ctrl+Shift+T is the new-tab key.
    EXPECT_EQ(o.w->tabs.size(), 2u);
    // No modifier is left down: alt was let go by its own request, and the chord released its ctrl
    // and shift again. One left behind would change the meaning of the next key.
    EXPECT_EQ(o.w->mods, 0);
}

} // namespace
