// The control port as the program starts it: its path, the client's call against it (version,
// refusals, frames past the limit, a second listener on the same path), and a consent question
// carried from the config command's side to the card on the main thread.
#include "src/app/port/port.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/bytes.h"
#include "src/app/port/consent.h"
#include "src/app/settings/test/settings_fixture.h"
#include "test/support/scratch.h"

namespace {

using Words = std::vector<std::string>;

TEST(Ctl_Port, SocketPathFollowsTheHome) {
    kivo_test::Temp_Dir t;
    kivo_test::Env_Scope run("XDG_RUNTIME_DIR", t.path.c_str());
    {
        kivo_test::Env_Scope home("KIVOTERM_HOME", nullptr);
        EXPECT_EQ(app::ctl_socket_path("ctl"), t.path + "/kivoterm/ctl.sock");
    }
    kivo_test::Env_Scope home("KIVOTERM_HOME", "/t/h");
    std::string p = app::ctl_socket_path("ctl");
    EXPECT_EQ(p.substr(0, p.size() - 14), t.path + "/kivoterm/ctl");
    EXPECT_EQ(p.size(), t.path.size() + 13 + 1 + 8 + 5);
    EXPECT_EQ(app::ctl_socket_path("ctl"), p);
}

// The words the tests ask without a key, as the program's table gives them to the port.
const ctl::Word_Row keyless_rows[] = {{.word = "version",
                                       .scope = ctl::needs(ctl::Scope::Read),
                                       .doors = {.send_token = ctl::alone, .ask = ctl::alone},
                                       .port = {.at_door = ctl::version_serve}},
                                      {.word = "consent", .doors = {.ask = ctl::any_words}}};

// A listener on a private path, served by a main-thread stand-in that runs in the test.
struct Served_Port {
    kivo_test::Temp_Dir dir;
    std::string path = dir.path + "/ctl.sock";
    app::Ctl_Port port;
    bool ai_control = false, hist_ai = false;
    Served_Port() {
        app::Ctl_Start how;
        how.config_dir = how.data_dir = dir.path;
        how.ai_control = &ai_control;
        how.hist_ai = &hist_ai;
        how.words = keyless_rows;
        EXPECT_TRUE(app::ctl_start(port, path, how));
    }
    ~Served_Port() { app::ctl_stop(port); }
};

TEST(Ctl_Port, AnswersVersionAndRefusesTheRest) {
    Served_Port s;
    app::Port_Answer v = app::port_call_at(s.path, "ask a script", {"version"});
    EXPECT_TRUE(v.connected && v.ok);
    EXPECT_EQ(v.text, app::version_text());
    EXPECT_TRUE(v.text.starts_with("KivoTerm 1.0.1 ("));
    app::Port_Answer tok = app::port_call_at(s.path, "token whatever", {"version"});
    EXPECT_EQ(tok.text, app::version_text());

    struct Case {
        const char* first;
        Words words;
        const char* starts;
    };
    const Case refused[] = {
        {"key abc", {"tab", "list"}, "AI control is off."},
        {"open bash", {"tab", "list"}, "without a key, a program may only open a tab"},
        {"token t", {"consent", "ai_control", "on"}, "without a key, only send, send-tail"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.first);
        app::Port_Answer a = app::port_call_at(s.path, c.first, c.words);
        EXPECT_TRUE(a.connected);
        EXPECT_FALSE(a.ok);
        EXPECT_TRUE(a.text.starts_with(c.starts)) << a.text;
    }
    // A frame past the limit is closed without an answer.
    localchan::Conn* c = localchan::connect(s.path);
    ASSERT_NE(c, nullptr);
    uint8_t len[4];
    base::store_le32(len, ctl::frame_max + 1);
    ASSERT_TRUE(localchan::send(*c, len, 4));
    uint8_t answer[4];
    EXPECT_FALSE(localchan::recv_exact(*c, answer, 4, 5000));
    localchan::free(c);
    // Nobody listening: not connected.
    EXPECT_FALSE(app::port_call_at(s.dir.path + "/none.sock", "ask x", {"version"}).connected);
}

TEST(Ctl_Port, ASecondListenerOnThePathIsRefused) {
    Served_Port s;
    app::Ctl_Port second;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(app::ctl_start(second, s.path, {}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kivoterm: the control port is in use (another KivoTerm window has it) " + s.path +
                  "\n");
    // The first one still answers.
    EXPECT_TRUE(app::port_call_at(s.path, "ask x", {"version"}).ok);
}

class Consent_Port : public settings_test::App_Test {};

TEST_F(Consent_Port, TheConfigCommandsQuestionReachesTheCard) {
    Served_Port s;
    std::atomic<bool> done{false};
    app::Ask_Elsewhere asked = app::Ask_Elsewhere::Not_Running;
    std::string answer;
    std::thread client([&] {
        asked = app::ask_terminal_consent("ai_control", "on", &answer, s.path);
        done = true;
    });
    // The main thread serves what the port hands it.
    while (!done) {
        app::ctl_tick(
            s.port,
            [](void* u, app::Ctl_Request* r) {
                app::serve_consent(*static_cast<app::Settings_Ctx*>(u), *r);
                return true;
            },
            &ctx);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    client.join();
    EXPECT_EQ(asked, app::Ask_Elsewhere::Asked);
    // The card asks; nothing changed.
    ASSERT_TRUE(app::confirm_shown(ctx));
    EXPECT_EQ(app::confirm_front(ctx).key, "ai_control");
    EXPECT_TRUE(app::confirm_front(ctx).who.starts_with("\"kivoterm config"));
    EXPECT_FALSE(vars().ai_control);

    // What the port refuses: settings that need no consent, unknown keys, refused values.
    struct Case {
        Words words;
        const char* answer;
    };
    const Case cases[] = {
        {{"consent", "padding", "4"},
         "padding needs nobody's consent: kivoterm config set changes it"},
        {{"consent", "nope", "on"}, "no setting \"nope\""},
        {{"consent", "hist_ai", "maybe"}, "hist_ai does not take \"maybe\""},
        {{"consent", "hist_ai"}, "consent KEY VALUE"},
    };
    for (const Case& c : cases) {
        app::Ctl_Request r;
        r.caller = "ask:x";
        r.words = c.words;
        app::serve_consent(ctx, r);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.answer, c.answer);
    }
    EXPECT_EQ(vars().padding, 8);
    EXPECT_EQ(ctx.consent.asks.size(), 1u);
    // No terminal: the config command is told so.
    EXPECT_EQ(app::ask_terminal_consent("ai_control", "on", &answer, s.dir.path + "/none.sock"),
              app::Ask_Elsewhere::Not_Running);
}

} // namespace
