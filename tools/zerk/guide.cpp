// The language guide the program carries (`zerk --llm`), the manual page made from it
// (`zerk --man`), and the guide's last topic, generated from the built-in table. Entry points in
// guide.h; covered by tools/zerk/test/guide_test.cpp, which also runs every example of the guide.
#include "tools/zerk/guide.h"

#include <cstdio>
#include <string>

#include "base/file.h"
#include "tools/zerk/core/builtins.h"
#include "tools/zerk/core/bus.h"

namespace zerk {

namespace {

// Topics begin with "## " and a name at the start of a line; examples are zerk code blocks that
// end with the lines they print, each after "#=> ".
constexpr const char* k_guide = R"GUIDE(# Zerk

Zerk runs scripts for builds, tests, deployments and the everyday automation of a machine: one file, read top to bottom, with values, functions, commands, files, secrets, an event bus and a small web server built in. A script is `zerk FILE [ARG...]`, or `zerk -e 'CODE'` for a line.

## basics
A script is a file of statements, one a line; a statement may go on over several lines while a bracket is open or a line ends in an operator. `#` starts a comment. `let` names a value once; `var` names one that changes. Blocks are in braces. Conditions must be true or false: a number or a text is never taken as one.
```zerk
let name = "world"
var count = 0
for i in 0..5 {
  if i % 2 == 0 { count += 1 }
}
while count < 5 { count += 1 }
print("hello", name, count)
#=> hello world 5
```

## values
Values are ints (64-bit; an overflow is an error, not a wrap; shifts from 0 to 63), floats, bools, nil, texts, lists and maps. `/` always gives a float, `//` rounds down. `a ?? b` gives b when a is nil. The maths built-ins take ints and floats.
```zerk
print(7 / 2, 7 // 2, -7 // 2, 7 % 3, 2 ** 10)
print(nil ?? "default", max(3, 9), round(2.5), sqrt(16.0))
print(type(1), type(1.0), type("x"), type([]), type({}), type(nil))
#=> 3.5 3 -4 1 1024
#=> default 9 3 4.0
#=> int float text list map nil
```

## text
Texts are UTF-8. `{...}` inside double quotes puts a value in; single quotes and raw texts (r"...") take braces and backslashes as they are. Lengths and places count characters; `byte_len` counts bytes; `graphemes` and `width` give what a person and a terminal see.
```zerk
let who = "Zoë"
print("hi {who}, {len(who)} letters, {byte_len(who)} bytes")
print('no {braces}', r"a\d", upper("abc"), "a,b,c".split(","))
print("  x  ".trim(), "abc".slice(1), "7".pad_start(3, "0"), width("東京"))
#=> hi Zoë, 3 letters, 4 bytes
#=> no {braces} a\d ABC ["a", "b", "c"]
#=> x bc 007 4
```

## patterns
Patterns are Perl-style regular expressions, best written as raw texts. The flags are i (any case), m (^ and $ at every line), s (. takes line feeds) and x (spaces and comments in the pattern). `try?` gives nil in place of an error.
```zerk
print(re_test("Hello", r"^h", "i"), re_find_all("a1b22c333", r"\d+"))
print(re_replace("2024-05-06", r"(\d+)-(\d+)-(\d+)", "$3.$2.$1"))
print(re_split("a, b;c", r"[,;]\s*"))
#=> true [["1"], ["22"], ["333"]]
#=> 06.05.2024
#=> ["a", "b", "c"]
```

## lists_and_maps
Lists hold values in order; maps keep their keys in the order they were first added. `get` gives a default for a missing key, `has` asks, `merge` and `+` join.
```zerk
let l = [3, 1, 2]
l.push(4)
let m = {a: 1, b: 2}
m.c = 3
print(l, len(l), l[0], l[-1], sort(l))
print(m, keys(m), get(m, "z", 0), has(m, "a"), m + {d: 4})
#=> [3, 1, 2, 4] 4 3 4 [1, 2, 3, 4]
#=> {"a": 1, "b": 2, "c": 3} ["a", "b", "c"] 0 true {"a": 1, "b": 2, "c": 3, "d": 4}
```

## functions
`fn` defines a function anywhere at the top of a file or a block; it can be called before its line. A function can be called as f(x), x.f() or x |> f(). Parameters can have defaults. `use "other.zk"` brings in another file's functions.
```zerk
print(double(21), 21.double(), 21 |> double())
fn double(x) { return x * 2 }
fn greet(who, greeting = "hello") { return "{greeting} {who}" }
print(greet("ann"), greet("bo", "hi"))
#=> 42 42 42
#=> hello ann hi bo
```

## closures
`x => x * 2` and `(a, b) => { ... }` make function values; they keep what they use from around them. The list built-ins take functions: `map`, `where`, `reduce`, `any`, `all`, `sort` with a key.
```zerk
fn adder(n) { return x => x + n }
let add3 = adder(3)
print(add3(4), map([1, 2, 3], x => x * x), where([1, 2, 3, 4], x => x % 2 == 0))
print(reduce([1, 2, 3], (a, b) => a + b, 0), sort(["bb", "a", "ccc"], s => len(s)))
#=> 7 [1, 4, 9] [2, 4]
#=> 6 ["a", "bb", "ccc"]
```

## files
`read_file` and `write_file` take whole files; a write goes to a temporary file that is renamed into place, so nobody sees half a file. `glob`, `list_dir`, `copy_tree` and `remove_tree` walk folders without following links; `remove_tree` refuses paths such as "/" and ".." tricks. `make(outputs, inputs, key, f)` runs f only when the outputs are missing or what they are made from changed; `fresh` asks, `stamp` records.
```zerk
let d = temp_dir()
write_file(join_path(d, "a.txt"), "one\ntwo\n")
print(lines(read_file(join_path(d, "a.txt"))), exists(join_path(d, "b.txt")))
print(ext("a.tar.gz"), basename("/x/y.txt"), dirname("/x/y.txt"))
remove_tree(d)
#=> ["one", "two"] false
#=> .gz y.txt /x
```

## commands
`$ program args` runs a program without a shell; values go in with {...}, each as one argument, never split or globbed. A command that fails stops the script unless it is caught with `try`; `try $ ...` gives its result with out, err and code. `|` pipes, `<` and `>` redirect, `with` gives options (cwd, env, stdin, timeout, quiet).
```zerk
let who = "a b"
let r = $ echo {who}
print(r.out.trim(), r.code)
let t = try $ sh -c "echo oops >&2; exit 3"
print(t.code, t.err.trim())
print(($ tr a-z A-Z with stdin: "shout").out)
#=> a b 0
#=> 3 oops
#=> SHOUT
```

## environment
`env(name, default?)` reads a variable (a missing one is an error unless a default is given), `set_env` and `unset_env` change it for the script and the programs it starts. `env_list` and `set_env_list` read and write lists such as PATH.
```zerk
set_env("GREETING", "hi")
print(env("GREETING"), env("NO_SUCH_VARIABLE_HERE", "none"))
unset_env("GREETING")
print(env("GREETING", "gone"))
#=> hi none
#=> gone
```

## parallel
`par(items, f, workers?)` runs f over the items on worker threads, each with a machine of its own, and gives the results in the items' order. `spawn`ed commands run beside the script; `wait_until` waits for a condition.
```zerk
print(par([1, 2, 3, 4], x => x * x))
#=> [1, 4, 9, 16]
```

## bus
Running scripts of one user meet on an event bus: `emit` sends an event, `subscribe` and `next_event` receive them, `wait for` and `on` wait for one in the script's flow; `lock` and `unlock` keep two scripts apart. `zerk ps` and `zerk events` show what runs and what was said. ZERK_BUS=off switches the bus off.
```zerk
print(type(emit))
#=> function
```

## network
`listen(port)` and `connect(host, port)` give connections with read, read_line, read_all and write, over TLS when asked: `listen(port, host, {tls: tls_test_cert()})`. `serve_http` answers HTTP with a function from the request map to the answer (its path already normalised: a path that climbs above the root is refused before the function sees it); an answer is a text or a map of status, body, json and headers; a status is 200 to 599, and 204 and 304 go out without a body; a failing function's client gets a 500, and its error goes to standard error; `http(method, url, options)` asks other servers. ZERK_HTTP_BODY_MEMORY caps the request bodies and unsent answers held at once in MiB (256; past it a request gets 413, and the client holding the most unsent bytes is dropped), ZERK_SERVE_CONNECTIONS and ZERK_SERVE_CONNECTIONS_PER_CLIENT the connections waiting for a request (three quarters of the descriptors the process may open, and 512; past them the ones idle the longest are closed once they have waited a few seconds, which the server says once a second with their count; a TLS handshake in progress is never closed for it). A handler that has run 2 ms (sleeps, runs a command, waits on the network) leaves its worker's other connections to another thread, with a machine of its own (256 such threads at most), and ZERK_SEND_SECONDS says how long serve_http waits on a client that takes nothing of its answer (30; then it drops that client).
```zerk
let s = listen(0)
print(type(s.port))
s.close()
#=> int
```

## secrets
`secret(text)`, `secret_env(name)`, `secret_op(ref)` and `secret_ask(prompt)` make secrets: they print as ***, can't be put into texts or command arguments, and leave only through a command's stdin or env, write_file, http headers and connections. `reveal` is the one way back.
```zerk
let s = secret("hunter2")
print(s, len(reveal(s)))
let r = $ printenv PW with env: {PW: s}
print(r.out.trim() == reveal(s))
#=> *** 7
#=> true
```

## json
`to_json(value, indent?)` writes JSON; `from_json(text)` reads it back into values.
```zerk
let v = from_json('{"a": [1, 2.5, true, null]}')
print(v.a[1], to_json(v))
#=> 2.5 {"a":[1,2.5,true,null]}
```

## errors
`fail "message"` (or a map with msg) raises an error; `try { } catch e { }` catches it with e.msg and e.line; `defer { }` runs when the function ends, however it ends. An error nothing catches ends the script with its line and the calls that led there, and exit code 1.
```zerk
fn risky(x) {
  if x > 2 { fail "too big: {x}" }
  return x
}
try { risky(5) } catch e { print("caught", e.msg) }
fn tidy() {
  defer { print("tidied") }
  print("working")
}
tidy()
print(try? risky(9))
#=> caught too big: 5
#=> working
#=> tidied
#=> nil
```

## tools
`zerk check FILE` finds mistakes without running; `zerk fmt FILE` lays a file out in the house style; `--json-errors` reports errors as one JSON line; `zerk --llm [TOPIC] [--json]` prints this guide, `zerk --builtins` every built-in.
```zerk
print(len(args()))
#=> 0
```

## writing_scripts_well
Say what a script does in a comment at its top. Fail early with a clear message (`fail`) rather than going on with wrong values. Keep secrets in secret values. Give commands their arguments as values, never build a shell line. When Zerk lacks something, say so with `zerk report idea TEXT`; when it misbehaves, `zerk report bug TEXT`.
```zerk
fn need(x, what) {
  if x == nil { fail "{what} is missing" }
  return x
}
print(need(1, "the count"))
#=> 1
```
)GUIDE";

std::string trim(std::string_view s) {
    while (!s.empty() &&
           (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
        s.remove_suffix(1);
    return std::string(s);
}

std::string dashes_escaped(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '-') out += "\\-";
        else out += c;
    }
    return out;
}

} // namespace

