// One control-port word as the port meets it, from the program's table of words (one row a
// word): the scope a key needs for it (fixed, or ruled by the words after it), where the text a
// request carries comes from, how its audit line is shortened, and whether the connection's own
// thread answers it. The server asks for a word's rule through its hooks (ctl/server.h).
// Entry points: Word_Rule, Word_Port, Port_Call. Covered by ctl/test/server_test.cpp.
#pragma once

#include <cstdint>

#include "ctl/answer.h"
#include "ctl/keys.h"
#include "ctl/scope.h"

namespace localchan {
struct Conn;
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
    const Ctl_Key& key;
    const Words& words;
    bool answered = true;
};
using Port_Proc = Answer (*)(Port_Call& call);

struct Word_Port {
    Payload payload = Payload::None;
    Audit_Form audit = Audit_Form::Words;
    Port_Proc on_port = nullptr; // null: the main thread serves it
    bool long_wait = false;      // the answer may take up to the search's limit (find)
};

struct Word_Rule {
    Word_Scope scope;
    Word_Port port;
};

} // namespace ctl
