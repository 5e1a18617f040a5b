// The text runner and the completeness test: which lines run, how syntax errors are reported
// and what they do to the shell, -n and -v, pending control flow; what needs more lines.
// A recording executor stands in for the real one.
#include <gtest/gtest.h>

#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "tools/sh/run.h"
#include "tools/sh/test/dump.h"

namespace kivosh {
namespace {

using test::kBash;
using test::kKsh;
using test::kPosix;

struct Recorder {
    std::vector<std::string> ran;
    Tree_Ref kept; // what a function definition would keep
    const Syntax_Node* kept_node = nullptr;
};
Recorder* g_rec = nullptr;

// Runs nothing; records each line and obeys a few command names: `exit N`, `abandon`,
// `status N`, `define` (keeps the tree alive as a function definition does), `nested TEXT`,
// `verbose` (turns -v on as `set -v` does).
int64_t record_exec(Shell& sh, const Syntax_Node* n) {
    g_rec->ran.push_back(test::dump_node(n));
    const Syntax_Node* c = n->children.empty() ? nullptr : n->children[0];
    if (!c || c->kind != Node_Kind::Simple || c->words.empty()) return 0;
    std::string_view cmd = c->words[0];
    std::string_view arg = c->words.size() > 1 ? c->words[1] : std::string_view("0");
    if (cmd == "exit") {
        sh.flow.ctl = Ctl_Exit;
        return std::stoi(std::string(arg));
    }
    if (cmd == "abandon") {
        sh.flow.ctl = Ctl_Abandon;
        sh.flow.expand_error = true;
        return 1;
    }
    if (cmd == "status") return std::stoi(std::string(arg));
    if (cmd == "define") {
        g_rec->kept = sh.running_tree;
        g_rec->kept_node = c;
    }
    if (cmd == "verbose") sh.opt.verbose = true;
    if (cmd == "nested") return run_text(sh, "abandon\nafter", 1, "eval: ");
    return 0;
}

class Run : public ::testing::Test {
protected:
    void SetUp() override {
        g_rec = &rec;
        Shell_Services services;
        services.exec_node = record_exec;
        err_fd = memfd_create("stderr", 0);
        ASSERT_GE(err_fd, 0);
        sh = shell_new(services);
        sh->slots.fd[2] = err_fd + 1;
    }
    void TearDown() override {
        delete sh;
        close(err_fd);
        g_rec = nullptr;
    }
    std::string errors() {
        std::string out;
        char buf[4096];
        lseek(err_fd, 0, SEEK_SET);
        ssize_t r;
        while ((r = read(err_fd, buf, sizeof buf)) > 0) out.append(buf, size_t(r));
        return out;
    }
    int64_t run(std::string_view text, Dialect mode = kPosix, std::string_view prefix = "") {
        sh->dialect = mode;
        return run_text(*sh, text, 1, prefix);
    }

