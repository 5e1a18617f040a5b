// Restart with kept state: the escapes, the state a shell writes read back by the shell
// program, malformed lines, and the files --restore= refuses to read or delete.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/sh/exec.h"
#include "tools/sh/reexec.h"
#include "tools/sh/run.h"
#include "tools/sh/test/harness.h"

namespace kivosh {
namespace {

TEST(Reexec, EscapesRoundTrip) {
    // The exact escaped text is compared as well as the way back, since two matching mistakes in
    // escape and unescape would cancel out in a round trip alone.
    struct Case {
        std::string_view raw, escaped;
    };
    // State is stored one record to a line, so a raw newline would split a record, and a carriage
    // return at the end of a line is dropped on reading. The backslash is doubled so that a
    // literal backslash followed by "n" does not come back as a newline. Other bytes, even invalid
    // UTF-8, pass unchanged.
    const Case cases[] = {
        {"plain", "plain"},
        {"a\nb", "a\\nb"},
        {"cr\r", "cr\\r"},
        {"back\\slash", "back\\\\slash"},
        {"\xff\xfe quotes ' \"", "\xff\xfe quotes ' \""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(state_escape(c.raw), c.escaped);
        EXPECT_EQ(state_unescape(c.escaped), c.raw);
    }
    // Unescaping accepts text the writer never produces: a lone backslash at the end stays, and an
    // unknown escape yields the character after it.
    EXPECT_EQ(state_unescape("end\\"), "end\\");
    EXPECT_EQ(state_unescape("\\q"), "q");
}

// A state file in a fresh folder, named as the shell names them, mode 0600.
std::string state_file(const std::string& dir, const std::string& text, mode_t mode = 0600) {
    std::string path = dir + "/kivosh-state-1-2.tmp";
    test::write_file(path, text);
    // chmod sets the mode exactly, whatever the umask was when the file was created.
    chmod(path.c_str(), mode);
    return path;
}

// Restores in a separate process, so variables and aliases set in the test's own process cannot
// make a check pass.
test::Ran restored(const std::string& dir, const std::string& path, const std::string& script) {
    return test::run_program(test::kivosh_path(), "bash", {"--restore=" + path, "-c", script}, dir);
}

TEST(Reexec, StateSurvivesTheRoundTrip) {
    std::string dir = test::make_temp_dir();
    mkdir((dir + "/sub").c_str(), 0700);
    // The script below runs inside the test process, and its `cd` moves the whole process; the old
    // directory is kept so that it can be restored.
    std::string back = physical_cwd(Shell{});
    Shell* sh = shell_new(executor_services());
    Shell* outer = current_shell();
    current_shell() = sh;
    bash_mode_on(*sh);
    run_text(*sh,
             "x=$'line1\\nline2\\r\\\\end'; q=\"it's \\\"q\\\"\"; u=$'\\xff\\xfe'; export e=out\n"
             "readonly r=fixed; arr=(1 'two words' $'three\\nlines'); declare -A m=([k]=v)\n"
             "alias ll='ls -l'; f() { echo \"f:$1\"; }; g() ( echo g ); cd " +
                 dir + "/sub\n",
             1, "");
    // The state is taken while the shell still exists and the process is still in sub. The outer
    // shell becomes current again before the delete, so current_shell() does not point at a freed
    // object.
    std::string text = reexec_state_write(*sh);
    EXPECT_EQ(chdir(back.c_str()), 0);
    current_shell() = outer;
    delete sh;
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(text.rfind("kivosh-state 1\ncwd " + dir + "/sub\n", 0), 0u) << text;
    EXPECT_NE(text.find("\nalias ll ls -l\n"), std::string::npos);
    // Passes if at least one spelling is found. Two misses add up to 2 * npos, which wraps to npos
    // - 1; one hit at offset 40 gives npos + 40, which wraps to 39.
    EXPECT_NE(text.find("\nvar xrs e out\n") + text.find("\nvar x-s e out\n"),
              2 * std::string::npos);

    // Functions and array elements are not kept: the arrays come back as empty variables.
    EXPECT_EQ(text.find("\nfunc"), std::string::npos);
    std::string path = state_file(dir, text);
    // The raw bytes of u are compared inside the script instead of being printed. The inner `sh
    // -c` sees e only if its export mark came back along with its value.
    test::Ran r = restored(dir, path,
                           "printf '%q\\n' \"$x\" \"$q\" \"${arr[@]}\" \"${m[k]}\"; "
                           "[ \"$u\" = $'\\xff\\xfe' ] && echo bytes kept; echo $e $r; pwd; "
                           "case $(alias ll) in *\"'ls -l'\"*) echo ll kept; esac; "
                           "type f g >/dev/null 2>&1 || echo no functions; sh -c 'echo $e'");
    EXPECT_EQ(r.out, "$'line1\\nline2\\r\\\\end'\n"
                     "it\\'s\\ \\\"q\\\"\n"
                     "''\n"
                     "''\n"
                     "bytes kept\n"
                     "out fixed\n" +
                         dir +
                         "/sub\n"
                         "ll kept\n"
                         "no functions\n"
                         "out\n")
        << r.err;
    EXPECT_NE(access(path.c_str(), F_OK), 0) << "the state file is deleted";
    test::remove_tree(dir);
}

// The state file keeps an array as its scalar text; the arrays bash mode makes for itself are
// made again over what the file restored, and the command line still decides the options.
TEST(Reexec, OwnArraysAndOptionsComeBackFromTheStart) {
    std::string dir = test::make_temp_dir();
    std::string path = state_file(dir, "kivosh-state 1\n"
                                       "var --s BASH_VERSINFO 5\n"
                                       "var x-s kept yes\n");
    // The file holds BASH_VERSINFO as the plain text 5, yet six elements are expected. `-x` comes
    // from the command line alone, and the trace on standard error shows that it took effect.
    test::Ran r = test::run_program(
        test::kivosh_path(), "bash",
        {"--restore=" + path, "-x", "-c", "echo ${#BASH_VERSINFO[@]} ${BASH_VERSINFO[4]} $kept"},
        dir);
    EXPECT_EQ(r.out, "6 release yes\n");
    EXPECT_EQ(r.err, "+ echo 6 release yes\n");
    test::remove_tree(dir);
}

TEST(Reexec, MalformedLinesAreSkipped) {
    std::string dir = test::make_temp_dir();
    // Each bad line is wrong in its own way: an unknown keyword, a short variable record, an
    // invalid name, an empty alias name, a job without its data. The good line stands among them,
    // so skipping one must not stop the reading, and its trailing carriage return must not end up
    // in the value.
    std::string path = state_file(dir, "kivosh-state 1\n"
                                       "what is this\n"
                                       "var xs a\n"
                                       "var --s 1abc no\n"
                                       "var --s good yes\r\n"
                                       "alias  empty\n"
                                       "job x\n");
    test::Ran r = restored(dir, path, "echo \"${good-}${a-}\"; alias; jobs");
    EXPECT_EQ(r.out, "yes\n");
    test::remove_tree(dir);
}

TEST(Reexec, RefusesFilesThatAreNotItsOwn) {
    std::string dir = test::make_temp_dir();
    // If a refused file were read after all, the script would print [yes] instead of [].
    const std::string state = "kivosh-state 1\nvar --s leaked yes\n";
    struct Case {
        const char* name;
        std::string (*make)(const std::string& dir, const std::string& state);
    };
    const Case cases[] = {
        {"readable by others",
         [](const std::string& d, const std::string& s) { return state_file(d, s, 0644); }},
        {"another name",
         [](const std::string& d, const std::string& s) {
             std::string p = d + "/notes.txt";
             test::write_file(p, s);
             // The mode is the accepted one, so the name is the only ground for refusal.
             chmod(p.c_str(), 0600);
             return p;
         }},
        {"a link to a state file",
         [](const std::string& d, const std::string& s) {
             std::string target = d + "/target";
             test::write_file(target, s);
             chmod(target.c_str(), 0600);
             std::string p = d + "/kivosh-state-5-6.tmp";
             symlink(target.c_str(), p.c_str());
             return target; // checked below: the target stays, the link is not followed
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = c.make(dir, state);
        // For the link, the path handed to the shell differs from the one checked afterwards. The
        // case is recognized by its name text, so that text must stay the same here and in the
        // table.
        std::string given =
            std::string(c.name) == "a link to a state file" ? dir + "/kivosh-state-5-6.tmp" : path;
        test::Ran r = restored(dir, given, "echo \"[${leaked-}]\"");
        EXPECT_EQ(r.out, "[]\n");
        EXPECT_EQ(access(path.c_str(), F_OK), 0) << "left in place";
    }
    // A state file that does not exist does not keep the shell from starting and running its
    // script.
    test::Ran r = restored(dir, dir + "/kivosh-state-7-8.tmp", "echo started");
    EXPECT_EQ(r.out, "started\n");
    test::remove_tree(dir);
}

} // namespace
} // namespace kivosh
