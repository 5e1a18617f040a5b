// The built program, run as people and launchers run it, with KIVOTERM_HOME and the socket
// folder private to the test: the command line's exits and messages, and under Xvfb the
// window program's start, its idle wake-ups (counted from /proc over 10 s and printed), the
// orderly end on SIGTERM with "session.ini" saved (not with --fresh), and a second instance
// meeting the first one's control port.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "base/clock.h"
#include "base/file.h"
#include "media/confined/fetch.h"
#include "media/confined/requests.h"
#include "sandbox/pool.h"
#include "src/app/program/test/program_run.h"
#include "src/app/program/test/xvfb.h"
#include "test/support/run.h"
#include "test/support/scratch.h"

namespace {

using kivo_test::Child;
using kivo_test::finish;
using kivo_test::Homes;
using kivo_test::Ran;
using kivo_test::read_until;
using kivo_test::start;
using kivo_test::wait_end;
using kivo_test::Words;
namespace fs = std::filesystem;

TEST(Kivoterm, CommandLineExits) {
    Homes h;
    std::string golden =
        *base::read_file(KIVO_SOURCE_DIR "/src/app/program/test/golden/help.txt", 1 << 16);
    struct Case {
        Words args;
        int status;
        std::string out, err; // exact; "*" takes anything
    };
    const Case cases[] = {
        {{"--wire-version"}, 0, "12\n", ""},
        {{"--help"}, 0, golden, ""},
        {{"-h", "--version"}, 0, golden, ""},
        {{"--action", "bogus"}, 2, "", "kivoterm: no action \"bogus\"\n"},
        {{"--action", "new\ttab"}, 2, "", "kivoterm: no action \"new\\ttab\"\n"},
        {{"note", "list"}, 0, "No notes yet\n", ""},
        {{"note", "bogus"},
         1,
         "",
         "kivoterm: usage: kivoterm note [list | show [NAME] | add WORDS...]\n"},
        {{"--fresh", "ctl", "list"},
         1,
         "",
         "kivoterm: no key: pass --key KEY or set KIVOTERM_KEY (a person makes one with kivoterm "
         "ctl key-create)\n"},
        {{"version"}, 0, "*", ""},
        {{"--host", "--resume-check", "/c"}, 1, "", ""}, // no carry file there: not resumable
        {{"--crash-test", "segv"}, 2, "", "*"},
        // The crash test's lines go to the session log; the test home's saved standard error
        // is told where the record is.
        {{"--crash-test", "null"}, 139, "", "*"},
        {{"--crash-test"}, 139, "", "*"},
        {{"--crash-test", "abort"}, 134, "", "*"},
        {{"--crash-test", "div0"}, 132, "", "*"},
        {{"--crash-test", "nothing"}, 2, "", ""},
        {{"crash-run", "sh", "-c", "exit 3"}, 3, "", "crash-run: sh ended with 3, no crash\n"},
        {{"crash-run", "--json", "sh", "-c", "kill -SEGV $$"},
         139,
         "{\"crashed\":true,\"code\":139,\"why\":\"killed by SIGSEGV (a memory access it wasn't "
         "allowed to make)\",\"detail\":\"\",\"program\":\"sh\",\"thread\":0,\"address\":0,"
         "\"exit_code\":139,\"threads\":[]}\n",
         ""},
        {{"--dir", "/no/such/folder"},
         1,
         "",
         "kivoterm: /no/such/folder is not a folder that exists.\n"},
        {{"--from", "/no/such/file"},
         1,
         "",
         "kivoterm: Could not read the file /no/such/file: No such file or directory.\n"},
        {{"--agent", "nosuch"},
         1,
         "",
         "kivoterm: Agent program \"nosuch\" was not found on this computer.\n"},
        // No display: the window system does not start.
        {{}, 1, "", "kivoterm: the window system would not start\n"},
        {{"--bogus", "--title"}, 1, "", "kivoterm: the window system would not start\n"},
        {{"--action", "new_window"}, 1, "", "kivoterm: the window system would not start\n"},
    };
    for (const Case& c : cases) {
        std::string words;
        for (const std::string& a : c.args) words += a + " ";
        SCOPED_TRACE(words);
        Ran r = finish(start(c.args, h.env()));
        EXPECT_EQ(r.status, c.status);
        if (c.out != "*") { EXPECT_EQ(r.out, c.out); }
        if (c.err != "*") { EXPECT_EQ(r.err, c.err); }
    }
    Ran v = finish(start({"--version", "x"}, h.env()));
    EXPECT_EQ(v.status, 0);
    EXPECT_TRUE(v.out.starts_with("KivoTerm 1.0.1  ")) << v.out;
    EXPECT_NE(v.out.find("\nBuilt with "), std::string::npos);
}

// --help after a sub-command, or after a control word of kivoterm ctl (and its verb), prints
// that one's help on standard output with status 0, no program running.
TEST(Kivoterm, HelpOfEverySubCommandAndControlWord) {
    Homes h;
    const char* const subs[] = {"cal",  "note",   "messages", "help",    "config",    "ctl",
                                "send", "find",   "tab",      "command", "arrange",   "play",
                                "last", "errors", "agents",   "version", "crash-run", "send-tail"};
    for (const char* sub : subs) {
        SCOPED_TRACE(sub);
        Ran r = finish(start({sub, "--help"}, h.env()));
        EXPECT_EQ(r.status, 0);
        EXPECT_FALSE(r.out.empty());
        EXPECT_EQ(r.err, "");
    }
    // Every control word the program's command list names (the words on a split name the SPLIT
    // they need) answers with its own help.
    Ran list = finish(start({"help", "--commands", "--kind", "ctl"}, h.env()));
    ASSERT_EQ(list.status, 0) << list.err;
    std::vector<std::pair<std::string, bool>> words; // the word, and whether it takes a SPLIT
    for (const std::string& whole : kivo_test::lines_of(list.out)) {
        std::string_view line = whole;
        size_t at = line.find("kivoterm ctl ");
        if (at == std::string_view::npos) continue;
        std::string_view rest = line.substr(at + 13);
        std::string word(rest.substr(0, rest.find(' ')));
        // The list gives `note` a SPLIT; the port's note is the one the window shows. `send`
        // and `send-tail` find the agent's split by --to and --cwd in their usage forms.
        bool split = rest.find("] SPLIT") != std::string_view::npos && word != "note" &&
                     word != "send" && word != "send-tail";
        if (std::none_of(words.begin(), words.end(),
                         [&](const auto& w) { return w.first == word; }))
            words.emplace_back(word, split);
    }
    EXPECT_GT(words.size(), 80u);
    auto help = [&](Words args) {
        SCOPED_TRACE(args[1]);
        Ran r = finish(start(args, h.env()));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(r.out.starts_with("kivoterm ctl " + args[1])) << r.out;
        return r.out;
    };
    for (const auto& [word, split] : words) {
        std::string said = help({"ctl", word, "--help"});
        if (split) { EXPECT_NE(said.find(word + " SPLIT"), std::string::npos) << said; }
    }
    EXPECT_NE(help({"ctl", "alarm", "status", "--help"}).find("alarm SPLIT status"),
              std::string::npos);
    EXPECT_EQ(
        help({"ctl", "split-mem", "--help"}),
        "kivoterm ctl split-mem SPLIT\n  SPLIT: the memory the split's shell and everything it "
        "started hold, and how many programs (config split_memory)\n");
    // A text that is "--help" is still a text: it goes to the port (none runs here).
    Ran typed = finish(start({"ctl", "type", "3", "--help"}, h.env()));
    EXPECT_NE(typed.status, 0);
}

// The program as the media helper: alone with "--media-helper" it sends the two handshake
// messages on standard output and ends at the end of its input; through a media pool it gets
// only the environment the media settings name (never the rest of ours), decodes a WAV made by
// sox sample for sample and plays a raw AVI made by ffmpeg with its own video worker (the
// first picture as ffmpeg decodes it), refuses the kinds it does not serve, and is replaced
// after a kill -9 and after a request over its limits.
std::string media_fixture(const std::string& name) {
    const char* d = std::getenv("KIVO_MEDIA_FIXTURES");
    return std::string(d ? d : ".") + "/" + name;
}

// A pool on the built program with a file in a fetch slot, as a video's pump makes them.
struct Media_Helper {
    std::string path;
    confined::Slot_Opened slot;
    sandbox::Pool pool;
    bool made = false;
    explicit Media_Helper(const std::string& p) : path(p) {
        confined::config_fill(kivo_test::program);
        slot = confined::slot_open(path.c_str(), nullptr);
        made = slot.error == audio::Error::None && confined::pool_make(pool);
    }
    ~Media_Helper() {
        if (made) sandbox::pool_free(pool);
        if (slot.error == audio::Error::None) confined::slot_close(slot.slot);
    }
    sandbox::Status run(uint16_t kind, std::string text, uint32_t cap, sandbox::Answer* a) {
        const sandbox::Job_Spec spec =
            confined::media_job(kind, slot.slot, path, std::move(text), cap);
        return sandbox::job_make(pool, path, spec,
                                 base::monotonic_ns() + confined::request_deadline_ns, a);
    }
};

TEST(Kivoterm, MediaHelper) {
    Homes h;
    Ran alone = finish(start({"--media-helper"}, h.env()));
    EXPECT_EQ(alone.status, 0) << alone.err;
    ASSERT_EQ(alone.out.size(), 16u) << alone.err;
    EXPECT_EQ(alone.out.substr(0, 5), std::string("KLSB\x01", 5));
    EXPECT_GE(alone.out[5], 1) << "the sandbox level";
    EXPECT_LE(alone.out[5], 2);
    EXPECT_EQ(alone.out.substr(6), std::string("\0\0KLPV\x01\0\0\0", 10));

    // The helper's environment: the locale and where GStreamer keeps its registry, as they are
    // set and not empty; never the rest of ours.
    struct Env_Case {
        const char *lang, *lc_all, *home, *cache;
        std::string environ;
    } env_cases[] = {
        {"C.UTF-8", nullptr, "/nowhere", nullptr, std::string("LANG=C.UTF-8\0HOME=/nowhere\0", 27)},
        {"", "de_DE.UTF-8", nullptr, "/tmp/c",
         std::string("LC_ALL=de_DE.UTF-8\0XDG_CACHE_HOME=/tmp/c\0", 41)},
        {nullptr, nullptr, nullptr, nullptr, ""},
    };
    const auto put = [](const char* name, const char* v) {
        v ? setenv(name, v, 1) : unsetenv(name);
    };
    const std::string home = getenv("HOME") ? getenv("HOME") : "";
    setenv("KIVO_TEST_SECRET", "token", 1);
    unsetenv("GST_REGISTRY");
    for (const Env_Case& c : env_cases) {
        SCOPED_TRACE(c.environ);
        put("LANG", c.lang);
        put("LC_ALL", c.lc_all);
        put("HOME", c.home);
        put("XDG_CACHE_HOME", c.cache);
        Media_Helper m(media_fixture("s16.wav"));
        ASSERT_TRUE(m.made);
        sandbox::Answer a;
        EXPECT_EQ(m.run(1, "", 1024, &a), sandbox::Status::Unsupported);
        const pid_t pid = sandbox::pool_helper_pid(m.pool);
        EXPECT_EQ(base::read_file("/proc/" + std::to_string(pid) + "/environ", 4096).value_or("?"),
                  c.environ);
    }
    unsetenv("KIVO_TEST_SECRET");
    setenv("LANG", "C.UTF-8", 1);
    unsetenv("LC_ALL");
    unsetenv("XDG_CACHE_HOME");
    put("HOME", home.empty() ? nullptr : home.c_str());

    // Sound: sox's 16-bit samples as floats, every one.
    Media_Helper m(media_fixture("s16.wav"));
    ASSERT_TRUE(m.made);
    auto open_sound = [&] {
        sandbox::Answer a;
        const sandbox::Status s =
            m.run(confined::Sound_Open, confined::sound_open_text(m.slot.size, "wav"),
                  confined::open_answer_cap, &a);
        return confined::read_sound_open(s, a.text);
    };
    const confined::Sound_Opened o = open_sound();
    ASSERT_EQ(o.error, audio::Error::None);
    EXPECT_EQ(o.rate, 44100u);
    EXPECT_EQ(o.channels, 2u);
    const std::string wav = base::read_file(m.path, 1 << 20).value_or("");
    ASSERT_GT(wav.size(), 44u);
    sandbox::Answer a;
    std::vector<float> got(4096);
    ASSERT_EQ(m.run(confined::Sound_Read, confined::sound_read_text(2048),
                    confined::sound_read_cap(2048, 2), &a),
              sandbox::Status::Ok);
    const confined::Samples_Read r =
        confined::read_sound_samples(sandbox::Status::Ok, a, 2048, 2, got.data());
    ASSERT_EQ(r.frames, 2048);
    const size_t data_at = wav.find("data") + 8; // sox writes no chunk after the samples
    for (size_t i = 0; i < 4096; ++i) {
        const int16_t v =
            int16_t(uint8_t(wav[data_at + 2 * i]) | uint8_t(wav[data_at + 2 * i + 1]) << 8);
        ASSERT_EQ(got[i], float(v) / 32768.0f) << i;
    }
    // The kinds it does not serve.
    for (uint16_t kind : {uint16_t(1), uint16_t(7), uint16_t(14)}) {
        SCOPED_TRACE(kind);
        ASSERT_EQ(m.run(kind, "", 1024, &a), sandbox::Status::Unsupported);
        EXPECT_EQ(sandbox::answer_err(a.text), 10) << a.text;
    }
    const pid_t first = sandbox::pool_helper_pid(m.pool);
    ASSERT_GT(first, 0);
    // A kill -9: the next request is served by a new helper. (The request waits until the
    // helper has died, as a request sent in the same instant would go to the dying one.)
    kill(first, SIGKILL);
    for (int i = 0; i < 5000; i++) {
        std::string stat =
            base::read_file("/proc/" + std::to_string(first) + "/stat", 4096).value_or("");
        size_t paren = stat.rfind(')');
        if (paren == std::string::npos || stat.substr(paren, 3) == ") Z") break;
        usleep(1000);
    }
    EXPECT_EQ(open_sound().error, audio::Error::None);
    const pid_t second = sandbox::pool_helper_pid(m.pool);
    EXPECT_GT(second, 0);
    EXPECT_NE(second, first);
    // Data over 32 MiB ends the helper at the request's length: the job is Crashed and the
    // next is served again.
    std::vector<uint8_t> big((size_t(32) << 20) + 1, 7);
    sandbox::Job_Spec spec;
    spec.kind = confined::Sound_Open;
    spec.data = big;
    EXPECT_EQ(sandbox::job_make(m.pool, "", spec,
                                base::monotonic_ns() + confined::request_deadline_ns, &a),
              sandbox::Status::Crashed);
    EXPECT_EQ(open_sound().error, audio::Error::None);
    EXPECT_NE(sandbox::pool_helper_pid(m.pool), second);

    // A film: the program's own video worker decodes the raw AVI (kind 5) and hands over its
    // first picture as ffmpeg decodes it.
    Media_Helper film(media_fixture("raw24.avi"));
    ASSERT_TRUE(film.made);
    ASSERT_EQ(film.run(confined::Video_Open,
                       confined::video_open_text(film.slot.size, "avi", 0, false),
                       confined::open_answer_cap, &a),
              sandbox::Status::Ok);
    confined::Poll_Answer p;
    for (int i = 0; i < 200 && !p.picture; ++i) {
        ASSERT_EQ(film.run(confined::Video_Poll, "", confined::max_answer_cap, &a),
                  sandbox::Status::Ok);
        p = confined::read_video_poll(a.text, int64_t(a.data.size()), false);
        ASSERT_NE(p.state, video::State::Failed) << p.why;
    }
    ASSERT_TRUE(p.picture);
    EXPECT_EQ(p.kind, uint8_t(video::Decoder_Kind::Avi_Rgb));
    EXPECT_EQ(p.at, 0);
    const std::string rgba = base::read_file(media_fixture("raw24.avi.rgba"), 1 << 24).value_or("");
    ASSERT_GE(rgba.size(), a.data.size());
    EXPECT_EQ(0, std::memcmp(rgba.data(), a.data.data(), a.data.size()));
}

// Lines of standard output that are JSON objects, each checked by jq.
bool jq_accepts(const std::string& line) {
    FILE* p = popen(("jq -e . >/dev/null 2>&1 <<'EOF'\n" + line + "\nEOF").c_str(), "r");
    return p && pclose(p) == 0;
}

// `help` with the built kivotool beside the program: the command list's counts, its forms, and
// the guide with the settings in it; without the tool beside it, the message.
TEST(Kivoterm, HelpWithTheToolBeside) {
    Homes h;
    const std::string tool = KIVO_BIN_DIR "/kivotool";
    // The groups the tool's tables make are counted from the tool's own listings.
    std::string listed = kivo_test::command_output(tool + " --list | wc -l");
    std::string ai_rows =
        kivo_test::command_output(tool + " ai help --json | jq '.topics[2].items|length'");
    long tools = std::atol(listed.c_str()), ais = std::atol(ai_rows.c_str());
    ASSERT_GT(tools, 0);
    ASSERT_GT(ais, 0);
    char counts[512];
    std::snprintf(counts, sizeof counts,
                  "tool      %ld\nbuiltin   60\nai        %ld\nkivoterm  15\nctl       119\n"
                  "window    104\ntotal     %ld\n",
                  tools, ais, tools + ais + 60 + 15 + 119 + 104);
    struct Case {
        Words args;
        int status;
        std::string out; // exact; a leading "~" asks only that it be found
    };
    const Case cases[] = {
        {{"help", "--commands", "--count"}, 0, counts},
        {{"help", "--commands", "--kind", "window", "--count", "--json"},
         0,
         "{\"tool\":0,\"builtin\":0,\"ai\":0,\"kivoterm\":0,\"ctl\":0,\"window\":104,"
         "\"total\":104}\n"},
        {{"help", "--commands", "--kind", "builtin", "mapfile"},
         0,
         "builtin  mapfile  built into the shell, in bash mode\n"},
        {{"help", "--commands", "CTL SPLITS", "--kind", "ctl"},
         0,
         "ctl      kivoterm ctl splits  [read] the splits: number (* focused), shell, folder, "
         "size, state, title\n"},
        {{"help", "--commands", "tab", "--names"}, 0, "~\nkivoterm command new_tab\n"},
        {{"help", "--commands", "help --llm", "--json"},
         0,
         "{\"schema\":1,\"total\":1,\"commands\":[{\"kind\":\"kivoterm\",\"name\":\"kivoterm "
         "help --llm\",\"scope\":\"\",\"summary\":\"this page (--json: as data, --markdown: as "
         "Markdown)\"}]}\n"},
        {{"help", "--commands", "zzz"}, 1, ""},
        {{"help", "--commands", "zzz", "--json"},
         1,
         "{\"schema\":1,\"total\":0,\"commands\":[]}\n"},
        {{"help", "--llm"}, 0, "~\nReading and changing settings\n`kivoterm config get"},
        {{"help", "--llm"},
         0,
         "~\n\nConventions (exit codes, --json, token budgets, cloud-only files never read)\n"},
        {{"help", "--llm", "--markdown"}, 0, "~|---|---|---|---|\n| `"},
        {{"help", "--llm", "--markdown"}, 0, "~|\n\n## Conventions (exit codes"},
        {{"help", "--llm", "--json", "--markdown"}, 2, ""},
    };
    for (const Case& c : cases) {
        std::string words;
        for (const std::string& a : c.args) words += a + " ";
        SCOPED_TRACE(words);
        Ran r = finish(start(c.args, h.env()));
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.out.starts_with("~")) EXPECT_NE(r.out.find(c.out.substr(1)), std::string::npos);
        else EXPECT_EQ(r.out, c.out);
    }
    // The JSON guide keeps the tool's page and closes after the settings.
    Ran json = finish(start({"help", "--llm", "--json"}, h.env()));
    EXPECT_EQ(json.status, 0);
    EXPECT_TRUE(jq_accepts(json.out));
    EXPECT_TRUE(json.out.starts_with("{\"schema\":1,\"name\":\"kivoterm\""));
    EXPECT_NE(json.out.find("]}],\"rules\":["), std::string::npos);
    EXPECT_NE(json.out.find(",\"settings\":[{"), std::string::npos);
    EXPECT_TRUE(json.out.ends_with("}]}\n"));

