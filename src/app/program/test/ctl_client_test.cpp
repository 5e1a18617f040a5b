// The ctl and version clients against a fake terminal: what they send, what they print and
// their exit statuses; the key commands and the AI-control switch on private files.
#include "src/app/ctl/client.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "base/file.h"
#include "ctl/keys.h"
#include "ctl/server.h"
#include "src/app/ctl/command_verb.h"
#include "src/app/ctl/exec.h"
#include "src/app/port/port.h"
#include "src/app/program/config_cmd.h"
#include "src/app/program/llm_help.h"
#include "src/app/settings/desc.h"
#include "test/support/scratch.h"

namespace {

using Words = std::vector<std::string>;

// Answers one connection with the given frames, keeping the request it read.
struct Fake_Terminal {
    // path is built from dir, and members are initialised in the order they are declared, so dir
    // has to stay above path.
    kivo_test::Temp_Dir dir;
    std::string path = dir.path + "/ctl.sock";
    localchan::Listener listener;
    std::thread thread;
    // Written by the thread and read by the test. Join the thread before looking at it: the join
    // is what makes the read come after the write.
    std::string request;
    // Listens on the test's own thread before starting the other one, so the socket is there by
    // the time the constructor returns and a client run straight after it can connect. The frames
    // are copied into the lambda, as the caller's may be gone before the thread uses them.
    explicit Fake_Terminal(Words frames) {
        EXPECT_TRUE(localchan::listen(listener, path));
        thread = std::thread([this, frames] {
            localchan::Conn* c = localchan::accept(listener);
            if (!c) return;
            (void)ctl::read_frame(*c, &request);
            // The results are dropped: a client that hangs up early is not this side's failure.
            // With no frames the loop does nothing and the connection closes unanswered, which is
            // how the cases with an empty list get their "no answer".
            for (const std::string& f : frames) (void)ctl::write_frame(*c, f);
            localchan::free(c);
        });
    }
    // The tests that read request have joined already, hence the joinable check. The listener is
    // freed after the join because the thread uses it in accept. If no client ever connected, the
    // join waits for accept to return.
    ~Fake_Terminal() {
        if (thread.joinable()) thread.join();
        localchan::listen_free(listener);
    }
};

// What one run of a client left behind: its exit status and the full text of both streams, line
// feeds included, so that the cases can compare it to the byte.
struct Ran {
    int status;
    std::string out, err;
};

// Runs body, which returns an exit status, with both streams redirected. GoogleTest allows one
// capture of a stream at a time, so calls must not be nested, and body has to return normally for
// the captures to be ended here.
template <typename F>
Ran capture(F body) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int status = body();
    Ran r{status, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
    return r;
}

// A client's surroundings with nothing taken from the user's own: the socket and config folder are
// the caller's, and each question is answered yes. Tests of a refusal replace ask_yes afterwards.
app::Client_Env env_at(const std::string& path, const std::string& config) {
    app::Client_Env e;
    e.socket_path = path;
    e.config_dir = config;
    e.ask_yes = [](std::string_view) { return true; };
    return e;
}

// Each case runs the client against its own fake terminal and checks both directions: the request
// as it was sent, and how the answering frames become output and exit status.
TEST(Ctl_Client, RequestsAndAnswers) {
    // The key used when the arguments give none. A --key before the command wins over it; after
    // the command, --key is passed on as an ordinary word, as the third case shows.
    kivo_test::Env_Scope key("KIVOTERM_KEY", "kc_env");
    // A request is a key line, then the command's words joined by spaces. A word with a quote or
    // backslash is quoted: a"b\c goes out as "a\"b\\c". An "error: " prefix moves the rest to
    // stderr with status 1. One "ok: " is removed and no more, so "ok: error: x" prints "error: x"
    // with status 0. For events, the tick frame is left out of the output while the ready and tab
    // frames are printed.
    const struct {
        Words args, frames;
        int status;
        std::string out, err, sent;
    } cases[] = {
        {{"splits"}, {"1*\tsh\n\n"}, 0, "1*\tsh\n", "", "key kc_env\nsplits"},
        {{"--key", "kc_k", "splits"}, {"x"}, 0, "x\n", "", "key kc_k\nsplits"},
        {{"splits", "--key", "kc_k"}, {"x"}, 0, "x\n", "", "key kc_env\nsplits --key kc_k"},
        {{"--key", "kc_k"}, {"usage"}, 0, "usage\n", "", "key kc_k\n"},
        {{"type", "1", "a\"b\\c"},
         {"error: no split 1"},
         1,
         "",
         "kivoterm: no split 1\n",
         "key kc_env\ntype 1 \"a\\\"b\\\\c\""},
        {{"status", "1"}, {"error: "}, 1, "", "kivoterm: \n", "key kc_env\nstatus 1"},
        {{"status", "1"}, {"ok: error: x"}, 0, "error: x\n", "", "key kc_env\nstatus 1"},
        {{"status", "1"}, {}, 1, "", "kivoterm: no answer\n", "key kc_env\nstatus 1"},
        {{"events", "tab"},
         {"{\"kind\":\"ready\"}", "{\"kind\":\"tick\"}", "{\"t\":1.0000,\"kind\":\"tab\"}"},
         0,
         "{\"kind\":\"ready\"}\n{\"t\":1.0000,\"kind\":\"tab\"}\n",
         "",
         "key kc_env\nevents tab"},
        {{"events", "tabs"},
         {"error: no event kind \"tabs\""},
         1,
         "",
         "kivoterm: no event kind \"tabs\"\n",
         "key kc_env\nevents tabs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        Fake_Terminal t(c.frames);
        Ran r = capture([&] { return app::ctl_main(c.args, env_at(t.path, t.dir.path)); });
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        // The request is complete once the thread has ended, so the join comes before the
        // comparison. The destructor then finds nothing left to join.
        t.thread.join();
        EXPECT_EQ(t.request, c.sent);
    }
}

// Nothing listens at none.sock, so this shows what each client does before and without a
// connection.
TEST(Ctl_Client, NothingRunning) {
    kivo_test::Temp_Dir dir;
    app::Client_Env e = env_at(dir.path + "/none.sock", dir.path);
    {
        // Kept in its own block so that this key is gone before the scope below clears the
        // variable for the rest of the test.
        kivo_test::Env_Scope key("KIVOTERM_KEY", "kc_env");
        Ran r = capture([&] { return app::ctl_main({"splits"}, e); });
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "kivoterm: KivoTerm is not running with AI control on (the menu, or "
                         "kivoterm ctl on)\n");
    }
    // Same missing socket, but now the complaint is about the key: the key is looked for before a
    // connection is reported as failed.
    kivo_test::Env_Scope key("KIVOTERM_KEY", nullptr);
    Ran r = capture([&] { return app::ctl_main({"splits"}, e); });
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("kivoterm: no key: pass --key KEY")) << r.err;
    // Version and the bare usage text need neither a key nor a running terminal, so both give
    // status 0 here.
    r = capture([&] { return app::version_main(e); });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, app::version_text() + "  (not running)\n");
    r = capture([&] { return app::ctl_main({}, e); });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, app::ctl_usage_text() + "\n"); // printed with one line feed after it
}

