// The line editor's pure parts: screen positions of drawn text, `!` expansion and history
// words, the history file's line form, init-file notation and lines, prompt escapes (with
// values that try to send control sequences or run commands), the history built-in, and the
// editor state each shell keeps for itself, the colours of a line and the suggestion.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/base64.h"
#include "tools/sh/edit/editor.h"
#include "tools/sh/exec.h"
#include "tools/sh/run.h"
#include "tools/sh/test/dump.h"
#include "tools/sh/test/harness.h"

namespace kivosh {
namespace {

TEST(Layout, TextAdvance) {
    struct Case {
        std::string text;
        int64_t width;
        Text_Pos want;
    };
    const std::string wide = "\xe4\xb8\x80"; // U+4E00
    const Case cases[] = {
        {"abc", 80, {0, 3}},
        {std::string(20, 'a'), 20, {0, 20}}, // a full row leaves the wrap pending
        {std::string(21, 'a'), 20, {1, 1}},
        {std::string(19, 'a') + wide, 20, {1, 2}}, // a wide character moves whole
        {std::string(18, 'a') + wide, 20, {0, 20}},
        {"e\xcc\x81", 80, {0, 1}},           // a combining mark takes no room
        {"x\xef\xb8\x8f", 80, {0, 1}},       // nor a variation selector
        {"\x1b[1;31mab\x1b[0m", 80, {0, 2}}, // colours take no room
        {"\x1b]0;title\a>", 80, {0, 1}},     // an OSC ended by BEL
        {"\x1b]133;B\x1b\\>", 80, {0, 1}},   // an OSC ended by ESC backslash
        {"ab\ncd", 80, {1, 2}},
        {"abc\rd", 80, {0, 1}},
        {"\xff\xfe", 80, {0, 2}}, // invalid bytes are one column each
        {"\x1b", 80, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Text_Pos p = text_advance(c.text, {}, c.width);
        EXPECT_EQ(p.row, c.want.row);
        EXPECT_EQ(p.col, c.want.col);
    }
    EXPECT_EQ(char_width(0x1F600), 2);
    EXPECT_EQ(char_width(0x200B), 0);
    EXPECT_EQ(char_width('\t'), 1);
}

// A shell of the program (with the interactive side), in this process.
struct Edit_Shell {
    Shell* sh;
    Edit_Shell() {
        Shell_Services s = executor_services();
        interactive_services(s);
        sh = shell_new(s);
    }
    ~Edit_Shell() { delete sh; }
    // A history list for the expansion cases: oldest first, the last is the previous command.
    void set_history(const std::vector<const char*>& entries) {
        history_clear(*sh);
        for (const char* e : entries) hist_list_own(*sh).push_back(e);
    }
};

void with_editor(Shell& sh) { interactive_services(sh.services); }

TEST(HistExpand, DesignatorsModifiersAndErrors) {
    struct Case {
        std::vector<const char*> history;
        std::string line, text, error;
    };
    const std::vector<const char*> vi = {"vi a.c b.h"};
    const Case cases[] = {
        {vi, "!!:1", "a.c", ""},
        {vi, "!$", "b.h", ""},
        {vi, "!^", "a.c", ""},
        {vi, "!*", "a.c b.h", ""},
        {vi, "!!:0-1", "vi a.c", ""},
        {vi, "!!:1-", "a.c", ""},
        {vi, "!!:2*", "b.h", ""},
        {vi, "!$:r", "b", ""},
        {vi, "!$:e", ".h", ""},
        {vi, "!$:h", "b.h", ""},
        {vi, "!!:5", "!!:5", "!!:5: bad word specifier"},
        {{"aa aa"}, "!!:s/a/x/", "xa aa", ""},
        {{"aa aa"}, "!!:gs/a/x/", "xx xx", ""},
        {{"aa aa"}, "!!:Gs/a/x/", "xa xa", ""},
        {{"echo old old"}, "^old^new", "echo new old", ""},
        {{"echo old"}, "^nothere^x", "^nothere^x", "!!:s: substitution failed"},
        {{"a b"}, "!!:s/a/[&]/", "[a] b", ""},
        {{"a b"}, "!!:s/a/\\&/", "& b", ""},
        {{"it's"}, "!!:q", "'it'\\''s'", ""},
        {{"echo foo bar"}, "!?oo?%", "foo", ""},
        {{"x", "y"}, "!-1", "y", ""},
        {{"x"}, "!0", "!0", "!0: event not found"},
        {{"x"}, "!xyz", "!xyz", "!xyz: event not found"},
        {{"x"}, "!!:z", "!!:z", "!!:z: unrecognized history modifier"},
        {{"/usr/lib/x.so"}, "!!:t:r", "x", ""},
        {{"/x"}, "!!:h", "/", ""},
        {{"echo ls", "make all"}, "!ec", "echo ls", ""},
        // Places where "!" stays.
        {{"x"}, "echo hi !", "echo hi !", ""},
        {{"x"}, "x != y", "x != y", ""},
        {{"x"}, "echo '!!' \\!!", "echo '!!' \\!!", ""},
        {{"x"}, "ls [!a]* ${!p*} $!", "ls [!a]* ${!p*} $!", ""},
        {{"x"}, "echo hi # !!", "echo hi # !!", ""},
        {{"x"}, "echo a#!!", "echo a#x", ""},
        {{"x"}, "echo \"!!\" \"a!\"", "echo \"x\" \"a!\"", ""},
        {{}, "!!", "!!", "!!: event not found"},
    };
    Edit_Shell es;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        es.set_history(c.history);
        Hist_Expansion x = hist_expand(*es.sh, c.line);
        EXPECT_EQ(x.text, c.text);
        EXPECT_EQ(x.error, c.error);
    }
    es.set_history({"ls"});
    EXPECT_TRUE(hist_expand(*es.sh, "!!:p").print_only);
    // An empty old text repeats the last substitution.
    es.set_history({"a a a"});
    EXPECT_EQ(hist_expand(*es.sh, "!!:s/a/x/").text, "x a a");
    EXPECT_EQ(hist_expand(*es.sh, "!!:s//y/").text, "y a a");
}

TEST(HistExpand, Words) {
    struct Case {
        std::string text;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"a 2>&1 b|c", {"a", "2>&1", "b", "|", "c"}},
        {"x <<-EOF", {"x", "<<-", "EOF"}},
        {"echo 'a b' \"c \\\" d\" e\\ f", {"echo", "'a b'", "\"c \\\" d\"", "e\\ f"}},
        {"(a;b)&&c", {"(", "a", ";", "b", ")", "&&", "c"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> got;
        for (std::string_view w : hist_words(c.text)) got.emplace_back(w);
        EXPECT_EQ(got, c.words);
    }
}

TEST(HistoryFile, LineForm) {
    const std::pair<std::string, std::string> pairs[] = {
        {"echo a\nb", "echo a\\nb"},
        {"x\\y", "x\\\\y"},
        {"echo '\\n'", "echo '\\\\n'"},
        {"plain\ttab\r", "plain\ttab\r"},
    };
    for (const auto& [entry, line] : pairs) {
        EXPECT_EQ(history_encode(entry), line);
        EXPECT_EQ(history_decode(line), entry);
    }
    EXPECT_EQ(history_decode("ends\\"), "ends\\");
    EXPECT_EQ(history_decode("\\q"), "q");
}

TEST(Builtin, History) {
    const test::Script_Case cases[] = {
        {test::kBash, "history -c; history -s make all; history -s ls; history",
         "    1  make all\n    2  ls\n"},
        {test::kBash,
         "history -c; for i in 1 2 3 4; do history -s e$i; done; history 2; history -3",
         "    3  e3\n    4  e4\n"},
        {test::kBash, "history -c; history -s vi a.c b.h; history -p '!$' '!!:0'", "b.h\nvi\n"},
        {test::kBash, "history -c; history -s x; history -p '!!:9'", "",
         "sh: line 1: history: !!:9: history expansion failed\n", 1},
        // ksh's print -s adds its text to the list (final newlines dropped) and writes nothing.
        {test::kKsh,
         "\\history -c; print -s 'echo hi'; print -s -f '%s-%s\\n' a b; print -s; \\history",
         "    1  echo hi\n    2  a-b\n"},
        // Copies see the list; what a copy adds stays in the copy.
        {test::kBash, "history -s one; (history -s two; history); history | cat; echo $(history)",
         "    1  one\n    2  two\n    1  one\n1 one\n"},
    };
    for (const test::Script_Case& c : cases) {
        SCOPED_TRACE(c.text);
        test::Ran r = test::run_here(c.text, c.mode, with_editor);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
    }
    // Without the interactive side the shell has no such built-in.
    EXPECT_EQ(test::run_here("history", test::kBash).status, 127);
}

// Each shell of a process keeps its own editor state: history, key maps and editor variables.
TEST(EditState, EachShellItsOwn) {
    setenv("INPUTRC", "/dev/null", 1);
    Edit_Shell a, b;
    a.set_history({"only in a"});
    EXPECT_TRUE(hist_list(*b.sh).empty());
    rl_init(*a.sh);
    rl_init(*b.sh);
    EXPECT_EQ(rl_parse_line(*a.sh, "set bell-style none", false), "");
    EXPECT_EQ(rl_parse_line(*a.sh, "\"\\C-t\": abort", false), "");
    EXPECT_EQ(rl_var(*a.sh, "bell-style"), "none");
    EXPECT_EQ(rl_var(*b.sh, "bell-style"), "audible");
    const Rl_Keymap& bm = edit_view(*b.sh).maps[int(Rl_Map_Id::Emacs)];
    EXPECT_EQ(bm.binds.at("\x14").function, rl_function_index("transpose-chars"));

    // A copy shares the state until it changes it.
    Shell* c = shell_clone(*a.sh);
    EXPECT_EQ(&edit_view(*c), &edit_view(*a.sh));
    hist_list_own(*c).push_back("only in the copy");
    EXPECT_NE(&edit_view(*c), &edit_view(*a.sh));
    EXPECT_EQ(hist_list(*a.sh).size(), 1u);
    EXPECT_EQ(hist_list(*c).size(), 2u);
    shell_free(c);
}

TEST(InitFile, Unescape) {
    const std::pair<std::string, std::string> cases[] = {
        {"\\C-a", "\x01"},
        {"\\C-?", "\x7f"},
        {"\\M-x", "\x1bx"},
        {"\\M-\\C-h", "\x1b\x08"},
        {"\\C-\\M-h", "\x1b\x08"},
        {"\\e[A", "\x1b[A"},
        {"\\101\\x41\\x", std::string("AA\0", 3)},
        {"\\\"\\'\\\\", "\"'\\"},
        {"\\d\\t", "\x7f\t"},
        {"\\C", "C"},
        {"\\q", "\\q"},
        {"end\\", "end\\"},
    };
    for (const auto& [text, bytes] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(rl_unescape(text), bytes);
    }
}

TEST(InitFile, Lines) {
    setenv("INPUTRC", "/dev/null", 1); // the defaults alone, not the system's file
    Edit_Shell es;
    Shell& sh = *es.sh;
    rl_init(sh);
    struct Case {
        std::string line, error;
    };
    const Case cases[] = {
        {"set show-mode-in-prompt On", ""},
        {"set Keyseq-Timeout 200", ""},
        {"set nonsense on", "nonsense: unknown variable name"},
        {"set keymap nowhere", "nowhere: invalid keymap"},
        {"\"\\C-x\\C-t: transpose-chars", "no closing `\"' in key binding"},
        {"\"\\C-xt\" transpose-chars", "no colon"},
        {"Hyper-x: abort", "unknown key name `Hyper-x'"},
        {"Control-Meta-x: no-such-command", ""},
        {"# a comment", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(rl_parse_line(sh, c.line, false), c.error);
    }
    EXPECT_EQ(rl_var(sh, "show-mode-in-prompt"), "on");
    EXPECT_EQ(rl_var(sh, "keyseq-timeout"), "200");
    rl_parse_line(sh, "set show-mode-in-prompt yes", false);
    EXPECT_EQ(rl_var(sh, "show-mode-in-prompt"), "off");
    rl_parse_line(sh, "set keyseq-timeout 500", false);

    // Key names and macros land in the Emacs map; removing a binding keeps shared prefixes.
    Rl_Keymap& m = rl_map(edit_own(sh), Rl_Map_Id::Emacs);
    rl_parse_line(sh, "Meta-Control-x: abort", false);
    ASSERT_TRUE(m.binds.count("\x1b\x18"));
    EXPECT_EQ(m.binds["\x1b\x18"].function, rl_function_index("abort"));
    rl_parse_line(sh, "\"\\C-xq\": 'say \\'hi\\'\\n'", false);
    ASSERT_TRUE(m.binds.count("\x18q"));
    EXPECT_EQ(m.binds["\x18q"].kind, Rl_Bind_Kind::Macro);
    EXPECT_EQ(m.binds["\x18q"].text, "say 'hi'\n");
    map_remove(m, "\x18q");
    EXPECT_TRUE(m.prefixes.count("\x18")); // Ctrl+X Ctrl+U and others still start with it
    EXPECT_EQ(rl_functions().size(), 176u);
    // Home and End of many terminals are there in every map, though no table names them.
    for (Rl_Map_Id id : {Rl_Map_Id::Emacs, Rl_Map_Id::Vi_Insert, Rl_Map_Id::Vi_Command}) {
        ASSERT_TRUE(rl_map(edit_own(sh), id).binds.count("\x1b[1~"));
        EXPECT_TRUE(rl_map(edit_own(sh), id).binds["\x1b[1~"].implicit);
    }
}

struct Prompt_Shell {
    Shell* sh;
    Prompt_Shell() : sh(shell_new(executor_services())) {
        current_shell() = sh;
        var_set(*sh, "HOME", "/home/alpha/", false);
        var_set(*sh, "USER", "alpha", false);
    }
    ~Prompt_Shell() {
        current_shell() = nullptr;
        delete sh;
    }
    std::string render(std::string_view pwd, std::string_view ps) {
        var_set(*sh, "PWD", pwd, false);
        return prompt_render(*sh, ps);
    }
};

TEST(Prompt, Escapes) {
    Prompt_Shell p;
    const std::string sign = geteuid() == 0 ? "\x1b[31m#\x1b[0m" : "$";
    struct Case {
        std::string pwd, ps, want;
    };
    const Case cases[] = {
        {"/home/alpha", "\\w|\\W", "~|~"},
        {"/", "\\w|\\W", "/|/"},
        {"/usr/lib/", "\\w|\\W", "/usr/lib/|lib"},
        {"/home/alpha/src", "\\w", "~/src"},
        {"/home/alphabet", "\\w", "/home/alphabet"},
        {"/", "\\u\\$ ", "alpha" + sign + " "},
        {"/", "\\[\\e[1m\\]x\\a", "\x1b[1mx\a"},
        {"/", "\\101\\8\\q\\", "A\\8\\q\\"},
        {"/", "\\s \\v", "kivosh 1.0.1"},
        {"/", "$PWD> ", "/> "},
        // \D is the last command's duration (nothing below 2 s); braces after it are text.
        {"/", "\\D{%Y}", "{%Y}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ps);
        EXPECT_EQ(p.render(c.pwd, c.ps), c.want);
    }
    const std::pair<int64_t, std::string> durations[] = {
        {1999999999, "1s"},        {2000000000, "2s"},      {60000000000, "1m0s"},
        {3599000000000, "59m59s"}, {3600000000000, "1h0m"}, {90060000000000, "25h1m"}};
    for (const auto& [ns, text] : durations) EXPECT_EQ(took_text(ns), text);
}

TEST(Prompt, ValuesCannotSendControlsOrRunCommands) {
    Prompt_Shell p;
    // A folder name with an escape sequence and a title report in it is shown, not obeyed.
    EXPECT_EQ(p.render("/tmp/\x1b]0;evil\a", "\\w"), "/tmp/^[]0;evil^G");
    EXPECT_EQ(p.render("/tmp/\xc2\x9b"
                       "2J",
                       "\\W"),
              "<9B>2J");
    // A folder named like a command substitution is not run when the prompt is expanded.
    EXPECT_EQ(p.render("/tmp/$(echo run)", "\\W $HOME"), "$(echo run) /home/alpha/");
    // Expanded values bring no control bytes; the prompt's own escapes stay.
    var_set(*p.sh, "X", "a\x1b[2Jb", false);
    EXPECT_EQ(p.render("/", "\\e[1m$X\\e[0m"), "\x1b[1ma^[[2Jb\x1b[0m");
    // A character that looks like an internal mark, from a value, does not turn into ESC.
    var_set(*p.sh, "Y", "\xef\x9c\x9b", false);
    EXPECT_EQ(p.render("/", "$Y").find('\x1b'), std::string::npos);
}

TEST(Loop, Reports) {
    EXPECT_EQ(osc7_path("C:\\Users\\me"), "/C:/Users/me");
    EXPECT_EQ(osc7_path("/a b/100%/\x01"), "/a%20b/100%25/%01");
    const std::pair<std::string, std::string> b64[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"echo hi", "ZWNobyBoaQ=="}};
    for (const auto& [in, out] : b64) EXPECT_EQ(base::base64_encode(in), out); // OSC 6973
}

// The colours of a line, in a folder holding the file "here" and the folder "dir" with a PATH
// of one folder holding the program "prog".
TEST(Highlight, Colours) {
    std::string tmp = test::make_temp_dir();
    test::write_file(tmp + "/here", "");
    mkdir((tmp + "/bin").c_str(), 0755);
    test::write_file(tmp + "/bin/prog", "#!/bin/sh\n");
    chmod((tmp + "/bin/prog").c_str(), 0755);
    mkdir((tmp + "/dir").c_str(), 0755);
    Edit_Shell es;
    Shell& sh = *es.sh;
    run_text(sh, "cd " + tmp + " && PATH=" + tmp + "/bin", 1, "");
    cmd_index_start(sh);
    // Until the index of this PATH is published every name counts as known.
    for (int tries = 0; tries < 500; ++tries) {
        Editor probe;
        probe.shell = &sh;
        if (!command_known(probe, "nosuch")) break;
        usleep(10000);
    }
    struct Case {
        std::string line;
        int64_t cursor; // -1: at the end
        std::string want;
    };
    const std::string G = "\x1b[32m", R = "\x1b[31m", E = "\x1b[0m", B = "\x1b[1m";
    const Case cases[] = {
        {"ls | grep x", -1, R + "ls" + E + " " + B + "|" + E + " " + R + "grep" + E + " x"},
        {"prog here dir x", -1, G + "prog" + E + " \x1b[4mhere" + E + " \x1b[4mdir" + E + " x"},
        {"FOO=1 prog", -1, "\x1b[36mFOO=" + E + "1 " + G + "prog" + E},
        {"1FOO=x", 0, R + "1FOO=x" + E},
        {"echo -n 'a b'", -1, G + "echo" + E + " \x1b[34m-n" + E + " \x1b[33m'a b'" + E},
        {"# all a comment", -1, "\x1b[90m# all a comment" + E},
        {"a#b", 0, R + "a#b" + E},
        {"nosuch", -1, "nosuch"},        // still being typed: no colour yet
        {"nosuch", 2, R + "nosuch" + E}, // the cursor left it
        {"nosuch x", -1, R + "nosuch" + E + " x"},
        {"then echo then", -1, "\x1b[35mthen" + E + " " + G + "echo" + E + " then"},
        {"./bin/prog; ./dir", 0, G + "./bin/prog" + E + B + ";" + E + " " + R + "./dir" + E},
        {"prog >>out 2>&1 $HOME", -1,
         G + "prog" + E + " " + B + ">>" + E + "out 2" + B + ">&" + E + "1 \x1b[36m$HOME" + E},
        {"if x; then\nprog", -1,
         "\x1b[35mif" + E + " " + R + "x" + E + B + ";" + E + " \x1b[35mthen" + E + "\n" + G +
             "prog" + E},
        {"'pr'og \"x y\"", -1, G + "'pr'og" + E + " \x1b[33m\"x y\"" + E},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Editor e;
        e.shell = &sh;
        e.line = c.line;
        e.cursor = c.cursor < 0 ? int64_t(c.line.size()) : c.cursor;
        int64_t at = 0;
        EXPECT_EQ(highlight(e, &at), c.want);
        // The cursor's byte is found again in the coloured text.
        std::string plain = highlight(e, &at).substr(0, size_t(at));
        std::string stripped;
        for (size_t i = 0; i < plain.size(); ++i) {
            if (plain[i] == '\x1b') {
                while (i < plain.size() && plain[i] != 'm') ++i;
                continue;
            }
            stripped += plain[i];
        }
        EXPECT_EQ(stripped, c.line.substr(0, size_t(e.cursor)));
    }
    test::remove_tree(tmp);
}

TEST(Highlight, Suggestion) {
    Edit_Shell es;
    es.set_history({"git status", "git commit\n-m x", "gitk", "echo"});
    struct Case {
        std::string line;
        int64_t cursor;
        std::string want;
    };
    const Case cases[] = {
        {"gi", 2, "tk"},       // the newest entry that begins so
        {"git s", 5, "tatus"}, // an entry with a line break is never offered
        {"gi", 1, ""},         // the cursor is not at the end
        {"echo", 4, ""},       // nothing longer
        {"", 0, ""},           {"a\nb", 3, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Editor e;
        e.shell = es.sh;
        e.line = c.line;
        e.cursor = c.cursor;
        ed_suggest(e);
        EXPECT_EQ(e.suggestion, c.want);
    }
    Editor e;
    e.shell = es.sh;
    e.line = "git s";
    e.cursor = 5;
    setenv("KIVOSH_NO_SUGGEST", "1", 1);
    ed_suggest(e);
    EXPECT_EQ(e.suggestion, "");
    unsetenv("KIVOSH_NO_SUGGEST");
    // Taken by the keys that move forward at the end: the first word, then the rest.
    e.suggestion = "tatus --short";
    EXPECT_TRUE(rl_accept_suggestion(e, true));
    EXPECT_EQ(e.line, "git status");
    e.suggestion = " --short";
    EXPECT_TRUE(rl_accept_suggestion(e, false));
    EXPECT_EQ(e.line, "git status --short");
    EXPECT_FALSE(rl_accept_suggestion(e, false));
}

} // namespace
} // namespace kivosh