    // A copy of the program in a folder without the tool.
    kivo_test::Temp_Dir alone;
    std::filesystem::copy_file(kivo_test::program, alone.path + "/kivoterm");
    for (const char* form : {"--commands", "--llm"}) {
        Ran r = finish(start({"help", form}, h.env(), {}, nullptr, alone.path + "/kivoterm"));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "kivoterm: the commands program (kivotool) is not beside KivoTerm, so "
                         "the page cannot be made; run `kivotool ai help` instead\n");
    }
}

TEST(Kivoterm, ConfigCommand) {
    Homes h;
    auto run = [&](const Words& words, const char* input = nullptr) {
        Words args = {"config"};
        args.insert(args.end(), words.begin(), words.end());
        return finish(start(args, h.env(), {}, input));
    };
    struct Case {
        Words words;
        int status;
        const char* out; // nullptr: not compared
        const char* err;
        const char* input = nullptr;
    };
    const Case cases[] = {
        {{"get", "padding"}, 0, "8\n", ""},
        {{"set", "padding", "33"}, 2, "", "kivoterm: padding takes 0 to 32 px, not \"33\"\n"},
        {{"set", "padding", "0x10"}, 0, "padding = 16\n", ""},
        {{"--json", "set", "padding", "16"},
         0,
         "{\"key\":\"padding\",\"old\":\"16\",\"new\":\"16\",\"changed\":false,\"applied\":\"live\"}\n",
         ""},
        {{"--json", "get", "nosuch"},
         1,
         "{\"error\":\"unknown_key\",\"key\":\"nosuch\",\"message\":\"no setting \\\"nosuch\\\" (config "
         "list shows them)\"}\n",
         ""},
        {{"list", "x"}, 2, "", "kivoterm: usage: kivoterm config list [--page PAGE] [--all]\n"},
        {{"list", "--page", "nosuch"}, 2, "", "kivoterm: no page \"nosuch\"\n"},
        {{"add", "padding", "3"}, 2, "", "kivoterm: padding is not a list\n"},
        {{"set", "window_outline_width", "2"},
         2,
         "",
         "kivoterm: window_outline_width is read-only now: it is an alias for border_width. Set "
         "border_width instead.\n"},
        // Consent: the person at the terminal is asked; only "yes" (blanks round it allowed)
        // writes it (a window asks again on its card before it takes it from the file).
        {{"set", "ai_control", "on"},
         2,
         "AI control needs your yes. Set it to on? Type yes to confirm: ",
         "kivoterm: left as it was\nkivoterm: ai_control is yours to allow: it is left as it "
         "was\n"},
        {{"set", "hist_ai", "on"},
         2,
         "AI splits may read history needs your yes. Set it to on? Type yes to confirm: ",
         nullptr,
         "Yes\n"},
        {{"set", "hist_ai", "on"},
         0,
         "AI splits may read history needs your yes. Set it to on? Type yes to confirm: hist_ai "
         "= on\n",
         "",
         "  yes \n"},
        {{"describe", "padding"},
         0,
         "padding (int): a whole number, 0 to 32 px, step 2; default 8; applies live; Space "
         "around the text; The gap between a split's edge and its text, from 0 to 32 px.\n",
         ""},
        {{"--json", "describe", "padding"},
         0,
         "{\"key\":\"padding\",\"scope\":\"\",\"type\":\"int\",\"value\":16,\"changed\":true,"
         "\"default\":8,\"range\":[0,32],\"step\":2,\"unit\":\"px\",\"applies\":\"live\","
         "\"sensitive\":false,\"meaning\":\"The gap between a split's edge and its text, from 0 "
         "to 32 px.\",\"label\":\"Space around the text\",\"page\":\"Appearance\",\"group\":"
         "\"Layout\"}\n",
         ""},
        {{"--json", "get", "window_outline_width"},
         0,
         "{\"key\":\"window_outline_width\",\"alias_of\":\"border_width\",\"value\":1,"
         "\"default\":1,\"source\":\"default\"}\n",
         ""},
        {{"--json", "list", "--page", "AI"}, 0, nullptr, ""},
        // Values beyond the listed choices that the settings take.
        {{"set", "ui_size", "175"}, 0, "ui_size = 175\n", ""},
        {{"set", "ui_size", "40"},
         2,
         "",
         "kivoterm: ui_size takes one of 90, 100, 110, 125, 150, not \"40\"\n"},
        {{"set", "renderer", "gl"}, 0, "renderer = gl\n", ""},
        {{"set", "renderer", "soft"}, 0, "renderer = soft\n", ""},
        {{"set", "hist_size", "1234567"}, 0, "hist_size = 1234567\n", ""},
        {{"set", "renderer", "Direct3D"}, 2, "", nullptr},
    };
    for (const Case& c : cases) {
        std::string words;
        for (const std::string& w : c.words) words += w + " ";
        SCOPED_TRACE(words);
        Ran r = run(c.words, c.input);
        EXPECT_EQ(r.status, c.status);
        if (c.out) { EXPECT_EQ(r.out, c.out); }
        if (c.err) { EXPECT_EQ(r.err, c.err); }
        if (words.starts_with("--json") && !r.out.empty()) {
            EXPECT_TRUE(jq_accepts(r.out)) << r.out;
        }
    }
    // Every setting is listed, and the Effects page holds 66 of them.
    auto lines = [](const std::string& text) { return std::count(text.begin(), text.end(), '\n'); };
    EXPECT_EQ(lines(run({"list"}).out), 185);
    EXPECT_EQ(lines(run({"list", "--page", "effects"}).out), 66);
    Ran all = run({"--json", "list", "--all"});
    EXPECT_EQ(all.status, 0);
    EXPECT_TRUE(jq_accepts(all.out));
    EXPECT_TRUE(
        run({"describe", "window_outline_width"}).out.ends_with("; alias of border_width\n"));

    std::string kivorc = *base::read_file(h.home.path + "/config/kivorc", 1 << 20);
    EXPECT_NE(kivorc.find("\npadding = 16\n"), std::string::npos);
    EXPECT_NE(kivorc.find("\nrenderer = soft\n"), std::string::npos);
    EXPECT_NE(kivorc.find("\n# ai_control = off\n"), std::string::npos);
    std::string log = *base::read_file(h.home.path + "/config/settings.log", 1 << 20);
    // Each change on its own line, after its UTC time, in the order made.
    size_t logged = log.find(" padding: 8 -> 16 (by Config_Command)\n");
    ASSERT_NE(logged, std::string::npos) << log;
    size_t line_start = log.rfind('\n', logged) + 1; // 0 for the first line
    std::string stamp = log.substr(line_start, logged - line_start);
    EXPECT_TRUE(stamp.size() == 20 && stamp[4] == '-' && stamp[10] == 'T' && stamp.ends_with("Z"))
        << stamp;
    EXPECT_LT(logged, log.find(" ui_size: 100 -> 175 (by Config_Command)\n"));
    EXPECT_EQ(log.find("ai_control"), std::string::npos);
}

