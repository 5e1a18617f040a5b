// The fetch from KivoMail against a stand-in control program (kivomail_standin.py): finding
// the key and the program, the argument vector, the answer lines with their cursor, times,
// ids and bodies, failures that leave the source Away, and `messages connect`.
#include "src/app/messages/fetch.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

#include "base/clock.h"
#include "base/file.h"
#include "kivocloud/rest.h"
#include "src/app/messages/msg_file.h"
#include "src/app/messages/test/temp_folder.h"

namespace app {
namespace {

const std::string standin =
    std::string(KIVO_SOURCE_DIR) + "/src/app/messages/test/kivomail_standin.py";

void put(const std::string& path, std::string_view text) {
    ASSERT_TRUE(base::write_file_atomic(path, text, 0644)) << path;
}

std::string get(const std::string& path) {
    auto r = base::read_file(path, 1 << 20);
    return r ? *r : std::string("<missing>");
}

// A messages folder, the stand-in's state folder and the environment that joins them.
struct Kivomail : Temp_Folder {
    std::string m, state;
    explicit Kivomail(bool with_program = true, bool with_key = true) {
        m = path + "/messages";
        state = path + "/standin";
        mkdir(m.c_str(), 0755);
        mkdir(state.c_str(), 0755);
        setenv("KIVO_TEST", "1", 1);
        unsetenv("DUNMARROW_HOME");
        setenv("KIVOMAIL_STANDIN_DIR", state.c_str(), 1);
        if (with_program) {
            setenv("KIVOTERM_KIVOMAIL_CTL", "/usr/bin/python3", 1);
            setenv("KIVOTERM_KIVOMAIL_CTL_SCRIPT", standin.c_str(), 1);
        } else {
            unsetenv("KIVOTERM_KIVOMAIL_CTL");
            unsetenv("KIVOTERM_KIVOMAIL_CTL_SCRIPT");
        }
        if (with_key) grant("km-key-0001");
    }
    // KivoMail knows the key and the messages folder keeps it sealed, as `connect` leaves it.
    void grant(const std::string& key) {
        put(state + "/granted.key", key);
        std::string sealed;
        ASSERT_TRUE(kivocloud::rest_seal(m, key, &sealed));
        put(m + "/kivomail.key", sealed);
    }
    std::string fetch(int64_t* count, Msg_Source* source) {
        return msgs_fetch_once(m, count, source);
    }
};

std::string line(std::string_view id, std::string_view extra = "", int64_t cursor = 0) {
    std::string s = "{\"kind\":\"job.note\",\"cursor\":" + std::to_string(cursor) +
                    ",\"event\":{\"id\":\"" + std::string(id) +
                    "\",\"job\":\"nightly\",\"project\":\"web\",\"title\":\"T " + std::string(id) +
                    "\",\"at\":1700000000,\"markdown\":\"body\"" + std::string(extra) + "}}\n";
    return s;
}

TEST(Fetch, NoKeyMeansSetupAndNoRun) {
    Kivomail k(true, false);
    int64_t n = -1;
    Msg_Source s = Msg_Source::Ok;
    EXPECT_EQ(k.fetch(&n, &s), "");
    EXPECT_EQ(s, Msg_Source::Setup);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(get(k.state + "/argv.txt"), "<missing>");
}

TEST(Fetch, TestRunWithoutProgramIsAway) {
    Kivomail k(false, true);
    int64_t n = 0;
    Msg_Source s = Msg_Source::Ok;
    EXPECT_EQ(k.fetch(&n, &s), "KivoMail is not installed here (or this is a test run)");
    EXPECT_EQ(s, Msg_Source::Away);
    EXPECT_EQ(msgs_ctl_path(), "");
    // A program that cannot be started.
    setenv("KIVOTERM_KIVOMAIL_CTL", (k.path + "/no-such-program").c_str(), 1);
    EXPECT_EQ(k.fetch(&n, &s), "KivoMail isn't installed here");
    EXPECT_EQ(s, Msg_Source::Away);
}

TEST(Fetch, ArgumentsAndKeys) {
    Kivomail k;
    put(k.m + "/kivomail.cursor", "not a number\n");
    int64_t n = 0;
    Msg_Source s;
    EXPECT_EQ(k.fetch(&n, &s), "");
    EXPECT_EQ(s, Msg_Source::Ok);
    EXPECT_EQ(get(k.state + "/argv.txt"), "--json watch --since 0 --kind job.note --once\n");
    EXPECT_EQ(get(k.m + "/kivomail.cursor"), "0\n");
    std::vector<std::string> v = msgs_ctl_argv({"x"});
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[1], standin);
    // KivoMail's own key file wins when DUNMARROW_HOME names its folder, unless it has a blank.
    std::string maker = k.path + "/maker";
    mkdir(maker.c_str(), 0755);
    mkdir((maker + "/kivomail").c_str(), 0755);
    setenv("DUNMARROW_HOME", maker.c_str(), 1);
    put(maker + "/kivomail/notes.key", "  plain-key\n");
    std::string key;
    ASSERT_TRUE(msgs_key(k.m, &key));
    EXPECT_EQ(key, "plain-key");
    put(maker + "/kivomail/notes.key", "has space\n");
    ASSERT_TRUE(msgs_key(k.m, &key));
    EXPECT_EQ(key, "km-key-0001");
    unsetenv("DUNMARROW_HOME");
    // A damaged sealed key is no key.
    put(k.m + "/kivomail.key", "short");
    EXPECT_FALSE(msgs_key(k.m, &key));
}

TEST(Fetch, AnswerLines) {
    int64_t now = base::wall_ns() / base::ns_per_s;
    std::string big(msgs_body_max, 'x');
    struct Case {
        const char* name;
        std::string cursor_before; // the cursor file ("" none)
        std::string answer;
        int64_t stored;
        std::string cursor_after;
        std::string unwritable = {}; // a note whose file cannot be written
    } cases[] = {
        {"two notes", "", line("a") + line("b"), 2, "0\n"},
        {"other kind moves the cursor", "7\n", "{\"kind\":\"job.started\",\"cursor\":42}\n", 0,
         "42\n"},
        {"float cursor truncates", "7\n", "{\"kind\":\"x\",\"cursor\":41.9}\n", 0, "41\n"},
        {"a smaller cursor never lowers", "50\n", "{\"kind\":\"x\",\"cursor\":41}\n", 0, "50\n"},
        {"junk lines skipped", "", "not json\n[1]\n\n" + line("c") + "{\"kind\":\"job.note\"}\n", 1,
         "0\n"},
        {"bad ids skipped", "",
         line("a/b") + line("") + line(std::string(65, 'q')) + line(std::string(64, 'q')), 1,
         "0\n"},
        {"largest body kept", "",
         line("big", "", 3).replace(line("big", "", 3).find("body"), 4, big), 1, "3\n"},
        {"one byte more skipped", "", line("big2").replace(line("big2").find("body"), 4, big + "x"),
         0, "0\n"},
        // The next fetch asks again from where this one started, so the note is not passed over.
        {"a note not stored keeps the cursor", "7\n", line("a", "", 30) + line("x", "", 40), 1,
         "7\n", "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Kivomail k;
        if (!c.cursor_before.empty()) put(k.m + "/kivomail.cursor", c.cursor_before);
        if (!c.unwritable.empty()) mkdir((k.m + "/" + c.unwritable + ".json.tmp").c_str(), 0755);
        put(k.state + "/answer.txt", c.answer);
        int64_t n = -1;
        Msg_Source s;
        EXPECT_EQ(k.fetch(&n, &s), "");
        EXPECT_EQ(s, Msg_Source::Ok);
        EXPECT_EQ(n, c.stored);
        EXPECT_EQ(get(k.m + "/kivomail.cursor"), c.cursor_after);
    }
    // Times and titles as stored.
    Kivomail k;
    put(k.state + "/answer.txt",
        "{\"kind\":\"job.note\",\"event\":{\"id\":\"f\",\"at\":1.7e9,\"job\":\"j\",\"title\":\"x\"}}\n"
        "{\"kind\":\"job.note\",\"event\":{\"id\":\"s\",\"at\":\"soon\",\"job\":\"j\",\"title\":\"x\"}}\n"
        "{\"kind\":\"job.note\",\"event\":{\"id\":\"t\",\"job\":\"deploy\",\"title\":\"   \"}}\n");
    int64_t n = 0;
    Msg_Source s;
    k.fetch(&n, &s);
    EXPECT_EQ(n, 3);
    Msg f, st, t;
    ASSERT_TRUE(msg_read_file(msgs_path(k.m, "", "f"), &f));
    ASSERT_TRUE(msg_read_file(msgs_path(k.m, "", "s"), &st));
    ASSERT_TRUE(msg_read_file(msgs_path(k.m, "", "t"), &t));
    EXPECT_EQ(f.at, 1700000000);
    EXPECT_NEAR(double(st.at), double(now), 5);
    EXPECT_EQ(t.title, "deploy");
    EXPECT_EQ(f.from, "KivoMail");
    EXPECT_FALSE(f.read);
    // The same notes again are not stored twice; deleted ones do not come back.
    mkdir((k.m + "/bin").c_str(), 0755);
    ASSERT_EQ(rename(msgs_path(k.m, "", "f").c_str(), msgs_path(k.m, "bin", "f").c_str()), 0);
    k.fetch(&n, &s);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(get(msgs_path(k.m, "", "f")), "<missing>");
}

TEST(Fetch, FailingProgramIsAwayWithItsFirstLine) {
    Kivomail k;
    put(k.m + "/kivomail.cursor", "9\n");
    put(k.state + "/answer.txt", "  the queue is locked  \nsecond line\n" + line("a"));
    put(k.state + "/status", "3");
    int64_t n = 0;
    Msg_Source s;
    EXPECT_EQ(k.fetch(&n, &s), "the queue is locked");
    EXPECT_EQ(s, Msg_Source::Away);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(get(k.m + "/kivomail.cursor"), "9\n");
    EXPECT_EQ(get(msgs_path(k.m, "", "a")), "<missing>");
    // A key KivoMail does not know.
    put(k.state + "/status", "0");
    put(k.state + "/granted.key", "another");
    EXPECT_EQ(k.fetch(&n, &s), "that key is not known here");
    EXPECT_EQ(s, Msg_Source::Away);
}

// `messages connect`: asks for a key, keeps it sealed, fetches once and says how many came.
TEST(Fetch, ConnectKeepsTheKeySealed) {
    Kivomail k(true, false);
    setenv("KIVOTERM_HOME", k.path.c_str(), 1);
    std::string m = messages_folder();
    ASSERT_FALSE(m.empty());
    put(k.state + "/offer", "km-fresh-7");
    put(k.state + "/answer.txt", line("a") + line("b"));
    EXPECT_EQ(messages_main({"connect"}), 0);
    std::string sealed = get(m + "/kivomail.key");
    EXPECT_EQ(sealed.find("km-fresh-7"), std::string::npos);
    std::string plain;
    ASSERT_TRUE(kivocloud::rest_open(m, sealed, &plain));
    EXPECT_EQ(plain, "km-fresh-7");
    Msg a;
    EXPECT_TRUE(msg_read_file(msgs_path(m, "", "a"), &a));
    // Refused: no key, nothing kept.
    Kivomail r(true, false);
    setenv("KIVOTERM_HOME", r.path.c_str(), 1);
    put(r.state + "/refuse", "");
    EXPECT_EQ(messages_main({"connect"}), 1);
    EXPECT_EQ(get(messages_folder() + "/kivomail.key"), "<missing>");
    EXPECT_EQ(messages_main({"bogus"}), 1);
    unsetenv("KIVOTERM_HOME");
}

} // namespace
} // namespace app
