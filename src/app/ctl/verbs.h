// The words of the control port, one row a word, from the socket to the answer: the scope a key
// needs for it (fixed, or ruled by the words after it), where the text it carries comes from,
// how the audit log shortens it, who serves it (the connection's own thread, the main thread
// before the executor, the executor with the row's procedure, or kivoterm ctl itself), and its
// lines in the usage text and in its help. The port takes the rows through verb_rule, the
// executor routes by them, and the usage text is made of them, so a new word is one row and one
// procedure. Entry points: verbs, verb_of, verb_rule, usage_text_of, ctl_usage_text,
// ctl_word_help. Covered by src/app/ctl/test/exec_test.cpp.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ctl/answer.h"
#include "ctl/word.h"
#include "src/app/core/app.h"

namespace ctl {
struct Ctl_Request;
}

namespace app {

// Who answers a word. The executor carries out its own rows on the main thread (Unbuilt: it
// answers that this build does not have the command); the others never reach it: Port, the
// port's own thread (exec, wait, history, events, help); Main, ctl_serve before the executor
// with the row's `main` (find, send, send-tail, and kivoterm config's consent and
// settings-written); Client, kivoterm ctl itself without a request (the keys, AI control).
enum class Verb_Served : uint8_t { Executor, Unbuilt, Port, Main, Client };

// What a procedure is handed: the window the request runs in and, for a word on a split, the
// split its second word names (null otherwise).
struct Verb_Call {
    App& app;
    Window& w;
    Pane* p;
    const ctl::Ctl_Request& r;
    const ctl::Words& words;
};

// One line of the usage text: a form (a second line of the form after a line feed, with its
// own indentation) and what it answers. `at` orders the lines of all rows; 0 keeps the line out
// of the usage text (the word's help alone shows it).
struct Usage_Line {
    uint16_t at = 0;
    std::string_view form, meaning;
};

// A word served on the main thread before the executor (Main): it answers into the request and
// gives true, or gives false and finishes the request later (a search, a question to the
// person). `w` is the request's window; null when the program has none.
using Main_Proc = bool (*)(App& app, Window* w, ctl::Ctl_Request* r);

struct Verb {
    std::string_view word;
    bool split = false;    // its second word names a split, which the executor looks up first
    ctl::Word_Scope scope; // what a key needs for it
    Verb_Served served = Verb_Served::Executor;
    ctl::Answer (*run)(const Verb_Call&) = nullptr; // the executor's rows only; null: not built
    Main_Proc main = nullptr;                       // the Main rows' procedure
    Usage_Line usage;                               // its line (its help: `ctl WORD --help`)
    std::span<const Usage_Line> more;               // its further lines
    ctl::Word_Port port;                            // what only the port does with it
};

// Every row of the program.
std::span<const Verb> verbs();
// The row of a word; null for a word the table does not know.
const Verb* verb_of(std::string_view word, std::span<const Verb> table = verbs());
// What the port needs of a word's row; false for a word the table does not know.
bool verb_rule(std::span<const Verb> table, std::string_view word, ctl::Word_Rule* out);

// The usage text of a table: its first line, then every usage line of every row in the order
// of their places, a row's meaning from the 44th column (after two or three blanks behind a
// long form, on the next line behind one too long), long meanings carried on at that column.
// It ends without a line feed.
std::string usage_text_of(std::span<const Verb> table);
// The program's usage text: the port answers it to a key request without words and to
// "help"; kivoterm ctl prints it.
const std::string& ctl_usage_text();
// The help of one word of kivoterm ctl: its forms and what they do; empty for a word it does
// not know.
std::string ctl_word_help(std::string_view word);

} // namespace app