// The settings file as the config command writes it: its layout on a fresh home, and what it
// keeps of the person's own lines over later writes.
TEST(Kivoterm, SettingsFileRoundTrip) {
    Homes h;
    const std::string path = h.home.path + "/config/kivorc";
    auto config = [&](const Words& words) {
        Words args = {"config"};
        args.insert(args.end(), words.begin(), words.end());
        return finish(start(args, h.env()));
    };
    auto file = [&] { return base::read_file(path, 1 << 20).value_or(""); };
    auto count = [](const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    };

    // The help, alone or asked for, writes nothing.
    for (const Words& words : {Words{}, Words{"help"}, Words{"--help"}}) {
        Ran help = config(words);
        EXPECT_EQ(help.status, 0);
        EXPECT_NE(help.out.find("\n  kivoterm config set KEY VALUE     checked first; sensitive "
                                "ones ask you to\n                                    type yes\n"),
                  std::string::npos)
            << help.out;
    }
    EXPECT_EQ(file(), "");
    ASSERT_EQ(config({"set", "cursor", "bar"}).status, 0);
    std::string fresh = file();
    // Five header lines, then a title line for each of the 15 pages that have settings.
    std::vector<std::string> head;
    for (size_t at = 0; head.size() < 6;) {
        size_t nl = fresh.find('\n', at);
        head.push_back(fresh.substr(at, nl - at));
        at = nl + 1;
    }
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(head[(size_t)i].starts_with("#: ")) << head[(size_t)i];
    EXPECT_EQ(head[5], "");
    EXPECT_EQ(count(fresh, "\n#: \u2501\u2501 "), 15u);
    EXPECT_NE(fresh.find("\n#: \u2501\u2501 Appearance \u2501"), std::string::npos);
    EXPECT_NE(fresh.find("\n\n#: \u2500\u2500 Cursor \u2500\u2500\n\n"
                         "#: Cursor shape. Programs may ask for a shape of their own\n"
                         "#: program, block, bar, underline, hollow (default: program)\n"
                         "cursor = bar\n"),
              std::string::npos)
        << fresh;
    EXPECT_NE(fresh.find("\n# padding = 8\n"), std::string::npos);
    EXPECT_TRUE(fresh.ends_with("\n#: \u2500\u2500 Keys you changed (Preferences > Keyboard) "
                                "\u2500\u2500\ndefaults=2\n"))
        << fresh.substr(fresh.size() - 200);

    // The person adds a comment, a line no setting reads and key lines; Shift+F10 bound to
    // find leaves the menu with only the Menu key.
    std::string edited = fresh;
    size_t block = edited.find("#: Cursor shape.");
    edited.insert(block, "# block is nicer\n");
    edited += "Padding = 3\nborder_width = 99\nscrollback = 50\n"
              "key.copy=Ctrl+Shift+Y, Ctrl+Shift+C\nkey.find=Shift+F10\nkey.nosuch=F5\n";
    ASSERT_TRUE(base::write_file_atomic(path, edited, 0600));
    ASSERT_EQ(config({"set", "padding", "10"}).status, 0);
    std::string after = file();
    EXPECT_NE(after.find("\n# block is nicer\n#: Cursor shape."), std::string::npos);
    EXPECT_NE(after.find("\n#: \u2500\u2500 Not known to this version, kept as they are "
                         "\u2500\u2500\nPadding = 3\n"),
              std::string::npos);
    EXPECT_NE(after.find("\npadding = 10\n"), std::string::npos);
    // Refused values stay as written, until the setting takes a value of its own.
    EXPECT_NE(after.find("\n#: \u2500\u2500 Values not taken, kept as written \u2500\u2500\n"
                         "border_width = 99\nscrollback = 50\n"),
              std::string::npos);
    EXPECT_NE(after.find("\nkey.copy=Ctrl+Shift+Y,Ctrl+Shift+C\n"), std::string::npos);
    EXPECT_NE(after.find("\nkey.menu=Menu\n"), std::string::npos);
    EXPECT_NE(after.find("\nkey.find=Shift+F10\n"), std::string::npos);
    // Ctrl+Shift+Y was the calendar's: it is taken away, and that is written too.
    EXPECT_NE(after.find("\nkey.calendar=\n"), std::string::npos);
    EXPECT_EQ(after.find("nosuch"), std::string::npos);
    // Written again, nothing moves.
    ASSERT_EQ(config({"set", "padding", "10"}).status, 0);
    EXPECT_EQ(file(), after);

    ASSERT_EQ(config({"set", "border_width", "3"}).status, 0);
    std::string fixed = file();
    EXPECT_EQ(fixed.find("border_width = 99"), std::string::npos);
    EXPECT_NE(fixed.find("\nborder_width = 3\n"), std::string::npos);
    EXPECT_NE(fixed.find("\nscrollback = 50\n"), std::string::npos);

    // The change log is made as the umask leaves 0777, the settings file 0644.
    struct stat st;
    ASSERT_EQ(stat((h.home.path + "/config/settings.log").c_str(), &st), 0);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0777u & ~mask);
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // A settings file that cannot be written: exit 1, and the file is left as it was.
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    Ran blocked = config({"set", "padding", "12"});
    EXPECT_EQ(blocked.status, 1);
    EXPECT_EQ(blocked.err, "kivoterm: could not write the settings file\n");
    EXPECT_TRUE(std::filesystem::is_directory(path));
}

