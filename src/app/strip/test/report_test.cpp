// The bug report card without a display: keys and typed text into its two fields, the message
// field's rows, what the control port may and may not do (it never sends), and a send from the
// person's Control+Enter to a loopback report service: the ticket, then one upload whose body
// holds exactly the fields of a report, and the card closing 1.8 s after it was sent.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/json_read.h"
#include "src/app/input/input.h"
#include "src/app/settings/bridge.h"
#include "src/app/strip/report.h"
#include "src/app/windows/test/windows_fixture.h"
#include "test/support/report_server.h"
#include "test/support/scratch.h"

namespace {

using namespace app;

struct Card_Window : kivo_test::One_Window {
    Card_Window() {
        hooks_fill(app.hooks);
        keys_init(app, "");
        settings_bridge_init(app.settings);
        // Text advances 7 px a byte at any size.
        app.wins.view.label_width = [](App&, float, std::string_view t) {
            return 7.0f * (float)t.size();
        };
    }
    ~Card_Window() { settings_bridge_end(app.settings); }
    void key(int k, int mods = 0) { key_dispatch(app, *w, k, 0, glfw_press, mods); }
    void type(std::string_view t) {
        for (char c : t) char_dispatch(app, *w, (unsigned char)c);
    }
    std::string state() { return ctl_report(app, *w, {"report", "state"}).text; }
    float height(float window_h) {
        report_draw(app, *w, 1000, window_h);
        float r[4];
        report_card_rect(app, r);
        return r[3] - r[1];
    }
};

TEST(ReportCard, KeysFieldsAndThePort) {
    kivo_test::Env_Scope test("KIVO_TEST", "1"), home("KIVOTERM_HOME", "/nonexistent");
    Card_Window f;
    App& a = f.app;
    EXPECT_EQ(f.state(), "open false\nstate Idle\nkind bug\ntext \nemail ");
    command_run(a, *f.w, Command::Report);
    ASSERT_TRUE(report_open_in(a, *f.w));
    // Plain Enter in the message adds a line; Tab goes to the e-mail field and back.
    f.type("It hangs");
    f.key(keymap::key_enter);
    f.type("on start");
    f.key(keymap::key_tab);
    f.type(" me@example.org ");
    // Control characters handed on as typed text go into neither field.
    f.type("\x01\x07\x1b");
    EXPECT_EQ(f.state(),
              "open true\nstate Idle\nkind bug\ntext It hangs\non start\nemail  me@example.org ");
    struct Row {
        ctl::Words words;
        bool ok;
        const char* answer; // nullptr: not compared
    };
    const Row rows[] = {
        {{"report", "kind", "wish"}, true, "ok"},
        {{"report", "kind"}, false, nullptr},
        {{"report", "field", "text"}, true, "ok"},
        {{"report", "type", "!"}, true, "ok"},
        {{"report", "bogus"}, false, nullptr},
        // The port never sends: only the person's own press or key does.
        {{"report", "send"}, false, "only you can send it: press Send on the card"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.words[1]);
        ctl::Answer got = ctl_report(a, *f.w, r.words);
        EXPECT_EQ(got.ok, r.ok) << got.text;
        if (r.answer) { EXPECT_EQ(got.text, r.answer); }
    }
    EXPECT_EQ(f.state(), "open true\nstate Idle\nkind idea\ntext It hangs\non start!\nemail  "
                         "me@example.org ");
    // Escape closes; the next opening starts empty.
    f.key(keymap::key_escape);
    EXPECT_FALSE(report_open_in(a, *f.w));
    EXPECT_EQ(ctl_report(a, *f.w, {"report", "send"}).text, "the card is not open");
    command_run(a, *f.w, Command::Report);
    EXPECT_EQ(f.state(), "open true\nstate Idle\nkind bug\ntext \nemail ");
    // A character whose key another taker used still goes into the card's focused field.
    a.wins.suppress_char = true;
    f.type("a");
    EXPECT_EQ(f.state(), "open true\nstate Idle\nkind bug\ntext a\nemail ");
    // `post` fills the card for the person to read; it sends nothing.
    ctl::Answer post = ctl_report(a, *f.w, {"report", "post", "wish", "dark mode", "x@y.z"});
    EXPECT_TRUE(post.ok);
    EXPECT_EQ(f.state(), "open true\nstate Idle\nkind idea\ntext dark mode\nemail x@y.z");
    EXPECT_EQ(report_state(a), Report_State::Idle);
    // A blank message is refused before anything starts.
    Report_Answer blank = report_send(a, 0, " \n\t", "");
    EXPECT_FALSE(blank.ok);
    EXPECT_EQ(blank.text, "Write something first");
}

TEST(ReportCard, MessageFieldRows) {
    kivo_test::Env_Scope test("KIVO_TEST", "1"), home("KIVOTERM_HOME", "/nonexistent");
    Card_Window f;
    command_run(f.app, *f.w, Command::Report);
    // One line shows five rows of 20; thirty lines show twelve; a short window shrinks the
    // field first, to two rows at the least.
    const float one = f.height(900);
    std::string many;
    for (int i = 0; i < 30; ++i) many += "line\n";
    ctl_report(f.app, *f.w, {"report", "type", many});
    const float thirty = f.height(900);
    EXPECT_EQ(thirty - one, 7 * 20);
    const float tiny = f.height(200);
    EXPECT_EQ(one - tiny, 3 * 20);
    float r[4];
    report_card_rect(f.app, r);
    EXPECT_EQ(r[1], 8); // never closer to the top than 8
    // A narrow window: the card is its width less 32.
    report_draw(f.app, *f.w, 300, 900);
    report_card_rect(f.app, r);
    EXPECT_EQ(r[2] - r[0], 268);
}

// The buttons are as wide as their bold labels and 36 more, Cancel ending 8 before Send: with
// the bold cut at 9 px a byte, Cancel reaches 170 px in from the card's right padding.
TEST(ReportCard, ButtonsTakeTheirBoldLabelsWidths) {
    kivo_test::Env_Scope test("KIVO_TEST", "1"), home("KIVOTERM_HOME", "/nonexistent");
    Card_Window f;
    f.app.wins.view.label_width_bold = [](App&, float, std::string_view t) {
        return 9.0f * (float)t.size();
    };
    command_run(f.app, *f.w, Command::Report);
    f.height(900);
    float r[4];
    report_card_rect(f.app, r);
    const float right = r[2] - 24, row = r[3] - 24 - 18;
    struct Press {
        float x;
        bool closes;
    };
    for (const Press& p : {Press{right - 171, false}, Press{right - 169, true}}) {
        SCOPED_TRACE(p.x);
        command_run(f.app, *f.w, Command::Report);
        f.height(900);
        f.w->pointer_x = p.x, f.w->pointer_y = row;
        report_click(f.app, *f.w, button_left, action_press);
        report_click(f.app, *f.w, button_left, action_release);
        EXPECT_EQ(report_open_in(f.app, *f.w), !p.closes);
        report_close(f.app);
    }
}

// A pill under the pointer is shaded toward the text, the chosen one as well as the other:
// the card drawn with the pointer on a pill differs from the card drawn with it beside the card.
TEST(ReportCard, PillsShadeUnderThePointer) {
    kivo_test::Env_Scope test("KIVO_TEST", "1"), home("KIVOTERM_HOME", "/nonexistent");
    Card_Window f;
    command_run(f.app, *f.w, Command::Report);
    f.height(900);
    float r[4];
    report_card_rect(f.app, r);
    // The pills' row: below the title's row and its gap; "A bug" first, "A wish" 8 after it.
    const float row = r[1] + 24 + 26 + 16 + 18, bug = r[0] + 24 + 10;
    const float wish = r[0] + 24 + 7 * 5 + 32 + 8 + 10;
    auto colours = [&](float x, float y) {
        f.w->pointer_x = x, f.w->pointer_y = y;
        render::ui_batch_reset(f.w->batch, 1000, 900);
        report_draw(f.app, *f.w, 1000, 900);
        std::vector<uint32_t> out;
        for (int64_t i = 0; i < f.w->batch.verts.len; ++i) {
            const render::UI_Rgba8 c = f.w->batch.verts[i].color;
            out.push_back(uint32_t(c.r) << 24 | uint32_t(c.g) << 16 | uint32_t(c.b) << 8 | c.a);
        }
        return out;
    };
    for (const char* kind : {"bug", "wish"}) {
        SCOPED_TRACE(kind);
        ctl_report(f.app, *f.w, {"report", "kind", kind});
        const std::vector<uint32_t> away = colours(1, 1);
        EXPECT_NE(colours(bug, row), away) << "the pointer on A bug";
        EXPECT_NE(colours(wish, row), away) << "the pointer on A wish";
    }
}

TEST(ReportCard, SentWithThePersonsKeyToALoopbackService) {
    kivo_test::Temp_Dir dir;
    kivo_test::Report_Server server(dir.path, "{\"ticket\":\"t-1\",\"bits\":4}");
    ASSERT_TRUE(server.port_ready());
    kivo_test::Env_Scope test("KIVO_TEST", "1"), home("KIVOTERM_HOME", dir.path.c_str()),
        api("KIVOTERM_CRASH_API", server.address.c_str());
    Card_Window f;
    App& a = f.app;
    command_run(a, *f.w, Command::Report);
    f.type("  It hangs  ");
    f.key(keymap::key_tab);
    f.type(" me@example.org ");
    f.key(keymap::key_enter, glfw_mod_control);
    EXPECT_EQ(report_state(a), Report_State::Sending);
    EXPECT_EQ(report_send(a, 0, "again", "").text, "One is being sent");
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (report_state(a) == Report_State::Sending && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(report_state(a), Report_State::Sent) << server.requests();
    const std::string log = server.requests();
    ASSERT_TRUE(log.starts_with("GET /ticket 0\n\nPOST / ")) << log;
    const std::string body = log.substr(log.find('\n', log.find("POST")) + 1);
    base::Json j;
    ASSERT_TRUE(base::json_read(body, &j)) << body;
    EXPECT_EQ(j.member("kind")->text, "bug");
    EXPECT_EQ(j.member("message")->text, "KivoTerm:   It hangs  "); // the person's own spaces
    EXPECT_EQ(j.member("email")->text, "me@example.org");
    EXPECT_EQ(j.member("version")->text, "KivoTerm 1.0.1 Linux");
    EXPECT_EQ(j.member("ticket")->text, "t-1");
    EXPECT_FALSE(j.member("nonce")->text.empty());
    EXPECT_EQ(j.member("x_ref")->text, "");
    EXPECT_EQ(j.members.size(), 7u);
    // Shown as sent, then closed once 1.8 s have passed since it was first drawn so.
    f.height(900);
    EXPECT_TRUE(report_open_in(a, *f.w));
    std::this_thread::sleep_for(std::chrono::milliseconds(1900));
    f.height(900);
    EXPECT_FALSE(report_open_in(a, *f.w));
    EXPECT_EQ(report_state(a), Report_State::Idle);
}

} // namespace
