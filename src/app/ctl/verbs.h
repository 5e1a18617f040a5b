// The words of the control port, one row a word: whether the executor looks a split up first,
// the scope the word alone needs, who serves it, the procedure that carries it out, and its
// help. The executor routes by the rows, and the usage text and each word's help are made of
// them. Entry points: verbs, verb_of, ctl_usage_text, ctl_word_help. Covered by
// src/app/ctl/test/exec_test.cpp.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "ctl/scope.h"
#include "ctl/server.h"
#include "src/app/core/app.h"

namespace app {

// Who answers a word. The executor carries out its own rows on the main thread (Unbuilt: it
// answers that this build does not have the command); the others never reach it: Port, the
// port's own thread (exec, wait, history, events); Main, ctl_serve before the executor (find,
// send, consent); Client, kivoterm ctl itself without a request (the keys, AI control).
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

struct Verb {
    std::string_view word;
    bool split;               // its second word names a split, which the executor looks up first
    ctl::Command_Scope scope; // with nothing after the word (and its split); ctl/scope.h decides
    Verb_Served served;
    ctl::Answer (*run)(const Verb_Call&); // the executor's rows only; null: not built
    std::string_view form, meaning;       // its help (kivoterm ctl WORD --help); none: no help
    std::string_view usage;               // its lines in the usage text, or none
};

// Every row, in the usage text's order.
std::span<const Verb> verbs();
// The row of a word; null for a word the port does not know.
const Verb* verb_of(std::string_view word);

// The usage text of kivoterm ctl: the port answers it to a key request without words and to
// "help".
const std::string& ctl_usage_text();
// The help of one word of kivoterm ctl: its form and what it does; empty for a word it does
// not know.
std::string ctl_word_help(std::string_view word);

} // namespace app