// A home that has only the older "settings.ini": the config command reads it and moves it to
// "kivorc" before its change, as a start would, so nothing of it is lost or read back later.
TEST(Kivoterm, ConfigCommandMovesTheOlderSettingsFile) {
    Homes h;
    const std::string dir = h.home.path + "/config";
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(base::write_file_atomic(dir + "/settings.ini", "padding = 13\nmy_key = 3\n", 0600));
    auto config = [&](const Words& words) {
        Words args = {"config"};
        args.insert(args.end(), words.begin(), words.end());
        return finish(start(args, h.env()));
    };
    Ran got = config({"get", "padding"});
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.out, "13\n");
    EXPECT_FALSE(std::filesystem::exists(dir + "/settings.ini"));
    ASSERT_EQ(config({"set", "cursor", "bar"}).status, 0);
    std::string kivorc = base::read_file(dir + "/kivorc", 1 << 20).value_or("");
    for (const char* line : {"\npadding = 13\n", "\ncursor = bar\n", "\nmy_key = 3\n"})
        EXPECT_NE(kivorc.find(line), std::string::npos) << line << " in " << kivorc;
}

// Config commands run at once each read the file, change it and write it: every change lands.
TEST(Kivoterm, ConfigCommandsAtOnceLoseNothing) {
    Homes h;
    const std::pair<const char*, const char*> changes[] = {{"padding", "2"},  {"cursor", "block"},
                                                           {"theme", "nord"}, {"wheel_lines", "7"},
                                                           {"beacon", "off"}, {"hist_rows", "8"}};
    std::vector<Child> running;
    for (const auto& [key, value] : changes)
        running.push_back(start({"config", "set", key, value}, h.env()));
    for (Child& c : running) EXPECT_EQ(finish(c).status, 0);
    std::string text = base::read_file(h.home.path + "/config/kivorc", 1 << 20).value_or("");
    for (const auto& [key, value] : changes)
        EXPECT_NE(text.find("\n" + std::string(key) + " = " + value + "\n"), std::string::npos)
            << key;
}

