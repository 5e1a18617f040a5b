// The bind built-in run by the kivosh program: options with their messages and statuses, the
// listings of the default key maps, and the listings beside bash's own (the lines the two
// shells list differently are named). Also the key notation of the listings.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <unistd.h>

#include "test/support/scratch.h"
#include "tools/sh/edit/editor.h"
#include "tools/sh/test/harness.h"

namespace kivosh {
namespace {

struct Bind_Dir {
    std::string dir = test::make_temp_dir();
    ~Bind_Dir() { test::remove_tree(dir); }
    // The defaults alone: no init file of the machine's.
    test::Ran run(const std::string& script, const std::string& argv0 = "kivosh") {
        return test::run_program(test::kivosh_path(), argv0, {"-c", script}, dir, "",
                                 {"INPUTRC=/dev/null"});
    }
};

using kivo_test::lines_of;

const char kUsage[] = "bind: usage: bind [-lpsvPSVX] [-m keymap] [-f filename] [-q name] [-u name] "
                      "[-r keyseq] [-x keyseq:shell-command] [keyseq:readline-function or "
                      "readline-command]\n";

TEST(Bind, OptionsMessagesAndStatuses) {
    struct Row {
        std::string script, out, err;
        int64_t status;
        std::string argv0 = "kivosh";
    };
    const Row rows[] = {
        {"bind", "", "", 0},
        {"bind -q yank", "yank can be invoked via \"\\C-y\".\n", "", 0},
        {"bind -q digit-argument",
         "digit-argument can be invoked via \"\\e-\", \"\\e0\", \"\\e1\", \"\\e2\", \"\\e3\", ...\n",
         "", 0},
        // Exact names only, and the error stops the options after it.
        {"bind -q nosuch -p", "", "bind: `nosuch': unknown function name\n", 1},
        {"bind -q Yank", "", "bind: `Yank': unknown function name\n", 1},
        {"bind -q vi-put; echo $?", "vi-put is not bound to any keys.\n1\n", "", 0},
        {"bind -m vi-command -q vi-put", "vi-put can be invoked via \"P\", \"p\".\n", "", 0},
        {"set -o vi; bind -q vi-movement-mode", "vi-movement-mode can be invoked via \"\\e\".\n",
         "", 0},
        {"bind -m nowhere -p", "", "bind: `nowhere': invalid keymap name\n", 1},
        {"bind -q yank -f", "yank can be invoked via \"\\C-y\".\n",
         "bind: -f: option requires an argument\n", 2},
        {"bind -z -p", "", std::string("bind: -z: invalid option\n") + kUsage, 2},
        // An unreadable file is reported and the rest still done.
        {"bind -f /nonexistent -q yank", "yank can be invoked via \"\\C-y\".\n",
         "bind: /nonexistent: cannot read: No such file or directory\n", 1},
        // One word of letters: each option takes the next word in turn.
        {"bind -qq yank kill-line",
         "yank can be invoked via \"\\C-y\".\nkill-line can be invoked via \"\\C-k\".\n", "", 0},
        {"bind '\"\\200\": abort'; bind -q abort",
         "abort can be invoked via \"\\C-g\", \"\\C-x\\C-g\", \"\\e\\C-g\", \"\\200\".\n", "", 0},
        // Binding lines: errors are reported with the line, the good ones still made.
        {"bind '\"\\C-t: x' 'set nosuch on' '\"\\C-t\": yank'; echo $?; bind -q yank",
         "1\nyank can be invoked via \"\\C-t\", \"\\C-y\".\n",
         "bind: \"\\C-t: x: no closing `\"' in key binding\n"
         "bind: set nosuch on: nosuch: unknown variable name\n",
         0},
        {"bind -- -q", "", "bind: -q: no colon\n", 1},
        // A function's name in any case, but as the table spells it first.
        {"bind -m vi-command '\"Q\": vi-bWord' '\"K\": Vi-BWord' '\"J\": YANK';"
         " bind -m vi-command -q vi-bWord -q vi-bword -q yank",
         "vi-bWord can be invoked via \"Q\".\nvi-bword can be invoked via \"K\".\n"
         "yank can be invoked via \"\\C-y\", \"J\".\n",
         "", 0},
        {"bind -m emacs-meta '\"z\": yank'; bind -q yank",
         "yank can be invoked via \"\\C-y\", \"\\ez\".\n", "", 0},
        {"bind -m emacs-ctlx -r '\\C-e'; bind -q edit-and-execute-command",
         "edit-and-execute-command is not bound to any keys.\n", "", 1},
        {"bind -r '\"\\C-y\"' -r '\\C-y'; bind -q yank", "yank is not bound to any keys.\n", "", 1},
        // -u takes every key of the function.
        {"bind -u beginning-of-line; bind -p | grep -c beginning-of-line", "1\n", "", 0},
        {"bind -x '\"\\C-t\": \"echo hi\"' -x '\"\\C-xa\": ls -l'; bind -X",
         "\"\\C-t\" \"echo hi\"\n\"\\C-xa\" \"ls -l\"\n", "", 0},
        {"bind -x '\"\\C-t'", "", "bind: no closing `\"' in key binding\n", 1},
        {"bind '\"\\C-t\": \"ab\\\"c\\n\"'; bind -s -S",
         "\"\\C-t\": \"ab\\\"c\\C-j\"\n\\C-t outputs ab\\\"c\\C-j\n", "", 0},
        {"bind 'set bell-style none'; bind -V | grep '^bell'", "bell-style is set to `none'\n", "",
         0},
        // Listings follow the shell's redirections; messages go to the process's own stderr.
        {"{ bind -l; bind -z; } >/dev/null 2>&1; echo $?", "2\n",
         std::string("bind: -z: invalid option\n") + kUsage, 0},
        {"bind -q nosuch", "", "bind: `nosuch': unknown function name\n", 1, "bash"},
    };
    Bind_Dir d;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.script);
        test::Ran ran = d.run(r.script, r.argv0);
        EXPECT_EQ(ran.out, r.out);
        EXPECT_EQ(ran.err, r.err);
        EXPECT_EQ(ran.status, r.status);
    }
}

