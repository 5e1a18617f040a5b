// The clients' side against a fake terminal: what goes out, how answers are classified, and
// each stage at which an exchange can fail.
#include "ctl/client.h"

#include <gtest/gtest.h>
#include <thread>

#include "base/bytes.h"
#include "ctl/server.h"
#include "localchan/localchan.h"
#include "test/support/scratch.h"

namespace {

// Answers one connection: keeps the request and replies with `raw` (or does `how` instead).
enum class How { Answer, Close_At_Once, Half_Answer };
// The constructor listens before it starts the thread, so a client can connect as soon as the
// object exists. A test has to connect once: the destructor joins the thread before it frees the
// listener, and nothing else here would end a waiting accept. dir is declared before path because
// path is built from it.
struct Fake_Terminal {
    kivo_test::Temp_Dir dir;
    std::string path = dir.path + "/ctl.sock";
    localchan::Listener listener;
    std::thread thread;
    // Written on the thread before the answer goes out, so a test may read it once its call has
    // returned that answer.
    std::string request;
    Fake_Terminal(std::string raw, How how = How::Answer) {
        EXPECT_TRUE(localchan::listen(listener, path));
        // raw and how are copied because the constructor's parameters are gone while the thread
        // still runs. this is captured too, so the object has to stay where it was built.
        thread = std::thread([this, raw, how] {
            localchan::Conn* c = localchan::accept(listener);
            if (!c) return;
            if (how != How::Close_At_Once) {
                EXPECT_TRUE(ctl::read_frame(*c, &request));
                if (how == How::Answer) {
                    EXPECT_TRUE(ctl::write_frame(*c, raw));
                } else {
                    uint8_t len[4];
                    // Announces 100 bytes, sends 5 and then closes, so the client has a length but
                    // not the whole body.
                    base::store_le32(len, 100);
                    EXPECT_TRUE(localchan::send(*c, len, 4));
                    EXPECT_TRUE(localchan::send(*c, "short"));
                }
            }
            localchan::free(c);
        });
    }
    ~Fake_Terminal() {
        thread.join();
        localchan::listen_free(listener);
    }
};

TEST(Client, AnswersAreClassified) {
    // A prefix counts only with its blank: "error:" and "ok:x" are plain successful texts. One
    // prefix is taken off and no more, so a success may itself begin with "error: ". Line feeds at
    // the end are dropped, a blank there is kept.
    static const struct {
        std::string raw;
        bool ok;
        const char* text;
    } cases[] = {
        {"error: ", false, ""},
        {"error: no split 9", false, "no split 9"},
        {"error:", true, "error:"},
        {"ok: ", true, ""},
        {"ok:x", true, "ok:x"},
        {"ok: error: looks like one", true, "error: looks like one"},
        {"three\n\n\n", true, "three"},
        {"blank ", true, "blank "},
        {"", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        Fake_Terminal t(c.raw);
        ctl::Port_Answer a = ctl::port_call_at(t.path, "key k", {"status", "2"});
        EXPECT_TRUE(a.connected);
        EXPECT_EQ(a.ok, c.ok);
        EXPECT_EQ(a.text, c.text);
    }
    // port_answer itself trims nothing.
    EXPECT_EQ(ctl::port_answer("x\n").text, "x\n");
}

TEST(Client, RequestAsItGoesOut) {
    Fake_Terminal t("sent");
    // The length is spelled out because the literal holds a NUL: 4 + 1 + 1 + 4 = 10 bytes, where a
    // plain conversion would stop after the line feed.
    std::string body = std::string("line\n\0more", 10);
    ctl::Port_Answer a =
        ctl::port_call_at(t.path, "token ks_x", {"send", "a\"b\\c", "", "a b", "c:\\d"}, &body);
    EXPECT_TRUE(a.ok);
    // The words with a quote mark or a blank and the empty word go out in quotes, with quote marks
    // and backslashes escaped inside them. A backslash alone does not call for quotes, so c:\d
    // goes out bare. A NUL parts the request line from the body.
    std::string want = "token ks_x\nsend \"a\\\"b\\\\c\" \"\" \"a b\" c:\\d";
    want += '\0';
    want += body;
    EXPECT_EQ(t.request, want);
}

TEST(Client, EachStageFails) {
    {
        Fake_Terminal t("", How::Close_At_Once);
        ctl::Exchange_Result r = ctl::port_exchange(t.path, "ask x", {"version"});
        // Either stage is right: the close may come before or after the request has been written.
        EXPECT_TRUE(r.stage == ctl::Exchange::No_Length || r.stage == ctl::Exchange::Send_Failed);
        // Nothing listens on this path, so not even the connection is made.
        EXPECT_EQ(ctl::port_call_at(t.path + "x", "ask x", {"version"}).connected, false);
    }
    {
        Fake_Terminal t("", How::Half_Answer);
        ctl::Port_Answer a = ctl::port_call_at(t.path, "ask x", {"version"});
        // connected stays true though the call failed: the terminal was reached, and only its
        // answer is missing.
        EXPECT_TRUE(a.connected);
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.text, "the answer was cut short");
    }
}

// A terminal that is stopped takes the connection (the listener's queue holds it) and answers
// nothing: an exchange with a time limit ends there, saying so; one answered in time is not
// marked.
TEST(Client, TimeLimitOfAnExchange) {
    kivo_test::Temp_Dir dir;
    const std::string path = dir.path + "/ctl.sock";
    localchan::Listener never_accepts;
    ASSERT_TRUE(localchan::listen(never_accepts, path));
    ctl::Port_Answer a = ctl::port_call_at(path, "ask x", {"version"}, nullptr, 50);
    EXPECT_TRUE(a.connected);
    EXPECT_TRUE(a.timed_out);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, "the running KivoTerm did not answer in time");
    localchan::listen_free(never_accepts);
    Fake_Terminal t("ok: here");
    // The limit is far longer than the exchange takes; the answer ends the wait, not the clock.
    ctl::Port_Answer b = ctl::port_call_at(t.path, "ask x", {"version"}, nullptr, 60'000);
    EXPECT_TRUE(b.ok);
    EXPECT_FALSE(b.timed_out);
    EXPECT_EQ(b.text, "here");
}

// The send token goes before the key, an empty token is passed over in favour of the key, and with
// neither there is no header. The inner braces end each pair of variables before the next case
// sets its own.
TEST(Client, HeaderFromTheEnvironment) {
    {
        kivo_test::Env_Scope token("KIVOTERM_SEND_TOKEN", "ks_1");
        kivo_test::Env_Scope key("KIVOTERM_KEY", "kc_2");
        EXPECT_EQ(ctl::port_header(), "token ks_1");
    }
    {
        kivo_test::Env_Scope token("KIVOTERM_SEND_TOKEN", "");
        kivo_test::Env_Scope key("KIVOTERM_KEY", "kc_2");
        EXPECT_EQ(ctl::port_header(), "key kc_2");
    }
    kivo_test::Env_Scope token("KIVOTERM_SEND_TOKEN", nullptr);
    kivo_test::Env_Scope key("KIVOTERM_KEY", nullptr);
    EXPECT_EQ(ctl::port_header(), "");
}

} // namespace