// Voluntary context switches of every thread of a process, by thread name.
std::vector<std::pair<std::string, long>> wakeups(pid_t pid) {
    std::vector<std::pair<std::string, long>> out;
    std::string task = "/proc/" + std::to_string(pid) + "/task";
    std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(task.c_str()), closedir);
    if (!d) return out;
    std::vector<std::string> tids;
    while (dirent* e = readdir(d.get()))
        if (e->d_name[0] != '.') tids.push_back(e->d_name);
    std::sort(tids.begin(), tids.end(),
              [](auto& a, auto& b) { return std::stol(a) < std::stol(b); });
    for (const std::string& tid : tids) {
        auto name = base::read_file(task + "/" + tid + "/comm", 256);
        auto status = base::read_file(task + "/" + tid + "/status", 1 << 16);
        if (!name || !status) continue;
        size_t at = status->find("voluntary_ctxt_switches:");
        long n = at == std::string::npos ? -1 : std::atol(status->c_str() + at + 24);
        std::string label = name->substr(0, name->find('\n'));
        if (tid == std::to_string(pid)) label = "main";
        out.emplace_back(label, n);
    }
    return out;
}

// Standard error of a window run that went well: the lines of the GPU back ends the start
// tried before the one it kept (the Vulkan device it chose), then the renderer's line and the
// lines of how its windows present their frames.
bool only_renderer_line(const std::string& err) {
    size_t at = 0;
    while (err.compare(at, 8, "vulkan: ") == 0 || err.compare(at, 8, "opengl: ") == 0) {
        size_t end = err.find('\n', at);
        if (end == std::string::npos) return false;
        at = end + 1;
    }
    if (err.compare(at, 20, "kivoterm: renderer: ") != 0) return false;
    // Then only the lines of how each window's frames reach the screen.
    for (size_t end = err.find('\n', at); end != std::string::npos; end = err.find('\n', at)) {
        at = end + 1;
        if (at == err.size()) return true;
        if (err.compare(at, 19, "kivoterm: present: ") != 0) return false;
    }
    return false;
}

