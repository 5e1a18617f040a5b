// `kivoterm ctl` and `kivoterm version`. Covered by src/app/program/test/ctl_client_test.cpp.
#include "src/app/ctl/client.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "base/clock.h"
#include "base/file.h"
#include "ctl/audit.h"
#include "ctl/client.h"
#include "ctl/keys.h"
#include "ctl/server.h"
#include "localchan/localchan.h"
#include "src/app/ctl/exec.h"
#include "src/app/platform/folders.h"
#include "src/app/port/port.h"

namespace app {

namespace {

// A person's answer at the terminal is one short line.
constexpr size_t answer_max = 64;
// 4u << 20 is 4,194,304 bytes, the cap settings_file_line_set gives base::read_file for the
// settings file.
constexpr size_t settings_file_max = 4u << 20;

// Used by port_request alone. The commands meant for use inside a split have their own wording,
// since they can also go by the split's own credentials.
constexpr char no_key[] =
    "no key: pass --key KEY or set KIVOTERM_KEY (a person makes one with kivoterm ctl key-create)";
// The requests that need a key use this text. tab, agents, send and find print not_running_start
// instead when nothing listens.
constexpr char not_running[] =
    "KivoTerm is not running with AI control on (the menu, or kivoterm ctl on)";
constexpr char not_running_start[] = "KivoTerm is not running. Start it, then try again.";

// Writes by length, so a view without a terminating zero, or one that holds zero bytes, comes out
// whole. The flush makes the line visible at once when standard output is a pipe or a file.
void out_line(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Exit code 1 means the request was refused or did not work. Where a command was called wrongly or
// has no credentials, tab, agents, send and find call ctl::print_error themselves and return 2, so
// scripts can tell the two apart.
int fail(std::string_view message) {
    ctl::print_error(message);
    return 1;
}

// What a client says when an exchange with the port goes wrong: nothing listens, the port went
// away before the request was sent, or no answer came. keep_end leaves the answer's own line
// ends as they are.
struct Exchange_Texts {
    // The one text without a default, as it differs between commands, so set it in each
    // initializer. The members are views, so what they point at must outlive the call; the callers
    // here pass literals or constexpr arrays.
    std::string_view not_running;
    std::string_view closed = "the control port closed";
    std::string_view silent = "no answer";
    bool keep_end = false;
};

// How an exchange ends a client: the answer printed and 0, or why not and 1.
int exchange_end(const ctl::Exchange_Result& r, const Exchange_Texts& t) {
    // Every stage but Answered leaves here, so the code below may take r.raw as a whole reply.
    // Being answered is not yet success: the reply can still carry a refusal, which goes out
    // through fail.
    switch (r.stage) {
    case ctl::Exchange::No_Connection: return fail(t.not_running);
    case ctl::Exchange::Send_Failed: return fail(t.closed);
    case ctl::Exchange::No_Length: return fail(t.silent);
    case ctl::Exchange::Cut_Short: return fail("the answer was cut short");
    case ctl::Exchange::Answered: break;
    }
    ctl::Port_Answer a = ctl::port_answer(r.raw);
    if (!a.ok) return fail(a.text);
    // out_line adds one line end of its own, so the answer's are taken off first: "done\n\n" is
    // printed as "done\n" and leaves no blank line behind it.
    if (!t.keep_end)
        while (!a.text.empty() && a.text.back() == '\n') a.text.pop_back();
    out_line(a.text);
    return 0;
}

std::string keys_path(const Client_Env& env) { return env.config_dir + "/ai-keys"; }
std::string audit_path(const Client_Env& env) { return env.config_dir + "/ai-audit.log"; }

} // namespace

// Takes the args it doesn't use because ctl_main calls the client verbs through one function
// signature. An empty list is not an error: the hint goes to standard output and the exit code is
// 0.
int key_list_main(const std::vector<std::string>&, const Client_Env& env) {
    std::vector<ctl::Ctl_Key> keys = ctl::keys_load(keys_path(env));
    if (keys.empty()) {
        out_line("no keys (a person makes one: kivoterm ctl key-create NAME --scopes read,type)");
        return 0;
    }
    // Three fields with a tab between them: name, scopes, time of creation. The output can be
    // split on tabs because key_create_main refuses names that hold one.
    for (const ctl::Ctl_Key& k : keys)
        out_line(k.name + "\t" + ctl::scopes_text(k.scopes) + "\t" + k.created);
    return 0;
}

// args[0] is the verb itself, so the name is args[1]. All checks come before the question, and the
// question before the key is made, so a person is never asked about a request that would fail for
// its name or scopes.
int key_create_main(const std::vector<std::string>& args, const Client_Env& env) {
    constexpr char usage[] = "key-create NAME --scopes read,type,run,rules,config,history";
    if (args.size() < 2 || args[1].starts_with("--")) return fail(usage);
    const std::string& name = args[1];
    // The unsigned char matters: where plain char is signed, the bytes of a UTF-8 letter such as é
    // would be negative, count as below 32 and be refused. Control characters are kept out because
    // key_list_main separates its fields with tabs and its keys with line ends.
    for (unsigned char c : name)
        if (c < 32 || c == 127)
            return fail("a key's name is letters, digits and punctuation, without tabs or line "
                        "breaks");
    // Without --scopes a key can only read. With the option the set starts again from zero, so
    // `--scopes type` gives type and not read.
    uint8_t scopes = ctl::scope_bit(ctl::Scope::Read);
    std::vector<std::string> rest(args.begin() + 1, args.end());
    if (auto list = ctl::arg_value(rest, "--scopes")) {
        scopes = 0;
        size_t start = 0;
        for (;;) {
            size_t comma = list->find(',', start);
            // On the last piece comma is npos, and npos - start is still a huge count, which
            // substr cuts at the end of the string. For "read,type" the pieces are substr(0, 4)
            // and then everything from 5.
            std::string piece = list->substr(start, comma - start);
            uint8_t bit = ctl::scopes_parse(piece);
            // One unknown name refuses the whole list, so a misspelt scope can't quietly produce a
            // key with fewer rights than were asked for.
            if (bit == 0)
                return fail("no scope " + ctl::quoted(piece) +
                            " (read, type, run, rules, config, history)");
            scopes |= bit;
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    std::vector<ctl::Ctl_Key> keys = ctl::keys_load(keys_path(env));
    // Names have to be unique because key_revoke_main finds keys by name alone and drops every one
    // that matches.
    for (const ctl::Ctl_Key& k : keys)
        if (k.name == name)
            return fail("a key " + ctl::quoted(name) + " exists (key-revoke it first)");
    std::string names;
    // Walks the bits in the order of ctl::scope_names, so the question lists the scopes in that
    // fixed order, each once, whatever order or repeats the command line had: "type,read,type" and
    // "read,type" ask the same thing.
    for (int i = 0; i < ctl::scope_count; ++i) {
        if (!(scopes & (1u << i))) continue;
        if (!names.empty()) names += ", ";
        names += ctl::scope_names[i];
    }
    std::string question = "A key named " + ctl::quoted(name) + " will let a program " + names;
    if (scopes & (ctl::scope_bit(ctl::Scope::Type) | ctl::scope_bit(ctl::Scope::Run) |
                  ctl::scope_bit(ctl::Scope::Rules)))
        question += ".\nTyping, running or answering in your splits lets that program run any "
                    "command you could, so give these only to programs you trust as you trust "
                    "yourself";
    // An environment with no ask_yes counts as a no, so a caller that forgets to set it can't
    // create keys without consent. The return is silent here; ask_yes_at_terminal prints its own
    // reason when there is no terminal.
    if (!env.ask_yes || !env.ask_yes(question)) return 1;
    std::string key = ctl::secret_new(ctl::key_prefix);
    if (key.empty()) return fail("could not make a key: the system's random source failed");
    // The file gets the SHA-256 of the key and not the key, so the key can't be printed again
    // later: out_line below is the one time it is shown. Saving comes first, so a key that could
    // not be stored is never handed out.
    keys.push_back({name, scopes, ctl::sha256_hex(key), ctl::audit_time_text(base::wall_ns())});
    if (!ctl::keys_save(keys_path(env), keys)) return fail("could not write the keys");
    ctl::audit_write(audit_path(env), "(terminal)", "key-create " + name, "ok");
    out_line(key);
    out_line("(shown once: keep it where the program can read it, such as KIVOTERM_KEY in its "
             "environment)");
    return 0;
}

int key_revoke_main(const std::vector<std::string>& args, const Client_Env& env) {
    if (args.size() < 2) return fail("key-revoke NAME");
    const std::string& name = args[1];
    std::vector<ctl::Ctl_Key> keys = ctl::keys_load(keys_path(env)), kept;
    for (const ctl::Ctl_Key& k : keys)
        if (k.name != name) kept.push_back(k);
    // Equal sizes mean nothing was dropped, so the name was not there. The file is then left
    // unwritten and the audit log gets no line.
    if (kept.size() == keys.size()) return fail("no key " + ctl::quoted(name));
    if (!ctl::keys_save(keys_path(env), kept)) return fail("could not write the keys");
    ctl::audit_write(audit_path(env), "(terminal)", "key-revoke " + name, "ok");
    out_line(name + " revoked");
    return 0;
}

namespace {

// Sets the ai_control line of the settings file (a commented one becomes active), keeping
// every other line; appends it when there is none.
bool settings_file_line_set(const std::string& config_dir, std::string_view value) {
    std::string path = config_dir + "/kivorc";
    // settings.ini is used only when it exists and kivorc does not. With both, kivorc wins; with
    // neither, kivorc is created.
    if (::access(path.c_str(), F_OK) != 0 &&
        ::access((config_dir + "/settings.ini").c_str(), F_OK) == 0)
        path = config_dir + "/settings.ini";
    std::string text = base::read_file(path, settings_file_max).value_or("");
    std::string line = "ai_control = " + std::string(value);
    std::string out;
    bool replaced = false;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        std::string_view l = std::string_view(text).substr(
            at, nl == std::string::npos ? std::string::npos : nl - at);
        // Moves past the line before it is looked at, so each way through the body makes progress.
        // A last line without a line end sets `at` to the size, which ends the loop, and is
        // written back with one.
        at = nl == std::string::npos ? text.size() : nl + 1;
        // Carriage returns are dropped and not put back, so a file with CRLF line ends comes out
        // with plain LF on every line.
        if (l.ends_with('\r')) l.remove_suffix(1);
        // Only a setting's line names it: a comment that mentions the word is kept.
        std::string_view body = ctl::trim_space(l);
        if (body.starts_with("#")) body = ctl::trim_space(body.substr(1));
        // The name must be the whole text before the '='. "ai_control_x = 1" gives "ai_control_x"
        // and is copied as it is, while "# ai_control = off" loses its '#' and spaces and matches.
        const size_t eq = body.find('=');
        if (!replaced && eq != std::string_view::npos && eq > 0 &&
            ctl::trim_space(body.substr(0, eq)) == "ai_control") {
            out += line + "\n";
            replaced = true;
        } else {
            out += std::string(l) + "\n";
        }
    }
    if (!replaced) out += line + "\n";
    return base::write_file_atomic(path, out, 0644).has_value();
}

int ai_control_switch(bool on, const Client_Env& env) {
    // Only turning it on needs a person's yes. Turning it off takes rights away, so a script
    // without a terminal can do that.
    if (on && (!env.ask_yes || !env.ask_yes("Turning AI control on lets programs holding a key "
                                            "read and type into your splits")))
        return 1;
    (void)settings_file_line_set(env.config_dir, on ? "on" : "off");
    ctl::audit_write(audit_path(env), "(terminal)", on ? "on" : "off", "ok");
    out_line(std::string("AI control ") + (on ? "on" : "off") +
             " (from KivoTerm's next start, or the menu now)");
    return 0;
}

} // namespace

int ai_control_on_main(const std::vector<std::string>&, const Client_Env& env) {
    return ai_control_switch(true, env);
}

int ai_control_off_main(const std::vector<std::string>&, const Client_Env& env) {
    return ai_control_switch(false, env);
}

namespace {

// Prints the event stream until it ends.
int events_follow(localchan::Conn& c) {
    std::string f;
    while (ctl::read_frame(c, &f, UINT32_MAX)) {
        if (f.size() >= 7 && f.starts_with("error: ")) return fail(f.substr(7));
        // Tick frames carry no event, so they are not printed. The comparison is with the exact
        // frame text and has to come before the line end is added.
        if (f == "{\"kind\":\"tick\"}") continue;
        f += '\n';
        // Flushed after each event so that a program reading the pipe gets it at once. A failed
        // write means nobody takes the output any more, which ends the command without an error.
        if (std::fwrite(f.data(), 1, f.size(), stdout) != f.size() || std::fflush(stdout) != 0)
            return 0;
    }
    return 0;
}

// Takes the words by value because it strips --key from them. The key is looked for only at the
// very front; further on, "--key" is an ordinary word of the request.
int port_request(std::vector<std::string> words, const Client_Env& env) {
    const char* from_env = std::getenv("KIVOTERM_KEY");
    std::string key = from_env ? from_env : "";
    // A key on the command line wins over KIVOTERM_KEY. It is removed before the words are looked
    // at, so `--key K events` still reaches the events branch and the key is not sent a second
    // time among the words.
    if (words.size() >= 2 && words[0] == "--key") {
        key = words[1];
        words.erase(words.begin(), words.begin() + 2);
    }
    if (key.empty()) return fail(no_key);
    std::string path = env.socket_path.empty() ? ctl_socket_path("ctl") : env.socket_path;
    // events can't go through port_exchange, which gives back one answer, since its frames keep
    // coming. It opens the connection itself, sends the key line and the words as one frame, and
    // frees the connection whether or not that write worked.
    if (!words.empty() && words[0] == "events") {
        localchan::Conn* c = localchan::connect(path);
        if (!c) return fail(not_running);
        int code = ctl::write_frame(*c, "key " + key + "\n" + ctl::words_line(words))
                       ? events_follow(*c)
                       : fail("the control port closed");
        localchan::free(c);
        return code;
    }
    return exchange_end(ctl::port_exchange(path, "key " + key, words),
                        {.not_running = not_running});
}

} // namespace

// Leaves socket_path alone. While that is empty the commands use ctl_socket_path("ctl"); a caller
// that fills it in sends them to another socket.
Client_Env client_env() {
    Client_Env e;
    e.config_dir = app_dir_parts(App_Dir_Kind::Config);
    e.ask_yes = ask_yes_at_terminal;
    return e;
}

bool ask_yes_at_terminal(std::string_view question) {
    std::string q(question);
    // Input and standard error must both be terminals, as the question goes to standard error.
    // Standard output is not checked, so `key-create NAME > file` can still ask and puts the key
    // in the file.
    if (!::isatty(0) || !::isatty(2)) {
        std::fprintf(stderr, "kivoterm: %s: a person must run this at a terminal and type yes\n",
                     q.c_str());
        return false;
    }
    std::fprintf(stderr, "%s. Type yes to agree: ", q.c_str());
    std::fflush(stderr);
    char buf[answer_max + 1] = {};
    // One read is enough, since a terminal in its usual line mode hands over a line at a time. At
    // most 64 of the 65 bytes are filled. End of input or an error counts as no.
    ssize_t n = ::read(0, buf, answer_max);
    if (n <= 0) return false;
    // trim_space takes off the line end, so "yes\n" agrees. The comparison is exact: "y" and "YES"
    // are both a no.
    return ctl::trim_space(std::string_view(buf, (size_t)n)) == "yes";
}

namespace {

// `WORD --help`, and `WORD VERB --help` (alarm status --help): --help last, after words of
// letters only, so a text that happens to be "--help" (type 3 --help) is still typed.
bool word_help_asked(const std::vector<std::string>& args) {
    if (args.size() < 2 || (args.back() != "--help" && args.back() != "-h")) return false;
    // Checks only the words between the first and the last. For `type 3 --help` the '3' fails, so
    // the words are sent on; for `alarm status --help` "status" passes and the help is shown.
    for (size_t i = 1; i + 1 < args.size(); ++i)
        for (char c : args[i])
            if (!(c >= 'a' && c <= 'z') && c != '-') return false;
    return true;
}

} // namespace

// Tries three ways in order: help, the verbs that have a client function, then the port. A word
// without help text gives an empty string and falls through, so its --help is sent on with the
// other words.
int ctl_main(const std::vector<std::string>& args, const Client_Env& env) {
    std::string_view first = args.empty() ? std::string_view() : std::string_view(args[0]);
    if (args.empty() || first == "--help" || first == "help") {
        out_line(ctl_usage_text());
        std::fflush(stdout);
        return 0;
    }
    if (word_help_asked(args)) {
        std::string help = ctl_word_help(first);
        if (!help.empty()) {
            std::fputs(help.c_str(), stdout);
            std::fflush(stdout);
            return 0;
        }
    }
    // The words kivoterm ctl does itself, by their rows; the rest go to the port.
    if (const Verb* v = verb_of(first); v && v->client) return v->client(args, env);
    return port_request(args, env);
}

namespace {

constexpr char tab_help[] =
    "kivoterm tab: the tabs of this window (Work with the tabs of this window.)\n"
    "  kivoterm tab list [--json]                        the tabs\n"
    "  kivoterm tab new [--dir D] [--title T] [--colour C] [--pin] [--background] [--json] [-e "
    "PROGRAM ARGS...]\n"
    "  kivoterm tab close [TAB] [--force]                (asks first when the tab runs "
    "something)\n"
    "  kivoterm tab select TAB | next | prev | go N\n"
    "  kivoterm tab rename [TAB] TITLE                   (an empty title goes back to the "
    "automatic one)\n"
    "  kivoterm tab move [TAB] (--to N | left | right)\n"
    "  kivoterm tab move [TAB] --to-window WINDOW|new [--at N]\n"
    "                                                    (the tab and its splits go to that "
    "window, or to a new one;\n"
    "                                                    WINDOW is an id such as w2, a number "
    "from 1 or focused;\n"
    "                                                    --at N puts it at place N there)\n"
    "  kivoterm tab pin [TAB] [--off] | colour [TAB] NAME | duplicate [TAB]\n"
    "  kivoterm tab arrange [--undo]                     (the tabs become splits of one tab; "
    "--undo puts them back for 10 s)\n"
    "TAB is an id (t3), a number from 1 or an exact title; without it, the tab of the split "
    "this runs in. --split N names another\n"
    "split. Colours: cherry, apricot, lemon, leaf, teal, sky, lilac, rose, none. From inside a "
    "split no key is needed; from\n"
    "elsewhere set KIVOTERM_KEY (a key with the run scope; AI control on).\n";

// An unset variable and an empty one look the same to the callers, and both count as not given.
std::string env_of(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// The folder as a full real path when it can be opened, else as typed.
std::string folder_absolute(const std::string& dir) {
    char buf[PATH_MAX];
    return ::realpath(dir.c_str(), buf) ? std::string(buf) : dir;
}

// One request and its answer printed: 0, or 1 with the trouble on standard error.
int call_print(const Client_Env& env, const std::string& first, const ctl::Words& words) {
    std::string path = env.socket_path.empty() ? ctl_socket_path("ctl") : env.socket_path;
    ctl::Port_Answer a = ctl::port_call_at(path, first, words);
    if (!a.connected) return fail(not_running_start);
    if (!a.ok) return fail(a.text);
    out_line(a.text);
    return 0;
}

} // namespace

int tab_main(const std::vector<std::string>& args, const Client_Env& env) {
    if (args.empty() || args[0] == "help" || args[0] == "--help") {
        std::fputs(tab_help, stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
        return 0;
    }
    // The split this runs in is the default, and --split replaces it; when given twice, the last
    // one counts.
    std::string split = env_of("KIVOTERM_SPLIT");
    ctl::Words words = {"tab"};
    for (size_t i = 0; i < args.size(); ++i) {
        // Run in /home/me, `tab new --dir . --split 4` is sent as: tab new --dir /home/me --split
        // 4. An option that is the last word has no value to take, so it is passed on like any
        // other word.
        if (args[i] == "--dir" && i + 1 < args.size()) {
            words.push_back("--dir");
            words.push_back(folder_absolute(args[++i]));
        } else if (args[i] == "--split" && i + 1 < args.size()) {
            split = args[++i];
        } else {
            words.push_back(args[i]);
        }
    }
    if (!split.empty()) words.insert(words.end(), {"--split", split});
    std::string first = ctl::port_header();
    // An empty header means there is nothing to prove who asks, so no connection is tried. That
    // gives exit code 2, while a refusal by the port gives 1.
    if (first.empty()) {
        ctl::print_error("not in one of KivoTerm's splits, and no KIVOTERM_KEY is set; run it "
                         "inside a split or set the key");
        return 2;
    }
    return call_print(env, first, words);
}

int agents_main(const std::vector<std::string>& args, const Client_Env& env) {
    if (!args.empty() && (args[0] == "help" || args[0] == "--help")) {
        out_line("usage: kivoterm agents [--json]");
        return 0;
    }
    std::string first = ctl::port_header();
    if (first.empty()) {
        ctl::print_error("not in one of KivoTerm's splits, and no KIVOTERM_KEY is set; run it "
                         "inside a split or set the key");
        return 2;
    }
    ctl::Words words = {"agents"};
    words.insert(words.end(), args.begin(), args.end());
    return call_print(env, first, words);
}

// Here the verb is a parameter of its own and args holds only what follows it, so args[0] is
// already an option or a count. The help line depends on the verb because `last` takes other
// options.
int split_read_main(const std::string& verb, const std::vector<std::string>& args,
                    const Client_Env& env) {
    if (!args.empty() && (args[0] == "help" || args[0] == "--help")) {
        out_line("usage: kivoterm " + verb + " [--split N] " +
                 (verb == "last" ? "[N] [--max-lines M] [--json]" : "[--max N] [--json]"));
        return 0;
    }
    // `own` stays as it was while --split changes `split`; the comparison of the two below decides
    // whether the split's token may be used.
    std::string own = env_of("KIVOTERM_SPLIT"), split = own;
    ctl::Words rest;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--split" && i + 1 < args.size()) split = args[++i];
        else rest.push_back(args[i]);
    }
    std::string first;
    std::string key = env_of("KIVOTERM_KEY"), token = env_of("KIVOTERM_SPLIT_TOKEN");
    // A key is preferred and works for whichever split is named. The token is used only for the
    // split this runs in: in split 3 with no key, `--split 5` ends here with exit code 2, while
    // `--split 3` goes through.
    if (!key.empty()) {
        first = "key " + key;
    } else if (!token.empty() && !own.empty() && split == own) {
        first = "token " + token;
    } else {
        ctl::print_error("not in an KivoTerm split started after this feature was added, and no "
                         "KIVOTERM_KEY is set");
        return 2;
    }
    // Can be reached only with a key, outside a split and without --split: the token branch has
    // already made sure that `split` equals a non-empty `own`.
    if (split.empty()) {
        ctl::print_error("no split: run this inside one of KivoTerm's splits, or give --split N");
        return 2;
    }
    ctl::Words words = {verb, split};
    words.insert(words.end(), rest.begin(), rest.end());
    return call_print(env, first, words);
}

namespace {

constexpr char send_help[] =
    "kivoterm send: text to an AI agent (Claude Code, Codex, Gemini CLI) in KivoTerm\n"
    "  kivoterm send [--to claude|codex|gemini|agent|SPLIT] [--cwd FOLDER] [--action NAME] "
    "[--job ID]\n"
    "                [--prompt TEXT] [--enter] [--from NAME] [--file F | TEXT...]\n"
    "  git diff | kivoterm send --to claude --prompt \"Review this\" --enter\n"
    "The text is the words given, the file, or the standard input. When no split\n"
    "runs the agent, one is opened, and the text goes in when it is ready. --enter\n"
    "submits it; without it the text waits in the agent's input. From KivoTerm's own\n"
    "splits it is sent at once; from anywhere else KivoTerm asks you first (--from\n"
    "names who is asking, --action what it is about). With --cwd, the split of that\n"
    "agent standing in FOLDER gets it, or a new one opened there. If you are asked\n"
    "already, a new request waits behind that question. It exits with 1 when\n"
    "KivoTerm is not running, and never starts it. --action makes it a job: a card\n"
    "says so, and with no agent in that folder a window of its own follows it.\n";

constexpr char send_tail_help[] =
    "kivoterm send-tail: what an AI agent's split in a folder shows, as plain text\n"
    "  kivoterm send-tail --cwd FOLDER [--to claude|codex|gemini|agent] [--lines N] "
    "[--from NAME]\n"
    "It reads only that split, and never starts anything. A line that looks like a\n"
    "secret is left out. A program outside KivoTerm needs your Always to its sends\n"
    "first. It exits with 1 when there is no such split or KivoTerm is not running.\n";

constexpr char find_help[] =
    "kivoterm find: the find card of the split it runs in\n"
    "  kivoterm find TEXT [--regex] [--case] [--word]   look for TEXT (the card opens)\n"
    "  kivoterm find --next | --prev                    the next (older) or previous match\n"
    "  kivoterm find --close                            close the card\n"
    "  --split N                                        another split than this one\n";

// Who asks: the send token, else the key, else a name for the person's question.
std::string send_first_line(const std::string& from) {
    std::string first = ctl::port_header();
    return first.empty() ? "ask " + (from.empty() ? std::string("a program") : from) : first;
}

std::string port_path(const Client_Env& env) {
    return env.socket_path.empty() ? ctl_socket_path("ctl") : env.socket_path;
}

// Returns true only at end of input. A read interrupted by a signal is tried again; on another
// error it returns false, and `out` may already hold part of the text.
bool read_stdin(std::string* out) {
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(0, buf, sizeof buf);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        out->append(buf, (size_t)n);
    }
}

} // namespace

int send_main(const std::vector<std::string>& args, const Client_Env& env) {
    if (!args.empty() && (args[0] == "help" || args[0] == "--help")) {
        std::fputs(send_help, stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
        return 0;
    }
    ctl::Words words = {"send"};
    std::vector<std::string> text_words;
    std::string from;
    bool file = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // These options are passed on to the port with their value. --from goes into the first
        // line instead, and --text and loose words into the text, so neither of them appears among
        // the words.
        bool valued = a == "--to" || a == "--cwd" || a == "--action" || a == "--job" ||
                      a == "--prompt" || a == "--file";
        bool last = i + 1 == args.size();
        // Tested before any branch steps to args[++i], so none of them can read past the end.
        if ((valued || a == "--from" || a == "--text") && last) {
            ctl::print_error(a == "--from"   ? "--from needs a name"
                             : a == "--text" ? "--text needs some text"
                                             : a + " needs a value");
            return 2;
        }
        if (valued) {
            // `a` is a reference to the option's own element, so it still names the option after i
            // has moved on to the value.
            const std::string& v = args[++i];
            words.push_back(a);
            words.push_back(a == "--cwd" || a == "--file" ? folder_absolute(v) : v);
            file = file || a == "--file";
        } else if (a == "--from") {
            from = args[++i];
        } else if (a == "--text") {
            // Takes the next word as text whatever it looks like: `--text --enter` sends the text
            // "--enter" and does not submit it.
            text_words.push_back(args[++i]);
        } else if (a == "--enter") {
            words.push_back(a);
        } else {
            text_words.push_back(a);
        }
    }
    std::string text;
    bool carried = !file;
    if (!text_words.empty()) {
        // Words are joined with one space, so `send fix the bug` and `send "fix the bug"` carry
        // the same text. Standard input is read only when there are neither text words nor a file;
        // otherwise the command would wait for input nobody gives.
        for (size_t i = 0; i < text_words.size(); ++i) text += (i ? " " : "") + text_words[i];
    } else if (!file && !read_stdin(&text)) {
        return fail("could not read the standard input");
    }
    // With --file the text pointer is null and the path among the words stands for the content.
    // Without it the text goes along even when empty, as after an empty pipe.
    ctl::Exchange_Result r =
        ctl::port_exchange(port_path(env), send_first_line(from), words, carried ? &text : nullptr);
    return exchange_end(r, {.not_running = not_running_start});
}

int send_tail_main(const std::vector<std::string>& args, const Client_Env& env) {
    if (!args.empty() && (args[0] == "help" || args[0] == "--help")) {
        std::fputs(send_tail_help, stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
        return 0;
    }
    ctl::Words words = {"send-tail"};
    std::string from;
    // Goes through the options in pairs, as each one takes a value. An unknown word, or an option
    // with nothing after it, prints the help as the error and returns 2.
    for (size_t i = 0; i < args.size(); i += 2) {
        const std::string& a = args[i];
        bool known = a == "--to" || a == "--cwd" || a == "--lines" || a == "--from";
        if (!known || i + 1 == args.size()) {
            ctl::print_error(send_tail_help);
            return 2;
        }
        if (a == "--from") {
            from = args[i + 1];
            continue;
        }
        words.push_back(a);
        words.push_back(a == "--cwd" ? folder_absolute(args[i + 1]) : args[i + 1]);
    }
    // The first line is made after the loop because --from may stand anywhere among the options.
    ctl::Exchange_Result r = ctl::port_exchange(port_path(env), send_first_line(from), words);
    return exchange_end(
        r, {.not_running = "KivoTerm is not running.", .closed = "no answer", .keep_end = true});
}

int find_main(const std::vector<std::string>& args, const Client_Env& env) {
    if (!args.empty() && (args[0] == "help" || args[0] == "--help")) {
        std::fputs(find_help, stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
        return 0;
    }
    std::string split = env_of("KIVOTERM_SPLIT");
    ctl::Words rest;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--split" && i + 1 < args.size()) split = args[++i];
        else rest.push_back(args[i]);
    }
    // The split is checked before the credentials, as find-bar needs it as its second word. A key
    // alone, set outside a split, is therefore not enough without --split.
    if (split.empty()) {
        ctl::print_error("not in one of KivoTerm's splits: give --split N");
        return 2;
    }
    std::string first = ctl::port_header();
    if (first.empty()) {
        ctl::print_error("not in one of KivoTerm's splits, and no KIVOTERM_KEY is set; run it "
                         "inside a split or set the key");
        return 2;
    }
    ctl::Words words = {"find-bar", split};
    words.insert(words.end(), rest.begin(), rest.end());
    return exchange_end(ctl::port_exchange(port_path(env), first, words),
                        {.not_running = not_running_start, .silent = "the control port closed"});
}

// Returns 0 in every case: a program that isn't running, or that gives no usable answer, still
// leaves the version on disk to print. The first line "ask version" carries no key, so none has to
// be set.
int version_main(const Client_Env& env) {
    std::string own = version_text();
    std::string path = env.socket_path.empty() ? ctl_socket_path("ctl") : env.socket_path;
    ctl::Exchange_Result r = ctl::port_exchange(path, "ask version", {"version"});
    if (r.stage == ctl::Exchange::No_Connection) {
        out_line(own + "  (not running)");
        return 0;
    }
    ctl::Port_Answer a = ctl::port_answer(r.raw);
    std::string running(ctl::trim_space(a.text));
    if (r.stage != ctl::Exchange::Answered || !a.ok || running.empty()) {
        out_line(own);
        return 0;
    }
    out_line(running);
    // The two differ when the program was replaced on disk while the older one kept running. Both
    // are then shown, the running one first.
    if (running != own) out_line("On disk: " + own + ". Restart KivoTerm to use it.");
    return 0;
}

} // namespace app

namespace app {

namespace {

// How long `kivoterm play` waits for the split to open its file.
constexpr int64_t play_open_wait_ns = 20'000'000'000;

// The value of a "key value" line of a status answer; empty when there is none.
std::string status_line(std::string_view text, std::string_view key) {
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(at, end - at);
        // The size test comes first so that line[key.size()] is inside the line. Asking for a
        // space there keeps the key "state" from matching a line such as "states 3".
        if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == ' ')
            return std::string(line.substr(key.size() + 1));
        at = end + 1;
    }
    return {};
}

constexpr char play_usage[] =
    "kivoterm play [--beside] FILE: a film or a sound in the split this runs in; --beside: in a "
    "split of its own, which slides in beside this one\n"
    "  Space pauses, Left and Right seek 5 s, Up and Down set the volume, m mutes, f or a double "
    "click on the picture is full screen, Esc leaves it, q or Esc closes. b c g s raise "
    "brightness, contrast, gamma and saturation, with Shift lower them, r puts them back. v n a "
    "d: vignette, film grain, ambient light, dimming.\n"
    "https://kivoterm.org\n";

} // namespace

int play_main(const std::vector<std::string>& args, const Client_Env& env) {
    const bool beside = !args.empty() && args[0] == "--beside";
    // With --beside there must be exactly two words, without it exactly one, so `play --beside`
    // alone shows the usage and returns 2. A name with spaces has to be quoted.
    if (args.size() != (beside ? 2u : 1u)) {
        std::fputs(play_usage, stdout);
        return 2;
    }
    const std::string& file = args.back();
    // These words are taken as a request for help; a file that is really named "help" can be given
    // as ./help.
    if (file == "-h" || file == "--help" || file == "help") {
        std::fputs(play_usage, stdout);
        return 0;
    }
    std::string first = ctl::port_header();
    std::string split = env_of("KIVOTERM_SPLIT");
    // Both are needed: the header to be let in, and the split's id as the second word of the
    // request. A key set outside a split is not enough.
    if (first.empty() || split.empty()) return fail("kivoterm play works inside an KivoTerm split");
    std::string path = file;
    // Only puts the current folder in front, without resolving links or checking that the file
    // exists. If getcwd fails, the path stays as typed.
    if (!path.starts_with("/")) {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd)) path = std::string(cwd) + "/" + file;
    }
    ctl::Words words = {"play", split};
    if (beside) words.push_back("--beside");
    words.push_back(path);
    const ctl::Exchange_Result r = ctl::port_exchange(port_path(env), first, words);
    const ctl::Port_Answer a = ctl::port_answer(r.raw);
    // With --beside the command ends at the first answer, good or bad, and does not wait for the
    // file to open. exchange_end turns either outcome into the output and the exit code.
    if (r.stage != ctl::Exchange::Answered || !a.ok || beside)
        return exchange_end(r, {.not_running = "KivoTerm is not running"});
    // The split opens the file in its helper: the answer waits until that has been done, so a
    // file that nothing here plays fails with its reason, and the split goes back to the
    // shell that asked (the reason is told here, not on a page over the prompt).
    const int64_t until = base::monotonic_ns() + play_open_wait_ns;
    // Asks every 50 ms or so for up to 20 s, at most about 400 times. The clock is monotonic, so
    // setting the system time can't stretch or cut the wait. When time runs out, the answer to
    // `play` is printed as a success.
    while (base::monotonic_ns() < until) {
        const ctl::Exchange_Result m = ctl::port_exchange(port_path(env), first, {"media", split});
        const ctl::Port_Answer ma = ctl::port_answer(m.raw);
        // A status request that fails says nothing about the file, so it only ends the wait, and
        // the first answer still decides the result.
        if (m.stage != ctl::Exchange::Answered || !ma.ok) break;
        const std::string state = status_line(ma.text, "state");
        if (state == "Failed") {
            const std::string why = status_line(ma.text, "why");
            (void)ctl::port_exchange(port_path(env), first, {"media", split, "close"});
            return fail(why.empty() ? "This file can't be played" : why);
        }
        // Any state other than Opening and Failed, also an answer without a state line, ends the
        // wait as a success.
        if (state != "Opening") break;
        ::usleep(50 * 1000);
    }
    return exchange_end(r, {.not_running = "KivoTerm is not running"});
}

} // namespace app