    Recorder rec;
    int err_fd = -1;
    Shell* sh = nullptr;
};

TEST_F(Run, LinesBeforeASyntaxErrorRun) {
    EXPECT_EQ(run("echo a\nfi\necho b\n"), 2);
    EXPECT_EQ(rec.ran, (std::vector<std::string>{"(cmd echo a)"}));
    EXPECT_EQ(errors(), "sh: 2: Syntax error: \"fi\" unexpected\n");
    EXPECT_EQ(sh->lineno, 2);
    EXPECT_EQ(sh->flow.ctl, Ctl_Exit); // a script ends at its first syntax error
}

TEST_F(Run, SyntaxErrorStatusAndFormByMode) {
    struct Case {
        Dialect mode;
        bool interactive;
        const char* prefix;
        int64_t status;
        uint8_t ctl;
        const char* message;
    };
    static const Case cases[] = {
        {kPosix, false, "", 2, Ctl_Exit, "sh: 1: Syntax error: \"fi\" unexpected\n"},
        {kPosix, true, "", 2, Ctl_None, "sh: 1: Syntax error: \"fi\" unexpected\n"},
        {kBash, false, "", 2, Ctl_Exit, "sh: line 1: Syntax error: \"fi\" unexpected\n"},
        {kKsh, false, "", 3, Ctl_Exit, "sh: line 1: Syntax error: \"fi\" unexpected\n"},
        {kPosix, false, "eval: ", 2, Ctl_Exit, "sh: 1: eval: Syntax error: \"fi\" unexpected\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        TearDown();
        SetUp();
        sh->interactive = c.interactive;
        EXPECT_EQ(run("fi", c.mode, c.prefix), c.status);
        EXPECT_EQ(sh->flow.ctl, c.ctl);
        EXPECT_EQ(errors(), c.message);
    }
}

TEST_F(Run, NoexecParsesEverythingAndRunsNothing) {
    sh->opt.noexec = true;
    EXPECT_EQ(run("a\nb\n"), 0);
    EXPECT_TRUE(rec.ran.empty());
    EXPECT_EQ(run("a\nif\n"), 2);
    EXPECT_TRUE(rec.ran.empty());
    EXPECT_EQ(errors(), "sh: 3: Syntax error: end of file unexpected (expecting \"then\")\n");
}

TEST_F(Run, VerboseEchoesEachLineWithCommentsBeforeIt) {
    sh->opt.verbose = true;
    run("a\n\n# note\nb; c\n# tail\n");
    EXPECT_EQ(errors(), "a\n\n# note\nb; c\n# tail\n");
    EXPECT_EQ(rec.ran.size(), 2u);
}

// Turned on part way, -v echoes from the end of the line that turned it on: neither that line
// nor the ones before it.
TEST_F(Run, VerboseTurnedOnEchoesOnlyTheLinesAfter) {
    run("a\nverbose; b\n\n# note\nc\n");
    EXPECT_EQ(errors(), "\n# note\nc\n");
    EXPECT_EQ(rec.ran.size(), 3u);
}

TEST_F(Run, ControlFlow) {
    EXPECT_EQ(run("status 7\nexit 3\nnot reached"), 3);
    EXPECT_EQ(rec.ran.size(), 2u);
    EXPECT_EQ(sh->flow.ctl, Ctl_Exit);
    // A request already pending: nothing runs.
    rec.ran.clear();
    EXPECT_EQ(run("a"), 3);
    EXPECT_TRUE(rec.ran.empty());
}

TEST_F(Run, AbandonEndsOnlyTheCurrentLineAtTheOutermostLevel) {
    EXPECT_EQ(run("abandon\nb"), 0);
    EXPECT_EQ(rec.ran, (std::vector<std::string>{"(cmd abandon)", "(cmd b)"}));
    EXPECT_EQ(sh->flow.ctl, Ctl_None);
    EXPECT_FALSE(sh->flow.expand_error);
    // Inside a nested run (eval) the request goes up to the outermost runner, which then
    // carries on with its next line.
    rec.ran.clear();
    run("nested\nlast");
    EXPECT_EQ(rec.ran, (std::vector<std::string>{"(cmd nested)", "(cmd abandon)", "(cmd last)"}));
}

TEST_F(Run, DefinitionsKeepTheirTreeAlive) {
    // Lines after a kept one must not reuse its memory.
    std::string text = "define f \"quoted arg\"\n";
    for (int i = 0; i < 2000; ++i) text += "other command line " + std::to_string(i) + "\n";
    run(text);
    ASSERT_TRUE(rec.kept);
    EXPECT_EQ(test::dump_node(rec.kept_node), "(cmd define f «\"quoted arg\"»)");
    EXPECT_FALSE(sh->running_tree); // put back after the run
}

TEST_F(Run, LinesNothingKeepsGiveTheirMemoryBack) {
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "a command line with words " + std::to_string(i) + "\n";
    text += "define last\n";
    run(text);
    ASSERT_TRUE(rec.kept);
    EXPECT_LT(rec.kept->arena.reserved(), 64u * 1024);
    sh->opt.noexec = true;
    rec.kept = Tree_Ref();
    run(text);
    EXPECT_FALSE(rec.kept);
}

TEST_F(Run, WithoutAnExecutorCommandsFailClearly) {
    sh->services.exec_node = nullptr;
    EXPECT_EQ(run("echo a"), 2);
    EXPECT_NE(errors().find("commands cannot run"), std::string::npos);
    EXPECT_EQ(sh->flow.ctl, Ctl_Exit);
}

TEST_F(Run, ShMatchIsNotedInKshMode) {
    run("echo ${.sh.match[1]}", kBash);
    EXPECT_FALSE(sh->ksh.uses_sh_match);
    run("echo ${.sh.match[1]}", kKsh);
    EXPECT_TRUE(sh->ksh.uses_sh_match);
}

TEST(TextComplete, WhatNeedsMoreLines) {
    struct Case {
        const char* text;
        Dialect mode;
        bool complete;
    };
    static const Case cases[] = {
        {"", kPosix, true},
        {"\n\n", kPosix, true},
        {"echo a\n", kPosix, true},
        {"echo a", kPosix, true},
        // Open quotes, substitutions, groups and keywords waiting for their closer.
        {"echo 'a\n", kPosix, false},
        {"echo \"a\n", kPosix, false},
        {"echo $'a\n", kBash, false},
        {"echo ${a\n", kPosix, false},
        {"echo $(ls\n", kPosix, false},
        {"echo `ls\n", kPosix, false},
        {"echo $((1 +\n", kPosix, false},
        {"(a\n", kPosix, false},
        {"{ a\n", kPosix, false},
        {"if true; then\n", kPosix, false},
        {"while a\n", kPosix, false},
        {"for x in a\n", kPosix, false},
        {"case x in\n", kPosix, false},
        {"case x in a) b;;\n", kPosix, false},
        {"f()\n", kPosix, false},
        {"a=(1\n", kBash, false},
        {"for ((i=0;\n", kBash, false},
        {"[[ a &&\n", kBash, false},
        // Trailing operators and a final backslash-newline continue the command.
        {"a |\n", kPosix, false},
        {"a &&\n", kPosix, false},
        {"a ||\n", kPosix, false},
        {"echo a \\\n", kPosix, false},
        {"echo a\\\n", kPosix, false},
        {"echo a\\\\\n", kPosix, true},
        {"# c \\\n", kPosix, true},
        // A stray closer is a syntax error to report, not a request for more lines.
        {"echo )\n", kPosix, true},
        {")\n", kPosix, true},
        {"fi\n", kPosix, true},
        {"done\n", kPosix, true},
        {"esac\n", kPosix, true},
        {"a; ;\n", kPosix, true},
        {"for ((i=0; i<3) x\n", kBash, true},
        {"echo )", kPosix, false}, // the last token ends at the last byte
        // A here-document needs its body up to the delimiter line before the command runs.
        {"cat <<EOF\n", kPosix, false},
        {"cat <<EOF\nbody\n", kPosix, false},
        {"cat <<EOF\nbody\nEOF\n", kPosix, true},
        {"cat <<-EOF; cat <<'B'\n\tbody\n\tEOF\nb\n", kPosix, false},
        {"cat <<-EOF; cat <<'B'\n\tbody\n\tEOF\nb\nB\n", kPosix, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(text_complete(c.text, c.mode), c.complete);
    }
}

} // namespace
} // namespace kivosh