TEST(Kivoterm, WindowProgramUnderXvfb) {
    kivo_test::Xvfb x;
    if (x.display.empty()) GTEST_SKIP() << "Xvfb did not start";
    Homes h;
    std::vector<std::string> env = h.env({"DISPLAY=" + x.display, "KIVO_TEST=1"});
    std::string session = h.home.path + "/state/session.ini";

    Child first = start({}, env, h.run.path);
    // Start-up ends by writing the session once; then the window settles.
    for (int i = 0; i < 300 && !std::filesystem::exists(session); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    ASSERT_EQ(wait_end(first.pid, 10), -1) << "it ended at start: " << finish(first).err;
    auto saved_at_start = base::read_file(session, 1 << 16);
    ASSERT_TRUE(saved_at_start) << "no session written at start";

    // Idle: the main thread waits about half a second per pass. The count starts once the
    // start's work is over: two seconds in which the main thread woke no more than an idle one
    // does (a loaded machine draws and loads the first frames late), within a minute.
    auto main_of = [](const std::vector<std::pair<std::string, long>>& t) {
        for (const auto& [label, count] : t)
            if (label == "main") return count;
        return -1L;
    };
    auto before = wakeups(first.pid);
    for (int i = 0; i < 30; ++i) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        auto now = wakeups(first.pid);
        const bool idle = main_of(now) - main_of(before) <= 6;
        before = std::move(now);
        if (idle) break;
    }
    std::this_thread::sleep_for(std::chrono::seconds(10));
    auto after = wakeups(first.pid);
    // Threads are matched by name: on a loaded machine some may start during the ten seconds.
    std::printf("idle wake-ups over 10 s, by thread:\n");
    long main_wakeups = -1;
    for (const auto& [label, count] : after) {
        auto was = std::find_if(before.begin(), before.end(),
                                [&](const auto& b) { return b.first == label; });
        long n = was == before.end() ? count : count - was->second;
        std::printf("  %-14s %ld\n", label.c_str(), n);
        if (label == "main") main_wakeups = n;
    }
    // About 20 alone; a loaded machine adds some (47 seen), a loop that spins adds thousands.
    EXPECT_GE(main_wakeups, 15);
    EXPECT_LE(main_wakeups, 200);

    // A second instance meets the first one's control port, says so and goes on beside it.
    Child second = start({"--fresh"}, env);
    // Start-up under sanitizers on a busy machine takes a while: wait for what it says.
    std::string said = read_until(second.err, "control port is in use", 30000);
    EXPECT_EQ(wait_end(second.pid, 10), -1);
    if (second.pid > 0) kill(second.pid, SIGTERM);
    Ran second_ran = finish(second);
    second_ran.err = said + second_ran.err;
    EXPECT_EQ(second_ran.status, 0);
    EXPECT_NE(("\n" + second_ran.err)
                  .find("\nkivoterm: the control port is in use (another KivoTerm "
                        "window has it) " +
                        h.run.path + "/kivoterm/ctl-"),
              std::string::npos)
        << second_ran.err;
    EXPECT_EQ(base::read_file(session, 1 << 16).value_or(""), *saved_at_start)
        << "a --fresh run wrote the session";

    // The config command asks the person at the terminal first; without a yes nothing is
    // written.
    Ran asked = finish(start({"config", "set", "ai_control", "on"}, env, {}, "no\n"));
    EXPECT_EQ(asked.out, "AI control needs your yes. Set it to on? Type yes to confirm: ");
    EXPECT_EQ(asked.err, "kivoterm: left as it was\n"
                         "kivoterm: ai_control is yours to allow: it is left as it was\n");
    EXPECT_NE(asked.status, 0);
    EXPECT_EQ(base::read_file(h.home.path + "/config/kivorc", 1 << 20)
                  .value_or("")
                  .find("\nai_control = on"),
              std::string::npos);

    // SIGTERM: the orderly end, with the session saved.
    if (first.pid > 0) kill(first.pid, SIGTERM);
    EXPECT_NE(wait_end(first.pid, 3000), -1) << "no end within 3 s of SIGTERM";
    Ran ran = finish(first);
    EXPECT_EQ(ran.status, 0);
    EXPECT_TRUE(only_renderer_line(ran.err)) << ran.err;
    auto saved = base::read_file(session, 1 << 16);
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->starts_with("cwd=/")) << *saved;
    EXPECT_NE(saved->find("\nwindows=1\nwin.key=0\n"), std::string::npos) << *saved;

    // --exit-after ends a run by itself, also cleanly. The start tried the GPU back ends of
    // the order before the CPU renderer: the line gives their reasons, in the order of the plan.
    auto t0 = std::chrono::steady_clock::now();
    Ran timed = finish(start({"--fresh", "--exit-after", "0"}, env));
    EXPECT_EQ(timed.status, 0);
    EXPECT_TRUE(only_renderer_line(timed.err)) << timed.err;
    EXPECT_NE(timed.err.find("kivoterm: renderer: Software on "), std::string::npos) << timed.err;
    size_t vulkan = timed.err.find("(Vulkan: "), opengl = timed.err.find("; OpenGL: ");
    EXPECT_TRUE(vulkan != std::string::npos && opengl != std::string::npos && vulkan < opengl)
        << timed.err;
    // It ends by itself (start-up under the sanitizers on a loaded machine takes seconds).
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
}

