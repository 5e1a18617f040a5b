// Syntax errors: message and line for each error the parser and lexer report, by mode. POSIX
// rows that dash reports the same way are also checked against `dash -n`, which keeps the
// expectations honest; rows where the two differ on purpose say so.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "base/mem.h"
#include "tools/sh/test/dump.h"

namespace kivosh {
namespace {

using test::kBash;
using test::kKsh;
using test::kPosix;

// Checks the exact message and line of syntax errors, then how the parser gives up when nesting or
// memory runs out. One table drives the first two tests: parse_error turns a row into an error
// string that must equal the row's want, and the rows marked Same_As_Dash are also written to a
// script and run through dash. The other two tests build their own texts. One repeats an opening
// construct until the parser refuses it; the other parses the same text again and again with an
// allocator that allows one more call each time.
enum Oracle : uint8_t { Same_As_Dash, Differs, No_Oracle };

struct Error_Case {
    const char* text; // each is parsed with a final newline, as a script file holds it
    // A Same_As_Dash row needs kPosix here, because dash is handed the text alone and knows
    // nothing of the mode.
    Dialect mode;
    const char* want; // "<line>: <message>"
    // The dash test runs the Same_As_Dash rows and skips the other two values alike, so Differs
    // and No_Oracle are a note to the reader.
    Oracle oracle;
};

const Error_Case kCases[] = {
    {"echo a; fi", kPosix, "1: \"fi\" unexpected", Same_As_Dash},
    {"echo a\nfi", kPosix, "2: \"fi\" unexpected", Same_As_Dash},
    {"a | | b", kPosix, "1: \"|\" unexpected", Same_As_Dash},
    {"a &&", kPosix, "2: end of file unexpected", Same_As_Dash},
    {"a |", kPosix, "2: end of file unexpected", Same_As_Dash},
    {"cat < ;", kPosix, "1: \";\" unexpected", Same_As_Dash},
    {"cat 2>", kPosix, "2: newline unexpected", Same_As_Dash},
    {"cat <<", kPosix, "2: newline unexpected", Same_As_Dash},
    {"a; ;", kPosix, "1: \";\" unexpected", Same_As_Dash},
    {"echo )", kPosix, "1: \")\" unexpected", Same_As_Dash},
    {"!", kPosix, "2: newline unexpected", Same_As_Dash},
    {"{ echo", kPosix, "2: end of file unexpected (expecting \"}\")", Same_As_Dash},
    {"{ }", kPosix, "1: \"}\" unexpected", Same_As_Dash},
    {"( )", kPosix, "1: \")\" unexpected", Same_As_Dash},
    {"(", kPosix, "2: end of file unexpected", Differs}, // dash adds (expecting ")")
    {"if", kPosix, "2: end of file unexpected (expecting \"then\")", Same_As_Dash},
    {"if a; then", kPosix, "2: end of file unexpected", Differs}, // dash: expecting "fi"
    {"if a; then b; else fi", kPosix, "1: \"fi\" unexpected", Same_As_Dash},
    {"if a; then b; elif", kPosix, "2: end of file unexpected (expecting \"then\")", Same_As_Dash},
    {"if a; then b", kPosix, "2: end of file unexpected (expecting \"fi\")", Same_As_Dash},
    {"until", kPosix, "2: end of file unexpected (expecting \"do\")", Same_As_Dash},
    {"while a; do", kPosix, "2: end of file unexpected", Differs}, // dash: expecting "done"
    {"while true; do done", kPosix, "1: \"done\" unexpected", Same_As_Dash},
    {"while a; do b", kPosix, "2: end of file unexpected (expecting \"done\")", Same_As_Dash},
    {"for x", kPosix, "2: end of file unexpected (expecting \"do\")", Same_As_Dash},
    {"for x in a b & do", kPosix, "1: \"&\" unexpected", Same_As_Dash},
    {"for 1x in a; do :; done", kPosix, "1: \"1x\" unexpected", Differs},
    {"for ((i=0;i<3))", kPosix, "1: \"(\" unexpected", Differs},
    {"case x esac", kPosix, "1: \"esac\" unexpected (expecting \"in\")", Same_As_Dash},
    {"case x in a b) ;; esac", kPosix, "1: \"b\" unexpected (expecting \")\")", Differs},
    {"case x in ;; esac", kPosix, "1: \";;\" unexpected", Differs},
    {"case x in a) echo 1 esac", kPosix, "2: end of file unexpected", Differs},
    {"case x in a) ;;& b) ;; esac", kPosix, "1: \"&\" unexpected", No_Oracle},
    {"case x in a) ;;& b) ;; esac", kKsh, "1: \"&\" unexpected", No_Oracle},
    {"case x in a) echo 1;& b) ;; esac", kPosix, "1: \"&\" unexpected", No_Oracle},
    {"case", kPosix, "2: newline unexpected", Differs}, // dash: expecting word
    {"a-b () { :; }", kPosix, "1: Bad function name", Same_As_Dash},
    {"if () { :; }", kPosix, "1: \")\" unexpected", No_Oracle},
    {"a=1 f () { :; }", kPosix, "1: \")\" unexpected", Differs}, // dash names the "("
    {"f (\n)", kPosix, "2: newline unexpected", Differs},
    {"f()", kPosix, "2: end of file unexpected", Same_As_Dash},
    {"function f { :; }", kPosix, "1: \"}\" unexpected", Same_As_Dash},
    {"echo `ls", kPosix, "2: EOF in backquote substitution", Same_As_Dash},
    {"echo 'a", kPosix, "2: Unterminated quoted string", Same_As_Dash},
    {"echo \"a", kPosix, "2: Unterminated quoted string", Same_As_Dash},
    {"echo 'a\nb\nc", kPosix, "4: Unterminated quoted string", Same_As_Dash},
    {"echo ${a", kPosix, "2: Missing '}'", Differs}, // dash counts the line of the ${
    {"echo $(ls", kPosix, "2: Missing ')'", Differs},
    {"echo $(fi)", kPosix, "1: Missing ')'", Differs},
    {"echo $(echo 'a)", kPosix, "2: Unterminated quoted string", No_Oracle},
    {"echo $'a\\'b'", kPosix, "2: Unterminated quoted string", Same_As_Dash},
    {"echo $'a", kBash, "2: Unterminated quoted string", No_Oracle},
    {"a=(1 2", kBash, "2: Missing ')'", No_Oracle},
    {"cat <<< x", kPosix, "1: \"<\" unexpected", No_Oracle},
    {"[[ ]]", kBash, "1: \"]]\" unexpected", No_Oracle},
    {"[[ a == ]]", kBash, "1: \"]]\" unexpected", No_Oracle},
    {"[[ a", kBash, "2: newline unexpected (expecting \"]]\")", No_Oracle},
    {"[[ a\n]]", kBash, "2: newline unexpected (expecting \"]]\")", No_Oracle},
    {"[[ ( a ]]", kBash, "1: \"]]\" unexpected (expecting \")\")", No_Oracle},
    {"[[ 1<2 ]]", kBash, "1: \"1\" unexpected", No_Oracle},
    {"[[ $x =~ ^(a|b) c$ ]]", kBash, "1: \"c$\" unexpected (expecting \"]]\")", No_Oracle},
    {"[[ a =~ ]]", kBash, "2: newline unexpected (expecting \"]]\")", No_Oracle},
    {"[[ a =~\n]]", kBash, "2: newline unexpected", No_Oracle},
    {"function 1f { :; }", kBash, "1: \"1f\" unexpected", No_Oracle},
    {"function f ( x", kBash, "1: \"x\" unexpected (expecting \")\")", No_Oracle},
    {"function f", kBash, "2: end of file unexpected", No_Oracle},
    {"for ((i=0; i<3))", kBash, "1: Syntax error in for (( ))", No_Oracle},
    {"for ((i=0; i<3; i++)", kBash, "1: Missing '))'", No_Oracle},
    {"for (())", kBash, "1: Syntax error in for (( ))", No_Oracle},
    {"for ((a;b;c)) x", kBash, "1: \"x\" unexpected (expecting \"do\")", No_Oracle},
    {"time |", kBash, "1: \"|\" unexpected", No_Oracle},
    {"cat <#((0)", kKsh, "2: newline unexpected", No_Oracle},
    {"select", kBash, "2: newline unexpected", No_Oracle},
};

// Cuts the dump down to "<line>: <message>", the form that want uses. A text that parses after all
// comes back as "no error: " plus its tree, so the failed comparison shows what was accepted.
std::string parse_error(const Error_Case& c) {
    std::string text = std::string(c.text) + "\n";
    std::string d = test::dump_text(text, c.mode);
    size_t at = d.find("error: ");
    // 7 is the length of "error: "; trees dumped before the error are dropped with it.
    return at == std::string::npos ? "no error: " + d : d.substr(at + 7);
}

TEST(ParseErrors, MessagesAndLines) {
    for (const Error_Case& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_error(c), c.want);
    }
}

// The same rows through dash -n: same line, same message.
TEST(ParseErrors, AgreeWithDash) {
    if (access("/usr/bin/dash", X_OK) != 0) GTEST_SKIP() << "dash is not installed";
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/kivosh-dash-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string script = std::string(dir) + "/s.sh";
    std::string out = std::string(dir) + "/out";
    for (const Error_Case& c : kCases) {
        if (c.oracle != Same_As_Dash) continue;
        SCOPED_TRACE(c.text);
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the script before dash opens it. Opening it again for the next row truncates it.
        std::ofstream(script) << c.text << "\n";
        // Changing into the directory first lets dash be given the bare name s.sh, which is then
        // the prefix of its message whatever mkdtemp chose.
        std::string cmd = "cd " + std::string(dir) + " && dash -n s.sh 2>out";
        int rc = std::system(cmd.c_str());
        // system returns a wait status, from which the exit code has to be extracted; dash exits
        // with 2 on a syntax error.
        EXPECT_EQ(WEXITSTATUS(rc), 2);
        std::ifstream in(out);
        std::string line;
        std::getline(in, line);
        // dash puts "Syntax error:" between the line number and the message, so it is inserted
        // after the first colon of want: 1: "fi" unexpected becomes s.sh: 1: Syntax error: "fi"
        // unexpected.
        EXPECT_EQ(line, "s.sh: " + std::string(c.want).insert(std::string(c.want).find(':') + 1,
                                                              " Syntax error:"));
    }
    // The loop uses EXPECT and not ASSERT, so a row that fails does not return from the test
    // before this cleanup.
    std::string rm = "rm -rf " + std::string(dir);
    (void)std::system(rm.c_str());
}

// Unbounded recursion on such input would overflow the stack, so the parser has to stop with an
// error of its own. The prefix is written once and the unit repeated, which lets the "[[ " rows
// drive the conditional parser and the others the command parser.
TEST(ParseErrors, NestingLimit) {
    struct Case {
        const char* prefix;
        const char* unit;
    };
    static const Case cases[] = {{"", "{ "},    {"", "( "},    {"", "if a; then "}, {"[[ ", "! "},
                                 {"[[ ", "( "}, {"", "time "}, {"", "f() "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unit);
        std::string text = c.prefix;
        for (int i = 0; i < 200000; ++i) text += c.unit;
        // bash mode is needed for the [[ and time rows, which are plain command words in POSIX
        // mode.
        Dialect mode = kBash;
        std::string d = test::dump_text(text, mode);
        // The dump is cut to 120 characters so that a failure does not print a huge text.
        EXPECT_NE(d.find("Too deeply nested"), std::string::npos) << d.substr(0, 120);
    }
    // Ordinary deep nesting parses.
    std::string ok;
    for (int i = 0; i < 100; ++i) ok += "{ ";
    ok += "a;";
    for (int i = 0; i < 100; ++i) ok += " }";
    EXPECT_EQ(test::dump_text(ok, kPosix).find("error"), std::string::npos);
}

// Memory that runs out while a text is parsed: the parse ends with an error, never with nodes
// that hold stand-ins, whichever allocation fails.
TEST(ParseErrors, OutOfMemory) {
    struct Budget {
        int calls_left;
    };
    // Has no captures, so it can serve as a plain function pointer; the budget travels through
    // state instead.
    auto failing = [](void* state, void* old, size_t old_size, size_t new_size,
                      size_t align) -> void* {
        auto* b = static_cast<Budget*>(state);
        base::Allocator heap = base::heap_allocator();
        // A new size of zero is a free. It costs nothing from the budget, so cleanup still works
        // after allocations have begun to fail.
        if (new_size == 0) {
            base::mem_free(heap, old, old_size);
            return nullptr;
        }
        // With a budget of 2 the first two requests succeed and the third fails. The count then
        // stays below zero, so all later requests fail too. The old block is left untouched on
        // failure.
        if (b->calls_left-- <= 0) return nullptr;
        return base::mem_resize(heap, old, old_size, new_size, align);
    };
    std::string text = "f() { case $1 in a|b) echo \"$(x; y)\" <<E ;;\nbody\nE\n esac; }\n";
    // The bulk makes the tree large, so that memory can also run out well after the first line.
    for (int i = 0; i < 2000; ++i) text += "echo word" + std::to_string(i) + " | cat > /dev/null\n";
    text += "[[ -n $x && a == b ]] && for ((i=0; i<3; i++)); do :; done\n";
    bool completed = false;
    for (int budget = 0; budget < 40 && !completed; ++budget) {
        SCOPED_TRACE(budget);
        // Declared before the arena, which keeps a pointer to it through the allocator and so must
        // be destroyed first.
        Budget b{budget};
        Node_Arena arena(base::Allocator{failing, &b});
        auto s = std::make_unique<Parse_Session>();
        parse_start(*s, arena, text, 1, kBash, nullptr);
        for (;;) {
            bool at_end = false;
            Syntax_Node* n = parse_and_or_list(s->p, &at_end);
            // The error is looked at before the end of input, so a parse that ran out of memory
            // cannot be taken for a finished one.
            if (!s->lx.err.empty()) {
                EXPECT_EQ(n, nullptr);
                EXPECT_EQ(s->lx.err, "out of memory");
                EXPECT_TRUE(arena.failed());
                break;
            }
            if (at_end || !n) {
                // Reaching the end without a message must mean that no allocation failed;
                // otherwise a damaged tree would pass as complete.
                EXPECT_FALSE(arena.failed());
                completed = true;
                break;
            }
        }
    }
    // Without this the test would also pass if all 40 budgets ended in an error.
    EXPECT_TRUE(completed); // with enough blocks the whole text parses
}

} // namespace
} // namespace kivosh