// The running program's version is compared with this one's after trimming, so the first case,
// padded with a space and a line feed, counts as equal and prints one line. A different version
// adds the "On disk" line. An error, a blank answer or none at all falls back to this program's
// own version, still with status 0.
TEST(Ctl_Client, VersionOfTheRunningTerminal) {
    const struct {
        Words frames;
        std::string out;
    } cases[] = {
        {{" " + app::version_text() + "\n"}, app::version_text() + "\n"},
        {{"ok: KivoTerm 9.9.9 (x, kivolib y)"},
         "KivoTerm 9.9.9 (x, kivolib y)\nOn disk: " + app::version_text() +
             ". Restart KivoTerm to use it.\n"},
        {{"error: no"}, app::version_text() + "\n"},
        {{"   "}, app::version_text() + "\n"},
        {{}, app::version_text() + "\n"},
    };
    for (const auto& c : cases) {
        Fake_Terminal t(c.frames);
        Ran r = capture([&] { return app::version_main(env_at(t.path, t.dir.path)); });
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
        t.thread.join();
        // No key is involved: the request opens with an "ask" line naming the asker instead of a
        // "key" line.
        EXPECT_EQ(t.request, "ask version\nversion");
    }
}

// One key file is carried through the whole test, so the steps depend on each other: bot, ops and
// late are made in that order, and the later counts rest on every refused command having added
// nothing.
TEST(Ctl_Client, KeysMadeListedAndRevoked) {
    kivo_test::Temp_Dir dir;
    app::Client_Env e = env_at(dir.path + "/none.sock", dir.path);
    // Static so that the lambda below can write to it without a capture. It holds the latest
    // question, and is overwritten by each key-create that gets as far as asking.
    static std::string asked;
    e.ask_yes = [](std::string_view q) {
        asked = q;
        return true;
    };
    Ran r = capture([&] { return app::ctl_main({"key-list"}, e); });
    EXPECT_EQ(r.out, "no keys (a person makes one: kivoterm ctl key-create NAME --scopes "
                     "read,type)\n");
    r = capture([&] { return app::ctl_main({"key-create", "bot"}, e); });
    ASSERT_EQ(r.status, 0) << r.err;
    // Without --scopes the key may read and nothing else, and the question is this one line. The
    // wider scopes of the next key add a warning after it.
    EXPECT_EQ(asked, "A key named \"bot\" will let a program read");
    // The key is the first line of the output. Its 51 characters are the three of "kc_" and 48
    // lowercase hex digits, which is why the search for other characters starts at index 3.
    std::string key = r.out.substr(0, r.out.find('\n'));
    EXPECT_EQ(key.size(), 51u);
    EXPECT_TRUE(key.starts_with("kc_"));
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef", 3), std::string::npos);
    struct stat st;
    ASSERT_EQ(::stat((dir.path + "/ai-keys").c_str(), &st), 0);
    // The mask drops the file type bits. What is left must be read and write for the owner and
    // nothing for anyone else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string keys = *base::read_file(dir.path + "/ai-keys", 4096);
    // The file keeps the SHA-256 of the key and not the key itself, so the output of key-create is
    // the one place the key can be copied from.
    EXPECT_EQ(keys.find(key), std::string::npos);
    EXPECT_NE(keys.find(ctl::sha256_hex(key)), std::string::npos);

    r = capture([&] { return app::ctl_main({"key-create", "ops", "--scopes", "read,type"}, e); });
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(asked.starts_with("A key named \"ops\" will let a program read, type.\nTyping, "
                                  "running or answering in your splits"))
        << asked;
    // The scope list is split at commas without trimming: "run, rules" yields the unknown scope "
    // rules" with its space, and "read," yields an empty one. Both refuse the whole command
    // instead of making a key with the scopes that were understood. A name already in use is
    // refused too, not replaced.
    const struct {
        Words args;
        std::string err;
    } refused[] = {
        {{"key-create", "--scopes", "read"},
         "kivoterm: key-create NAME --scopes read,type,run,rules,config,history\n"},
        {{"key-create", "a\tb"},
         "kivoterm: a key's name is letters, digits and punctuation, without tabs or line "
         "breaks\n"},
        {{"key-create", "x", "--scopes", "run, rules"},
         "kivoterm: no scope \" rules\" (read, type, run, rules, config, history)\n"},
        {{"key-create", "x", "--scopes", "read,"},
         "kivoterm: no scope \"\" (read, type, run, rules, config, history)\n"},
        {{"key-create", "bot"}, "kivoterm: a key \"bot\" exists (key-revoke it first)\n"},
        {{"key-revoke"}, "kivoterm: key-revoke NAME\n"},
        {{"key-revoke", "nobody"}, "kivoterm: no key \"nobody\"\n"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.args.back());
        r = capture([&] { return app::ctl_main(c.args, e); });
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
    }
    // A trailing --scopes with no value is accepted and means the default: the list below shows
    // this key with read alone.
    r = capture([&] { return app::ctl_main({"key-create", "late", "--scopes"}, e); });
    EXPECT_EQ(r.status, 0);
    r = capture([&] { return app::ctl_main({"key-list"}, e); });
    // One line for each key, oldest first, with tabs between name, scopes and the rest. Three
    // lines also prove that none of the refused commands left a key behind.
    std::vector<std::string> lines = kivo_test::lines_of(r.out);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].starts_with("bot\tread\t20"));
    EXPECT_TRUE(lines[1].starts_with("ops\tread,type\t"));
    EXPECT_TRUE(lines[2].starts_with("late\tread\t"));
    r = capture([&] { return app::ctl_main({"key-revoke", "ops"}, e); });
    EXPECT_EQ(r.out, "ops revoked\n");
    EXPECT_EQ(ctl::keys_load(dir.path + "/ai-keys").size(), 2u);
    // Nobody said yes: nothing made.
    e.ask_yes = [](std::string_view) { return false; };
    // The answer no must stop the command before the file is written, so the count stays at the
    // two left after ops was revoked.
    r = capture([&] { return app::ctl_main({"key-create", "quiet"}, e); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(ctl::keys_load(dir.path + "/ai-keys").size(), 2u);
    // Key commands are logged even though no terminal is running, with "(terminal)" in the place
    // of the one who asked.
    std::string log = *base::read_file(dir.path + "/ai-audit.log", 1 << 16);
    EXPECT_NE(log.find("\t(terminal)\tkey-create bot\tok\n"), std::string::npos);
    EXPECT_NE(log.find("\t(terminal)\tkey-revoke ops\tok\n"), std::string::npos);
}

// The switch edits the settings file as text, so the checks compare whole files: everything but
// the one line has to survive.
TEST(Ctl_Client, AiControlSwitchedInTheFile) {
    kivo_test::Temp_Dir dir;
    app::Client_Env e = env_at(dir.path + "/none.sock", dir.path);
    std::string rc = dir.path + "/kivorc";
    // The commented-out setting is turned into a live line where it stands, not left beside a new
    // one. Switching off afterwards changes that same line, so the file keeps three lines
    // throughout.
    ASSERT_TRUE(base::write_file_atomic(rc, "# mine\npadding = 4\n# ai_control = off\n", 0644));
    Ran r = capture([&] { return app::ctl_main({"on"}, e); });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "AI control on (from KivoTerm's next start, or the menu now)\n");
    EXPECT_EQ(*base::read_file(rc, 4096), "# mine\npadding = 4\nai_control = on\n");
    r = capture([&] { return app::ctl_main({"off"}, e); });
    EXPECT_EQ(r.out, "AI control off (from KivoTerm's next start, or the menu now)\n");
    EXPECT_EQ(*base::read_file(rc, 4096), "# mine\npadding = 4\nai_control = off\n");
    // The first line that sets it is the one switched; a comment naming it is not one.
    struct Case {
        const char* before;
        const char* after;
    };
    // A comment with the bare name and no "= value" is left alone. Line ends come out as plain
    // line feeds even when the file had carriage returns. A last line without a line feed gets one
    // before the setting is appended, or the two would run together. With two live lines the first
    // is changed and the second stays off.
    const Case cases[] = {
        {"# ai_control\nai_control = off\n", "# ai_control\nai_control = on\n"},
        {"padding = 4\r\nai_control = off\r\n", "padding = 4\nai_control = on\n"},
        {"padding = 4", "padding = 4\nai_control = on\n"},
        {"ai_control = off\n\nai_control = off\n", "ai_control = on\n\nai_control = off\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        // Written afresh for each case, since the run before has changed the file.
        ASSERT_TRUE(base::write_file_atomic(rc, c.before, 0644));
        r = capture([&] { return app::ctl_main({"on"}, e); });
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(*base::read_file(rc, 4096), c.after);
    }
    ASSERT_TRUE(base::write_file_atomic(rc, "ai_control = off\n", 0644));
    // Switching on needs a yes. Without it the command fails and the file is unchanged to the
    // byte.
    e.ask_yes = [](std::string_view) { return false; };
    r = capture([&] { return app::ctl_main({"on"}, e); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(*base::read_file(rc, 4096), "ai_control = off\n");
    // The person's own answer at a terminal: without one, nobody agreed.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(app::ask_yes_at_terminal("Do it"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kivoterm: Do it: a person must run this at a terminal and type yes\n");
}

} // namespace

namespace {

// These clients have three ways to say who is asking: a token inside a split, a key, or a plain
// "ask NAME" line. The first half clears the environment to get the last of these; the second half
// sets a split and its token.
TEST(Ctl_Client, SendSendTailAndFind) {
    using namespace std::string_literals;
    kivo_test::Env_Scope split("KIVOTERM_SPLIT", nullptr);
    kivo_test::Env_Scope token("KIVOTERM_SEND_TOKEN", nullptr);
    kivo_test::Env_Scope key("KIVOTERM_KEY", nullptr);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The client turns a "." given for a folder or file into the full path before sending, so the
    // expected requests are built from the folder the test runs in.
    const std::string here(cwd);
    enum Client { Send, Tail, Find };
    // A zero byte separates send's options from its text, so the literals with one need the s
    // suffix: a plain C string would end there. Text starting with a digit from 0 to 7 would be
    // swallowed by the \0 escape. Options end at the first word that is not one, so --force
    // becomes text; --from goes into the ask line; with --file the loose words are dropped. A
    // missing folder or a bad --lines value is sent as given, for the terminal to judge. Send
    // trims the answer's line feeds, send-tail adds one to them.
    const struct {
        Client client;
        Words args;
        std::string sent, answer;
        int status;
        std::string out;
    } cases[] = {
        {Send, {"a", "b", "c"}, "ask a program\nsend\0a b c"s, "sent\n\n", 0, "sent\n"},
        {Send,
         {"--from", "tool", "--to", "3", "--enter", "--force"},
         "ask tool\nsend --to 3 --enter\0--force"s,
         "x",
         0,
         "x\n"},
        {Send,
         {"--file", ".", "dropped", "words"},
         "ask a program\nsend --file " + here,
         "x",
         0,
         "x\n"},
        {Send,
         {"--cwd", "/no/such/folder", "--text", "t"},
         "ask a program\nsend --cwd /no/such/folder\0t"s,
         "error: no such folder",
         1,
         ""},
        {Tail, {}, "ask a program\nsend-tail", "screen\n\n", 0, "screen\n\n\n"},
        {Tail,
         {"--cwd", ".", "--lines", "x", "--from", "me"},
         "ask me\nsend-tail --cwd " + here + " --lines x",
         "s",
         0,
         "s\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        Fake_Terminal t({c.answer});
        Ran r = capture([&] {
            app::Client_Env e = env_at(t.path, t.dir.path);
            return c.client == Send ? app::send_main(c.args, e) : app::send_tail_main(c.args, e);
        });
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        t.thread.join();
        EXPECT_EQ(t.request, c.sent);
    }
    kivo_test::Temp_Dir dir;
    // Nothing listens here, so a usage message with status 2 shows that the arguments were checked
    // first. Well-formed commands get as far as the connection and end with status 1.
    app::Client_Env none = env_at(dir.path + "/none.sock", dir.path);
    // Usage errors come before any connection.
    const struct {
        Client client;
        Words args;
        int status;
        std::string err;
    } refusals[] = {
        {Send, {"hi", "--to"}, 2, "kivoterm: --to needs a value\n"},
        {Send, {"--from"}, 2, "kivoterm: --from needs a name\n"},
        {Send, {"--text"}, 2, "kivoterm: --text needs some text\n"},
        {Send, {"hi"}, 1, "kivoterm: KivoTerm is not running. Start it, then try again.\n"},
        {Tail, {"--cwd"}, 2, "kivoterm: kivoterm send-tail: what an AI agent's split"},
        {Tail, {"--force", "x"}, 2, "kivoterm: kivoterm send-tail: what an AI agent's split"},
        {Tail, {"--cwd", "/"}, 1, "kivoterm: KivoTerm is not running.\n"},
        {Find, {"error"}, 2, "kivoterm: not in one of KivoTerm's splits: give --split N\n"},
        {Find, {"--split", "3", "x"}, 2, "kivoterm: not in one of KivoTerm's splits, and no"},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.err);
        Ran r = capture([&] {
            return c.client == Send   ? app::send_main(c.args, none)
                   : c.client == Tail ? app::send_tail_main(c.args, none)
                                      : app::find_main(c.args, none);
        });
        EXPECT_EQ(r.status, c.status);
        // Compared by its beginning, as some of these messages go on with the full help text.
        EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // Help is not an error even with no terminal: it is printed with status 0, and the missing
    // terminal is mentioned at its end.
    Ran help = capture([&] { return app::send_tail_main({"--help"}, none); });
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.ends_with("KivoTerm is not running.\n\n"));
    // Inside a split the send token goes first; find names the split it runs in, or --split.
    kivo_test::Env_Scope in_split("KIVOTERM_SPLIT", "2");
    kivo_test::Env_Scope in_token("KIVOTERM_SEND_TOKEN", "ks_t");
    // The token line replaces the ask line, so the name given with --from is not sent at all. For
    // find, --split counts ahead of the search text; after it, as in "x --split", it is part of
    // the text and the split from the environment, 2, is used.
    const struct {
        Client client;
        Words args;
        std::string sent;
    } inside[] = {
        {Find, {"error"}, "token ks_t\nfind-bar 2 error"},
        {Find, {"--split", "3", "x"}, "token ks_t\nfind-bar 3 x"},
        {Find, {"x", "--split"}, "token ks_t\nfind-bar 2 x --split"},
        {Send, {"--from", "me", "hi"}, "token ks_t\nsend\0hi"s},
    };
    for (const auto& c : inside) {
        SCOPED_TRACE(c.sent);
        Fake_Terminal t({"ok: found\n"});
        Ran r = capture([&] {
            app::Client_Env e = env_at(t.path, t.dir.path);
            return c.client == Send ? app::send_main(c.args, e) : app::find_main(c.args, e);
        });
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "found\n");
        t.thread.join();
        EXPECT_EQ(t.request, c.sent);
    }
}

// Covers reading the rows, adding the window's own commands, and then searching, filtering and
// printing the joined list.
TEST(Help, CommandList) {
    std::vector<app::Command_Row> rows =
        app::command_rows_parse("tool\ttail\t\tthe last lines of files\r\n"
                                "ctl\tkivoterm tab\trun\tthe tabs\tof the window\n"
                                "builtin\tcd\n"
                                "ai\tkivotool ai outline\t\tcode outlines\n");
    // Four lines give three rows: "builtin\tcd" has too few fields and is skipped. The fields are
    // kind, name, scope and summary; the carriage return is cut from the first row's summary, and
    // tabs after the third are kept as part of the text.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].summary, "the last lines of files");
    EXPECT_EQ(rows[1].summary, "the tabs\tof the window"); // the rest of the line
    app::window_rows_add(rows);
    // The 104 window rows come from the program itself, so a change in their number has to be made
    // here and in the first case below, where it stands both as the window count and as the total.
    ASSERT_EQ(rows.size(), 3u + 104u);
    // The search ignores case and looks in summaries as well as names: "tabs" finds "kivoterm tab"
    // through its summary. Finding nothing is status 1, silent as text but still a whole JSON
    // document. Misuse is status 2. --names shrinks the JSON objects to kind and name, but cannot
    // be combined with --count.
    const struct {
        Words args;
        int status;
        std::string out, err;
    } cases[] = {
        {{"--commands", "--kind", "window", "--count"},
         0,
         "tool      0\nbuiltin   0\nai        0\nkivoterm  0\nctl       0\nwindow    104\n"
         "total     104\n",
         ""},
        {{"--commands", "--kind", "ai", "--count", "--json"},
         0,
         "{\"tool\":0,\"builtin\":0,\"ai\":1,\"kivoterm\":0,\"ctl\":0,\"window\":0,\"total\":1}\n",
         ""},
        {{"--commands", "TAIL"}, 0, "tool     tail  the last lines of files\n", ""},
        {{"--commands", "tabs", "--kind", "ctl"},
         0,
         "ctl      kivoterm tab  [run] the tabs\tof the window\n",
         ""},
        {{"--commands", "outline", "--names"}, 0, "kivotool ai outline\n", ""},
        {{"--commands", "zzz"}, 1, "", ""},
        {{"--commands", "zzz", "--json"}, 1, "{\"schema\":1,\"total\":0,\"commands\":[]}\n", ""},
        {{"--commands", "tail", "--json", "--names"},
         0,
         "{\"schema\":1,\"total\":1,\"commands\":[{\"kind\":\"tool\",\"name\":\"tail\"}]}\n",
         ""},
        {{"--commands", "--names", "--count"}, 2, "", "kivoterm: usage: kivoterm help --llm"},
        {{"--commands", "a", "b"}, 2, "", "kivoterm: no option \"b\" (usage: "},
        {{"--commands", "--bogus"}, 2, "", "kivoterm: no option \"--bogus\""},
        {{"--commands", "--kind"}, 2, "", "kivoterm: usage: "},
        {{"--commands", "--kind", "tools"}, 2, "", "kivoterm: no kind \"tools\": tool, builtin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1]);
        app::Help_Out o = app::help_commands(rows, c.args);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.out, c.out);
        EXPECT_TRUE(o.err.starts_with(c.err)) << o.err;
    }
    // "tab" finds the window's new_tab row among others, by name or by label.
    std::string tab = app::help_commands(rows, {"--commands", "tab", "--names"}).out;
    EXPECT_NE(tab.find("kivoterm command new_tab\n"), std::string::npos);
    EXPECT_NE(tab.find("kivoterm command arrange_tabs\n"), std::string::npos);
}

TEST(Help, GuideAndTool) {
    kivo_test::Temp_Dir dir;
    // An empty folder as home, so that the settings read next do not come from the account running
    // the tests.
    kivo_test::Env_Scope home("KIVOTERM_HOME", dir.path.c_str());
    app::Settings_Ctx s;
    app::settings_file_read(s);
    // The settings go in just before the Conventions heading, whose form differs between plain
    // text and markdown. A text without the heading gets them at its end after an empty line. In
    // JSON they become a "settings" member ahead of the closing brace, and input that is not JSON
    // comes back unchanged.
    std::string text = app::llm_with_settings(s, "Intro\nConventions (exit codes)\nRules", "");
    EXPECT_TRUE(text.starts_with("Intro\nReading and changing settings\n`kivoterm config get"));
    EXPECT_NE(text.find("\n  padding "), std::string::npos);
    EXPECT_TRUE(text.ends_with("\n\nConventions (exit codes)\nRules"));
    std::string md = app::llm_with_settings(s, "# Guide\n\n## Conventions\n", "--markdown");
    EXPECT_NE(md.find("| Key | Values | Default | What it does |\n|---|---|---|---|\n| `"),
              std::string::npos);
    EXPECT_TRUE(md.ends_with("|\n\n## Conventions\n"));
    EXPECT_TRUE(app::llm_with_settings(s, "no marker", "").starts_with("no marker\n\nReading"));
    std::string json = app::llm_with_settings(s, "{\"intro\":\"x\"}", "--json");
    EXPECT_TRUE(json.starts_with("{\"intro\":\"x\",\"settings\":[{")) << json.substr(0, 80);
    EXPECT_TRUE(json.ends_with("]}"));
    EXPECT_EQ(app::llm_with_settings(s, "not json", "--json"), "not json");

    // The tool is started for its rows; a missing or failing tool is said so.
    std::string tool = dir.path + "/kivotool";
    FILE* f = std::fopen(tool.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("#!/bin/sh\n[ \"$1 $2 $3\" = 'ai help --command-rows' ] || exit 3\n"
               "printf 'tool\\tsort\\t\\tsort lines\\n'\n",
               f);
    // Closed before it is run: the text may still be in the stream's buffer, and Linux refuses to
    // execute a file that is open for writing.
    std::fclose(f);
    // fopen creates files without the execute permission.
    ASSERT_EQ(chmod(tool.c_str(), 0755), 0);
    Ran r = capture([&] {
        return app::help_main({"--commands", "--kind", "tool", "--count"}, tool);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.starts_with("tool      1\n")) << r.out;
    // The guide is asked for with other arguments, so the script fails. The message is the one for
    // a tool that is not there, though the file exists.
    r = capture([&] { return app::help_main({"--llm"}, tool); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kivoterm: the commands program (kivotool) is not beside KivoTerm, so the "
                     "page cannot be made; run `kivotool ai help` instead\n");
    // Two formats at once, or no arguments at all, are usage errors with status 2. The second
    // holds even when the tool's path leads nowhere.
    r = capture([&] { return app::help_main({"--llm", "--json", "--markdown"}, tool); });
    EXPECT_EQ(r.status, 2);
    r = capture([&] { return app::help_main({}, dir.path + "/none"); });
    EXPECT_EQ(r.status, 2);
}

// Two tokens are set to different values so that the requests show which is used: tab and command
// send ks_t, while reading a split's own output sends abc.
TEST(Ctl_Client, TabAndSplitReadingClients) {
    kivo_test::Env_Scope split("KIVOTERM_SPLIT", "2");
    kivo_test::Env_Scope token("KIVOTERM_SEND_TOKEN", "ks_t");
    kivo_test::Env_Scope own("KIVOTERM_SPLIT_TOKEN", "abc");
    kivo_test::Env_Scope key("KIVOTERM_KEY", nullptr);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // For tab the split from the environment is appended, unless the arguments name one, as with
    // 7. For last the split comes right after the command, ahead of the other words. Naming split
    // 2 explicitly is still the split it runs in, so the token stays valid for it.
    const struct {
        bool tab;
        Words args;
        std::string sent;
        int status;
    } cases[] = {
        {true, {"list", "--json"}, "token ks_t\ntab list --json --split 2", 0},
        {true,
         {"new", "--dir", "."},
         "token ks_t\ntab new --dir " + std::string(cwd) + " --split 2",
         0},
        {true, {"list", "--split", "7"}, "token ks_t\ntab list --split 7", 0},
        {false, {"3"}, "token abc\nlast 2 3", 0},
        {false, {"--split", "2", "--json"}, "token abc\nlast 2 --json", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        Fake_Terminal t({"answer"});
        Ran r = capture([&] {
            return c.tab ? app::tab_main(c.args, env_at(t.path, t.dir.path))
                         : app::split_read_main("last", c.args, env_at(t.path, t.dir.path));
        });
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "answer\n");
        t.thread.join();
        EXPECT_EQ(t.request, c.sent);
    }
    kivo_test::Temp_Dir dir;
    app::Client_Env none = env_at(dir.path + "/none.sock", dir.path);
    // Another split's commands need a key; without a token or key nothing is sent.
    Ran r = capture([&] { return app::split_read_main("errors", {"--split", "3"}, none); });
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.starts_with("kivoterm: not in an KivoTerm split")) << r.err;
    // The split's own token is enough here, so this gets past the check that stopped the call
    // above and fails at the connection instead.
    r = capture([&] { return app::split_read_main("last", {}, none); });
    EXPECT_EQ(r.err, "kivoterm: KivoTerm is not running. Start it, then try again.\n");
    // The command client runs a name on the split it was started in.
    {
        Fake_Terminal t({"done"});
        // This client takes the socket's path directly and not a Client_Env. The name it is given
        // is sent as "command run NAME", with the split added as for tab.
        Ran ran = capture([&] { return app::command_main({"split_right"}, t.path); });
        EXPECT_EQ(ran.status, 0);
        EXPECT_EQ(ran.out, "done\n");
        t.thread.join();
        EXPECT_EQ(t.request, "token ks_t\ncommand run split_right --split 2");
    }
    // Both help texts leave one empty line after their last line.
    r = capture([&] { return app::tab_main({}, none); });
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.starts_with("kivoterm tab: the tabs of this window"));
    EXPECT_TRUE(r.out.ends_with("(a key with the run scope; AI control on).\n\n")) << r.out;
    r = capture([&] { return app::find_main({"--help"}, none); });
    EXPECT_TRUE(r.out.ends_with("another split than this one\n\n")) << r.out;
    // Hides the token set at the top until the end of the test. With the key cleared as well, tab
    // has nothing to identify itself with and is refused with status 2.
    kivo_test::Env_Scope no_token("KIVOTERM_SEND_TOKEN", nullptr);
    r = capture([&] { return app::tab_main({"list"}, none); });
    EXPECT_EQ(r.status, 2);
}

} // namespace