// The window program starts its signal-waiting thread only once the window system has
// started (a process with one thread reads the compose table faster); a SIGTERM that comes
// before, while SIGTERM is already blocked, waits for that thread and still ends the run in
// order. Each case sends it at another point of the start: at the first sight of the block,
// and a few milliseconds later.
TEST(Kivoterm, SigtermDuringTheWindowSystemsStart) {
    kivo_test::Xvfb x;
    if (x.display.empty()) GTEST_SKIP() << "Xvfb did not start";
    Homes h;
    std::vector<std::string> env = h.env({"DISPLAY=" + x.display, "KIVO_TEST=1"});
    // SIGTERM's bit in /proc's signal masks.
    const unsigned long long term_bit = 1ull << (SIGTERM - 1);
    auto blocked = [&](pid_t pid) {
        auto status = base::read_file("/proc/" + std::to_string(pid) + "/status", 1 << 16);
        if (!status) return false;
        size_t at = status->find("\nSigBlk:\t");
        return at != std::string::npos &&
               (std::strtoull(status->c_str() + at + 9, nullptr, 16) & term_bit) != 0;
    };
    for (int delay_ms : {0, 5, 20}) {
        SCOPED_TRACE("SIGTERM " + std::to_string(delay_ms) + " ms after the block");
        Child c = start({"--fresh", "-e", "cat"}, env, h.run.path);
        bool seen = false;
        for (int i = 0; i < 20000 && !(seen = blocked(c.pid)); ++i)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        ASSERT_TRUE(seen) << "SIGTERM was never blocked";
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        kill(c.pid, SIGTERM);
        // Under the sanitizers on a loaded machine the start alone takes seconds.
        int code = wait_end(c.pid, 30000);
        if (code == -1) kill(c.pid, SIGKILL);
        Ran ran = finish(c);
        EXPECT_EQ(code, 0) << ran.err;
    }
}

// A client sub-command has no loop to take a SIGTERM: it ends at once, as by default, also
// while it waits on the control port (following events, waiting for an answer). Former fault:
// the waiter took the signal for a loop that never ran, and `kivoterm ctl events` went on.
TEST(Kivoterm, SigtermEndsAClientSubCommand) {
    Homes h;
    // The control port's path for this home: FNV-1a of KIVOTERM_HOME, folded to 32 bits.
    uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char ch : h.home.path) hash = (hash ^ ch) * 0x100000001b3ull;
    char name[32];
    std::snprintf(name, sizeof name, "ctl-%08x.sock", (unsigned)((hash >> 32) ^ hash));
    const std::string dir = h.run.path + "/kivoterm";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = dir + "/" + name;
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(bind(listener, (sockaddr*)&addr, sizeof addr), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    for (const Words& args : {Words{"ctl", "events"}, Words{"ctl", "splits"}}) {
        SCOPED_TRACE(args[1]);
        Child c = start(args, h.env({"KIVOTERM_KEY=kc_x"}), h.run.path);
        int conn = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(conn, 0);
        // The request came whole (length, then "key kc_x\n" and the words): the client now
        // waits for frames.
        const size_t want = 4 + std::strlen("key kc_x\n") + args[1].size();
        std::string got;
        char buf[256];
        ssize_t n;
        while (got.size() < want && (n = read(conn, buf, sizeof buf)) > 0) got.append(buf, n);
        EXPECT_EQ(got.substr(4), "key kc_x\n" + args[1]);
        if (args[1] == "events") {
            const char ready[] = "\x10\0\0\0{\"kind\":\"ready\"}";
            ASSERT_EQ(write(conn, ready, sizeof ready - 1), (ssize_t)(sizeof ready - 1));
            EXPECT_NE(read_until(c.out, "{\"kind\":\"ready\"}", 30000).find("ready"),
                      std::string::npos);
        }
        kill(c.pid, SIGTERM);
        int code = wait_end(c.pid, 30000);
        if (code == -1) kill(c.pid, SIGKILL);
        Ran ran = finish(c);
        EXPECT_EQ(code, 128 + SIGTERM) << ran.err;
        close(conn);
    }
    close(listener);
}

// The benches end by themselves and write their report; their splits run in the session host
// unless --bench-local keeps them in the window. Former faults: --bench-latency never ended; a
// bench's splits never ran in the session host.
// Every thread the program starts gets its own copy of the static thread storage, cleared
// on its stack when the thread starts, whether it ever reads it or not: with some 30 threads a
// start, a 33 KB search scratch kept there once cost 1 MB resident. Large per-thread scratch
// belongs on the heap, taken at first use.
TEST(Kivoterm, StaticThreadStorageStaysSmall) {
    std::string bin = base::read_file(kivo_test::program, 1 << 30).value_or("");
    ASSERT_GE(bin.size(), sizeof(Elf64_Ehdr));
    Elf64_Ehdr eh;
    std::memcpy(&eh, bin.data(), sizeof eh);
    ASSERT_EQ(std::memcmp(eh.e_ident, ELFMAG, SELFMAG), 0);
    ASSERT_EQ(eh.e_ident[EI_CLASS], ELFCLASS64);
    ASSERT_LE(eh.e_phoff + uint64_t(eh.e_phnum) * sizeof(Elf64_Phdr), bin.size());
    uint64_t tls = 0;
    for (int i = 0; i < eh.e_phnum; ++i) {
        Elf64_Phdr ph;
        std::memcpy(&ph, bin.data() + eh.e_phoff + i * sizeof ph, sizeof ph);
        if (ph.p_type == PT_TLS) tls = ph.p_memsz;
    }
    EXPECT_LE(tls, 16u << 10) << "static thread storage of " << tls << " bytes a thread";
}