// An init file is obeyed to its last line however long it is, read at start-up, by -f or
// through $include.
TEST(Bind, InitFilesAreReadWhole) {
    Bind_Dir d;
    const std::string big = d.dir + "/big", small = d.dir + "/small";
    std::string text;
    while (text.size() <= (size_t(4) << 20)) text += "# " + std::string(77, '.') + "\n";
    test::write_file(big, text + "\"\\C-t\": yank\n");
    test::write_file(small, "$include " + big + "\n");
    struct Row {
        std::string inputrc, script;
    };
    for (const Row& r :
         {Row{big, "bind -q yank"}, Row{"/dev/null", "bind -f " + big + "; bind -q yank"},
          Row{small, "bind -q yank"}}) {
        SCOPED_TRACE(r.inputrc + ": " + r.script);
        test::Ran ran = test::run_program(test::kivosh_path(), "kivosh", {"-c", r.script}, d.dir,
                                          "", {"INPUTRC=" + r.inputrc});
        EXPECT_EQ(ran.out, "yank can be invoked via \"\\C-t\", \"\\C-y\".\n");
        EXPECT_EQ(ran.err, "");
    }
}

TEST(Bind, ListingsCountTheDefaultTables) {
    struct Map_Row {
        const char* map;
        size_t bindings;
    };
    Bind_Dir d;
    // (vi insert mode's table less Ctrl+C, which interrupts there as everywhere.)
    for (const Map_Row& m : {Map_Row{"emacs", 399}, {"vi-insert", 276}, {"vi-command", 108}}) {
        SCOPED_TRACE(m.map);
        std::vector<std::string> p = lines_of(d.run(std::string("bind -m ") + m.map + " -p").out);
        ASSERT_FALSE(p.empty());
        EXPECT_EQ(p[0], "");
        size_t bound = 0, unbound = 0;
        std::set<std::string> names;
        for (const std::string& l : p) {
            if (l.rfind("\"", 0) == 0) ++bound, names.insert(l.substr(l.rfind(": ") + 2));
            else if (l.rfind("# ", 0) == 0) ++unbound;
        }
        // Every table line once (the keys two names share listed under both), every other
        // name once as not bound.
        EXPECT_EQ(bound, m.bindings);
        EXPECT_EQ(names.size() + unbound, 176u);
        EXPECT_EQ(p.size(), 1 + bound + unbound);
        // The sentence form has one line per name after the empty one.
        EXPECT_EQ(lines_of(d.run(std::string("bind -m ") + m.map + " -P").out).size(), 177u);
    }
    test::Ran r = d.run("bind -l; bind -v; bind -s; bind -X");
    std::vector<std::string> l = lines_of(r.out);
    ASSERT_EQ(l.size(), 176u + 50u);
    EXPECT_EQ(l[0], "abort");
    EXPECT_EQ(l[175], "yank-pop");
    EXPECT_EQ(l[176], "set bind-tty-special-chars on"); // switches first
    EXPECT_EQ(l[176 + 35], "set visible-stats off");
    EXPECT_EQ(l[176 + 36], "set active-region-end-color \\e[27m");
    EXPECT_EQ(l[176 + 49], "set vi-ins-mode-string (ins)");
    // The key two names share is listed under both, with either name.
    r = d.run("bind -P | grep -e '^insert-last' -e '^yank-last'");
    EXPECT_EQ(r.out, "insert-last-argument can be found on \"\\e.\", \"\\e_\".\n"
                     "yank-last-arg can be found on \"\\e.\", \"\\e_\".\n");
}