std::string_view guide_text() { return k_guide; }

std::vector<Section> llm_sections() {
    std::vector<Section> out;
    std::string_view g = k_guide;
    size_t at = g.find("## ");
    while (at != std::string_view::npos) {
        size_t eol = g.find('\n', at);
        std::string topic =
            trim(g.substr(at + 3, eol == std::string_view::npos ? g.npos : eol - at - 3));
        size_t start = eol == std::string_view::npos ? g.size() : eol + 1;
        size_t next = g.find("\n## ", start);
        out.push_back(
            {topic, trim(g.substr(start, next == std::string_view::npos ? g.npos : next - start))});
        at = next == std::string_view::npos ? next : next + 1;
    }
    std::string built_in;
    for (int row = 0; row < zerk_core::k_builtin_count; ++row) {
        const zerk_core::Builtin& b = zerk_core::builtin_table[row];
        if (!*b.signature) continue;
        built_in += std::string(b.signature) + ": " + b.doc + "\n";
    }
    built_in += "Each can also be written x.f(a) or x |> f(a).";
    out.push_back({"functions_built_in", built_in});
    return out;
}

int llm_main(const std::vector<std::string>& words, const char* version) {
    bool json = false;
    std::string topic;
    for (const std::string& w : words) {
        if (w == "--json") json = true;
        else topic = w;
    }
    std::vector<Section> all = llm_sections(), taken;
    for (const Section& s : all)
        if (topic.empty() || s.topic == topic) taken.push_back(s);
    if (taken.empty()) {
        std::string msg = "zerk: no topic " + zerk_core::json_str(topic) + ". Topics:";
        for (const Section& s : all) msg += " " + s.topic;
        std::fprintf(stderr, "%s\n", msg.c_str());
        return 2;
    }
    std::string out;
    if (json) {
        out = "{\"version\":" + zerk_core::json_str(version) + ",\"topics\":[";
        for (size_t i = 0; i < taken.size(); ++i)
            out += std::string(i ? "," : "") + "{\"topic\":" + zerk_core::json_str(taken[i].topic) +
                   ",\"text\":" + zerk_core::json_str(taken[i].text) + "}";
        out += "]}\n";
    } else {
        if (topic.empty()) {
            out = std::string("Zerk ") + version +
                  ". Generated from the program; every example here is run as a test. Topics:";
            for (const Section& s : all) out += " " + s.topic;
            out += "\n\n";
        }
        for (const Section& s : taken) out += "## " + s.topic + "\n" + s.text + "\n\n";
    }
    return base::write_all(1, out) ? 0 : 1;
}

