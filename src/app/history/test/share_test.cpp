// The history shared with the account's other computers: the message's text on the wire and
// its reading back, command lines with quotes, line feeds and other bytes JSON escapes, and
// texts that are not such messages; a forget going out only while sharing can; which commands
// the recorder keeps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/app/core/app.h"
#include "src/app/history/recorder.h"

namespace {

TEST(HistoryShare, MessagesReadBackAsWritten) {
    const app::Share_Msg cases[] = {
        {"dev-1", "echo \"quoted\" \\ back", "/home/ann/src", 0, 1767225600000000000, 1500, false},
        {"dev-2", "printf 'a\nb\tc'", "/tmp/x y", 2, 1, 0, false},
        {"dev-3", "cat \x01\x1f file", "", -9, 0, 9000000000, true},
        {"", "ls é 日本", "/", 127, -5, 3, false},
    };
    for (const app::Share_Msg& m : cases) {
        SCOPED_TRACE(m.t);
        std::string text = app::share_msg_text(m);
        ASSERT_TRUE(text.starts_with("h:{\"d\":"));
        EXPECT_EQ(text.find('\n'), std::string::npos); // one compact line
        app::Share_Msg back;
        ASSERT_TRUE(app::share_msg_read(std::string_view(text).substr(2), &back));
        EXPECT_EQ(back.d, m.d);
        EXPECT_EQ(back.t, m.t);
        EXPECT_EQ(back.f, m.f);
        EXPECT_EQ(back.e, m.e);
        EXPECT_EQ(back.s, m.s);
        EXPECT_EQ(back.l, m.l);
        EXPECT_EQ(back.x, m.x);
    }
    EXPECT_EQ(app::share_msg_text({"d", "t", "f", 1, 2, 3, false}),
              "h:{\"d\":\"d\",\"t\":\"t\",\"f\":\"f\",\"e\":1,\"s\":2,\"l\":3,\"x\":false}");
}

std::vector<std::string> posted;
void post(std::string text) { posted.push_back(std::move(text)); }

// A command forgotten here goes out as a forget message only while sharing is on and can go
// out (signed in, with this computer's device id).
TEST(HistoryShare, ForgetsGoOutWhileShared) {
    const struct {
        bool on, ready;
        const char* device;
        bool sent;
    } cases[] = {
        {true, true, "dev-1", true},
        {false, true, "dev-1", false},
        {true, false, "dev-1", false},
        {true, true, "", false},
    };
    for (const auto& c : cases) {
        app::App a;
        posted.clear();
        app::history_share_set(a, c.on, c.ready, c.device, post);
        app::history_share_forget(&a, "rm -rf build");
        ASSERT_EQ(posted.size(), c.sent ? 1u : 0u) << c.on << c.ready << c.device;
        if (!c.sent) continue;
        app::Share_Msg m;
        ASSERT_TRUE(app::share_msg_read(std::string_view(posted[0]).substr(2), &m));
        EXPECT_EQ(m.d, "dev-1");
        EXPECT_EQ(m.t, "rm -rf build");
        EXPECT_TRUE(m.x);
    }
}

TEST(HistoryShare, OtherTextsAreNotMessages) {
    const char* cases[] = {
        "",
        "not json",
        "[]",
        "{\"d\":\"a\",\"t\":\"ls\",\"f\":\"/\",\"e\":0,\"s\":1}",           // no duration
        "{\"d\":\"a\",\"t\":3,\"f\":\"/\",\"e\":0,\"s\":1,\"l\":2}",        // command not text
        "{\"d\":\"a\",\"t\":\"ls\",\"f\":\"/\",\"e\":1.5,\"s\":1,\"l\":2}", // status not whole
        "{\"d\":\"a\",\"t\":\"ls\",\"f\":\"/\",\"e\":4294967296,\"s\":1,\"l\":2}", // past 32 bits
    };
    for (const char* c : cases) {
        app::Share_Msg m;
        EXPECT_FALSE(app::share_msg_read(c, &m)) << c;
    }
}

// A command of 48,128 bytes is the longest recorded: a longer one is left out whole, never cut
// to a command that was not run; an empty one and one that looks secret are left out too.
TEST(HistoryRecord, WhichCommandsAreKept) {
    const struct {
        std::string command;
        bool kept;
    } cases[] = {
        {"make -j4", true},
        {std::string(48128, 'a'), true},
        {std::string(48129, 'a'), false},
        {"", false},
        {" echo left out", false},
        {"export GITHUB_TOKEN=ghp_aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command.substr(0, 40) + " (" + std::to_string(c.command.size()) + ")");
        EXPECT_EQ(app::command_kept(c.command, {}), c.kept);
    }
}

} // namespace