TEST(Kivoterm, BenchesEndByThemselves) {
    kivo_test::Xvfb x;
    if (x.display.empty()) GTEST_SKIP() << "Xvfb did not start";
    std::string file = KIVO_SOURCE_DIR "/src/app/program/test/golden/help.txt";
    struct Case {
        Words args;
        std::vector<const char*> says; // pieces of the report's lines
        bool timeline = false;         // the reader's times are all there (a split in the window)
    };
    // The cat benches: frame times, no presents counted on the CPU renderer, the focused
    // split's reader with its timeline (for a split in the window: cat's output read, its end
    // and the console's, none of them -1; the session host's reader is its own) and its
    // scroll-back.
    const std::vector<const char*> cat_lines = {
        "\nframes drawn meanwhile: ",
        "\nthe last ",
        " frames: build median ",
        "\ndropped frames: no presents counted (the CPU or OpenGL path)\n",
        "\nreader: ",
        " reads, 0.0 MB (",
        "\nreader after each read: ",
        "\ntimeline: first output ",
        "\nscroll-back: ",
    };
    auto cat = [&](const char* first) {
        std::vector<const char*> v = cat_lines;
        v.insert(v.begin(), first);
        return v;
    };
    const Case cases[] = {
        {{"--bench-latency", "5"}, {"key to screen (echo presented), 5 moves or keys: min "}},
        {{"--bench-cat", file}, cat("cat of 0.0 MB in 1 split(s), sessions in the session host: ")},
        {{"--bench-cat", file, "--bench-local"},
         cat("cat of 0.0 MB in 1 split(s), sessions in-process: "),
         true},
        {{"--bench-splits", "3", file},
         cat("cat of 0.0 MB in 3 split(s), sessions in the session host: ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        Homes h;
        std::string report = h.home.path + "/report";
        Words args = c.args;
        args.insert(args.end(), {"--report", report});
        auto t0 = std::chrono::steady_clock::now();
        Ran r = finish(start(
            args, h.env({"DISPLAY=" + x.display, "KIVO_TEST=1", "SHELL=/bin/sh", "PS1=$ ", "ENV="}),
            h.run.path));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(60));
        std::string text = base::read_file(report, 1 << 16).value_or("");
        EXPECT_TRUE(text.starts_with("KivoTerm 1.0.1 on the processor\n")) << text;
        for (const char* piece : c.says) EXPECT_NE(text.find(piece), std::string::npos) << text;
        if (c.timeline) { EXPECT_EQ(text.find(" -1.00 s"), std::string::npos) << text; }
        EXPECT_NE(text.find("\nfirst frame "), std::string::npos) << text;
    }
}

// The headless bench needs no display: /bin/cat of a file through a pseudo-terminal gives one
// line with its bytes; a file cat cannot read still ends (cat's own complaint is its output).
TEST(Kivoterm, HeadlessBench) {
    Homes h;
    std::string file = h.home.path + "/lines";
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += "line " + std::to_string(i) + " of the headless bench\n";
    ASSERT_TRUE(base::write_file_atomic(file, text, 0644).has_value());
    struct Case {
        std::string file;
        const char* mb; // the megabytes the line ends with
    };
    // The pseudo-terminal turns each line end into two bytes.
    const Case cases[] = {{file, ", 0.7 MB\n"}, {h.home.path + "/missing", ", 0.0 MB\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Ran r = finish(start({"--bench-headless", c.file}, h.env()));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out.starts_with("headless: ")) << r.out;
        EXPECT_TRUE(r.out.ends_with(c.mb)) << r.out;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    }
}

// The wheel test, its three endings side by side: the synthetic ticks are measured; a trace
// written by hand (wheel notches and a touchpad stroke with phases, from 200 lines back) is
// replayed with a line a gesture; a trace without events is refused. The verdicts themselves
// depend on how fast a loaded machine draws: the status must follow the report's verdict
// (0 for PASS, 1 for FAIL), and the refused trace fails.
TEST(Kivoterm, WheelTest) {
    kivo_test::Xvfb x;
    if (x.display.empty()) GTEST_SKIP() << "Xvfb did not start";
    struct Case {
        const char* what;
        std::string trace; // empty: synthetic
        bool fails;        // whatever the machine's speed
        std::vector<std::string> says;
    };
    const Case cases[] = {
        {"synthetic",
         "",
         false,
         {"wheel test, sessions in-process, smooth scrolling on: ",
          " frames off by more than 1/8 line, "}},
        {"replay",
         "S back 200\nE 0.0000 0.000 57.000 0 0 0\nE 0.1000 0.000 57.000 0 0 0\n"
         "E 1.0000 0.000 4.000 1 1 0\nE 1.0160 0.000 6.000 1 2 0\nE 1.0330 0.000 8.000 1 2 0\n"
         "E 1.0660 0.000 0.000 1 3 0\n",
         false,
         {"wheel replay of trace (6 events, 2 gestures), sessions in-process, smooth scrolling "
          "on: ",
          "\n  gesture 1 at 0.00 s (2 events, wheel): ", "\n  gesture 2 at 1.0",
          "s (4 events, phases): "}},
        {"no events", "# nothing\nF 0.1 3 rest\n", true, {": FAIL\n"}},
    };
    std::vector<std::unique_ptr<Homes>> homes;
    std::vector<Child> runs;
    for (const Case& c : cases) {
        homes.push_back(std::make_unique<Homes>());
        Homes& h = *homes.back();
        Words args = {"--fresh", "--wheel-test", "--bench-local", "--report",
                      h.home.path + "/report"};
        if (!c.trace.empty()) {
            ASSERT_TRUE(base::write_file_atomic(h.home.path + "/trace", c.trace, 0644));
            args.insert(args.end(), {"--trace", h.home.path + "/trace"});
        }
        args.insert(args.end(), {"-e", "/bin/sh", "-c", "seq 1 6000; sleep 30"});
        Words env = {"DISPLAY=" + x.display, "KIVO_TEST=1"};
        // The synthetic run's frames and where its ticks put the view go to a dump.
        if (c.trace.empty()) env.push_back("KIVOTERM_WHEEL_DUMP=" + h.home.path + "/dump");
        // The replay is shot twice on its way, into a folder of its own.
        if (!c.trace.empty() && !c.fails) {
            fs::create_directories(h.home.path + "/shots");
            env.push_back("KIVOTERM_WHEEL_SHOTS=" + h.home.path + "/shots|0.05,1.2");
        }
        runs.push_back(start(args, h.env(env), h.run.path));
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        Ran r = finish(runs[i]);
        std::string text = base::read_file(homes[i]->home.path + "/report", 1 << 16).value_or("");
        for (const std::string& line : c.says)
            EXPECT_NE(text.find(line), std::string::npos) << text;
        bool passed = text.find(": PASS\n") != std::string::npos;
        EXPECT_NE(passed, text.find(": FAIL\n") != std::string::npos) << text;
        EXPECT_EQ(r.status, passed ? 0 : 1) << r.err << text;
        if (c.fails) { EXPECT_FALSE(passed); }
        if (c.trace.empty()) {
            // Each tick is a whole notch of 3 lines: 360 of them into the scroll-back put the
            // ideal 1080 lines back at the turn, near which some frame is measured.
            std::string dump = base::read_file(homes[i]->home.path + "/dump", 1 << 24).value_or("");
            double top = 0;
            for (size_t at = dump.find("# "); at != std::string::npos; at = dump.find("\n# ", at)) {
                size_t ideal = dump.find(" ideal ", at);
                if (ideal == std::string::npos) break;
                top = std::max(top, std::strtod(dump.c_str() + ideal + 7, nullptr));
                at = ideal;
            }
            EXPECT_GE(top, 1000) << dump.substr(0, 2000);
            EXPECT_LE(top, 1080) << dump.substr(0, 2000);
        }
        if (!c.trace.empty() && !c.fails) {
            std::vector<std::string> shots;
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(homes[i]->home.path + "/shots", ec))
                shots.push_back(e.path().filename().string());
            std::sort(shots.begin(), shots.end());
            ASSERT_EQ(shots.size(), 2u) << text;
            EXPECT_TRUE(shots[0].starts_with("flick-00-0.05s-") && shots[0].ends_with(".png"))
                << shots[0];
            EXPECT_TRUE(shots[1].starts_with("flick-01-1.20s-") && shots[1].ends_with(".png"))
                << shots[1];
        }
        if (c.fails) {
            EXPECT_NE(
                r.err.find("kivoterm: no scroll events in " + homes[i]->home.path + "/trace\n"),
                std::string::npos)
                << r.err;
        }
    }
}

} // namespace
