// The words of the control port, one row a word, from the socket to the answer: the scope a key
// needs for it (fixed, or ruled by the words after it), the doors without a key that let it in,
// where the text it carries comes from, how the audit log shortens it, who serves it (the
// connection's own thread, the main thread before the executor, the executor with the row's
// procedure, or kivoterm ctl itself with the row's client procedure), which window serves it, and
// its lines in the usage text (which takes the rows' order) and in its help. The port is handed
// the rows once (port_rows), a request keeps its row to the main thread, the executor routes by
// it, and the usage text is made of the rows, so a new word is one row and one procedure.
// Entry points: verbs, verb_of, port_rows, port_rows_of, usage_text_of, ctl_usage_text,
// ctl_word_help. Covered by src/app/ctl/test/exec_test.cpp.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ctl/answer.h"
#include "ctl/word.h"
#include "src/app/core/app.h"

namespace ctl {
struct Ctl_Request;
}

namespace app {

struct Client_Env;

// Who answers a word. The executor carries out its own rows on the main thread (Unbuilt: it
// answers that this build does not have the command); the others never reach it: Port, the
// port's own thread (exec, wait, history, events, help); Main, ctl_serve before the executor
// with the row's `main` (find, send, send-tail, and kivoterm config's consent and
// settings-written); Client, kivoterm ctl itself with the row's `client`, without a request
// (the keys, AI control).
enum class Verb_Served : uint8_t { Executor, Unbuilt, Port, Main, Client };

// The window a request runs in when neither --window nor --split names one: the window of the
// split its second word names (Split, the most words'; the focused one when it names none),
// the focused one (Focused), or the window of a tab a later word names (Tab, as t3).
enum class Verb_Window : uint8_t { Split, Focused, Tab };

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
// own indentation) and what it answers; a help-only line stays out of the usage text (the
// word's help alone shows it: a word that a line of another row names, as close in the split
// row's, or one the usage text leaves out). A word's help may say more than its row in the
// usage text, whose rows are kept to one line where they can be.
struct Usage_Line {
    std::string_view form, meaning;
    bool help_only = false;
    std::string_view help = {}; // the word's help, when it is not the meaning
};

// A word served on the main thread before the executor (Main): it answers into the request and
// gives true, or gives false and finishes the request later (a search, a question to the
// person). `w` is the request's window; null when the program has none.
using Main_Proc = bool (*)(App& app, Window* w, ctl::Ctl_Request* r);

// One of kivoterm ctl's own words (the Client rows), done by the client with its arguments
// (the word first); its exit status.
using Client_Proc = int (*)(const std::vector<std::string>& args, const Client_Env& env);

// A row is a word, or, without a word, lines of the word `lines_of` that the usage text lists
// apart from that word's row, where this row stands (its help shows them after the word's own).
struct Verb {
    std::string_view word;
    std::string_view lines_of; // a row without a word: whose lines it lists
    bool split = false;        // its second word names a split, which the executor looks up first
    ctl::Word_Scope scope;     // what a key needs for it
    // A report of the split's last command: its answer is held (the frame loop answers it,
    // never waiting) until the window's copy of the screen holds the prompt after the command.
    bool settled_report = false;
    ctl::Word_Doors doors; // the doors without a key that let it in
    Verb_Window window = Verb_Window::Split;
    Verb_Served served = Verb_Served::Executor;
    ctl::Answer (*run)(const Verb_Call&) = nullptr; // the executor's rows only; null: not built
    Main_Proc main = nullptr;                       // the Main rows' procedure
    Client_Proc client = nullptr;                   // the Client rows' procedure
    Usage_Line usage;                               // its line (its help: `ctl WORD --help`)
    std::span<const Usage_Line> more;               // its further lines, after it
    ctl::Word_Port port;                            // what only the port does with it
};

// Every row of the program, in the usage text's order.
std::span<const Verb> verbs();
// The row of a word; null for a word the table does not know.
const Verb* verb_of(std::string_view word, std::span<const Verb> table = verbs());
// The row a request was found by (the port keeps it); for a request made without the port,
// its first word's row in the program's table; null for a word neither knows.
const Verb* verb_of(const ctl::Ctl_Request& r);
// What the port reads of a table's words, row for row, each pointing back at its own.
std::vector<ctl::Word_Row> port_rows_of(std::span<const Verb> table);
// The program's, made once: the table the port is handed.
std::span<const ctl::Word_Row> port_rows();

// The usage text of a table: its first line, then the usage lines of its rows in the rows'
// order (a row's own line, then its further ones), a row's meaning from the 44th column
// (after two or three blanks behind a long form, on the next line behind one too long), long
// meanings carried on at that column. It ends without a line feed.
std::string usage_text_of(std::span<const Verb> table);
// The program's usage text: the port answers it to a key request without words and to
// "help"; kivoterm ctl prints it.
const std::string& ctl_usage_text();
// The help of one word of kivoterm ctl: its forms and what they do; empty for a word it does
// not know.
std::string ctl_word_help(std::string_view word);

} // namespace app