// bash's listings line by line, less the lines where the two differ on purpose: names bash
// does not have (bash-vi-complete as a listed name, export-completions, execute-named-command
// and its key), editor variables it does not have, its history-size default, and its ESC of
// vi insert mode (listed as ESC and a NUL byte).
TEST(Bind, ListingsAgreeWithBash) {
    if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "bash missing";
    const std::set<std::string> ours_only = {
        "# bash-vi-complete (not bound)",
        "# export-completions (not bound)",
        "# execute-named-command (not bound)",
        "\"\\ex\": execute-named-command",
        "\"*\": bash-vi-complete",
        "\"=\": bash-vi-complete",
        "\"\\\\\": bash-vi-complete",
        "\"\\e\": vi-movement-mode",
        "bash-vi-complete is not bound to any keys",
        "export-completions is not bound to any keys",
        "execute-named-command can be found on \"\\ex\".",
        "bash-vi-complete",
        "export-completions",
        "execute-named-command",
        "set force-meta-prefix off",
        "set search-ignore-case off",
        "set active-region-end-color \\e[27m",
        "set active-region-start-color \\e[7m",
        "set history-size -1",
    };
    const std::set<std::string> bash_only = {
        "\"\\e\\000\": vi-movement-mode", "set history-size 0",
        "\"\\C-c\": self-insert", // vi insert mode: Ctrl+C is the interrupt here, not a key
    };
    Bind_Dir d;
    for (const char* script :
         {"bind -p", "bind -m vi-insert -p", "bind -m vi-command -p", "bind -P", "bind -l",
          "bind -v", "bind '\"\\C-t\": \"x\\ty\"' '\"\\e[24~\": \"\\C-a\\\"\"'; bind -s; bind -S",
          "bind -q yank; bind -q vi-put; bind -q digit-argument"}) {
        SCOPED_TRACE(script);
        // bash lists ESC as Meta in the C locale the harness gives, and leaves out the keys
        // and settings of a terminal it does not know.
        test::Ran bash = test::run_program(
            "/bin/bash", "bash",
            {"--norc", "--noprofile", "-i", "-c", std::string("export LC_ALL=C.UTF-8; ") + script},
            d.dir, "", {"INPUTRC=/dev/null", "TERM=xterm"});
        test::Ran ours = d.run(script);
        std::vector<std::string> b = lines_of(bash.out), o = lines_of(ours.out);
        ASSERT_GT(b.size(), 1u);
        std::erase_if(b, [&](const std::string& l) { return bash_only.count(l) != 0; });
        std::erase_if(o, [&](const std::string& l) { return ours_only.count(l) != 0; });
        EXPECT_EQ(o.size(), b.size());
        for (size_t k = 0; k < std::min(o.size(), b.size()); ++k)
            if (o[k] != b[k]) {
                ADD_FAILURE() << "line " << k << ": ours " << o[k] << ", bash " << b[k];
                break;
            }
    }
}

TEST(Bind, KeyNotation) {
    struct Case {
        std::string bytes, shown;
    };
    const Case cases[] = {
        {std::string(1, '\0'), "\\C-@"},
        {"\x01\x1a", "\\C-a\\C-z"},
        {"\x1b", "\\e"},
        {"\x1c\x1d\x1e\x1f", "\\C-\\\\\\C-]\\C-^\\C-_"},
        {"\x7f", "\\C-?"},
        {"\"\\", "\\\"\\\\"},
        {"\x80\xff", "\\200\\377"},
        {"a ~", "a ~"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(rl_show(c.bytes), c.shown);
    }
    // The init-file notation reads every listed byte back.
    std::string all;
    for (int c = 0; c < 256; ++c) all += char(c);
    EXPECT_EQ(rl_unescape(rl_show(all)), all);
}

} // namespace
} // namespace kivosh