int man_page(const char* version, const char* web_address) {
    std::string out = std::string(".TH ZERK 1 \"\" \"Zerk ") + version + "\" \"User Commands\"\n";
    out += ".SH NAME\nzerk \\- run a Zerk script: builds, tests and deployments\n";
    out += ".SH SYNOPSIS\n";
    for (const char* line :
         {"zerk FILE [ARG...]", "zerk -e 'CODE' [ARG...]", "zerk check [--json] FILE...",
          "zerk fmt [--check] FILE...", "zerk fmt -", "zerk --json-errors FILE [ARG...]",
          "zerk --llm [TOPIC] [--json]", "zerk report bug|idea TEXT [--email ADDRESS]",
          "zerk report crash [--yes]", "zerk --version"})
        out += ".B " + dashes_escaped(line) + "\n.br\n";
    out += ".SH DESCRIPTION\n";
    std::string_view g = k_guide;
    for (size_t at = 0; at <= g.size();) {
        size_t end = g.find("\n\n", at);
        std::string block = trim(g.substr(at, end == std::string_view::npos ? g.npos : end - at));
        if (!block.empty() && block[0] != '#') {
            out += dashes_escaped(block);
            break;
        }
        if (end == std::string_view::npos) break;
        at = end + 2;
    }
    out += "\n.PP\nThe whole language, with examples that run: \\fBzerk \\-\\-llm\\fR.\n";
    out +=
        ".SH REPORTING BUGS\n\\fBzerk report bug\\fR TEXT, or \\fBzerk report crash\\fR after Zerk "
        "itself stopped unexpectedly.\n";
    out += std::string(".SH SEE ALSO\n") + web_address + "\n";
    return base::write_all(1, out) ? 0 : 1;
}

} // namespace zerk
