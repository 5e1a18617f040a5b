// One control-port word as the port meets it: a row of the program's table of words (one row a
// word), handed to the server once. It says the scope a key needs for the word (fixed, or ruled
// by the words after it), the doors that let it in without a key, where the text a request
// carries comes from, how its audit line is shortened, and whether the connection's own thread
// answers it. A request keeps the row it was found by (ctl/server.h).
// Entry points: Word_Row, Word_Doors, Word_Port, Port_Call. Covered by ctl/test/server_test.cpp.
#pragma once

#include <cstdint>
#include <string_view>

#include "ctl/answer.h"
#include "ctl/keys.h"
#include "ctl/scope.h"

namespace localchan {
struct Conn;
}

namespace app {
struct Verb;
}

namespace ctl {

struct Server;

// The text a request takes with it, read on the connection's thread before the request is
// handed on: the request's own bytes or what `send` is given (Send), a file for --file (File),
// or a file or a text, one of them needed (File_Or_Text).
enum class Payload : uint8_t { None, Send, File, File_Or_Text };

// How a request is written in the audit log (audit_line): every word; the split word and the
// length of what follows (Text: typed texts never reach the log); the second word alone
// (Second_Word: names and messages stay out); or, for panel, the length of what is typed.
enum class Audit_Form : uint8_t { Words, Text, Second_Word, Panel };

// A word answered on the connection's own thread (wait, exec, history, events, help): the
// procedure gets the connection; a stream that writes its own frames clears `answered`.
struct Port_Call {
    Server& s;
    localchan::Conn& c;
    const Ctl_Key& key; // a key of no name and no scope at a door without one
    const Words& words;
    bool answered = true;
};
using Port_Proc = Answer (*)(Port_Call& call);

// A door's test of the request's words (the first one the word itself): whether it lets the
// request in.
using Door = bool (*)(const Words& words);

// The first lines besides "key" that may ask for a word, each with its test of the words; a
// door left null is shut to the word.
struct Word_Doors {
    // "token" with the installation's send token: the shells and programs in the splits.
    Door send_token = nullptr;
    // "token" with the token of the split the second word names: that split's shell, while AI
    // splits may read the history.
    Door split_token = nullptr;
    // "ask": a program that holds neither a key nor a token.
    Door ask = nullptr;
    // "open": a second start of the program.
    Door open = nullptr;
};

struct Word_Port {
    Payload payload = Payload::None;
    Audit_Form audit = Audit_Form::Words;
    Port_Proc on_port = nullptr; // null: the main thread serves a key's request
    bool long_wait = false;      // a key's request may take up to the search's limit (find)
    // Through the ask door the person at the window agrees first: the connection waits up to
    // wait_person_ms, and the caller is the asker's description as it stands.
    bool asks_person = false;
    // Answered on the connection's thread at a door without a key, before any token is
    // checked, without an audit line (version).
    Port_Proc at_door = nullptr;
};

struct Word_Row {
    std::string_view word;
    Word_Scope scope; // what a key needs for it (Unknown: no key may ask for it)
    Word_Doors doors;
    Word_Port port;
    // The window program's own row this one was made from (src/app/ctl/verbs.h); the port
    // hands it back with the request and never reads it.
    const app::Verb* own = nullptr;
};

} // namespace ctl
